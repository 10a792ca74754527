/*
 * Keeps a table of 2D textures behind ids and mirrors them into GL when a context is there. Create
 * picks one of three paths: upload at once, keep the pixels for later, or record the size alone;
 * Update follows the same split. SetGlAvailable turns kept pixels into GL textures through the
 * same Upload that Create uses. Load decodes an image file, hands it to Create and remembers the
 * resulting id by path, an entry that Destroy and DestroyAll remove again. Calls that touch GL
 * need the context current and leave GL_TEXTURE_2D bound to the texture they worked on.
 */
#include "textures.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace engine::render {

namespace {
std::vector<uint8_t> NextLevel(const uint8_t* src, int ws, int hs, int wd, int hd);
}  // namespace

// Levels 1.. of an RGBA8 texture bound to GL_TEXTURE_2D, down to 1 x 1, in level 0's internal
// format (levels of different formats leave the texture incomplete: it samples black).
void UploadMipmaps(int w, int h, const uint8_t* level0, GLint internalFormat) {
    std::vector<uint8_t> prev;
    const uint8_t* src = level0;
    // Halves both sides, rounding down, until both are 1; the shorter side stays at 1 meanwhile. A
    // 5 x 2 image gives level 1 as 2 x 1 and level 2 as 1 x 1, while a 1 x 1 image adds none.
    for (int level = 1; w > 1 || h > 1; ++level) {
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        std::vector<uint8_t> next = NextLevel(src, w, h, nw, nh);
        glTexImage2D(GL_TEXTURE_2D, level, internalFormat, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, next.data());
        // src must point into a buffer that outlives this pass, so prev takes over next's storage.
        // The level before it is freed here, after NextLevel has finished reading it.
        prev = std::move(next);
        src = prev.data();
        w = nw;
        h = nh;
    }
}

namespace {

// The next mipmap level of an RGBA8 image: each texel filtered linearly at its centre from the
// level above, as a linear blit from one level to the next does (a 2 x 2 average where a side
// halves evenly). Done here rather than by glGenerateMipmap, whose first call makes a software
// driver compile a blit program: tens of milliseconds in the first frame that shows a texture.
std::vector<uint8_t> NextLevel(const uint8_t* src, int ws, int hs, int wd, int hd) {
    std::vector<uint8_t> out(static_cast<size_t>(wd) * hd * 4);
    auto taps = [](int d, int nd, int ns, int& a, int& b, float& f) {
        // Maps the centre of texel d to the source's texel coordinates. From 5 texels to 2, d = 0
        // gives u = 0.75 (texels 0 and 1, weight 0.75 on the second) and d = 1 gives u = 3.25
        // (texels 3 and 4, weight 0.25). From 4 to 2, u = 0.5 is the plain average.
        const float u =
            (static_cast<float>(d) + 0.5f) * static_cast<float>(ns) / static_cast<float>(nd) - 0.5f;
        const float fl = std::floor(u);
        f = u - fl;
        a = std::clamp(static_cast<int>(fl), 0, ns - 1);
        // The clamp matters when a side is already 1: u is 0, and the second tap would otherwise
        // read texel 1, past the row's end.
        b = std::clamp(static_cast<int>(fl) + 1, 0, ns - 1);
    };
    for (int y = 0; y < hd; ++y) {
        int y0, y1;
        float fy;
        taps(y, hd, hs, y0, y1, fy);
        for (int x = 0; x < wd; ++x) {
            int x0, x1;
            float fx;
            taps(x, wd, ws, x0, x1, fx);
            const uint8_t* p00 = src + (static_cast<size_t>(y0) * ws + x0) * 4;
            const uint8_t* p01 = src + (static_cast<size_t>(y0) * ws + x1) * 4;
            const uint8_t* p10 = src + (static_cast<size_t>(y1) * ws + x0) * 4;
            const uint8_t* p11 = src + (static_cast<size_t>(y1) * ws + x1) * 4;
            uint8_t* d = &out[(static_cast<size_t>(y) * wd + x) * 4];
            for (int c = 0; c < 4; ++c) {
                const float top = p00[c] + (p01[c] - p00[c]) * fx;
                const float bottom = p10[c] + (p11[c] - p10[c]) * fx;
                // Rounds to nearest instead of truncating, which would darken the image a little
                // at each level. Texels 10, 20 over 30, 40 with both weights 0.5 give top 15,
                // bottom 35 and result 25.
                d[c] = static_cast<uint8_t>(std::lrint(std::clamp(top + (bottom - top) * fy, 0.f, 255.f)));
            }
        }
    }
    return out;
}

void Upload(GLuint tex, int w, int h, TexFormat fmt, const void* pixels, const TexOptions& opt) {
    glBindTexture(GL_TEXTURE_2D, tex);
    // Rows are tightly packed. GL's default alignment of 4 would take a 5-byte Alpha8 row as 8
    // bytes long and read beyond the pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (fmt == TexFormat::Alpha8) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        // Sample as (1, 1, 1, r) so glyphs and masks share the ordinary textured path.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_ONE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ONE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_RED);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, opt.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, w, h, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels);
    }
    const GLint wrap = opt.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    const GLint mag = opt.linear ? GL_LINEAR : GL_NEAREST;
    GLint min = mag;
    // A mipmap filter applies to minification alone; GL accepts just GL_NEAREST or GL_LINEAR for
    // magnification.
    if (opt.mipmaps) min = opt.linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    // NextLevel reads four bytes per texel, so Alpha8 goes through GL's own generator. With null
    // pixels there is nothing to filter yet; Update builds the lower levels when content arrives.
    if (opt.mipmaps && pixels) {
        if (fmt == TexFormat::RGBA8)
            UploadMipmaps(w, h, static_cast<const uint8_t*>(pixels), opt.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8);
        else
            glGenerateMipmap(GL_TEXTURE_2D);
    }
}

}  // namespace

const TextureTable::Slot* TextureTable::Find(TexId id) const { return slots_.Get(id); }

namespace {
size_t BytesPerPixel(TexFormat fmt) { return fmt == TexFormat::Alpha8 ? 1 : 4; }
}  // namespace

// Acts on a change of state. Turning GL off just flips the flag and deletes no texture.
void TextureTable::SetGlAvailable(bool on) {
    if (on == gl_) return;
    gl_ = on;
    if (!on) return;
    keep_ = false;
    slots_.ForEach([](uint32_t, Slot& s) {
        // Slots created while pixels were not being kept have nothing to upload, so their GL name
        // stays 0.
        if (!s.kept) return;
        glGenTextures(1, &s.gl);
        Upload(s.gl, s.w, s.h, s.fmt, s.pixels.empty() ? nullptr : s.pixels.data(), s.opt);
        s.kept = false;
        // Swapping with an empty vector releases the memory; clear() would hold on to the
        // capacity.
        std::vector<uint8_t>().swap(s.pixels);
    });
}

void TextureTable::KeepPixels(bool on) {
    keep_ = on;
    if (on) return;
    slots_.ForEach([](uint32_t, Slot& s) {
        s.kept = false;
        std::vector<uint8_t>().swap(s.pixels);
    });
}

// Null pixels make a blank texture. A size out of range logs an error and returns the null id
// without taking a slot.
TexId TextureTable::Create(int w, int h, TexFormat fmt, const void* pixels, const TexOptions& opt) {
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        LogError("render: texture size {}x{} is out of range (1..8192)", w, h);
        return {};
    }
    const TexId id = slots_.Add();
    Slot& s = slots_[id.index];
    s.w = w;
    s.h = h;
    s.fmt = fmt;
    s.mipmaps = opt.mipmaps;
    s.gl = 0;
    s.kept = false;
    s.pixels.clear();
    if (gl_) {
        glGenTextures(1, &s.gl);
        Upload(s.gl, w, h, fmt, pixels, opt);
    } else if (keep_) {
        // The options are stored with the pixels because the later Upload needs both. Null pixels
        // leave the vector empty, which SetGlAvailable passes on as null.
        s.kept = true;
        s.opt = opt;
        if (pixels) {
            const auto* p = static_cast<const uint8_t*>(pixels);
            s.pixels.assign(p, p + size_t(w) * size_t(h) * BytesPerPixel(fmt));
        }
    }
    return id;
}

bool TextureTable::Update(TexId id, int x, int y, int w, int h, const void* pixels) {
    const Slot* s = Find(id);
    if (!s) {
        LogError("render: texture update on a stale or empty texture handle");
        return false;
    }
    // A rectangle that sticks out is refused whole, not clipped: x = 60 with w = 8 reaches 68 and
    // fails on a 64-wide texture.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > s->w || y + h > s->h) {
        LogError("render: texture update rectangle {},{} {}x{} lies outside the {}x{} texture", x, y, w, h,
                 s->w, s->h);
        return false;
    }
    // Without a GL name a valid update still returns true, so callers behave the same in runs that
    // never draw; the pixels are dropped unless the slot keeps a copy.
    if (!s->gl) {
        if (s->kept) {
            // Into the copy that will be uploaded (a blank texture starts as zeros, as GL's does).
            Slot& k = slots_[id.index];
            const size_t bpp = BytesPerPixel(k.fmt);
            if (k.pixels.empty()) k.pixels.assign(size_t(k.w) * size_t(k.h) * bpp, 0);
            const auto* src = static_cast<const uint8_t*>(pixels);
            // Copies row by row, since the source is w wide and the copy k.w wide. In a 64-wide
            // Alpha8 texture, row 1 of an update at (3, 2) starts at byte (2 + 1) * 64 + 3 = 195.
            for (int row = 0; row < h; ++row)
                std::copy(src + size_t(row) * size_t(w) * bpp, src + size_t(row + 1) * size_t(w) * bpp,
                          k.pixels.begin() + ptrdiff_t((size_t(y + row) * size_t(k.w) + size_t(x)) * bpp));
        }
        return true;
    }
    glBindTexture(GL_TEXTURE_2D, s->gl);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (s->fmt == TexFormat::Alpha8)
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RED, GL_UNSIGNED_BYTE, pixels);
    else
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The upload changed level 0 alone; without this the smaller levels would go on showing the
    // old content.
    if (s->mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    return true;
}

// Does nothing for a null or stale id, so destroying twice is harmless.
void TextureTable::Destroy(TexId id) {
    if (!Find(id)) return;
    Slot& s = slots_[id.index];
    if (s.gl) glDeleteTextures(1, &s.gl);
    slots_.Remove(id);
    // Forgets the path too, so a later Load reads the file again. One match is enough: each
    // successful Load stores a newly created id under a single key.
    for (auto it = byPath_.begin(); it != byPath_.end(); ++it)
        if (it->second == id) {
            byPath_.erase(it);
            break;
        }
}

namespace {
constexpr int kMaxTextureSide = 8192;  // [Limit: pixels]
}  // namespace

TexId TextureTable::Load(const std::string& path, TexKind kind) {
    // Failures are remembered too, so a broken file costs one error line, not one a frame.
    const std::string key = kind == TexKind::Color ? path + "#srgb" : path;
    // A stored null id is a remembered failure and is returned as it is. An id that has gone stale
    // falls through and the file is loaded again.
    if (auto it = byPath_.find(key); it != byPath_.end() && (!it->second || Find(it->second)))
        return it->second;
    // A regular file of at most 64 MB (a FIFO or device is refused unread), and a picture of at
    // most kMaxTextureSide a side, checked from its header before anything is decoded.
    std::string bytes, why;
    if (ReadRegularFile(path, kMaxJsonFileBytes, &bytes, &why) != FileReadError::None) {
        LogError("render: cannot load texture {}: {}", path, why);
        byPath_[path] = TexId{};
        return {};
    }
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    // If the header cannot be read, the decoder below runs anyway and supplies the reason for the
    // error line.
    if (stbi_info_from_memory(data, size, &w, &h, &comp) && (w > kMaxTextureSide || h > kMaxTextureSide)) {
        LogError("render: cannot load texture {}: {}x{} is larger than {} a side", path, w, h,
                 kMaxTextureSide);
        byPath_[path] = TexId{};
        return {};
    }
    // The last argument asks for four channels whatever the file holds, matching the RGBA8 passed
    // to Create.
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &comp, 4);
    if (!pixels) {
        LogError("render: cannot load texture {}: {}", path,
                 stbi_failure_reason() ? stbi_failure_reason() : "?");
        byPath_[key] = TexId{};
        return {};
    }
    TexOptions opt;
    opt.repeat = true;
    opt.mipmaps = true;
    opt.srgb = kind == TexKind::Color;
    const TexId id = Create(w, h, TexFormat::RGBA8, pixels, opt);
    // Create has uploaded or copied what it needs by now, so the decoder's buffer can go.
    stbi_image_free(pixels);
    byPath_[key] = id;
    return id;
}

// For a null or stale id, w and h are left untouched.
bool TextureTable::Size(TexId id, int& w, int& h) const {
    const Slot* s = Find(id);
    if (!s) return false;
    w = s->w;
    h = s->h;
    return true;
}

GLuint TextureTable::Gl(TexId id) const {
    const Slot* s = Find(id);
    return s ? s->gl : 0;
}

void TextureTable::CreateDefaults() {
    // Repeated calls are harmless: an existing white texture is kept, and without GL nothing is
    // made.
    if (!gl_ || white_) return;
    const uint8_t px[4] = {255, 255, 255, 255};
    glGenTextures(1, &white_);
    Upload(white_, 1, 1, TexFormat::RGBA8, px, TexOptions{});
}

// Must run while the context is still current. Pixels are not read back, and SetGlAvailable does
// not recreate these textures, as it uploads kept slots alone.
void TextureTable::ReleaseGl() {
    slots_.ForEach([](uint32_t, Slot& s) {
        if (s.gl) glDeleteTextures(1, &s.gl);
        s.gl = 0;
    });
    if (white_) glDeleteTextures(1, &white_);
    white_ = 0;
}

void TextureTable::DestroyAll() {
    // GL names are deleted before the slots are cleared, since the slots hold the record of them.
    slots_.ForEach([](uint32_t, Slot& s) {
        if (s.gl) glDeleteTextures(1, &s.gl);
    });
    if (white_) glDeleteTextures(1, &white_);
    white_ = 0;
    slots_.Clear();  // handles held by callers go stale instead of aliasing
    // Remembered failures go as well, so a file that failed before is tried again.
    byPath_.clear();
}

}  // namespace engine::render
