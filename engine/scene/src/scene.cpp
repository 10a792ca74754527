#include "engine/scene/scene.h"

#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/log.h"

namespace fs = std::filesystem;

namespace engine {

struct LoadState {
    int index = -1;
    std::string name;
    fs::path file;
    int stage = 0;  // 0 queued, 1 parsed/built, 2 done
    float progress = 0.f;
    bool done = false;
    bool failed = false;
    bool allow = true;
    std::vector<SceneObject*> roots;
    std::string sceneName;
};

float AsyncLoad::progress() const { return s_ ? s_->progress : 0.f; }
bool AsyncLoad::isDone() const { return s_ && s_->done; }
bool AsyncLoad::failed() const { return s_ && s_->failed; }
bool AsyncLoad::allowSceneActivation() const { return s_ && s_->allow; }
void AsyncLoad::SetAllowSceneActivation(bool a) {
    if (s_) s_->allow = a;
}
WaitUntil AsyncLoad::Done() const {
    auto s = s_;
    return WaitUntil([s] { return !s || s->done; });
}

namespace {
SceneManager* g_scenes = nullptr;

// Paths in messages: relative to the content folder, led by that folder's own name.
std::string Rel(const fs::path& p) {
    std::error_code ec;
    auto r = fs::relative(p, Content::Root(), ec);
    if (ec || r.empty() || r.native()[0] == '.') return p.string();
    return (Content::Root().filename() / r).string();
}

bool ReadJson(const fs::path& file, json* out, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = Rel(file) + ": cannot open file";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        *out = json::parse(ss.str());
    } catch (const json::parse_error& e) {
        // nlohmann's message carries the line and column.
        *error = Rel(file) + ": malformed JSON: " + e.what();
        return false;
    }
    return true;
}

bool IsComment(const std::string& k) { return !k.empty() && (k[0] == '_' || k[0] == '$'); }

// Builds one file's objects outside the scene; every field is set after the whole tree
// exists, so references may point forwards.
class Builder {
  public:
    Builder(World& w, SceneManager& sm) : w_(w), sm_(sm) {}

    bool BuildScene(const json& doc, const fs::path& file, std::string* sceneName) {
        file_ = Rel(file);
        if (!doc.is_object()) return Fail("", "", "a scene file must be a JSON object");
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (it.key() != "name" && it.key() != "objects" && !IsComment(it.key()))
                return Fail("", it.key(), "unknown key");
        if (doc.contains("name")) {
            if (!doc["name"].is_string()) return Fail("", "name", "expected a string");
            *sceneName = doc["name"].get<std::string>();
        } else {
            *sceneName = file.stem().string();
        }
        if (!doc.contains("objects")) return Fail("", "objects", "missing");
        if (!doc["objects"].is_array()) return Fail("", "objects", "expected a list of objects");
        for (size_t i = 0; i < doc["objects"].size(); ++i)
            if (!BuildObject(doc["objects"][i], nullptr, nullptr, file_,
                             "objects[" + std::to_string(i) + "]"))
                return false;
        return ApplySets();
    }

    bool BuildTemplate(const std::string& name, SceneObject** out) {
        SceneObject* o = nullptr;
        if (!Instance(name, nullptr, &o, "", file_)) return false;
        if (!ApplySets()) return false;
        *out = o;
        return true;
    }

    void Drop() {
        for (SceneObject* r : roots_) w_.DropStaged(r);
        roots_.clear();
    }

    std::vector<SceneObject*>& roots() { return roots_; }
    const std::string& error() const { return error_; }

  private:
    struct PendingSet {
        Component* comp;
        const FieldInfo* field;
        json value;
        SceneObject* base;  // null: scene root; else a template's root
        std::string file;
        std::string where;
    };

    bool Fail(const std::string& objPath, const std::string& key, const std::string& why) {
        return FailIn(file_, objPath, key, why);
    }
    bool FailIn(const std::string& file, const std::string& objPath, const std::string& key,
                const std::string& why) {
        error_.clear();
        for (const std::string* part : {&file, &objPath, &key, &why})
            if (!part->empty()) error_ += (error_.empty() ? "" : ": ") + *part;
        return false;
    }

    static std::string PathOf(SceneObject* o) {
        std::string p = o->name;
        for (SceneObject* a = o->parent(); a; a = a->parent()) p = a->name + "/" + p;
        return p;
    }

    bool Vec3Key(const json& j, const char* key, Vec3* out, const std::string& file,
                 const std::string& path) {
        DecodeCtx c;
        if (!Codec<Vec3>::Decode(*out, j, c)) return FailIn(file, path, key, c.error);
        return true;
    }

    // `from`, `objPath` and `key` say where the template was asked for, for the error.
    bool LoadTemplateJson(const std::string& name, json* out, std::string* file, const std::string& from,
                          const std::string& objPath, const std::string& key) {
        if (name.empty() || name.find("..") != std::string::npos || name[0] == '/')
            return FailIn(from, objPath, key, "bad template name '" + name + "'");
        const fs::path p = Content::Path("templates/" + name + ".json");
        *file = Rel(p);
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) return FailIn(from, objPath, key, "missing template '" + name + "'");
        std::string err;
        if (!ReadJson(p, out, &err)) return FailIn(from, objPath, key, err);
        return true;
    }

    bool Instance(const std::string& name, SceneObject* parent, SceneObject** out, const std::string& where,
                  const std::string& file) {
        const std::string objPath = parent ? PathOf(parent) : "";
        const std::string key = where.empty() ? "template" : where + ".template";
        if (++depth_ > 16)
            return FailIn(file, objPath, key, "templates nest too deeply (a template includes itself?)");
        json tj;
        std::string tfile;
        if (!LoadTemplateJson(name, &tj, &tfile, file, objPath, key)) {
            --depth_;
            return false;
        }
        const bool ok = BuildPlain(tj, parent, nullptr, true, tfile, where, out);
        --depth_;
        return ok;
    }

    bool BuildObject(const json& j, SceneObject* parent, SceneObject* base, const std::string& file,
                     const std::string& where) {
        if (!j.is_object())
            return FailIn(file, parent ? PathOf(parent) : "", where, "an object must be a JSON object");
        if (!j.contains("template")) {
            SceneObject* o = nullptr;
            return BuildPlain(j, parent, base, false, file, where, &o);
        }
        if (!j["template"].is_string())
            return FailIn(file, parent ? PathOf(parent) : "", where + ".template",
                          "expected a template name");
        SceneObject* o = nullptr;
        if (!Instance(j["template"].get<std::string>(), parent, &o, where, file)) return false;
        return ApplyOverrides(j, o, base, file);
    }

    bool Props(const json& j, SceneObject* o, const std::string& file, bool isOverride) {
        static const char* kKeys[] = {"name",     "tag",      "layer", "active",     "static",
                                      "position", "rotation", "scale", "components", "children"};
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string& k = it.key();
            if (IsComment(k)) continue;
            bool known = false;
            for (const char* kk : kKeys) known |= k == kk;
            if (isOverride) known |= (k == "template" || k == "fields");
            if (!known) return FailIn(file, PathOf(o), k, "unknown key");
        }
        const std::string path = PathOf(o);
        if (j.contains("name")) {
            if (!j["name"].is_string()) return FailIn(file, path, "name", "expected a string");
            o->name = j["name"].get<std::string>();
        }
        const std::string p = PathOf(o);
        if (j.contains("tag")) {
            if (!j["tag"].is_string()) return FailIn(file, p, "tag", "expected a string");
            o->tag = j["tag"].get<std::string>();
        }
        if (j.contains("layer")) {
            if (!j["layer"].is_number_integer() || j["layer"].get<int>() < 0 || j["layer"].get<int>() > 31)
                return FailIn(file, p, "layer", "expected a whole number 0..31");
            o->layer = j["layer"].get<int>();
        }
        if (j.contains("static")) {
            if (!j["static"].is_boolean()) return FailIn(file, p, "static", "expected a bool");
            o->isStatic = j["static"].get<bool>();
        }
        if (j.contains("active")) {
            if (!j["active"].is_boolean()) return FailIn(file, p, "active", "expected a bool");
            o->SetActive(j["active"].get<bool>());
        }
        Transform& t = o->transform();
        if (j.contains("position") && !Vec3Key(j["position"], "position", &t.localPosition, file, p))
            return false;
        if (j.contains("scale") && !Vec3Key(j["scale"], "scale", &t.localScale, file, p)) return false;
        if (j.contains("rotation")) {
            DecodeCtx c;
            if (!Codec<Quat>::Decode(t.localRotation, j["rotation"], c))
                return FailIn(file, p, "rotation", c.error);
        }
        return true;
    }

    bool Components(const json& list, SceneObject* o, SceneObject* base, const std::string& file) {
        const std::string p = PathOf(o);
        if (!list.is_array()) return FailIn(file, p, "components", "expected a list");
        for (size_t i = 0; i < list.size(); ++i) {
            const json& cj = list[i];
            const std::string at = "components[" + std::to_string(i) + "]";
            if (!cj.is_object()) return FailIn(file, p, at, "a component must be an object");
            if (!cj.contains("type") || !cj["type"].is_string())
                return FailIn(file, p, at, "missing \"type\"");
            const std::string tn = cj["type"].get<std::string>();
            const TypeInfo* t = Registry::Find(tn);
            if (!t) return FailIn(file, p, at + ".type", "unknown component type '" + tn + "'");
            if (!t->create) return FailIn(file, p, at + ".type", "'" + tn + "' cannot be placed (abstract)");
            Component* c = o->AddComponent(*t);
            if (!c) return FailIn(file, p, at, "could not create " + tn);
            if (!Fields(cj, c, base, file, p, at + " (" + tn + ")")) return false;
        }
        return true;
    }

    bool Fields(const json& cj, Component* c, SceneObject* base, const std::string& file,
                const std::string& p, const std::string& at) {
        for (auto it = cj.begin(); it != cj.end(); ++it) {
            const std::string& k = it.key();
            if (k == "type" || IsComment(k)) continue;
            if (k == "enabled") {
                if (!it.value().is_boolean()) return FailIn(file, p, at + ".enabled", "expected a bool");
                c->SetEnabled(it.value().get<bool>());
                continue;
            }
            const FieldInfo* f = c->type().FindField(k);
            if (!f) return FailIn(file, p, at + "." + k, "unknown field on " + c->type().name);
            if (!f->settable) return FailIn(file, p, at + "." + k, "field is read-only");
            sets_.push_back(PendingSet{c, f, it.value(), base, file, p + ": " + at + "." + k});
        }
        return true;
    }

    bool BuildPlain(const json& j, SceneObject* parent, SceneObject* base, bool templateRoot,
                    const std::string& file, const std::string& where, SceneObject** out) {
        if (!j.is_object()) return FailIn(file, "", where, "an object must be a JSON object");
        if (j.contains("template")) {
            // A template whose root is itself a template instance.
            if (!j["template"].is_string())
                return FailIn(file, parent ? PathOf(parent) : "", where + ".template",
                              "expected a template name");
            SceneObject* o = nullptr;
            if (!Instance(j["template"].get<std::string>(), parent, &o, where, file)) return false;
            if (!ApplyOverrides(j, o, templateRoot ? o : base, file)) return false;
            *out = o;
            return true;
        }
        std::string nm = "SceneObject";
        if (j.contains("name") && j["name"].is_string()) nm = j["name"].get<std::string>();
        SceneObject* o = parent ? w_.CreateStaged(nm, parent) : w_.CreateStaged(nm);
        if (!parent) roots_.push_back(o);
        *out = o;
        SceneObject* myBase = templateRoot ? o : base;
        if (!Props(j, o, file, false)) return false;
        if (j.contains("components") && !Components(j["components"], o, myBase, file)) return false;
        if (j.contains("children")) {
            if (!j["children"].is_array()) return FailIn(file, PathOf(o), "children", "expected a list");
            for (size_t i = 0; i < j["children"].size(); ++i)
                if (!BuildObject(j["children"][i], o, myBase, file, "children[" + std::to_string(i) + "]"))
                    return false;
        }
        return true;
    }

    bool ApplyOverrides(const json& j, SceneObject* o, SceneObject* base, const std::string& file) {
        if (!Props(j, o, file, true)) return false;
        const std::string p = PathOf(o);
        if (j.contains("fields")) {
            const json& f = j["fields"];
            if (!f.is_object())
                return FailIn(file, p, "fields", "expected {\"<type>\": {\"<field>\": value}}");
            for (auto it = f.begin(); it != f.end(); ++it) {
                const TypeInfo* t = Registry::Find(it.key());
                if (!t) return FailIn(file, p, "fields." + it.key(), "unknown component type");
                Component* c = o->GetComponent(*t);
                if (!c) return FailIn(file, p, "fields." + it.key(), "the template has no " + it.key());
                if (!it.value().is_object())
                    return FailIn(file, p, "fields." + it.key(), "expected an object");
                if (!Fields(it.value(), c, base, file, p, "fields." + it.key())) return false;
            }
        }
        if (j.contains("components") && !Components(j["components"], o, base, file)) return false;
        if (j.contains("children")) {
            if (!j["children"].is_array()) return FailIn(file, p, "children", "expected a list");
            for (size_t i = 0; i < j["children"].size(); ++i)
                if (!BuildObject(j["children"][i], o, base, file, "children[" + std::to_string(i) + "]"))
                    return false;
        }
        return true;
    }

    SceneObject* Resolve(SceneObject* base, const std::string& path) const {
        if (base) return path.empty() || path == "." ? base : base->FindChild(path);
        return FindByPath(roots_, path);
    }

    bool ApplySets() {
        for (const PendingSet& s : sets_) {
            DecodeCtx c;
            SceneObject* base = s.base;
            c.resolvePath = [this, base](const std::string& p) { return Resolve(base, p); };
            std::string terr;
            c.loadTemplate = [this, &terr](const std::string& name) {
                SceneObject* o = sm_.TemplateObject(name, &terr);
                return o;
            };
            if (!s.field->set(static_cast<void*>(s.comp), s.value, c)) {
                error_ = s.file + ": " + s.where + ": " + (terr.empty() ? c.error : terr);
                return false;
            }
        }
        sets_.clear();
        return true;
    }

    World& w_;
    SceneManager& sm_;
    std::string file_;
    std::string error_;
    std::vector<SceneObject*> roots_;
    std::vector<PendingSet> sets_;
    int depth_ = 0;
};
}  // namespace

SceneManager::SceneManager(World& w) : world_(w) {
    g_scenes = this;
    w.AddSystem(this);
}

SceneManager::~SceneManager() {
    world_.RemoveSystem(this);
    if (g_scenes == this) g_scenes = nullptr;
}

SceneManager* SceneManager::Current() { return g_scenes; }

bool SceneManager::LoadBuildOrder(std::string* error) {
    json doc;
    std::string err;
    const fs::path p = Content::Path("build.json");
    if (!ReadJson(p, &doc, &err)) {
        if (error) *error = err;
        return false;
    }
    if (!doc.is_object() || !doc.contains("scenes") || !doc["scenes"].is_array()) {
        if (error) *error = Rel(p) + ": scenes: expected {\"scenes\": [\"<scene name>\", ...]}";
        return false;
    }
    std::vector<std::string> order;
    for (size_t i = 0; i < doc["scenes"].size(); ++i) {
        const json& s = doc["scenes"][i];
        if (!s.is_string()) {
            if (error) *error = Rel(p) + ": scenes[" + std::to_string(i) + "]: expected a scene name";
            return false;
        }
        order.push_back(s.get<std::string>());
    }
    order_ = std::move(order);
    return true;
}

std::string SceneManager::sceneName(int index) const {
    return index >= 0 && index < sceneCount() ? order_[index] : std::string();
}

int SceneManager::IndexOf(std::string_view name) const {
    for (int i = 0; i < sceneCount(); ++i)
        if (order_[i] == name) return i;
    return -1;
}

bool SceneManager::Build(const fs::path& file, std::vector<SceneObject*>* roots, std::string* sceneName,
                         std::string* error) {
    json doc;
    std::string err;
    if (!ReadJson(file, &doc, &err)) {
        if (error) *error = err;
        return false;
    }
    Builder b(world_, *this);
    std::string name;
    if (!b.BuildScene(doc, file, &name)) {
        if (error) *error = b.error();
        b.Drop();
        return false;
    }
    *roots = b.roots();
    if (sceneName) *sceneName = name;
    return true;
}

SceneObject* SceneManager::TemplateObject(const std::string& name, std::string* error) {
    for (auto& [n, r] : templates_)
        if (n == name && r) return r.get();
    Builder b(world_, *this);
    SceneObject* o = nullptr;
    if (!b.BuildTemplate(name, &o)) {
        if (error) *error = b.error();
        b.Drop();
        return nullptr;
    }
    templates_.emplace_back(name, Ref<SceneObject>(o));
    return o;
}

bool SceneManager::Activate(std::vector<SceneObject*>& roots, int index, const std::string& name) {
    for (System* s : world_.systems()) s->OnSceneBuilt(roots);
    world_.UnloadScene();
    world_.SetSceneInfo(index, name);
    world_.AttachRoots(roots);
    for (System* s : world_.systems()) s->OnSceneLoaded();
    LogInfo("scene {} '{}' loaded", index, name);
    return true;
}

bool SceneManager::LoadNow(int index, std::string* error) {
    if (index < 0 || index >= sceneCount()) {
        const std::string e = "no scene " + std::to_string(index) + " in the build order (" +
                              std::to_string(sceneCount()) + " scenes)";
        LogError("{}", e);
        if (error) *error = e;
        return false;
    }
    std::vector<SceneObject*> roots;
    std::string name, err;
    if (!Build(Content::Path("scenes/" + order_[index] + ".json"), &roots, &name, &err)) {
        LogError("{}", err);
        if (error) *error = err;
        return false;
    }
    return Activate(roots, index, order_[index]);
}

bool SceneManager::LoadNow(std::string_view name, std::string* error) {
    const int i = IndexOf(name);
    if (i < 0) {
        const std::string e = "no scene named '" + std::string(name) + "' in the build order";
        LogError("{}", e);
        if (error) *error = e;
        return false;
    }
    return LoadNow(i, error);
}

bool SceneManager::LoadFile(const fs::path& file, std::string* error) {
    std::vector<SceneObject*> roots;
    std::string name, err;
    if (!Build(file, &roots, &name, &err)) {
        LogError("{}", err);
        if (error) *error = err;
        return false;
    }
    return Activate(roots, -1, name);
}

AsyncLoad SceneManager::LoadAsync(int index) {
    auto s = std::make_shared<LoadState>();
    s->index = index;
    if (index < 0 || index >= sceneCount()) {
        LogError("no scene {} in the build order ({} scenes)", index, sceneCount());
        s->failed = s->done = true;
        return AsyncLoad(s);
    }
    s->name = order_[index];
    s->file = Content::Path("scenes/" + s->name + ".json");
    queue_.push_back(s);
    return AsyncLoad(s);
}

AsyncLoad SceneManager::LoadAsync(std::string_view name) {
    const int i = IndexOf(name);
    if (i < 0) {
        LogError("no scene named '{}' in the build order", name);
        auto s = std::make_shared<LoadState>();
        s->failed = s->done = true;
        return AsyncLoad(s);
    }
    return LoadAsync(i);
}

void SceneManager::LateUpdate() {
    // A held load whose every handle is gone (its loading screen was replaced) can never be
    // released; left at the head of the queue it would block every later load.
    for (auto it = queue_.begin(); it != queue_.end();) {
        LoadState& q = **it;
        if (it->use_count() == 1 && !q.allow) {
            LogInfo("scene load of '{}' dropped: it was held and nothing can release it any more", q.name);
            for (SceneObject* r : q.roots) world_.DropStaged(r);
            q.roots.clear();
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    if (queue_.empty()) return;
    std::shared_ptr<LoadState> s = queue_.front();
    if (s->stage == 0) {
        // Read and build this frame, activate on a later one.
        std::string err;
        if (!Build(s->file, &s->roots, &s->sceneName, &err)) {
            LogError("{}", err);
            s->failed = s->done = true;
            queue_.erase(queue_.begin());
            return;
        }
        s->stage = 1;
        s->progress = 0.9f;
        return;
    }
    if (s->stage == 1 && s->allow) {
        queue_.erase(queue_.begin());
        s->stage = 2;
        Activate(s->roots, s->index, s->name);
        s->roots.clear();
        s->progress = 1.f;
        s->done = true;
    }
}

namespace Scenes {
bool Load(int index) { return g_scenes && g_scenes->LoadNow(index); }
bool Load(std::string_view name) { return g_scenes && g_scenes->LoadNow(name); }
AsyncLoad LoadAsync(int index) { return g_scenes ? g_scenes->LoadAsync(index) : AsyncLoad(); }
AsyncLoad LoadAsync(std::string_view name) { return g_scenes ? g_scenes->LoadAsync(name) : AsyncLoad(); }
int ActiveIndex() { return World::Current().sceneIndex(); }
std::string ActiveName() { return World::Current().sceneName(); }
}  // namespace Scenes

}  // namespace engine
