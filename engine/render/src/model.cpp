/*
 * Reads binary glTF models into ModelData and computes skeleton poses from them. LoadGlbFile reads
 * the bytes and hands them to ParseGlb, which checks the container, lets tinygltf parse it,
 * decodes the images on a few threads, and then builds nodes, skin, parts, materials and clips in
 * that order. Coordinates are mirrored in x on the way in, so what is stored is already
 * left-handed. Nodes are stored parents first, and the pose code depends on that. At run time a
 * NodePose is Reset to the rest pose, overwritten by SampleClip, perhaps mixed by BlendPoses, and
 * turned into matrices by PoseMatrices.
 */
#include "model.h"

#include <stb/stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

namespace engine::render {

// Counts over the parts, so a mesh placed by two nodes counts twice.
size_t ModelData::triangleCount() const {
    size_t n = 0;
    for (const ModelPart& p : parts) n += p.indices.size() / 3;
    return n;
}

// Linear search that returns the first clip of that name, or -1 when none matches. Names are not
// made unique on load, so a later duplicate can be reached only by its index.
int ModelData::FindClip(std::string_view name) const {
    for (size_t i = 0; i < clips.size(); ++i)
        if (clips[i].name == name) return int(i);
    return -1;
}

namespace {

// glTF is right-handed; we mirror x (S = diag(-1, 1, 1)) as for OBJ files.
glm::vec3 MirrorV(glm::vec3 v) { return {-v.x, v.y, v.z}; }
// The quaternion form of S * R * S. Mirroring x keeps turns about the x axis and reverses turns
// about y and z, hence the two sign changes. It must be used wherever positions go through
// MirrorV, or nodes and clips would turn the wrong way.
glm::quat MirrorQ(glm::quat q) { return glm::quat(q.w, q.x, -q.y, -q.z); }
// Conjugates by the mirror, which negates the first row and the first column. The corner element
// they share is negated twice and keeps its sign. The inverse bind matrices need this form because
// both their input and their output space are mirrored.
glm::mat4 MirrorM(const glm::mat4& m) {
    glm::mat4 s(1.f);
    s[0][0] = -1.f;
    return s * m * s;
}

// What the reading helpers share during one ParseGlb call. It holds references only, so it must
// not outlive the parsed model, the name or the error string it was built from.
struct Ctx {
    const tinygltf::Model& g;
    const std::string& where;
    std::string& error;
    // Keeps the first message and ignores later ones, so the error names the original cause. That
    // works only if the string is empty at the start, which is why ParseGlb clears it. It returns
    // false so that callers can write return c.Fail(...).
    bool Fail(const std::string& what) {
        if (error.empty()) error = where + ": " + what;
        return false;
    }
};

// Checks an accessor's bytes lie inside its buffer and returns a pointer to element 0
// with the stride; null after Fail.
const uint8_t* AccessorBytes(Ctx& c, int index, int wantType, size_t& count, size_t& stride, int& compType,
                             bool& normalized) {
    if (index < 0 || size_t(index) >= c.g.accessors.size()) {
        c.Fail("accessor " + std::to_string(index) + " does not exist");
        return nullptr;
    }
    const tinygltf::Accessor& a = c.g.accessors[size_t(index)];
    // A negative wantType turns this check off.
    if (wantType >= 0 && a.type != wantType) {
        c.Fail("accessor " + std::to_string(index) + " has the wrong element type");
        return nullptr;
    }
    if (a.sparse.isSparse) {
        c.Fail("accessor " + std::to_string(index) + " is sparse, which models here may not use");
        return nullptr;
    }
    if (a.bufferView < 0 || size_t(a.bufferView) >= c.g.bufferViews.size()) {
        c.Fail("accessor " + std::to_string(index) + " has no buffer view");
        return nullptr;
    }
    const tinygltf::BufferView& v = c.g.bufferViews[size_t(a.bufferView)];
    if (v.buffer < 0 || size_t(v.buffer) >= c.g.buffers.size()) {
        c.Fail("buffer view " + std::to_string(a.bufferView) + " names no buffer");
        return nullptr;
    }
    const tinygltf::Buffer& b = c.g.buffers[size_t(v.buffer)];
    // These sizes come from the type codes in the file, and an unknown code gives a value that is
    // not positive. It has to be refused before the values are used as unsigned sizes below.
    const int comps = tinygltf::GetNumComponentsInType(uint32_t(a.type));
    const int compSize = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
    if (comps <= 0 || compSize <= 0) {
        c.Fail("accessor " + std::to_string(index) + " has an unknown component type");
        return nullptr;
    }
    const size_t elem = size_t(comps) * size_t(compSize);
    // A view stride of zero means the elements are tightly packed.
    stride = v.byteStride ? v.byteStride : elem;
    count = a.count;
    // The last element needs only its own bytes, not a whole stride. Three 12-byte positions at
    // stride 32 need 32 * 2 + 12 = 76 bytes, not 96, so interleaved data may end right after its
    // last field. An empty accessor needs nothing, and the test also keeps count - 1 from
    // wrapping.
    const size_t need = count == 0 ? 0 : a.byteOffset + stride * (count - 1) + elem;
    // The view is checked against its buffer and the accessor against its view. The view's length
    // is compared with what remains after the offset, as adding the two could overflow.
    if (v.byteOffset > b.data.size() || v.byteLength > b.data.size() - v.byteOffset || need > v.byteLength) {
        c.Fail("accessor " + std::to_string(index) + " reaches past the end of its buffer");
        return nullptr;
    }
    compType = a.componentType;
    normalized = a.normalized;
    return b.data.data() + v.byteOffset + a.byteOffset;
}

float ReadComponent(const uint8_t* p, int compType, bool normalized) {
    switch (compType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return normalized ? *p / 255.f : float(*p);
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const float v = float(int8_t(*p));
            // Signed bytes run from -128 to 127, so -128 / 127 would come to about -1.008. The
            // clamp makes -128 and -127 both mean -1. The 16-bit case below does the same.
            return normalized ? std::max(v / 127.f, -1.f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t s;
            std::memcpy(&s, p, 2);
            return normalized ? s / 65535.f : float(s);
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            int16_t s;
            std::memcpy(&s, p, 2);
            return normalized ? std::max(s / 32767.f, -1.f) : float(s);
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            uint32_t u;
            std::memcpy(&u, p, 4);
            return float(u);
        }
        default:
            return 0.f;
    }
}

// Reads `n` components of every element as floats.
bool ReadFloats(Ctx& c, int index, int type, int n, std::vector<float>& out, size_t maxCount) {
    // The component count n has to agree with the element type asked for, as it decides how far
    // into each element the loop reads. The output is packed without stride: component k of
    // element i lands at i * n + k.
    size_t count = 0, stride = 0;
    int compType = 0;
    bool normalized = false;
    const uint8_t* p = AccessorBytes(c, index, type, count, stride, compType, normalized);
    if (!p) return false;
    // Tested before the resize, so a count over the caller's limit is refused before memory is
    // taken for it.
    if (count > maxCount) return c.Fail("accessor " + std::to_string(index) + " holds too many elements");
    const int compSize = tinygltf::GetComponentSizeInBytes(uint32_t(compType));
    out.resize(count * size_t(n));
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < n; ++k)
            out[i * size_t(n) + size_t(k)] =
                ReadComponent(p + i * stride + size_t(k * compSize), compType, normalized);
    return true;
}

// The image reader tinygltf calls: a size check from the image's header, and never a file
// outside the model. The pixels are decoded after the parse, all of a model's images at once on
// a few threads (PNG decoding is most of a model's load).
struct PendingImages {
    // Set before the parse starts; ReadImageHeader follows this pointer without testing it.
    const ModelLimits* limits = nullptr;
    // The bytes are copies, as the decoding happens after the callback that received them has
    // returned.
    std::vector<std::pair<int, std::vector<unsigned char>>> encoded;  // image index, its bytes
};

// Runs once per image inside the tinygltf parse. It reads just the header, records the size and
// queues the encoded bytes for DecodeImages. Returning false makes the parse fail with the message
// left in err.
bool ReadImageHeader(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
                     const unsigned char* bytes, int size, void* user) {
    PendingImages& pending = *static_cast<PendingImages*>(user);
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, size, &w, &h, &comp)) {
        if (err) *err = "image " + std::to_string(index) + " is not a readable PNG or JPEG";
        return false;
    }
    // The limit applies to each side by itself. Checking the header is cheap and comes before any
    // memory is spent on pixels.
    const int side = pending.limits->maxImageSide;
    if (w <= 0 || h <= 0 || w > side || h > side) {
        if (err)
            *err = "image " + std::to_string(index) + " is " + std::to_string(w) + "x" + std::to_string(h) +
                   ", over the " + std::to_string(side) + " px limit";
        return false;
    }
    // These fields describe the pixels as DecodeImages will store them, four 8-bit channels,
    // whatever the channel count in the file. Width and height are compared with the decoded size
    // later.
    image->width = w;
    image->height = h;
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    pending.encoded.emplace_back(index, std::vector<unsigned char>(bytes, bytes + size));
    return true;
}

// Decodes the images the header reader let through into the model's images; names the first
// one that is damaged.
bool DecodeImages(PendingImages& pending, tinygltf::Model& g, std::string& why) {
    const size_t n = pending.encoded.size();
    // One char per image rather than vector<bool>, whose elements share bytes. Workers set
    // neighbouring entries at the same time, and that would be a data race on packed bits.
    std::vector<char> ok(n, 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each worker claims the next unclaimed entry through the atomic counter, so no entry is
        // decoded twice and a large image does not hold up the others.
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            const auto& [index, bytes] = pending.encoded[i];
            if (index < 0 || size_t(index) >= g.images.size()) continue;
            tinygltf::Image& im = g.images[size_t(index)];
            int w = 0, h = 0, comp = 0;
            stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4);
            if (!px) continue;
            // Pixels are taken only if the decoded size is the one the header promised. Otherwise
            // ok stays 0 and the image is reported as damaged, just as when decoding fails.
            if (w == im.width && h == im.height) {
                im.image.assign(px, px + size_t(w) * size_t(h) * 4);
                ok[i] = 1;
            }
            stbi_image_free(px);
        }
    };
    // The calling thread is one of the workers, so the loop below starts from 1 and creates one
    // helper fewer. With 2 images on 8 cores this gives 2 workers and 1 helper.
    // hardware_concurrency may return 0 when it does not know, hence the max with 1.
    const size_t threads = std::min<size_t>({n, std::max(1u, std::thread::hardware_concurrency()), 4});
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    // The results may be read only after all helpers have been joined. The scan that follows goes
    // in queue order, so the image named does not depend on which thread finished first.
    for (std::thread& t : helpers) t.join();
    for (size_t i = 0; i < n; ++i)
        if (!ok[i]) return why = "image " + std::to_string(pending.encoded[i].first) + " is damaged", false;
    return true;
}

// These four stand in for tinygltf's file access: nothing exists, paths are left alone, and reads
// and writes fail.
bool NoFileExists(const std::string&, void*) { return false; }
std::string NoExpand(const std::string& s, void*) { return s; }
// The message goes into tinygltf's error text, from which ParseGlb builds its own error.
bool NoRead(std::vector<unsigned char>*, std::string* err, const std::string& name, void*) {
    if (err) *err = "refers to an outside file '" + name + "'; models must be self-contained .glb files";
    return false;
}
bool NoWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Makes a message fit on one line. Line breaks and spaces at the end are dropped and inner line
// breaks become semicolons, so "a\nb\n" turns into "a;b". No text after the first line is lost.
std::string FirstLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& ch : s)
        if (ch == '\n') ch = ';';
    return s;
}

// Converts one primitive, as placed by one node, into a ModelPart appended to out. The skin's
// joints must already be in out.joints, because vertex joint numbers are checked against them. The
// two totals run across all calls for a model, which makes the limits apply to the whole model.
// Nothing is appended on failure.
bool ReadPrimitive(Ctx& c, const tinygltf::Primitive& prim, int node, bool skinned, const ModelLimits& limits,
                   size_t& totalVertices, size_t& totalIndices, ModelData& out) {
    // A mode of -1 is taken as triangles, like a primitive that states no mode.
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1)
        return c.Fail("a mesh primitive is not made of triangles (mode " + std::to_string(prim.mode) + ")");
    auto attr = [&](const char* name) {
        auto it = prim.attributes.find(name);
        return it == prim.attributes.end() ? -1 : it->second;
    };
    const int posIndex = attr("POSITION");
    if (posIndex < 0) return c.Fail("a mesh primitive has no POSITION");
    std::vector<float> pos, nrm, uv, jnt, wgt;
    if (!ReadFloats(c, posIndex, TINYGLTF_TYPE_VEC3, 3, pos, limits.maxVertices)) return false;
    const size_t n = pos.size() / 3;
    if (totalVertices + n > limits.maxVertices)
        return c.Fail("has more than " + std::to_string(limits.maxVertices) + " vertices");
    totalVertices += n;
    // Attributes are parallel arrays, so each needs exactly one element per position. ReadFloats
    // already refuses more than n; this catches fewer.
    auto same = [&](std::vector<float>& v, int k, const char* what) {
        if (v.size() != n * size_t(k)) return c.Fail(std::string(what) + " and POSITION counts differ");
        return true;
    };
    if (attr("NORMAL") >= 0 &&
        (!ReadFloats(c, attr("NORMAL"), TINYGLTF_TYPE_VEC3, 3, nrm, n) || !same(nrm, 3, "NORMAL")))
        return false;
    if (attr("TEXCOORD_0") >= 0 &&
        (!ReadFloats(c, attr("TEXCOORD_0"), TINYGLTF_TYPE_VEC2, 2, uv, n) || !same(uv, 2, "TEXCOORD_0")))
        return false;
    // Both attributes are needed. With only one of them the part is treated as rigid and follows
    // its node.
    const bool hasSkin = skinned && attr("JOINTS_0") >= 0 && attr("WEIGHTS_0") >= 0;
    if (hasSkin) {
        if (!ReadFloats(c, attr("JOINTS_0"), TINYGLTF_TYPE_VEC4, 4, jnt, n) || !same(jnt, 4, "JOINTS_0"))
            return false;
        if (!ReadFloats(c, attr("WEIGHTS_0"), TINYGLTF_TYPE_VEC4, 4, wgt, n) || !same(wgt, 4, "WEIGHTS_0"))
            return false;
    }
    ModelPart part;
    part.node = node;
    part.skinned = hasSkin;
    // An index out of range becomes -1, meaning no material, rather than an error.
    part.material = prim.material >= 0 && size_t(prim.material) < c.g.materials.size() ? prim.material : -1;
    part.vertices.resize(n);
    const size_t jointCount = out.joints.size();
    for (size_t i = 0; i < n; ++i) {
        ModelVertex& v = part.vertices[i];
        v.position = MirrorV({pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2]});
        if (!nrm.empty()) v.normal = MirrorV({nrm[i * 3], nrm[i * 3 + 1], nrm[i * 3 + 2]});
        // Texture coordinates are copied without a flip, because glTF also puts (0, 0) at the
        // top-left of the image.
        if (!uv.empty()) v.uv = {uv[i * 2], uv[i * 2 + 1]};
        if (hasSkin) {
            // Negative weights count as zero and the rest are scaled to sum to 1. Weights 3, 1, 0,
            // 0 become 0.75 and 0.25 and are stored as 191 and 64. If nothing is left, the first
            // joint gets the full weight, so that the vertex does not collapse to the origin.
            float sum = 0.f;
            for (int k = 0; k < 4; ++k) sum += std::max(wgt[i * 4 + size_t(k)], 0.f);
            for (int k = 0; k < 4; ++k) {
                const float j = jnt[i * 4 + size_t(k)];
                const float w =
                    sum > 0.f ? std::max(wgt[i * 4 + size_t(k)], 0.f) / sum : (k == 0 ? 1.f : 0.f);
                // The sign is tested first, since converting a negative float to size_t is
                // undefined.
                const bool inSkin = j >= 0.f && size_t(j) < jointCount;
                if (w > 0.f && !inSkin)
                    return c.Fail("a vertex names joint " + std::to_string(int(j)) + " of a skin with " +
                                  std::to_string(jointCount));
                // A joint with no weight may name anything; point it at joint 0 so nothing ever
                // reads past the palette.
                v.joints[k] = inSkin ? uint8_t(j) : uint8_t(0);
                v.weights[k] = uint8_t(std::lround(w * 255.f));
            }
        }
    }
    if (prim.indices >= 0) {
        // Indices are read as integers and not through ReadFloats, because a float holds whole
        // numbers exactly only up to 16777216.
        std::vector<float> idx;
        size_t count = 0, stride = 0;
        int compType = 0;
        bool normalized = false;
        const uint8_t* p =
            AccessorBytes(c, prim.indices, TINYGLTF_TYPE_SCALAR, count, stride, compType, normalized);
        if (!p) return false;
        if (compType == TINYGLTF_COMPONENT_TYPE_FLOAT) return c.Fail("indices are floats");
        if (totalIndices + count > limits.maxIndices)
            return c.Fail("has more than " + std::to_string(limits.maxIndices) + " indices");
        totalIndices += count;
        part.indices.resize(count);
        for (size_t i = 0; i < count; ++i) {
            uint32_t u = 0;
            if (compType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
                u = p[i * stride];
            else if (compType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
                uint16_t s;
                std::memcpy(&s, p + i * stride, 2);
                u = s;
            } else {
                std::memcpy(&u, p + i * stride, 4);
            }
            // Later code uses the indices on the vertex array directly, the flat normals below
            // among it, so a bad one must stop the load here.
            if (u >= n) return c.Fail("an index points past the vertices");
            part.indices[i] = u;
        }
    } else {
        // Without an index list the vertices are used in order, three per triangle.
        part.indices.resize(n);
        for (size_t i = 0; i < n; ++i) part.indices[i] = uint32_t(i);
    }
    // Drops an incomplete triangle at the end: 8 indices become 6. The loops below step by three
    // and read i + 1 and i + 2, so they need a multiple of three.
    part.indices.resize(part.indices.size() / 3 * 3);
    // Mirroring x turns every triangle over, and swapping two corners turns it back. This must
    // come before the normals are computed below, since their direction follows from the winding.
    for (size_t i = 0; i < part.indices.size(); i += 3) std::swap(part.indices[i + 1], part.indices[i + 2]);
    if (nrm.empty()) {
        // Flat normals are good enough for a model without its own.
        for (size_t i = 0; i < part.indices.size(); i += 3) {
            ModelVertex& a = part.vertices[part.indices[i]];
            ModelVertex& b = part.vertices[part.indices[i + 1]];
            ModelVertex& d = part.vertices[part.indices[i + 2]];
            const glm::vec3 f = glm::cross(b.position - a.position, d.position - a.position);
            const float l = glm::length(f);
            // A triangle without area has no direction, so it leaves its normals alone instead of
            // dividing by zero. A vertex shared by several triangles ends up with the normal of
            // the last one.
            if (l > 0.f) a.normal = b.normal = d.normal = f / l;
        }
    }
    out.parts.push_back(std::move(part));
    return true;
}

// Copies the four bytes rather than casting the pointer, as the position may be unaligned. The
// bytes are taken in the machine's own order, and the container stores them little-endian.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The container and every byte range in it, checked before the glTF library reads a byte of
// it: buffer views (and the images they hold) must lie inside the binary chunk.
bool CheckContainer(const uint8_t* data, size_t size, std::string& why) {
    if (U32(data + 4) != 2) return why = "not glTF version 2", false;
    const uint32_t total = U32(data + 8);
    if (total > size) return why = "cut short: the header says " + std::to_string(total) + " bytes", false;
    // Below its own 20-byte header the length would wrap the chunk checks round.
    if (total < 20)
        return why = "the header's length " + std::to_string(total) + " is below its own 20 bytes", false;
    // The fixed part is 20 bytes: 12 of file header and 8 of JSON chunk header. With a total of
    // 100 and a JSON length of 60, the binary chunk's header starts at 80 and leaves at most 12
    // bytes of data.
    const uint32_t jsonLen = U32(data + 12);
    if (U32(data + 16) != 0x4E4F534Au || jsonLen > total - 20) return why = "no JSON chunk", false;
    uint64_t bin = 0;
    const size_t binAt = 20 + size_t(jsonLen);
    // The binary chunk is optional. If there is no room for its 8-byte header, bin stays 0 and a
    // buffer with a positive length is refused below.
    if (binAt + 8 <= total) {
        const uint32_t binLen = U32(data + binAt);
        if (U32(data + binAt + 4) != 0x004E4942u || binLen > total - binAt - 8)
            return why = "a damaged binary chunk", false;
        bin = binLen;
    }
    // Parsing without exceptions yields a discarded value for bad JSON. That is not an object, so
    // the next test covers syntax errors as well.
    const nlohmann::json doc =
        nlohmann::json::parse(data + 20, data + 20 + jsonLen, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return why = "its JSON chunk is not a JSON object", false;
    // Reads an optional non-negative integer. A missing key gives 0 and counts as success, so
    // callers that need the key must test for it themselves. Negative numbers, fractions and other
    // types fail.
    auto count = [](const nlohmann::json& o, const char* key, uint64_t& out) {
        if (!o.contains(key)) return out = 0, true;
        const nlohmann::json& v = o[key];
        if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) return false;
        out = v.get<uint64_t>();
        return true;
    };
    std::vector<uint64_t> bufferLen;
    if (doc.contains("buffers")) {
        if (!doc["buffers"].is_array()) return why = "\"buffers\" is not a list", false;
        for (const nlohmann::json& b : doc["buffers"]) {
            uint64_t n = 0;
            if (!b.is_object() || !count(b, "byteLength", n))
                return why = "a buffer without a byte length", false;
            if (b.contains("uri"))
                return why = "a buffer refers to an outside file; models must be self-contained .glb files",
                       false;
            // The first buffer has to fit in the binary chunk. Any further buffer gets past this
            // test and is refused by the next one.
            if (bufferLen.empty() && n > bin)
                return why = "its buffer is longer than the binary chunk", false;
            if (!bufferLen.empty()) return why = "more than one buffer", false;
            bufferLen.push_back(n);
        }
    }
    size_t views = 0;
    if (doc.contains("bufferViews")) {
        if (!doc["bufferViews"].is_array()) return why = "\"bufferViews\" is not a list", false;
        for (const nlohmann::json& v : doc["bufferViews"]) {
            // The offset is compared first, so the subtraction cannot wrap. In a buffer of 100
            // bytes, offset 90 with length 20 fails because 20 is more than the 10 that remain.
            uint64_t buffer = 0, offset = 0, length = 0;
            if (!v.is_object() || !count(v, "buffer", buffer) || !count(v, "byteOffset", offset) ||
                !count(v, "byteLength", length) || buffer >= bufferLen.size() || offset > bufferLen[buffer] ||
                length > bufferLen[buffer] - offset)
                return why = "buffer view " + std::to_string(views) + " reaches outside its buffer", false;
            ++views;
        }
    }
    if (doc.contains("images")) {
        if (!doc["images"].is_array()) return why = "\"images\" is not a list", false;
        for (const nlohmann::json& im : doc["images"]) {
            uint64_t view = 0;
            if (!im.is_object()) return why = "an image is not an object", false;
            if (im.contains("uri"))
                return why = "an image refers to an outside file; models must be self-contained .glb files",
                       false;
            // The key is tested for explicitly because count would read a missing one as view 0.
            if (!im.contains("bufferView") || !count(im, "bufferView", view) || view >= views)
                return why = "an image names no buffer view of the file", false;
        }
    }
    return true;
}

}  // namespace

// Starts by clearing both outputs. After a failure, error holds the reason and out may be partly
// filled, so callers should use out only when this returns true. The sections below depend on
// their order: nodes give the numbering for joints and channels, joints are needed by the parts,
// and the bounds need all of these.
bool ParseGlb(const uint8_t* data, size_t size, const std::string& where, const ModelLimits& limits,
              ModelData& out, std::string& error) {
    error.clear();
    out = ModelData{};
    if (size > limits.maxFileBytes) {
        error = where + ": " + std::to_string(size) + " bytes, over the " +
                std::to_string(limits.maxFileBytes) + " byte limit for a model";
        return false;
    }
    // The length test must come first, because memcmp and CheckContainer read these bytes without
    // checking the size again.
    if (size < 20 || std::memcmp(data, "glTF", 4) != 0) {
        error = where + ": not a binary glTF (.glb) file";
        return false;
    }
    if (std::string why; !CheckContainer(data, size, why)) {
        error = where + ": " + why;
        return false;
    }
    tinygltf::TinyGLTF loader;
    tinygltf::FsCallbacks fs{&NoFileExists, &NoExpand, &NoRead, &NoWrite, nullptr};
    loader.SetFsCallbacks(fs);
    // Must live until DecodeImages is done: the parser holds a pointer to it and fills it while
    // parsing.
    PendingImages pending{&limits, {}};
    loader.SetImageLoader(&ReadImageHeader, &pending);
    tinygltf::Model g;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&g, &err, &warn, data, unsigned(size), "")) {
        error = where + ": " + (err.empty() ? std::string("damaged glTF") : FirstLine(err));
        return false;
    }
    // Has to run before the images are copied into out, since until then they have a size but no
    // pixels.
    if (std::string why; !DecodeImages(pending, g, why)) {
        error = where + ": " + why;
        return false;
    }
    Ctx c{g, where, error};
    if (g.nodes.size() > limits.maxNodes)
        return c.Fail("has more than " + std::to_string(limits.maxNodes) + " nodes");

    // Nodes, parents first: walk the scene's roots depth first.
    std::vector<int> parentOf(g.nodes.size(), -1);
    for (size_t i = 0; i < g.nodes.size(); ++i)
        for (int ch : g.nodes[i].children) {
            // A child may have one parent only, and not itself. Two nodes claiming the same child
            // would make its world position ambiguous.
            if (ch < 0 || size_t(ch) >= g.nodes.size() || parentOf[size_t(ch)] != -1 || size_t(ch) == i)
                return c.Fail("the node tree is not a tree (node " + std::to_string(ch) + ")");
            parentOf[size_t(ch)] = int(i);
        }
    // order lists file indices in their new sequence, and newIndex maps a file index to its place
    // in out.nodes. Whatever refers to a node below, such as parents, joints and channels, must go
    // through newIndex.
    std::vector<int> order, newIndex(g.nodes.size(), -1);
    std::function<bool(int, int)> visit = [&](int n, int depth) {
        // Roots are at depth 0, so depth 64 still passes and 65 fails. The limit also bounds this
        // recursion.
        if (depth > 64) return c.Fail("the node tree is deeper than 64");
        newIndex[size_t(n)] = int(order.size());
        order.push_back(n);
        for (int ch : g.nodes[size_t(n)].children)
            if (!visit(ch, depth + 1)) return false;
        return true;
    };
    // Starts from each node without a parent, whether or not a scene lists it.
    for (size_t i = 0; i < g.nodes.size(); ++i)
        if (parentOf[i] == -1 && !visit(int(i), 0)) return false;
    // Nodes on a cycle all have a parent, so no walk starts there or reaches them. If 0 and 1 are
    // each other's child, order stays empty and 0 differs from 2.
    if (order.size() != g.nodes.size()) return c.Fail("the node tree has a cycle");
    out.nodes.resize(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const tinygltf::Node& src = g.nodes[size_t(order[k])];
        ModelNode& n = out.nodes[k];
        n.name = src.name;
        n.parent = parentOf[size_t(order[k])] >= 0 ? newIndex[size_t(parentOf[size_t(order[k])])] : -1;
        // A node gives either a matrix, split here into translation, rotation and scale, or the
        // separate values. Parts that are absent keep the defaults of ModelNode. Both layouts are
        // column-major, so the 16 numbers copy straight across.
        if (src.matrix.size() == 16) {
            glm::mat4 m;
            for (int i = 0; i < 16; ++i) glm::value_ptr(m)[i] = float(src.matrix[size_t(i)]);
            glm::vec3 skew;
            glm::vec4 persp;
            glm::quat r;
            glm::decompose(m, n.scale, r, n.translation, skew, persp);
            n.rotation = r;
        } else {
            if (src.translation.size() == 3)
                n.translation = {float(src.translation[0]), float(src.translation[1]),
                                 float(src.translation[2])};
            // glTF stores quaternions as x, y, z, w while the glm constructor takes w first.
            if (src.rotation.size() == 4)
                n.rotation = glm::quat(float(src.rotation[3]), float(src.rotation[0]), float(src.rotation[1]),
                                       float(src.rotation[2]));
            if (src.scale.size() == 3)
                n.scale = {float(src.scale[0]), float(src.scale[1]), float(src.scale[2])};
        }
        // Mirrored after either branch, so both forms are treated alike. Scale is left alone,
        // because a size along an axis does not change under the mirror.
        n.translation = MirrorV(n.translation);
        n.rotation = MirrorQ(glm::normalize(n.rotation));
    }

    // One skin: the first one used.
    int skinIndex = -1;
    // A skin counts as used only when its node also has a mesh.
    for (const tinygltf::Node& n : g.nodes)
        if (n.skin >= 0 && n.mesh >= 0) {
            skinIndex = n.skin;
            break;
        }
    if (skinIndex >= 0) {
        if (size_t(skinIndex) >= g.skins.size()) return c.Fail("a node names a missing skin");
        const tinygltf::Skin& s = g.skins[size_t(skinIndex)];
        if (s.joints.empty()) return c.Fail("its skin has no joints");
        if (s.joints.size() > size_t(kMaxJoints))
            return c.Fail("its skin has " + std::to_string(s.joints.size()) + " joints, over the limit of " +
                          std::to_string(kMaxJoints));
        for (int j : s.joints) {
            if (j < 0 || size_t(j) >= g.nodes.size()) return c.Fail("a skin joint names a missing node");
            // Joints stay in the skin's order, because the joint numbers in the vertices are
            // positions in this list and not node numbers.
            out.joints.push_back(newIndex[size_t(j)]);
        }
        // Joints start with the identity, which is what glTF specifies when a skin gives no
        // inverse bind matrices.
        out.inverseBind.assign(out.joints.size(), glm::mat4(1.f));
        if (s.inverseBindMatrices >= 0) {
            std::vector<float> m;
            if (!ReadFloats(c, s.inverseBindMatrices, TINYGLTF_TYPE_MAT4, 16, m, size_t(kMaxJoints)))
                return false;
            if (m.size() != out.joints.size() * 16)
                return c.Fail("the skin's inverse bind matrices miscount its joints");
            for (size_t j = 0; j < out.joints.size(); ++j) {
                glm::mat4 ib;
                std::memcpy(glm::value_ptr(ib), &m[j * 16], 64);
                out.inverseBind[j] = MirrorM(ib);
            }
        }
    }

    // Meshes, once per node that places one.
    size_t totalVertices = 0, totalIndices = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const tinygltf::Node& src = g.nodes[size_t(order[k])];
        if (src.mesh < 0) continue;
        if (size_t(src.mesh) >= g.meshes.size()) return c.Fail("a node names a missing mesh");
        // A mesh bound to any other skin is loaded as a rigid part that follows its node.
        const bool skinned = src.skin >= 0 && src.skin == skinIndex;
        for (const tinygltf::Primitive& prim : g.meshes[size_t(src.mesh)].primitives)
            if (!ReadPrimitive(c, prim, int(k), skinned, limits, totalVertices, totalIndices, out))
                return false;
    }
    if (out.parts.empty()) return c.Fail("has no meshes");

    // Materials and images.
    out.images.reserve(g.images.size());
    for (const tinygltf::Image& im : g.images) {
        ModelImage mi;
        if (im.width > 0 && im.height > 0 && im.image.size() == size_t(im.width) * size_t(im.height) * 4) {
            mi.width = im.width;
            mi.height = im.height;
            mi.rgba = im.image;
        }
        // An image without usable pixels is still added, empty, so that the image numbers in the
        // file remain valid here.
        out.images.push_back(std::move(mi));
    }
    // Follows a texture number to its image number. Gives -1 if either is missing or the image is
    // empty, so a material never refers to an image without pixels.
    auto imageOf = [&](int texture) {
        if (texture < 0 || size_t(texture) >= g.textures.size()) return -1;
        const int src = g.textures[size_t(texture)].source;
        return src >= 0 && size_t(src) < out.images.size() && !out.images[size_t(src)].rgba.empty() ? src
                                                                                                    : -1;
    };
    for (const tinygltf::Material& m : g.materials) {
        ModelMaterial mm;
        mm.name = m.name;
        const auto& pbr = m.pbrMetallicRoughness;
        if (pbr.baseColorFactor.size() == 4)
            mm.baseColor = {float(pbr.baseColorFactor[0]), float(pbr.baseColorFactor[1]),
                            float(pbr.baseColorFactor[2]), float(pbr.baseColorFactor[3])};
        mm.roughness = float(pbr.roughnessFactor);
        mm.metallic = float(pbr.metallicFactor);
        if (m.emissiveFactor.size() == 3)
            mm.emissive = {float(m.emissiveFactor[0]), float(m.emissiveFactor[1]),
                           float(m.emissiveFactor[2])};
        // Scales the factor read just above, so it has to come after it. A factor of 0.5 with
        // strength 4 gives 2, beyond the 0..1 range of the factor alone.
        if (auto it = m.extensions.find("KHR_materials_emissive_strength"); it != m.extensions.end()) {
            const tinygltf::Value& v = it->second.Get("emissiveStrength");
            if (v.IsNumber()) mm.emissive *= float(v.GetNumberAsDouble());
        }
        mm.baseImage = imageOf(pbr.baseColorTexture.index);
        mm.roughnessImage = imageOf(pbr.metallicRoughnessTexture.index);
        mm.normalImage = imageOf(m.normalTexture.index);
        mm.emissiveImage = imageOf(m.emissiveTexture.index);
        // The MASK mode is not told apart from opaque here.
        mm.blend = m.alphaMode == "BLEND";
        mm.doubleSided = m.doubleSided;
        out.materials.push_back(std::move(mm));
    }

    // Clips.
    if (g.animations.size() > limits.maxClips)
        return c.Fail("has more than " + std::to_string(limits.maxClips) + " animations");
    for (const tinygltf::Animation& a : g.animations) {
        ModelClip clip;
        clip.name = a.name;
        for (const tinygltf::AnimationChannel& ch : a.channels) {
            // A channel without a valid target is skipped, while a missing sampler below fails the
            // load.
            if (ch.target_node < 0 || size_t(ch.target_node) >= g.nodes.size()) continue;
            if (ch.sampler < 0 || size_t(ch.sampler) >= a.samplers.size())
                return c.Fail("animation '" + a.name + "' has a channel without a sampler");
            ModelChannel mc;
            mc.node = newIndex[size_t(ch.target_node)];
            int comps = 3;
            if (ch.target_path == "translation")
                mc.path = ChannelPath::Translation;
            else if (ch.target_path == "rotation")
                mc.path = ChannelPath::Rotation, comps = 4;
            else if (ch.target_path == "scale")
                mc.path = ChannelPath::Scale;
            else
                continue;  // morph weights: not used here
            const tinygltf::AnimationSampler& s = a.samplers[size_t(ch.sampler)];
            if (s.interpolation == "CUBICSPLINE")
                return c.Fail("animation '" + a.name + "' uses cubic splines; export it with linear keys");
            mc.step = s.interpolation == "STEP";
            std::vector<float> v;
            if (!ReadFloats(c, s.input, TINYGLTF_TYPE_SCALAR, 1, mc.times, limits.maxKeys)) return false;
            if (!ReadFloats(c, s.output, comps == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3, comps, v,
                            limits.maxKeys))
                return false;
            // SampleClip depends on this: it reads the last key without testing for an empty list
            // and uses one index for both times and values.
            if (mc.times.empty() || v.size() != mc.times.size() * size_t(comps))
                return c.Fail("animation '" + a.name + "' has keys and values that miscount");
            for (size_t i = 1; i < mc.times.size(); ++i)
                if (!(mc.times[i] >= mc.times[i - 1]))
                    return c.Fail("animation '" + a.name + "' has keys out of order");
            mc.values.resize(mc.times.size());
            for (size_t i = 0; i < mc.times.size(); ++i) {
                if (comps == 4) {
                    const glm::quat q =
                        MirrorQ(glm::quat(v[i * 4 + 3], v[i * 4], v[i * 4 + 1], v[i * 4 + 2]));
                    // Stored as x, y, z, w, the order in which SampleClip takes it apart again.
                    mc.values[i] = {q.x, q.y, q.z, q.w};
                } else {
                    // Mirroring in x negates translations; a scale is a size along each axis
                    // and stays as it is.
                    const glm::vec3 t{v[i * 3], v[i * 3 + 1], v[i * 3 + 2]};
                    mc.values[i] = glm::vec4(mc.path == ChannelPath::Scale ? t : MirrorV(t), 0.f);
                }
            }
            // The clip lasts as long as its longest channel. Shorter ones hold their last key
            // until the end.
            clip.duration = std::max(clip.duration, mc.times.back());
            clip.channels.push_back(std::move(mc));
        }
        out.clips.push_back(std::move(clip));
    }

    // Rest-pose bounds.
    NodePose pose;
    pose.Reset(out);
    std::vector<glm::mat4> world(out.nodes.size()), palette(out.joints.size());
    PoseMatrices(out, pose, world.data(), palette.data());
    // Starts inside out, so the first vertex sets both corners.
    out.boundsMin = glm::vec3(1e30f);
    out.boundsMax = glm::vec3(-1e30f);
    for (const ModelPart& p : out.parts) {
        // Skinned vertices are placed by the joint palette alone, and the transform of the node
        // that holds the mesh is not applied to them.
        const glm::mat4 m = p.skinned || p.node < 0 ? glm::mat4(1.f) : world[size_t(p.node)];
        for (const ModelVertex& v : p.vertices) {
            glm::vec3 q = glm::vec3(m * glm::vec4(v.position, 1.f));
            if (p.skinned) {
                glm::mat4 s(0.f);
                // Brings the byte weights back to 0..1 and blends the joint matrices before
                // transforming the point once.
                for (int k = 0; k < 4; ++k) s += palette[v.joints[k]] * (v.weights[k] / 255.f);
                q = glm::vec3(s * glm::vec4(v.position, 1.f));
            }
            out.boundsMin = glm::min(out.boundsMin, q);
            out.boundsMax = glm::max(out.boundsMax, q);
        }
    }
    MarkClosedParts(out);
    return true;
}

// Reorders the triangles of each part so that the first closedIndices indices belong to closed
// solids of some thickness and the rest to open or thin surface. Parts sharing a space are
// examined together, so a solid may be made up of several parts, for example one per material.
// Vertices are not touched.
void MarkClosedParts(ModelData& m) {
    for (ModelPart& p : m.parts) p.closedIndices = 0;
    // Parts in one space: the skinned ones together, unskinned ones per node.
    std::vector<int> spaces;
    for (const ModelPart& p : m.parts) {
        // The value -2 cannot collide with a node number or with -1 for no node.
        const int space = p.skinned ? -2 : p.node;
        if (std::find(spaces.begin(), spaces.end(), space) == spaces.end()) spaces.push_back(space);
    }
    struct Key {
        uint32_t x, y, z;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return (size_t(k.x) * 73856093u) ^ (size_t(k.y) * 19349663u) ^ (size_t(k.z) * 83492791u);
        }
    };
    // Compares the exact bits, with no tolerance: corners weld only if their coordinates are
    // identical.
    auto keyOf = [](glm::vec3 p) {
        Key k{};
        std::memcpy(&k.x, &p.x, 4);
        std::memcpy(&k.y, &p.y, 4);
        std::memcpy(&k.z, &p.z, 4);
        return k;
    };
    for (const int space : spaces) {
        std::vector<size_t> parts;
        for (size_t i = 0; i < m.parts.size(); ++i)
            if ((m.parts[i].skinned ? -2 : m.parts[i].node) == space) parts.push_back(i);
        // Welded corners: vertices split for normals or texture seams share a position.
        std::unordered_map<Key, uint32_t, KeyHash> ids;
        std::vector<glm::vec3> points;
        std::vector<std::array<uint32_t, 3>> tris;
        std::vector<size_t> triPart;
        // Appends the triangles part by part, so each part's triangles form one unbroken run in
        // tris. The split further down relies on this.
        for (const size_t pi : parts) {
            const ModelPart& p = m.parts[pi];
            std::vector<uint32_t> corner(p.vertices.size());
            for (size_t v = 0; v < p.vertices.size(); ++v) {
                const auto [it, added] =
                    ids.try_emplace(keyOf(p.vertices[v].position), uint32_t(points.size()));
                if (added) points.push_back(p.vertices[v].position);
                corner[v] = it->second;
            }
            bool bad = p.indices.size() % 3 != 0;
            for (size_t t = 0; t + 2 < p.indices.size(); t += 3)
                bad = bad || p.indices[t] >= corner.size() || p.indices[t + 1] >= corner.size() ||
                      p.indices[t + 2] >= corner.size();
            if (bad) continue;  // an index out of range: never culled
            for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
                tris.push_back({corner[p.indices[t]], corner[p.indices[t + 1]], corner[p.indices[t + 2]]});
                triPart.push_back(pi);
            }
        }
        // Directed edges: each must have exactly one twin running the other way.
        std::unordered_map<uint64_t, std::pair<uint32_t, int>> edges;  // edge -> (triangle, uses)
        auto edgeKey = [](uint32_t a, uint32_t b) { return (uint64_t(a) << 32) | b; };
        for (uint32_t t = 0; t < tris.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                auto& e = edges[edgeKey(tris[t][k], tris[t][(k + 1) % 3])];
                // Holds the last triangle that used the edge, so it identifies the neighbour only
                // when the use count is 1.
                e.first = t;
                ++e.second;
            }
        // Pieces of surface joined across their edges (union-find); a piece with an open or
        // shared edge is not closed.
        std::vector<uint32_t> root(tris.size());
        for (uint32_t t = 0; t < root.size(); ++t) root[t] = t;
        auto find = [&](uint32_t t) {
            while (root[t] != t) t = root[t] = root[root[t]];
            return t;
        };
        // Kept per triangle, because a piece's root can still change while the unions are being
        // made. It is carried over to the pieces once they are final.
        std::vector<bool> open(tris.size(), false);
        for (uint32_t t = 0; t < tris.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = tris[t][k], b = tris[t][(k + 1) % 3];
                // Always found, since the loop above entered every edge. That loop must be
                // complete before any twin is looked up.
                const auto self = edges.find(edgeKey(a, b));
                const auto twin = edges.find(edgeKey(b, a));
                // In a closed surface with consistent winding, the edge 1 to 2 of one triangle
                // appears as 2 to 1 in exactly one neighbour. A missing twin means a hole, a
                // second use means a branching or badly wound surface, and a == b means a
                // collapsed triangle.
                if (a == b || self->second.second != 1 || twin == edges.end() || twin->second.second != 1) {
                    open[t] = true;
                    continue;
                }
                root[find(t)] = find(twin->second.first);
            }
        std::unordered_map<uint32_t, double> volume;  // per piece, six times the enclosed volume
        std::unordered_map<uint32_t, double> area;    // per piece, twice its surface area
        std::unordered_map<uint32_t, bool> pieceOpen;
        for (uint32_t t = 0; t < tris.size(); ++t) {
            const uint32_t r = find(t);
            const glm::dvec3 a(points[tris[t][0]]), b(points[tris[t][1]]), c(points[tris[t][2]]);
            // Adds six times the signed volume of the tetrahedron between the triangle and the
            // origin. For a closed piece the parts outside it cancel, so the origin may lie
            // anywhere. A piece wound inside out gets a negative sum.
            volume[r] += glm::dot(a, glm::cross(b, c));
            area[r] += glm::length(glm::cross(b - a, c - a));
            if (open[t]) pieceOpen[r] = true;
        }
        // Each part's triangles on solid pieces move to the front of its index list, in order.
        std::unordered_map<size_t, std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> split;
        for (uint32_t t = 0, first = 0; t < tris.size(); ++t) {
            const size_t pi = triPart[t];
            // Remembers where the current part's run begins, so that t - first is the triangle's
            // number within its own part.
            if (t > 0 && triPart[t - 1] != pi) first = t;
            const uint32_t r = find(t);
            // Mean thickness: twice the volume over the area (2/3 of 6V / 2A here).
            const double thickness = area[r] > 0.0 ? volume[r] / area[r] * (2.0 / 3.0) : 0.0;
            const bool solid = !pieceOpen.count(r) && thickness >= kMinClosedThickness;
            // Points into the part's present index list, so the lists may be replaced only after
            // this loop has copied everything.
            const uint32_t* idx = &m.parts[pi].indices[size_t(t - first) * 3];
            auto& out = solid ? split[pi].first : split[pi].second;
            out.insert(out.end(), idx, idx + 3);
        }
        // Parts that were skipped for bad indices have no entry here. They keep their list as it
        // was, with closedIndices at 0.
        for (auto& [pi, halves] : split) {
            ModelPart& p = m.parts[pi];
            p.closedIndices = uint32_t(halves.first.size());
            p.indices = std::move(halves.first);
            p.indices.insert(p.indices.end(), halves.second.begin(), halves.second.end());
        }
    }
}

// Opens the file at its end so that tellg gives the size, which is checked before the buffer is
// allocated. An empty file passes this function's tests and is refused by ParseGlb as shorter than
// 20 bytes.
bool LoadGlbFile(const std::string& path, const ModelLimits& limits, ModelData& out, std::string& error) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) {
        error = path + ": cannot open the model file";
        return false;
    }
    const std::streamoff size = f.tellg();
    // A failed tellg gives -1 and is refused here too, ahead of the cast to an unsigned size.
    if (size < 0 || size_t(size) > limits.maxFileBytes) {
        error = path + ": " + std::to_string(size) + " bytes, over the " +
                std::to_string(limits.maxFileBytes) + " byte limit for a model";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = path + ": cannot read the model file";
        return false;
    }
    return ParseGlb(bytes.data(), bytes.size(), path, limits, out, error);
}

// ---- poses

void NodePose::Reset(const ModelData& m) {
    t.resize(m.nodes.size());
    r.resize(m.nodes.size());
    s.resize(m.nodes.size());
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        t[i] = m.nodes[i].translation;
        r[i] = m.nodes[i].rotation;
        s[i] = m.nodes[i].scale;
    }
}

// Overwrites the animated values in pose and leaves the rest as they are. The pose must already be
// sized by Reset.
void SampleClip(const ModelData& m, const ModelClip& clip, float time, bool loop, NodePose& pose) {
    (void)m;
    if (clip.duration > 0.f) {
        if (loop) {
            // fmod keeps the sign of its input, so a negative time is moved up by one length: in a
            // clip of 2 s, -0.25 becomes 1.75. A time equal to the duration wraps to 0.
            time = std::fmod(time, clip.duration);
            if (time < 0.f) time += clip.duration;
        } else {
            time = std::clamp(time, 0.f, clip.duration);
        }
    } else {
        time = 0.f;
    }
    for (const ModelChannel& ch : clip.channels) {
        if (ch.node < 0 || size_t(ch.node) >= pose.t.size()) continue;
        const auto& ts = ch.times;
        // Finds the first key after the time. With keys at 0, 1 and 2 and time 1.5, hi is 2, lo is
        // 1 and w is 0.5. Before the first key both are 0, and from the last key on both are the
        // last, so the end values hold.
        size_t hi = size_t(std::upper_bound(ts.begin(), ts.end(), time) - ts.begin());
        size_t lo = hi == 0 ? 0 : hi - 1;
        if (hi >= ts.size()) hi = ts.size() - 1;
        float w = 0.f;
        // With w at 0 the result is the lower key, which is just what a stepped channel needs. The
        // last test prevents a division by zero for keys at the same time.
        if (!ch.step && hi != lo && ts[hi] > ts[lo])
            w = std::clamp((time - ts[lo]) / (ts[hi] - ts[lo]), 0.f, 1.f);
        const glm::vec4 a = ch.values[lo], b = ch.values[hi];
        const size_t n = size_t(ch.node);
        switch (ch.path) {
            case ChannelPath::Translation:
                pose.t[n] = glm::mix(glm::vec3(a), glm::vec3(b), w);
                break;
            case ChannelPath::Scale:
                pose.s[n] = glm::mix(glm::vec3(a), glm::vec3(b), w);
                break;
            case ChannelPath::Rotation:
                // Rotations turn at an even rate by slerp and are normalized again, so rounding
                // does not creep into the matrices.
                pose.r[n] = glm::normalize(
                    glm::slerp(glm::quat(a.w, a.x, a.y, a.z), glm::quat(b.w, b.x, b.y, b.z), w));
                break;
        }
    }
}

// Moves a towards b in place: w of 0 keeps a and 1 gives b. Translations 2 and 4 at w 0.25 give
// 2.5. If the sizes differ, nodes beyond the shorter pose are left unchanged in a.
void BlendPoses(NodePose& a, const NodePose& b, float w) {
    const size_t n = std::min(a.t.size(), b.t.size());
    for (size_t i = 0; i < n; ++i) {
        a.t[i] = glm::mix(a.t[i], b.t[i], w);
        a.s[i] = glm::mix(a.s[i], b.s[i], w);
        a.r[i] = glm::normalize(glm::slerp(a.r[i], b.r[i], w));
    }
}

// Fills nodeWorld with one matrix per node and palette with one per joint; the caller provides
// arrays of those sizes. One pass is enough because parents come before their children in m.nodes,
// so the parent's matrix is already finished when it is read.
void PoseMatrices(const ModelData& m, const NodePose& pose, glm::mat4* nodeWorld, glm::mat4* palette) {
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        glm::mat4 local = glm::mat4_cast(pose.r[i]);
        // Scaling the columns of the rotation equals R * S without a full matrix product. With the
        // translation in the last column, the node's matrix is T * R * S, so scale applies first.
        local[0] *= pose.s[i].x;
        local[1] *= pose.s[i].y;
        local[2] *= pose.s[i].z;
        local[3] = glm::vec4(pose.t[i], 1.f);
        const int p = m.nodes[i].parent;
        nodeWorld[i] = p >= 0 ? nodeWorld[size_t(p)] * local : local;
    }
    // The inverse bind matrix takes a vertex from the mesh's bind space into the joint's space,
    // and the joint's world matrix takes it to its posed place. This needs the finished node
    // matrices from the loop above.
    for (size_t j = 0; j < m.joints.size(); ++j)
        palette[j] = nodeWorld[size_t(m.joints[j])] * m.inverseBind[j];
}

}  // namespace engine::render
