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

// Levels 1.. of the RGBA8 image `level0` for the texture bound to GL_TEXTURE_2D, computed here:
// glGenerateMipmap's first call makes a software driver compile a blit program (tens of ms).
void UploadMipmaps(int w, int h, const uint8_t* level0, GLint internalFormat);

class TextureTable {
  public:
    // Turning GL on uploads what was kept (KeepPixels) and frees those copies.
    void SetGlAvailable(bool on);
    // While GL is off, keep each new texture's pixels (and apply updates to them) so they can be
    // uploaded when a context comes: for a renderer whose context is made by its first draw.
    // Turning it off drops the copies; the textures keep their sizes.
    void KeepPixels(bool on);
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
    // Frees every GL texture and forgets every handle.
    void DestroyAll();
    // Frees every GL texture; the handles stay valid, as in a run without GL.
    void ReleaseGl();

  private:
    struct Slot {
        GLuint gl = 0;
        int w = 0, h = 0;
        TexFormat fmt = TexFormat::RGBA8;
        bool mipmaps = false;
        // Kept for the upload when GL comes (KeepPixels); empty pixels: a blank texture.
        bool kept = false;
        TexOptions opt;
        std::vector<uint8_t> pixels;
    };
    const Slot* Find(TexId id) const;
    SlotTable<Slot, TextureTag> slots_;
    std::unordered_map<std::string, TexId> byPath_;
    bool gl_ = false;
    bool keep_ = false;
    GLuint white_ = 0;
};

}  // namespace engine::render
