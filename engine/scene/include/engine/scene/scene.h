// Scenes: the build order, scene files, templates, and loading at once or in the
// background. The file format is documented in docs/scene-format.md.
//
// Loading at once replaces the scene before the call returns. A background load
// reads the file and builds the objects (outside the scene) on the next frame
// (progress 0.9) and activates them on the frame after that, or, when activation is
// held, on the first frame after it is released; a held load never reports done. A
// failed load keeps the old scene and logs one error line naming the file, the object
// path and the key.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/world.h"

namespace engine {

// What one load (a scene file, or a template built for copying) may build; past any of these it
// fails cleanly, before building anything. docs/scene-format.md lists them.
inline constexpr size_t kMaxSceneObjects = 1'000'000;       // with every template copied in
inline constexpr size_t kMaxSceneComponents = 2'000'000;    // likewise
inline constexpr int kMaxTemplateDepth = 16;                // templates inside templates
inline constexpr int kMaxObjectDepth = 1000;                // objects inside objects
inline constexpr size_t kMaxLoadBytes = size_t{256} << 20;  // every file one load reads: the scene
                                                            // file and each template it copies in
// How far from the origin an object of a scene may stand, on each axis, once its parents' moves,
// turns and scales are applied: the world's extent, checked after a scene is built. [Units: m]
inline constexpr float kMaxWorldCoordinate = 1.0e6f;
// (One file holds at most kMaxJsonFileBytes and nests at most kMaxJsonDepth: registry.h.)

struct LoadState;
struct ParsedFiles;

// A background load; copies share one state.
class AsyncLoad {
  public:
    AsyncLoad() = default;
    explicit AsyncLoad(std::shared_ptr<LoadState> s) : s_(std::move(s)) {}
    float progress() const;
    bool isDone() const;
    bool failed() const;
    bool allowSceneActivation() const;
    void SetAllowSceneActivation(bool allow);
    bool valid() const { return static_cast<bool>(s_); }
    // co_await load.Done() in a sequence.
    WaitUntil Done() const;

  private:
    std::shared_ptr<LoadState> s_;
};

class SceneManager : public System {
  public:
    explicit SceneManager(World& world);
    ~SceneManager() override;
    const char* name() const override { return "scenes"; }

    static SceneManager* Current();

    // Reads content/build.json. False with *error when missing or malformed, or when a scene
    // name leads outside the content folder.
    bool LoadBuildOrder(std::string* error);
    int sceneCount() const { return static_cast<int>(order_.size()); }
    std::string sceneName(int index) const;
    int IndexOf(std::string_view name) const;

    bool LoadNow(int index, std::string* error = nullptr);
    bool LoadNow(std::string_view name, std::string* error = nullptr);
    // Loads a scene file outside the build order (tests, tools); build index -1.
    bool LoadFile(const std::filesystem::path& file, std::string* error = nullptr);
    AsyncLoad LoadAsync(int index);
    AsyncLoad LoadAsync(std::string_view name);
    bool loading() const { return !queue_.empty(); }

    void LateUpdate() override;

    // Builds a scene file's objects outside the scene (staged), for loaders and tools.
    // On failure nothing is left behind and *error names the file, object and key.
    bool Build(const std::filesystem::path& file, std::vector<SceneObject*>* roots, std::string* sceneName,
               std::string* error);
    // A template's objects, built once and kept (outside the scene) for Spawn.
    SceneObject* TemplateObject(const std::string& name, std::string* error);

  private:
    bool Activate(std::vector<SceneObject*>& roots, int index, const std::string& name);
    World& world_;
    std::vector<std::string> order_;
    std::vector<std::shared_ptr<LoadState>> queue_;
    std::vector<std::pair<std::string, Ref<SceneObject>>> templates_;
    std::unique_ptr<ParsedFiles> kept_;  // files parsed by earlier loads
};

// Game-facing shorthands on the current scene manager.
namespace Scenes {
bool Load(int index);
bool Load(std::string_view name);
AsyncLoad LoadAsync(int index);
AsyncLoad LoadAsync(std::string_view name);
int ActiveIndex();
std::string ActiveName();
}  // namespace Scenes

}  // namespace engine
