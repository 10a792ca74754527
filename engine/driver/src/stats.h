// {"cmd":"stats"}: frame time percentiles over the last frames, heap allocations, object and
// component counts, and every system's own figures (draw calls from rendering).
#pragma once

namespace engine {
void AddStatsCommand();
}
