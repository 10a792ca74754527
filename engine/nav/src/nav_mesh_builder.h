// Navigation mesh building (internal to engine_nav; the game never includes this).
//
// Contract: the level's static geometry is collected into a TriangleSoup (world-space triangles, each
// marked walkable or obstacle), then BuildNavMesh() runs Recast over it and returns a Detour mesh.
// NavMeshCache sits in front of the build: the key is a hash of the soup and the settings, so reloading a
// level whose geometry did not change hands back the mesh built last time instead of rebuilding, and,
// given a folder, keeps the mesh as a file so the next run of the game reads it instead of building.
//
//   TriangleSoup soup;  soup.AddBox(world, center, size, NavArea::Walkable);
//   NavBuildResult r = cache.GetOrBuild(soup, settings);   // r.mesh empty -> r.error says why
//
// One mesh is one Detour tile. That keeps polygon references small and the build simple; a tile holds up
// to 65535 vertices, far above what a hand-built level of a few hundred metres needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <glm/glm.hpp>
#include <list>
#include <memory>
#include <string>
#include <vector>

class dtNavMesh;

namespace engine::nav {

// How a triangle takes part in the mesh. Obstacle triangles block space but never become floor, so the
// top of a crate is not offered as a place to walk to.
enum class NavArea : std::uint8_t { Walkable = 0, Obstacle = 1 };

// World-space triangles; indices are into verts (x, y, z triples). Front faces have cross(b - a, c - a)
// pointing out of the solid, so a floor's normal points up.
struct TriangleSoup {
    std::vector<float> verts;
    std::vector<int> tris;
    std::vector<NavArea> areas;  // one per triangle

    void AddTriangles(const glm::mat4& world, const float* localVerts, int vertCount, const int* indices,
                      int indexCount, NavArea area);
    // A box of the given size centred on `center` in the object's local space (BoxCollider semantics).
    void AddBox(const glm::mat4& world, glm::vec3 center, glm::vec3 size, NavArea area);
    int TriangleCount() const { return static_cast<int>(tris.size() / 3); }
    bool Empty() const { return tris.empty(); }
    void Clear();
};

// The agent the mesh is eroded for and the voxel resolution. Maps one to one onto a scene's navigation
// settings; defaults fit a human-sized agent.
struct NavBuildSettings {
    float cellSize = 0.2f;         // xz voxel size. [Limit: > 0] [Units: m]
    float cellHeight = 0.2f;       // y voxel size. [Limit: > 0] [Units: m]
    float agentHeight = 2.0f;      // clearance needed above floor. [Limit: > 0] [Units: m]
    float agentRadius = 0.5f;      // walls are kept this far away. [Limit: >= 0] [Units: m]
    float agentMaxClimb = 0.4f;    // highest ledge stepped up. [Limit: >= 0] [Units: m]
    float agentMaxSlope = 45.f;    // steepest walkable slope. [Limit: 0 .. 90) [Units: degrees]
    float regionMinSize = 8.f;     // islands smaller than this are dropped. [Units: cells, side length]
    float regionMergeSize = 20.f;  // regions smaller than this merge into neighbours. [Units: cells, side]
    float edgeMaxLen = 12.f;       // longest border edge. [Units: m]
    float edgeMaxError = 1.3f;     // contour simplification. [Units: cells]
    float detailSampleDist = 6.f;  // height detail sampling. [Units: cells] 0 disables detail
    float detailSampleMaxError = 1.f;  // [Units: cells]
};

// A built Detour mesh. Read-only after the build, so several worlds (and the cache) share one instance.
class NavMesh {
  public:
    explicit NavMesh(dtNavMesh* mesh, std::uint64_t key, int polyCount) noexcept
        : mesh_(mesh), key_(key), polyCount_(polyCount) {}
    ~NavMesh();
    NavMesh(const NavMesh&) = delete;
    NavMesh& operator=(const NavMesh&) = delete;

    // Detour's query API takes a non-const mesh although queries never change it.
    dtNavMesh* Detour() const { return mesh_; }
    std::uint64_t Key() const { return key_; }
    int PolyCount() const { return polyCount_; }

  private:
    dtNavMesh* mesh_;
    std::uint64_t key_;
    int polyCount_;
};

struct NavBuildResult {
    std::shared_ptr<const NavMesh> mesh;  // empty when the build failed or the soup had no floor
    bool fromCache = false;               // kept in memory, or read from the cache's folder
    bool fromFile = false;                // read from the cache's folder
    std::string error;                    // why `mesh` is empty; names the build stage
};

// Stable 64-bit hash of the soup and settings (FNV-1a over their bytes): equal input, equal key.
std::uint64_t HashNavInput(const TriangleSoup& soup, const NavBuildSettings& settings);

// Runs the Recast pipeline. Never throws; a failure comes back as an empty mesh and an error text.
NavBuildResult BuildNavMesh(const TriangleSoup& soup, const NavBuildSettings& settings);

// Keeps the last few built meshes by input hash. Not thread safe: used from the main thread only.
class NavMeshCache {
  public:
    explicit NavMeshCache(std::size_t capacity = 4) : capacity_(capacity) {}
    NavBuildResult GetOrBuild(const TriangleSoup& soup, const NavBuildSettings& settings);
    std::size_t Size() const { return entries_.size(); }
    int BuildCount() const { return builds_; }  // Recast runs so far, for tests and stats
    void Clear() { entries_.clear(); }
    // Where built meshes are also kept as files (navmesh-<key>.bin) for later runs, the
    // kMaxFiles most recently used; empty: none.
    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    std::filesystem::path FileFor(std::uint64_t key) const;
    static constexpr std::size_t kMaxFiles = 32;

  private:
    void TrimFolder() const;
    std::filesystem::path folder_;
    bool writeFailureLogged_ = false;
    std::size_t capacity_;
    std::list<std::shared_ptr<const NavMesh>> entries_;  // most recently used first
    int builds_ = 0;
};

}  // namespace engine::nav
