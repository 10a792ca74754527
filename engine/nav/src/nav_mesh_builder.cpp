/*
 * Merges static shapes into one triangle soup, turns that into a single-tile Detour mesh through
 * Recast's voxel stages, and keeps finished meshes by a hash of everything that shapes them. A
 * request is answered from the in-memory list first, then from a file when a folder is set, and
 * only then by a build. A build's mesh goes into both stores. The hash ties the parts together: it
 * identifies a mesh in memory, names its file and is checked again in the file's header. Failures
 * come back as text beside a null mesh.
 */
#include "nav_mesh_builder.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace engine::nav {

namespace {

constexpr unsigned short kWalkFlag = 1;  // every walkable polygon; the default query filter includes it
// Detour refuses polygons with more vertices than its own limit of 6, so this can be lowered but
// not raised.
constexpr int kMaxVertsPerPoly = 6;
// A single-tile grid above this many cells means a wrong cell size or a stray far-away object, not a level.
constexpr long long kMaxGridCells = 4096LL * 4096LL;

// Keeps Recast's error lines so a failed build can say what went wrong.
class CapturingContext : public rcContext {
  public:
    // The true switches logging on in rcContext; with it off, doLog would not be called and a
    // failure would name only its stage.
    CapturingContext() : rcContext(true) {}
    std::string lastError;

  protected:
    // A later error overwrites an earlier one, so the text kept is the one nearest the point of
    // failure. Warnings and progress lines are dropped.
    void doLog(const rcLogCategory category, const char* msg, const int len) override {
        if (category == RC_LOG_ERROR) lastError.assign(msg, static_cast<std::size_t>(len));
    }
};

// Recast objects come from its own allocator and must go back through the matching free function.
// Held this way, they are released on each early return of the build as well.
struct RcDeleter {
    void operator()(rcHeightfield* p) const { rcFreeHeightField(p); }
    void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); }
    void operator()(rcContourSet* p) const { rcFreeContourSet(p); }
    void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); }
    void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); }
};
template <class T>
using RcPtr = std::unique_ptr<T, RcDeleter>;

// FNV-1a, 64 bits: xor in a byte, then multiply, wrapping modulo 2^64. It reads raw memory, so the
// types fed to it must have no padding, whose bytes could differ between equal values.
struct Fnv1a {
    std::uint64_t h = 14695981039346656037ull;
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void Vector(const std::vector<T>& v) {
        // The length goes in first so that the border between two vectors counts. Without it, {1,
        // 2} followed by {3} would feed the same bytes as {1} followed by {2, 3}.
        const std::uint64_t n = v.size();
        Bytes(&n, sizeof n);
        if (!v.empty()) Bytes(v.data(), v.size() * sizeof(T));
    }
};

NavBuildResult Fail(std::string stage, const CapturingContext& ctx) {
    NavBuildResult r;
    // Gives for instance "rasterize: " and Recast's text, or just the stage name when Recast
    // logged no error.
    r.error = ctx.lastError.empty() ? std::move(stage) : fmt::format("{}: {}", stage, ctx.lastError);
    return r;
}

}  // namespace

void TriangleSoup::AddTriangles(const glm::mat4& world, const float* localVerts, int vertCount,
                                const int* indices, int indexCount, NavArea area) {
    // Indices arrive relative to this shape and are shifted past the vertices already held: with 8
    // in the soup, local index 2 becomes 10.
    const int base = static_cast<int>(verts.size() / 3);
    verts.reserve(verts.size() + static_cast<std::size_t>(vertCount) * 3);
    for (int i = 0; i < vertCount; ++i) {
        const glm::vec4 p =
            world * glm::vec4(localVerts[i * 3], localVerts[i * 3 + 1], localVerts[i * 3 + 2], 1.f);
        verts.insert(verts.end(), {p.x, p.y, p.z});
    }
    // Front faces have cross(b - a, c - a) pointing out of the solid (up for a floor), which is what
    // Recast's slope test reads. A mirroring transform (negative scale) turns faces inside out, so the
    // order is swapped back.
    const bool mirrored = glm::determinant(glm::mat3(world)) < 0.f;
    // One or two indices left over at the end form no triangle and are ignored.
    for (int t = 0; t + 2 < indexCount; t += 3) {
        const int a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // A triangle pointing outside its own shape is dropped here, before the shift could make
        // it refer to another shape's vertices. Its vertices stay in the soup and still count
        // towards the bounds.
        if (a < 0 || b < 0 || c < 0 || a >= vertCount || b >= vertCount || c >= vertCount) continue;
        if (mirrored) {
            tris.insert(tris.end(), {base + a, base + c, base + b});
        } else {
            tris.insert(tris.end(), {base + a, base + b, base + c});
        }
        // One area per kept triangle, in the same order as tris; the build looks areas up by
        // triangle number.
        areas.push_back(area);
    }
}

void TriangleSoup::AddBox(const glm::mat4& world, glm::vec3 center, glm::vec3 size, NavArea area) {
    const glm::vec3 h = size * 0.5f;
    float v[8 * 3];
    // The bits of i choose the side on each axis: 1 for +x, 2 for +y, 4 for +z. Corner 6 (2 + 4)
    // is therefore at -x, +y, +z. The index table below depends on this numbering.
    for (int i = 0; i < 8; ++i) {
        v[i * 3 + 0] = center.x + ((i & 1) ? h.x : -h.x);
        v[i * 3 + 1] = center.y + ((i & 2) ? h.y : -h.y);
        v[i * 3 + 2] = center.z + ((i & 4) ? h.z : -h.z);
    }
    // Outward-facing order (see AddTriangles).
    static constexpr int kIdx[36] = {
        2, 6, 7, 2, 7, 3,  // +y (top)
        0, 1, 5, 0, 5, 4,  // -y
        1, 3, 7, 1, 7, 5,  // +x
        0, 4, 6, 0, 6, 2,  // -x
        4, 5, 7, 4, 7, 6,  // +z
        0, 2, 3, 0, 3, 1,  // -z
    };
    // Corners are still in local space; the world transform, and the order swap for a mirrored
    // one, are applied there. Triangle 2, 6, 7 has edges along +z and +x+z, whose cross product is
    // +y, so the top faces up.
    AddTriangles(world, v, 8, kIdx, 36, area);
}

void TriangleSoup::Clear() {
    verts.clear();
    tris.clear();
    areas.clear();
}

// Also frees the tile data, since both places that create a mesh hand it over with
// DT_TILE_FREE_DATA.
NavMesh::~NavMesh() { dtFreeNavMesh(mesh_); }

// Values are compared as bits and in order: the same shapes added in another order give another
// key, and so another build.
std::uint64_t HashNavInput(const TriangleSoup& soup, const NavBuildSettings& s) {
    Fnv1a f;
    f.Vector(soup.verts);
    f.Vector(soup.tris);
    f.Vector(soup.areas);
    // A setting that affects the build must be listed here, or changing it would bring back a mesh
    // made with the old value.
    const float fields[] = {s.cellSize,      s.cellHeight,    s.agentHeight,      s.agentRadius,
                            s.agentMaxClimb, s.agentMaxSlope, s.regionMinSize,    s.regionMergeSize,
                            s.edgeMaxLen,    s.edgeMaxError,  s.detailSampleDist, s.detailSampleMaxError};
    f.Bytes(fields, sizeof fields);
    return f.h;
}

// Stages run strictly in sequence, each reading what the one before produced. On success the
// result holds a mesh and no error text; on failure the mesh stays null and the error says why.
NavBuildResult BuildNavMesh(const TriangleSoup& soup, const NavBuildSettings& s) {
    CapturingContext ctx;
    NavBuildResult result;
    const std::uint64_t key = HashNavInput(soup, s);

    if (soup.Empty()) {
        result.error = "no static geometry to build from";
        return result;
    }
    // Written as negated comparisons so that a NaN, for which every comparison is false, is
    // refused too.
    if (!(s.cellSize > 0.f) || !(s.cellHeight > 0.f) || !(s.agentHeight > 0.f) || !(s.agentRadius >= 0.f) ||
        !(s.agentMaxClimb >= 0.f) || !(s.agentMaxSlope >= 0.f && s.agentMaxSlope < 90.f)) {
        result.error = fmt::format(
            "bad settings (cellSize {}, cellHeight {}, agentHeight {}, agentRadius {}, agentMaxClimb {}, "
            "agentMaxSlope {}): sizes must be > 0 and the slope in [0, 90)",
            s.cellSize, s.cellHeight, s.agentHeight, s.agentRadius, s.agentMaxClimb, s.agentMaxSlope);
        return result;
    }
    for (float v : soup.verts) {
        // One NaN or infinity would spoil the bounds, and the grid size computed from them.
        if (!std::isfinite(v)) {
            result.error = "geometry holds a non-finite vertex (check the static objects' transforms)";
            return result;
        }
    }

    const int nverts = static_cast<int>(soup.verts.size() / 3);
    const int ntris = soup.TriangleCount();

    rcConfig cfg{};
    cfg.cs = s.cellSize;
    cfg.ch = s.cellHeight;
    cfg.walkableSlopeAngle = s.agentMaxSlope;
    // Recast wants whole voxels. Height and radius round up and climb rounds down, so the mesh
    // errs towards places the agent fits: a radius of 0.5 with cells of 0.2 gives 2.5, taken as 3
    // cells, while a climb of 0.5 with the same cell height is taken as 2.
    cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
    cfg.walkableClimb = static_cast<int>(std::floor(s.agentMaxClimb / cfg.ch));
    cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
    cfg.maxEdgeLen = static_cast<int>(s.edgeMaxLen / cfg.cs);
    cfg.maxSimplificationError = s.edgeMaxError;
    // Region sizes are given as the side of a square in cells and become areas: 8 means 64 cells.
    cfg.minRegionArea = static_cast<int>(s.regionMinSize * s.regionMinSize);
    cfg.mergeRegionArea = static_cast<int>(s.regionMergeSize * s.regionMergeSize);
    cfg.maxVertsPerPoly = kMaxVertsPerPoly;
    cfg.detailSampleDist = s.detailSampleDist < 0.9f ? 0.f : cfg.cs * s.detailSampleDist;
    cfg.detailSampleMaxError = cfg.ch * s.detailSampleMaxError;
    rcCalcBounds(soup.verts.data(), nverts, cfg.bmin, cfg.bmax);
    // Headroom above the highest floor, so spans on top of the geometry keep their clearance.
    cfg.bmax[1] += s.agentHeight;
    rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
    // Multiplied as long long, since two large int sizes could overflow. The limit is on the
    // product, so a long narrow level may exceed 4096 cells on one side. At a cell size of 0.2 a
    // square level may be about 819 m wide.
    if (static_cast<long long>(cfg.width) * cfg.height > kMaxGridCells) {
        result.error = fmt::format(
            "level too large for one tile: {:.0f} x {:.0f} m at cell size {} gives {} x {} cells "
            "(limit 4096 x 4096); raise cellSize or check for a static object far from the level",
            cfg.bmax[0] - cfg.bmin[0], cfg.bmax[2] - cfg.bmin[2], cfg.cs, cfg.width, cfg.height);
        return result;
    }

    RcPtr<rcHeightfield> hf(rcAllocHeightfield());
    if (!hf || !rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        return Fail("heightfield", ctx);

    // Starts as not walkable; the marking call only raises triangles whose slope is within the
    // limit.
    std::vector<unsigned char> areas(static_cast<std::size_t>(ntris), RC_NULL_AREA);
    rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, soup.verts.data(), nverts, soup.tris.data(), ntris,
                            areas.data());
    // Has to follow the marking, which would otherwise make flat obstacle tops walkable again.
    // Obstacles are still rasterized, so they block the space they fill.
    for (int i = 0; i < ntris; ++i) {
        if (soup.areas[static_cast<std::size_t>(i)] == NavArea::Obstacle)
            areas[static_cast<std::size_t>(i)] = RC_NULL_AREA;
    }
    if (!rcRasterizeTriangles(&ctx, soup.verts.data(), nverts, soup.tris.data(), areas.data(), ntris, *hf,
                              cfg.walkableClimb))
        return Fail("rasterize", ctx);

    // This filter can turn spans walkable, such as kerbs within climbing height, while the next
    // two only take walkability away. Run last, it could bring back spans they had rejected.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);

    RcPtr<rcCompactHeightfield> chf(rcAllocCompactHeightfield());
    if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf))
        return Fail("compact heightfield", ctx);
    // The compact field holds what the later stages need, so the larger voxel grid's memory is
    // given back early.
    hf.reset();
    // Pulls the walkable area in from walls and edges by the agent's radius, so a path along the
    // mesh border keeps the agent's body clear. It comes before the distance field and regions,
    // which are computed from the shrunken area.
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf)) return Fail("erode", ctx);
    if (!rcBuildDistanceField(&ctx, *chf)) return Fail("distance field", ctx);
    // The 0 is the border size: a single tile has no neighbours to overlap. Regions need the
    // distance field built just before.
    if (!rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) return Fail("regions", ctx);

    RcPtr<rcContourSet> cset(rcAllocContourSet());
    if (!cset || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset))
        return Fail("contours", ctx);
    RcPtr<rcPolyMesh> pmesh(rcAllocPolyMesh());
    if (!pmesh || !rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh))
        return Fail("polygon mesh", ctx);
    RcPtr<rcPolyMeshDetail> dmesh(rcAllocPolyMeshDetail());
    if (!dmesh ||
        !rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh))
        return Fail("detail mesh", ctx);

    // Recast counts an empty result as success, so it has to be caught here and explained.
    if (pmesh->npolys == 0) {
        result.error = "no walkable floor: no static top surface is wide and high enough for the agent";
        return result;
    }
    for (int i = 0; i < pmesh->npolys; ++i) {
        // Detour's filter passes a polygon only if it shares a flag bit with the query, so a 0
        // keeps it out of paths.
        pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? kWalkFlag : 0;
    }

    dtNavMeshCreateParams params{};
    params.verts = pmesh->verts;
    params.vertCount = pmesh->nverts;
    params.polys = pmesh->polys;
    params.polyAreas = pmesh->areas;
    params.polyFlags = pmesh->flags;
    params.polyCount = pmesh->npolys;
    params.nvp = pmesh->nvp;
    params.detailMeshes = dmesh->meshes;
    params.detailVerts = dmesh->verts;
    params.detailVertsCount = dmesh->nverts;
    params.detailTris = dmesh->tris;
    params.detailTriCount = dmesh->ntris;
    // These three are in metres, unlike their namesakes in cfg, which are in voxels.
    params.walkableHeight = s.agentHeight;
    params.walkableRadius = s.agentRadius;
    params.walkableClimb = s.agentMaxClimb;
    rcVcopy(params.bmin, pmesh->bmin);
    rcVcopy(params.bmax, pmesh->bmax);
    params.cs = cfg.cs;
    params.ch = cfg.ch;
    params.buildBvTree = true;

    unsigned char* data = nullptr;
    int dataSize = 0;
    if (!dtCreateNavMeshData(&params, &data, &dataSize)) {
        result.error = "Detour mesh data: too many vertices or polygons for one tile";
        return result;
    }
    dtNavMesh* mesh = dtAllocNavMesh();
    if (!mesh) {
        dtFree(data);
        result.error = "Detour mesh: out of memory";
        return result;
    }
    // Ownership of the data passes to the mesh only when init succeeds. On failure both are freed
    // separately here.
    if (dtStatusFailed(mesh->init(data, dataSize, DT_TILE_FREE_DATA))) {
        dtFree(data);
        dtFreeNavMesh(mesh);
        result.error = "Detour mesh init failed";
        return result;
    }
    result.mesh = std::make_shared<const NavMesh>(mesh, key, pmesh->npolys);
    return result;
}

namespace {

// A mesh file: this header, then Detour's tile data as Detour made it. The checksum covers the
// data, so a damaged file is built again instead of handed to Detour, which trusts what it reads.
struct MeshFileHeader {
    // The struct is written and read as raw memory, so the order and sizes of its fields are the
    // file format. Changing them calls for a new version number.
    char magic[8];
    std::uint32_t version;
    std::uint32_t polyCount;
    std::uint64_t key;
    std::uint64_t checksum;
    std::uint64_t dataSize;
};
constexpr char kMeshFileMagic[8] = {'N', 'S', 'N', 'A', 'V', 'M', 'S', 'H'};
// Bump when BuildNavMesh makes something else from the same input; Detour's own data version
// is part of it too.
constexpr std::uint32_t kMeshFileVersion = 1000u * 1u + DT_NAVMESH_VERSION;
constexpr std::size_t kMaxMeshFileBytes = 64u << 20;

std::uint64_t Checksum(const unsigned char* data, std::size_t size) {
    Fnv1a f;
    f.Bytes(data, size);
    return f.h;
}

// The mesh in `file`, or null: with `why` empty when there is no file, else saying what is wrong.
std::shared_ptr<const NavMesh> ReadMeshFile(const std::filesystem::path& file, std::uint64_t key,
                                            std::string& why) {
    // Checks go from cheap to costly, and each relies on those before it: the header is copied
    // only once it is known to fit, and the checksum runs only over a confirmed size. The comma
    // returns set the reason and then yield null.
    std::string bytes;
    const FileReadError read = ReadRegularFile(file, kMaxMeshFileBytes, &bytes, &why);
    std::error_code ec;
    if (read == FileReadError::Missing ||
        (read == FileReadError::Unreadable && !std::filesystem::exists(file, ec))) {
        why.clear();  // nothing kept yet (or no folder to keep it in)
        return nullptr;
    }
    if (read != FileReadError::None) return nullptr;
    MeshFileHeader h{};
    if (bytes.size() < sizeof h) return why = "shorter than its header", nullptr;
    std::memcpy(&h, bytes.data(), sizeof h);
    if (std::memcmp(h.magic, kMeshFileMagic, sizeof h.magic) != 0) return why = "not a mesh file", nullptr;
    if (h.version != kMeshFileVersion)
        return why = fmt::format("version {}, not {}", h.version, kMeshFileVersion), nullptr;
    if (h.key != key) return why = "made from other geometry", nullptr;
    // The subtraction cannot wrap, as the size was checked against the header above. An exact
    // match rules out extra bytes as well as missing ones.
    if (h.dataSize != bytes.size() - sizeof h || h.dataSize == 0) return why = "cut short or padded", nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + sizeof h;
    if (Checksum(data, h.dataSize) != h.checksum) return why = "damaged: its checksum differs", nullptr;
    // Detour will release this block with dtFree, so it must come from dtAlloc; the string's own
    // buffer could not be handed over.
    auto* copy = static_cast<unsigned char*>(dtAlloc(h.dataSize, DT_ALLOC_PERM));
    dtNavMesh* mesh = copy ? dtAllocNavMesh() : nullptr;
    if (!mesh) {
        dtFree(copy);
        return why = "out of memory", nullptr;
    }
    std::memcpy(copy, data, h.dataSize);
    if (dtStatusFailed(mesh->init(copy, int(h.dataSize), DT_TILE_FREE_DATA))) {
        dtFree(copy);
        dtFreeNavMesh(mesh);
        return why = "refused by Detour", nullptr;
    }
    return std::make_shared<const NavMesh>(mesh, key, int(h.polyCount));
}

// Written beside the file and renamed over it, so a reader never sees half a file.
bool WriteMeshFile(const std::filesystem::path& file, const NavMesh& mesh, std::string& why) {
    // The build makes one tile, so tile 0 is the whole mesh.
    const dtMeshTile* tile = static_cast<const dtNavMesh*>(mesh.Detour())->getTile(0);
    if (!tile || !tile->data || tile->dataSize <= 0) return why = "the mesh has no tile", false;
    MeshFileHeader h{};
    std::memcpy(h.magic, kMeshFileMagic, sizeof h.magic);
    h.version = kMeshFileVersion;
    h.polyCount = std::uint32_t(mesh.PolyCount());
    h.key = mesh.Key();
    h.dataSize = std::uint64_t(tile->dataSize);
    h.checksum = Checksum(tile->data, std::size_t(tile->dataSize));
    std::error_code ec;
    // An error here is not looked at: if the folder is missing, opening the file fails and the
    // flush check below reports it.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path tmp = file;
    // The process id keeps two running programs that save the same mesh from writing into one
    // temporary file.
    tmp += fmt::format(".{}.tmp", ::getpid());
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&h), sizeof h);
        out.write(reinterpret_cast<const char*>(tile->data), tile->dataSize);
        // Flushing brings buffered write errors, such as a full disk, to light here; a failed open
        // or an earlier failed write shows up at this point too.
        if (!out.flush()) {
            std::filesystem::remove(tmp, ec);
            return why = "cannot write " + tmp.string(), false;
        }
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return why = "cannot write " + file.string(), false;
    }
    return true;
}

}  // namespace

std::filesystem::path NavMeshCache::FileFor(std::uint64_t key) const {
    // Padded to 16 hex digits: key 0xab gives navmesh-00000000000000ab.bin. TrimFolder recognises
    // files by this prefix and extension, so the two must change together.
    return folder_ / fmt::format("navmesh-{:016x}.bin", key);
}

NavBuildResult NavMeshCache::GetOrBuild(const TriangleSoup& soup, const NavBuildSettings& settings) {
    const std::uint64_t key = HashNavInput(soup, settings);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->Key() != key) continue;
        // Relinks the entry to the front without copying it. The list thus runs from most to least
        // recently used, which is what eviction relies on.
        entries_.splice(entries_.begin(), entries_, it);
        NavBuildResult hit;
        hit.mesh = entries_.front();
        hit.fromCache = true;
        return hit;
    }
    // A failed build has a null mesh and is not kept, so asking again tries again. With a capacity
    // of 2 and entries B, A, adding C gives C, B, A and drops A. A dropped mesh lives on while
    // someone else still holds its pointer.
    auto keep = [&](const std::shared_ptr<const NavMesh>& mesh) {
        if (!mesh || capacity_ == 0) return;
        entries_.push_front(mesh);
        while (entries_.size() > capacity_) entries_.pop_back();
    };
    if (!folder_.empty()) {
        std::string why;
        if (std::shared_ptr<const NavMesh> mesh = ReadMeshFile(FileFor(key), key, why)) {
            // Used now: the last the folder lets go of.
            std::error_code ec;
            std::filesystem::last_write_time(FileFor(key), std::filesystem::file_time_type::clock::now(), ec);
            keep(mesh);
            NavBuildResult hit;
            hit.mesh = std::move(mesh);
            // A mesh read from a file counts as a cache hit, and builds_ is not raised for it.
            hit.fromCache = hit.fromFile = true;
            return hit;
        }
        if (!why.empty())
            LogInfo("nav: the kept mesh {} cannot be used ({}); building it again", FileFor(key).string(),
                    why);
    }
    // Counts attempts, including builds that fail.
    ++builds_;
    NavBuildResult built = BuildNavMesh(soup, settings);
    keep(built.mesh);
    if (built.mesh && !folder_.empty()) {
        std::string why;
        if (WriteMeshFile(FileFor(key), *built.mesh, why)) {
            // The file system's own times are coarse (a clock tick); the order of use needs finer.
            std::error_code ec;
            std::filesystem::last_write_time(FileFor(key), std::filesystem::file_time_type::clock::now(), ec);
            TrimFolder();
        } else if (!writeFailureLogged_) {
            // Logged once per cache object; a folder that cannot be written would otherwise repeat
            // the line after every build.
            writeFailureLogged_ = true;
            LogInfo("nav: the mesh is not kept for the next run: {}", why);
        }
    }
    return built;
}

void NavMeshCache::TrimFolder() const {
    // Every generated night has geometry of its own: the folder keeps the most recently used.
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only finished mesh files are considered. Temporary ones end in .tmp, so they are neither
        // counted nor deleted here.
        if (name.rfind("navmesh-", 0) != 0 || it->path().extension() != ".bin") continue;
        std::error_code tec;
        const fs::file_time_type t = fs::last_write_time(it->path(), tec);
        // A file whose time cannot be read, perhaps because another process just removed it, is
        // left out.
        if (!tec) files.emplace_back(t, it->path());
    }
    if (files.size() <= kMaxFiles) return;
    // Pairs sort by time first, so the least recently used come to the front.
    std::sort(files.begin(), files.end());
    // The sum on the left avoids subtracting unsigned sizes. If the limit were 3 and there were 5
    // files, indices 0 and 1 would go. A failed removal is ignored, and the file is considered
    // again at the next trim.
    for (std::size_t i = 0; i + kMaxFiles < files.size(); ++i) fs::remove(files[i].second, ec);
}

}  // namespace engine::nav
