// Registers AudioSource and AudioListener and the driver command
//   {"cmd":"audio"} -> {"backend": "device"|"null", "listenerVolume": L, "paused": P,
//                       "sources": [{"path", "clip", "volume", "effectiveVolume", "loop",
//                                    "oneShot", "paused"}, ...]}
// listing every clip still sounding (main clips and one-shots, in the order their
// sources were enabled); `volume` is the source's volume (x the one-shot scale)
// clamped to [0, 1] and `effectiveVolume` that times the listener volume.
#pragma once

namespace engine {
void RegisterAudioTypes();
}
