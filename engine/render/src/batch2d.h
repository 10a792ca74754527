// A queue of 2D quads in screen pixels (origin top-left, y down), drawn in the order
// given; consecutive quads with the same texture and clip share one draw call.
#pragma once

#include <GLES3/gl3.h>

#include <cstdint>
#include <glm/glm.hpp>
#include <vector>

#include "textures.h"

namespace engine::render {

struct Vertex2D {
    glm::vec2 position;
    glm::vec2 uv;
    uint8_t color[4];
};

struct ClipRect {
    int x = 0, y = 0, w = 0, h = 0;  // pixels; w == 0 means no clip
    bool operator==(const ClipRect&) const = default;
};

class Batch2D {
  public:
    // Corners in order (top-left, top-right, bottom-right, bottom-left for an upright quad).
    void Quad(const glm::vec2 corner[4], const glm::vec2 uv[4], glm::vec4 color, TexId texture);
    void PushClip(ClipRect r);
    void PopClip();
    void Clear();
    bool empty() const { return cmds_.empty(); }
    int quadCount() const { return int(vertices_.size() / 4); }
    void Swap(Batch2D& o) {
        vertices_.swap(o.vertices_);
        cmds_.swap(o.cmds_);
        clips_.swap(o.clips_);
    }

    struct Cmd {
        TexId texture;
        ClipRect clip;
        uint32_t firstQuad = 0;
        uint32_t quadCount = 0;
    };
    const std::vector<Vertex2D>& vertices() const { return vertices_; }
    const std::vector<Cmd>& cmds() const { return cmds_; }

  private:
    std::vector<Vertex2D> vertices_;
    std::vector<Cmd> cmds_;
    std::vector<ClipRect> clips_;
};

}  // namespace engine::render
