// The mesh cache's files: a later run (a new cache on the same folder) reads the mesh it built,
// byte for byte, instead of building it; a file that is damaged, cut short, of another version
// or made from other geometry is built again and replaced, with one line saying why.
#include <DetourNavMesh.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/log.h"
#include "nav_mesh_builder.h"
#include "nav_test_levels.h"

namespace fs = std::filesystem;
using namespace engine::nav;

namespace {

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string Bytes(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the bytes are on file before the next call reads them.
void Write(const fs::path& f, const std::string& bytes) { std::ofstream(f, std::ios::binary) << bytes; }

std::string TileData(const NavMesh& m) {
    // The cast to const selects Detour's public getTile; the non-const overload is private. Only
    // tile 0 is compared.
    const dtMeshTile* t = static_cast<const dtNavMesh*>(m.Detour())->getTile(0);
    return {reinterpret_cast<const char*>(t->data), size_t(t->dataSize)};
}

class NavMeshFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folders.
        // The folder is removed here but not created: that is left to the cache.
        dir = fs::temp_directory_path() / ("nav_mesh_file_" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A run of the game: a new cache (nothing in memory) on the folder.
    NavBuildResult Run(const TriangleSoup& soup, int* builds = nullptr) {
        // The cache dies with this call, so a later Run can find a mesh only through the folder.
        // The returned result keeps its mesh alive on its own.
        NavMeshCache cache;
        cache.SetFolder(dir);
        NavBuildResult r = cache.GetOrBuild(soup, {});
        if (builds) *builds = cache.BuildCount();
        return r;
    }
    fs::path dir;
};

TEST_F(NavMeshFile, ALaterRunReadsTheMeshItBuilt) {
    const TriangleSoup level = navtest::WallLevel();
    int builds = 0;
    const NavBuildResult first = Run(level, &builds);
    ASSERT_TRUE(first.mesh) << first.error;
    EXPECT_FALSE(first.fromFile);
    EXPECT_EQ(builds, 1);
    // The probe builds nothing; it only turns a mesh key into the path of its file.
    NavMeshCache probe;
    probe.SetFolder(dir);
    EXPECT_TRUE(fs::is_regular_file(probe.FileFor(first.mesh->Key())));

    const NavBuildResult second = Run(level, &builds);
    ASSERT_TRUE(second.mesh);
    EXPECT_TRUE(second.fromFile);
    // A mesh read from a file counts as cached as well, and the build count stays at 0.
    EXPECT_TRUE(second.fromCache);
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(second.mesh->PolyCount(), first.mesh->PolyCount());
    EXPECT_EQ(second.mesh->Key(), first.mesh->Key());
    EXPECT_EQ(TileData(*second.mesh), TileData(*first.mesh));

    // Other geometry has a file of its own.
    TriangleSoup other;
    navtest::Floor(other, 12.f);
    EXPECT_FALSE(Run(other).fromFile);
    EXPECT_TRUE(Run(other).fromFile);
    EXPECT_TRUE(Run(level).fromFile);
}

// Each case edits the bytes of a good file in place. The second argument is the complete file of
// another mesh, for the case that swaps one for the other.
struct Damage {
    const char* name;
    void (*apply)(std::string& file, const std::string& otherMeshFile);
};

class DamagedMeshFile : public NavMeshFile, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedMeshFile, IsBuiltAgainAndReplaced) {
    const TriangleSoup level = navtest::WallLevel();
    const NavBuildResult good = Run(level);
    ASSERT_TRUE(good.mesh) << good.error;
    TriangleSoup other;
    navtest::Floor(other, 12.f);
    const NavBuildResult otherMesh = Run(other);
    ASSERT_TRUE(otherMesh.mesh);
    NavMeshCache probe;
    probe.SetFolder(dir);
    const fs::path file = probe.FileFor(good.mesh->Key());
    const std::string intact = Bytes(file);
    std::string damaged = intact;
    GetParam().apply(damaged, Bytes(probe.FileFor(otherMesh.mesh->Key())));
    Write(file, damaged);

    // The mark is taken after the setup runs, so the one expected line can come only from the run
    // that meets the damaged file.
    const uint64_t since = engine::log::Next();
    int builds = 0;
    const NavBuildResult r = Run(level, &builds);
    ASSERT_TRUE(r.mesh) << r.error;
    EXPECT_FALSE(r.fromFile);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(engine::log::Count("cannot be used", since), 1);
    EXPECT_EQ(TileData(*r.mesh), TileData(*good.mesh));
    // Equal bytes also require that building the same geometry twice writes the same file.
    EXPECT_EQ(Bytes(file), intact);  // replaced by a good one
    EXPECT_TRUE(Run(level).fromFile);
}

// The cases cover wrong lengths, from empty to four bytes too many, and changed bytes at the right
// length. The last one is an undamaged file under the wrong name, which can be told apart only by
// the geometry it was made from. The names become part of the test names, so they must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedMeshFile,
    ::testing::Values(
        Damage{"Empty", [](std::string& f, const std::string&) { f.clear(); }},
        Damage{"CutShort", [](std::string& f, const std::string&) { f.resize(f.size() / 2); }},
        Damage{"ShorterThanItsHeader", [](std::string& f, const std::string&) { f.resize(12); }},
        Damage{"Padded", [](std::string& f, const std::string&) { f += "more"; }},
        Damage{"AByteOfTheMeshChanged", [](std::string& f, const std::string&) { f[f.size() - 9] ^= 0x5a; }},
        Damage{"NotAMeshFile", [](std::string& f, const std::string&) { f[0] = 'X'; }},
        Damage{"AnotherVersion", [](std::string& f, const std::string&) { f[8] ^= 1; }},
        Damage{"MadeFromOtherGeometry", [](std::string& f, const std::string& other) { f = other; }}),
    [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST_F(NavMeshFile, TheFolderKeepsTheMostRecentlyUsedMeshes) {
    // A level read again is used most recently, so it stays while newer geometry fills the folder.
    TriangleSoup level = navtest::WallLevel();
    ASSERT_TRUE(Run(level).mesh);
    std::vector<TriangleSoup> nights;
    for (std::size_t i = 0; i < NavMeshCache::kMaxFiles + 3; ++i) {
        TriangleSoup night;
        // Sizes grow by half a metre (10, 10.5, 11 and so on), so every floor has its own key and
        // file.
        navtest::Floor(night, 10.f + 0.5f * float(i));
        ASSERT_TRUE(Run(night).mesh);
        nights.push_back(night);
        // Reading the level at i = 0, 8, 16 and so on renews it, with eight new floors written
        // between two reads. Without this it would be the oldest file and the first to go.
        if (i % 8 == 0) {
            EXPECT_TRUE(Run(level).fromFile) << i;
        }
    }
    std::size_t kept = 0;
    // The comparison adds 1 for each .bin file and 0 for anything else. Together with the level,
    // kMaxFiles + 4 meshes were written, so four must have gone.
    for (const auto& e : fs::directory_iterator(dir)) kept += e.path().extension() == ".bin";
    EXPECT_EQ(kept, NavMeshCache::kMaxFiles);
    EXPECT_TRUE(Run(level).fromFile);
    EXPECT_TRUE(Run(nights.back()).fromFile);
    // Checked last because a miss builds the mesh and writes its file again, which could push out
    // one of the others.
    EXPECT_FALSE(Run(nights.front()).fromFile);  // the oldest went
}

TEST_F(NavMeshFile, AFolderThatCannotHoldFilesOnlyCostsTheBuild) {
    // A plain file now stands at the folder's path, so no folder can be made there. The mesh must
    // still be built and returned, with one log line about not keeping it.
    Write(dir, "a file where the folder should be");
    const uint64_t since = engine::log::Next();
    int builds = 0;
    EXPECT_TRUE(Run(navtest::WallLevel(), &builds).mesh);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(engine::log::Count("not kept for the next run", since), 1);
}

}  // namespace
