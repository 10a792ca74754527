// The texture table. Textures are addressed by ids (engine/core/id.h). Without a GL
// context the table still records sizes, so UI layout and tests work in runs that
// never draw.
#pragma once

#include <GLES3/gl3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/id.h"

namespace engine::render {

struct TextureTag {};
using TexId = Id<TextureTag>;

enum class TexFormat {
    RGBA8,   // 4 bytes per pixel
    Alpha8,  // 1 byte per pixel, sampled as white with that alpha (font atlases, masks)
};

// What an image file is loaded for: UI images as they are; surface colour decoded from
// sRGB, repeating and mipmapped; data maps (normals) repeating and mipmapped, linear.
enum class TexKind { Ui, Color, Data };

struct TexOptions {
    bool linear = true;   // linear filtering (else nearest)
    bool repeat = false;  // wrap (else clamp to edge)
    bool mipmaps = false;
    bool srgb = false;  // RGBA8 only
};

class TextureTable {
  public:
    void SetGlAvailable(bool on) { gl_ = on; }
    TexId Create(int w, int h, TexFormat fmt, const void* pixels, const TexOptions& opt);
    // Replaces a sub-rectangle; pixels are in the texture's format, tightly packed.
    bool Update(TexId id, int x, int y, int w, int h, const void* pixels);
    void Destroy(TexId id);
    // Loads a PNG/JPG/TGA/BMP through stb_image, once per path; logs and returns null
    // on a missing or damaged file.
    TexId Load(const std::string& path, TexKind kind = TexKind::Ui);
    bool Size(TexId id, int& w, int& h) const;
    // GL name of a live texture, or 0 for null/stale handles and runs without GL.
    GLuint Gl(TexId id) const;
    GLuint White() const { return white_; }
    void CreateDefaults();
    void DestroyAll();

  private:
    struct Slot {
        GLuint gl = 0;
        int w = 0, h = 0;
        TexFormat fmt = TexFormat::RGBA8;
        bool mipmaps = false;
    };
    const Slot* Find(TexId id) const;
    SlotTable<Slot, TextureTag> slots_;
    std::unordered_map<std::string, TexId> byPath_;
    bool gl_ = false;
    GLuint white_ = 0;
};

}  // namespace engine::render
