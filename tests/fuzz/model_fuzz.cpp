// Fuzzes the .glb reader: any bytes give a model within the limits or one error line,
// never a crash, a hang or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::render::ModelLimits limits;
    limits.maxFileBytes = 1 << 20;
    limits.maxImageSide = 256;
    engine::render::ModelData m;
    std::string error;
    if (engine::render::ParseGlb(data, size, "fuzz.glb", limits, m, error)) {
        // A model that loads can be posed: every clip sampled, palettes built.
        engine::render::NodePose pose;
        pose.Reset(m);
        std::vector<glm::mat4> world(m.nodes.size()), palette(m.joints.size());
        for (const engine::render::ModelClip& c : m.clips) engine::render::SampleClip(m, c, 0.5f, true, pose);
        engine::render::PoseMatrices(m, pose, world.data(), palette.data());
    }
    return 0;
}
