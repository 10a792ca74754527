#include "engine/scene/scene.h"

#include <fmt/format.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <unordered_map>

#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace fs = std::filesystem;

namespace engine {

// Shared by the queue and by every AsyncLoad copy, so a handle can still be asked for the outcome
// after the load has left the queue.
struct LoadState {
    int index = -1;
    std::string name;
    fs::path file;
    int stage = 0;  // 0 queued, 1 parsed/built, 2 done
    // Goes 0, then 0.9 once built, then 1 after activation. A failed load stays at 0, so progress
    // alone does not tell that it has ended.
    float progress = 0.f;
    bool done = false;
    // Set together with done, so code that waits for done also wakes up on a failure and has to
    // check this.
    bool failed = false;
    bool allow = true;
    // Staged objects, filled between building and activation. Whoever discards the state in that
    // time must drop them from the world, as LateUpdate does for abandoned loads.
    std::vector<SceneObject*> roots;
    std::string sceneName;
};

// An empty handle reads as a load that has not started: progress 0, not done, not failed,
// activation not allowed.
float AsyncLoad::progress() const { return s_ ? s_->progress : 0.f; }
bool AsyncLoad::isDone() const { return s_ && s_->done; }
bool AsyncLoad::failed() const { return s_ && s_->failed; }
bool AsyncLoad::allowSceneActivation() const { return s_ && s_->allow; }
void AsyncLoad::SetAllowSceneActivation(bool a) {
    if (s_) s_->allow = a;
}
WaitUntil AsyncLoad::Done() const {
    // The predicate holds its own share of the state, so waiting works even if the handle itself
    // goes away, and LateUpdate counts the waiter as somebody who still has the load. On an empty
    // handle the wait ends at once, although isDone() is false there.
    auto s = s_;
    return WaitUntil([s] { return !s || s->done; });
}

// Adds and multiplies without overflowing: counts of template copies grow as fast as the copies
// would.
size_t SatAdd(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
// The division tests for overflow without causing it: with a 64-bit size_t, 2^40 times 2^40 finds
// 2^40 above SIZE_MAX / 2^40 and gives SIZE_MAX. A zero b skips the division and gives 0.
size_t SatMul(size_t a, size_t b) { return b && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// What a document builds, templates aside: its objects and components, and how often it copies
// in each template (in the order they first appear). Worked out once per parsed document, so
// the count against the limits before each load does not walk the whole tree again.
struct Shape {
    size_t objects = 0, components = 0;
    std::vector<std::pair<std::string, size_t>> templates;

    // Shapes the builder refuses count as one object (a non-object as none): the build
    // reports them.
    void Add(const json& j) {
        // Keeps the count going over malformed entries, so the build gets the chance to report
        // them with their place in the file.
        if (!j.is_object()) return;
        auto tp = j.find("template");
        // An instance adds no object of its own, because the template's root takes its place.
        // {"template": "lamp", "children": [{}, {}]} therefore counts 2 objects and one copy of
        // "lamp".
        if (tp != j.end() && tp->is_string()) {
            const std::string& name = tp->get_ref<const std::string&>();
            auto it =
                std::find_if(templates.begin(), templates.end(), [&](auto& t) { return t.first == name; });
            if (it == templates.end())
                templates.emplace_back(name, 1);
            else
                it->second = SatAdd(it->second, 1);
        } else {
            objects = SatAdd(objects, 1);
        }
        // Runs for instances too: components and children written next to "template" are built in
        // addition to what the template brings.
        if (auto c = j.find("components"); c != j.end() && c->is_array())
            components = SatAdd(components, c->size());
        if (auto ch = j.find("children"); ch != j.end() && ch->is_array())
            for (const json& k : *ch) Add(k);
    }
};

// A parsed file and, once asked for, its shape as a scene (the list under "objects") and as a
// template (the whole document).
struct ParsedFile {
    json doc;
    // Mutable because documents are shared as const. The shapes live as long as the document, so a
    // kept file is counted only on its first load.
    mutable std::unique_ptr<Shape> asScene, asTemplate;

    const Shape& SceneShape() const {
        if (!asScene) {
            asScene = std::make_unique<Shape>();
            // Needs "objects" to exist, as operator[] on a const document must not be given a
            // missing key. BuildScene checks for the key and for a list before it asks for this
            // shape.
            for (const json& o : doc["objects"]) asScene->Add(o);
        }
        return *asScene;
    }
    const Shape& TemplateShape() const {
        if (!asTemplate) {
            asTemplate = std::make_unique<Shape>();
            asTemplate->Add(doc);
        }
        return *asTemplate;
    }
};

// Parsed files kept from one load to the next, so loading an unchanged file again skips parsing
// it (and freeing the parsed document afterwards). Each file is still read in full on every load
// and compared with the text it was parsed from, so any change to it is noticed.
struct ParsedFiles {
    struct Entry {
        std::string text;
        std::shared_ptr<const ParsedFile> doc;
    };
    // The most text kept; the parsed documents take several times as much memory.
    static constexpr size_t kMaxKeptBytes = size_t{8} << 20;
    std::map<std::string, Entry> byPath;
    // Equals the sum of the text sizes in byPath; Keep has to adjust it with every insertion and
    // removal.
    size_t bytes = 0;
    std::string buffer;  // what files are read into

    std::shared_ptr<const ParsedFile> Find(const fs::path& file, const std::string& text) const {
        auto it = byPath.find(file.native());
        // The whole text is compared, so an entry for an older version of the file is a miss. Keep
        // replaces that entry once the new text has been parsed.
        return it != byPath.end() && it->second.text == text ? it->second.doc : nullptr;
    }
    void Keep(const fs::path& file, const std::string& text, std::shared_ptr<const ParsedFile> doc) {
        // The old entry goes first, before the size checks, so that a file which has grown too
        // large to keep does not leave its former version behind.
        if (auto it = byPath.find(file.native()); it != byPath.end()) {
            bytes -= it->second.text.size();
            byPath.erase(it);
        }
        if (text.size() > kMaxKeptBytes) return;
        // The cache is emptied as a whole when the next text does not fit: with 6 MB kept, a 3 MB
        // file would make 9 MB, so everything is cleared and only the 3 MB stay.
        if (bytes + text.size() > kMaxKeptBytes) {
            // Documents still being built from stay alive through their other owners.
            byPath.clear();
            bytes = 0;
        }
        bytes += text.size();
        byPath.emplace(file.native(), Entry{text, std::move(doc)});
    }
};

namespace {
SceneManager* g_scenes = nullptr;

// Paths in messages: relative to the content folder, led by that folder's own name.
std::string Rel(const fs::path& p) {
    std::error_code ec;
    auto r = fs::relative(p, Content::Root(), ec);
    // A relative path that begins with a dot, such as "../other/a.json", lies outside the content
    // folder and is shown as given. A file inside a folder named "content" comes out as
    // "content/scenes/a.json".
    if (ec || r.empty() || r.native()[0] == '.') return p.string();
    return (Content::Root().filename() / r).string();
}

// A file's name as messages give it, worked out only for a message: it resolves symlinks.
class FileName {
  public:
    FileName() = default;
    explicit FileName(fs::path p) : path_(std::move(p)) {}
    // The first call works the name out and later calls return the stored text. The returned
    // reference is valid as long as this object is.
    const std::string& str() const {
        if (!done_) {
            rel_ = Rel(path_);
            done_ = true;
        }
        return rel_;
    }

  private:
    fs::path path_;
    mutable std::string rel_;
    mutable bool done_ = false;
};

// Content files are regular files: a FIFO or device in the content folder is refused, never
// waited on.
// `loadLeft`: what the load it belongs to may still read (see kMaxLoadBytes).
bool ReadText(const fs::path& file, std::string* text, std::string* error, size_t loadLeft = SIZE_MAX) {
    std::string why;
    switch (ReadRegularFile(file, std::min(kMaxJsonFileBytes, loadLeft), text, &why)) {
        case FileReadError::None:
            return true;
        case FileReadError::TooLarge:
            *error =
                Rel(file) + ": " +
                (loadLeft < kMaxJsonFileBytes
                     ? "with it the files of this load (the scene and its templates) add up to more than " +
                           std::to_string(kMaxLoadBytes >> 20) + " MB, the most one load may read"
                     : "the file is larger than " + std::to_string(kMaxJsonFileBytes >> 20) +
                           " MB, the most a content file may hold");
            return false;
        case FileReadError::NotRegular:
            *error = Rel(file) + ": " + why;
            return false;
        default:
            *error = Rel(file) + ": cannot open file (" + why + ")";
            return false;
    }
}

bool ParseText(const fs::path& file, const std::string& text, json* out, std::string* error) {
    std::string err;
    if (!ParseJson(text, out, &err)) {
        // nlohmann's message carries the line and column.
        *error = Rel(file) + ": malformed JSON: " + err;
        return false;
    }
    return true;
}

// Reads a content file as JSON.
bool ReadJson(const fs::path& file, json* out, std::string* error) {
    std::string text;
    return ReadText(file, &text, error) && ParseText(file, text, out, error);
}

// The same through the kept documents; `bytes` adds up what one load has read, and the read
// fails once that would pass kMaxLoadBytes.
bool ReadJson(const fs::path& file, ParsedFiles& kept, std::shared_ptr<const ParsedFile>* out,
              std::string* error, size_t* bytes) {
    // Read into the same buffer each time: a warm load allocates nothing for the text.
    std::string& text = kept.buffer;
    const auto read = [&] {
        if (!ReadText(file, &text, error, kMaxLoadBytes - std::min(*bytes, kMaxLoadBytes))) return false;
        *bytes += text.size();
        if ((*out = kept.Find(file, text))) return true;
        auto parsed = std::make_shared<ParsedFile>();
        if (!ParseText(file, text, &parsed->doc, error)) return false;
        *out = std::move(parsed);
        kept.Keep(file, text, *out);
        return true;
    };
    const bool ok = read();
    if (text.capacity() > ParsedFiles::kMaxKeptBytes) std::string().swap(text);
    return ok;
}

std::string SceneFile(const std::string& name) { return "scenes/" + name + ".json"; }

// Keys such as "_note" or "$schema" are skipped wherever keys are checked, so files can carry
// remarks without failing as unknown keys.
bool IsComment(std::string_view k) { return !k.empty() && (k[0] == '_' || k[0] == '$'); }

// Where an object sits, as messages name it ("objects[3]"); empty for a template's own root.
struct Place {
    const char* list = nullptr;
    size_t index = 0;
    std::string str() const {
        return list ? std::string(list) + "[" + std::to_string(index) + "]" : std::string();
    }
};

// Where a field is set: "components[0] (Lamp).number" or "fields.Lamp.number".
struct FieldPlace {
    // Doubles as the mark that there is no component index. No list can be that long, so it never
    // collides with a real position.
    static constexpr size_t kOverride = SIZE_MAX;  // under "fields"
    size_t component = kOverride;
    // Points into the parsed document, which has to outlive every copy of this place, including
    // those stored in pending sets.
    const std::string* type = nullptr;
    std::string str() const {
        return component == kOverride ? "fields." + *type
                                      : "components[" + std::to_string(component) + "] (" + *type + ")";
    }
    std::string Key(std::string_view k) const { return str() + "." + std::string(k); }
};

// One pass over an object's keys: the values the builder reads, and the first key it does not
// know (keys in the order the document keeps them).
struct ObjectKeys {
    // The order carries meaning: keys before kTemplate are allowed on any object, while kTemplate
    // and kFields are allowed only on an instance. A new key for plain objects has to go before
    // kTemplate, and Which needs a case for it.
    enum Key {
        kName,
        kTag,
        kLayer,
        kActive,
        kStatic,
        kPosition,
        kRotation,
        kScale,
        kComponents,
        kChildren,
        kTemplate,
        kFields,
        kCount
    };
    static constexpr int kPlain = kTemplate;  // keys before this one are all a plain object may have
    // Null for a key that is absent. The pointers lead into the document, so this object must not
    // outlive it.
    const json* v[kCount] = {};
    const std::string* unknownPlain = nullptr;
    const std::string* unknownOverride = nullptr;

    explicit ObjectKeys(const json& j) {
        // Callers check is_object() first, because get_ref throws for any other kind of value.
        for (const auto& [k, val] : j.get_ref<const json::object_t&>()) {
            if (IsComment(k)) continue;
            const int i = Which(k);
            if (i < kCount) v[i] = &val;
            // "fields" without "template" lands here, so a plain object reports it as unknown. On
            // an instance this pointer is set by "template" itself and is not looked at; Props
            // then reads unknownOverride.
            if (i >= kPlain && !unknownPlain) unknownPlain = &k;
            if (i >= kCount && !unknownOverride) unknownOverride = &k;
        }
    }
    const json* operator[](Key k) const { return v[k]; }

    // The key's index, kCount for none: by length first, as most keys differ in it.
    static int Which(std::string_view k) {
        switch (k.size()) {
            case 3:
                return k == "tag" ? kTag : kCount;
            case 4:
                return k == "name" ? kName : kCount;
            case 5:
                return k == "layer" ? kLayer : k == "scale" ? kScale : kCount;
            case 6:
                return k == "active" ? kActive : k == "static" ? kStatic : k == "fields" ? kFields : kCount;
            case 8:
                return k == "position"   ? kPosition
                       : k == "rotation" ? kRotation
                       : k == "children" ? kChildren
                       : k == "template" ? kTemplate
                                         : kCount;
            case 10:
                return k == "components" ? kComponents : kCount;
            default:
                return kCount;
        }
    }
};

// Builds one file's objects outside the scene; every field is set after the whole tree
// exists, so references may point forwards.
class Builder {
  public:
    // `bytesRead`: what the load has read before the builder (its scene file).
    Builder(World& w, SceneManager& sm, ParsedFiles& kept, size_t bytesRead = 0)
        : w_(w), sm_(sm), kept_(kept), bytesRead_(bytesRead) {}

    bool BuildScene(const ParsedFile& parsed, const fs::path& file, std::string* sceneName) {
        const json& doc = parsed.doc;
        file_ = FileName(file);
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
        const json& objects = doc["objects"];
        if (!objects.is_array()) return Fail("", "objects", "expected a list of objects");
        // Counted before anything is built, so a file that expands past the limits fails at once.
        if (!WithinLimits(Count(parsed.SceneShape(), 0), file_, "", "objects")) return false;
        for (size_t i = 0; i < objects.size(); ++i)
            if (!BuildObject(objects[i], nullptr, nullptr, file_, Place{"objects", i})) return false;
        if (!ApplySets()) return false;
        // Within the world's extent, every later use of a position (the renderer's grid cells,
        // the navigation tiles) stays inside its number range.
        for (SceneObject* r : roots_)
            if (!WithinWorld(r, Mat4(1.f))) return false;
        return true;
    }

    bool BuildTemplate(const std::string& name, SceneObject** out) {
        // Counting starts at depth 1 to match Instance, which raises depth_ to 1 for this same
        // template.
        if (!WithinLimits(CountTemplate(name, 1), file_, "", "template '" + name + "'")) return false;
        SceneObject* o = nullptr;
        if (!Instance(name, nullptr, &o, Place{}, file_)) return false;
        if (!ApplySets()) return false;
        *out = o;
        return true;
    }

    void Drop() {
        // Only for a failed build: after a successful one the caller holds these same pointers and
        // decides what becomes of them.
        for (SceneObject* r : roots_) w_.DropStaged(r);
        roots_.clear();
    }

    std::vector<SceneObject*>& roots() { return roots_; }
    const std::string& error() const { return error_; }

  private:
    // One field value waiting for the tree to be complete. Apart from the place it holds only
    // pointers, so the documents, file names and objects behind them must stay put until ApplySets
    // has run.
    struct PendingSet {
        Component* comp;
        const FieldInfo* field;
        const json* value;  // inside the scene file's or a cached template's document
        // Decides where paths in the value are looked up: among the scene's roots, or below the
        // root of the template copy that the value was written in.
        SceneObject* base;  // null: scene root; else a template's root
        const FileName* file;
        SceneObject* object;  // for the error's object path, built only on failure
        FieldPlace where;
        const std::string* key;
    };
    // A template file, read once per load however often it is copied.
    struct TemplateDoc {
        bool ok = false;
        std::shared_ptr<const ParsedFile> doc;
        FileName file;
        std::string error;  // why it could not be read, when not ok
        bool missing = false;
    };
    struct Tally {
        size_t objects = 0, components = 0;
        void Add(const Tally& t) {
            objects = SatAdd(objects, t.objects);
            components = SatAdd(components, t.components);
        }
    };

    bool Fail(const std::string& objPath, const std::string& key, const std::string& why) {
        return FailIn(file_, objPath, key, why);
    }
    // Returns false in every case so that callers can fail in one statement. Empty parts are left
    // out along with their separator: a file, no object path, "objects" and "missing" give
    // "content/scenes/a.json: objects: missing".
    bool FailIn(const FileName& file, const std::string& objPath, const std::string& key,
                const std::string& why) {
        error_.clear();
        for (const std::string* part : {&file.str(), &objPath, &key, &why})
            if (!part->empty()) error_ += (error_.empty() ? "" : ": ") + *part;
        return false;
    }

    bool WithinWorld(SceneObject* o, const Mat4& parent) {
        const Mat4 world = parent * o->transform().localMatrix();
        const Vec3 at(world[3]);
        for (int i = 0; i < 3; ++i)
            if (!(std::fabs(at[i]) <= kMaxWorldCoordinate))
                return Fail(PathOf(o), "position",
                            fmt::format("puts the object at ({:g}, {:g}, {:g}) in the world, beyond the "
                                        "{:g} m from the origin a scene may reach on each axis",
                                        at.x, at.y, at.z, kMaxWorldCoordinate));
        for (SceneObject* c : o->children())
            if (!WithinWorld(c, world)) return false;
        return true;
    }

    // Built only for error messages: on a deep tree a path per object would cost the square
    // of the depth.
    static std::string PathOf(const SceneObject* o) { return o ? o->path() : std::string(); }

    bool WithinLimits(const Tally& t, const FileName& file, const std::string& objPath,
                      const std::string& key) {
        // Exactly the limit is still allowed. Counts that saturated at SIZE_MAX fail here like any
        // other excess.
        if (t.objects > kMaxSceneObjects)
            return FailIn(file, objPath, key,
                          "more than " + std::to_string(kMaxSceneObjects) +
                              " objects once templates are copied in, the most one load may build");
        if (t.components > kMaxSceneComponents)
            return FailIn(file, objPath, key,
                          "more than " + std::to_string(kMaxSceneComponents) +
                              " components once templates are copied in, the most one load may build");
        return true;
    }

    // Objects and components a document of this shape builds, its templates copied in.
    Tally Count(const Shape& s, int templateDepth) {
        Tally t{s.objects, s.components};
        // Multiplies instead of visiting each copy: 2 objects of its own plus 3 copies of a
        // template with 4 objects make 2 + 3 * 4 = 14.
        for (const auto& [name, copies] : s.templates) {
            const Tally one = CountTemplate(name, templateDepth + 1);
            t.Add(Tally{SatMul(one.objects, copies), SatMul(one.components, copies)});
        }
        return t;
    }

    Tally CountTemplate(const std::string& name, int depth) {
        // Past the nesting limit or around a cycle the build itself fails, naming the place.
        if (depth > kMaxTemplateDepth) return Tally{1, 0};
        // Each template is worked out once per load, so templates that include one another many
        // times over do not make the count itself grow with the number of copies.
        auto it = counts_.find(name);
        if (it != counts_.end()) return it->second;
        counts_[name] = Tally{1, 0};  // in progress: a template that includes itself
        // The reference stays valid while the recursion below adds further templates, since the
        // map does not move its entries. A template that cannot be read counts as one object and
        // is left for the build to report.
        const TemplateDoc& d = Template(name);
        const Tally t = d.ok ? Count(d.doc->TemplateShape(), depth) : Tally{1, 0};
        counts_[name] = t;
        return t;
    }

    const TemplateDoc& Template(const std::string& name) {
        auto [it, fresh] = templateDocs_.try_emplace(name);
        TemplateDoc& d = it->second;
        if (!fresh) return d;
        fs::path p;
        std::string why;
        if (!Content::Resolve("templates/" + name + ".json", &p, &why)) {
            d.error = "template '" + name + "': " + why;
            return d;
        }
        d.file = FileName(p);
        std::error_code ec;
        // Anything else by that name (a FIFO, a folder) is refused by the read, with its kind.
        if (!fs::exists(p, ec)) {
            d.missing = true;
            return d;
        }
        d.ok = ReadJson(p, kept_, &d.doc, &d.error, &bytesRead_);
        return d;
    }

    // `from`, `at` and `key` say where the template was asked for, for the error.
    bool LoadTemplateJson(const std::string& name, const TemplateDoc** out, const FileName& from,
                          const SceneObject* at, const std::string& key) {
        // Any ".." is refused, even inside a name such as "a..b".
        if (name.empty() || name.find("..") != std::string::npos || name[0] == '/')
            return FailIn(from, PathOf(at), key, "bad template name '" + name + "'");
        // Normally answered from the entry made during the count, so the build works on the same
        // document that was counted.
        const TemplateDoc& d = Template(name);
        if (d.missing) return FailIn(from, PathOf(at), key, "missing template '" + name + "'");
        if (!d.ok) return FailIn(from, PathOf(at), key, d.error);
        *out = &d;
        return true;
    }

    bool Instance(const std::string& name, SceneObject* parent, SceneObject** out, const Place& where,
                  const FileName& file) {
        // Gives "objects[3].template" for a copy placed by a list entry, and plain "template" when
        // the template is asked for directly or by another template's root.
        const auto key = [&] { return where.list ? where.str() + ".template" : std::string("template"); };
        // depth_ is how many templates are open at this moment, not how many were copied: the 17th
        // one inside another fails, while any number side by side is fine. This is also what ends
        // a template that includes itself.
        if (++depth_ > kMaxTemplateDepth)
            return FailIn(file, PathOf(parent), key(),
                          "templates nest too deeply (a template includes itself?)");
        const TemplateDoc* t = nullptr;
        if (!LoadTemplateJson(name, &t, file, parent, key())) {
            --depth_;
            return false;
        }
        // The base is null because the new root becomes the base for everything in the template's
        // own file.
        const bool ok = BuildPlain(t->doc->doc, parent, nullptr, true, t->file, where, out);
        --depth_;
        return ok;
    }

    bool BuildObject(const json& j, SceneObject* parent, SceneObject* base, const FileName& file,
                     const Place& where) {
        // The tree is built, copied and freed by recursion: its depth is bounded.
        struct Level {
            // Tied to the scope so that each of the returns below gives the level back; otherwise
            // siblings would add up as if they were nested.
            int& n;
            explicit Level(int& l) : n(++l) {}
            ~Level() { --n; }
        } level(level_);
        // The root of a template copy shares the level of the entry that placed it, since Instance
        // does not come back through here. Its children do, each one level further down.
        if (level_ > kMaxObjectDepth)
            return FailIn(file, PathOf(parent), where.str(),
                          "objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels");
        if (!j.is_object())
            return FailIn(file, PathOf(parent), where.str(), "an object must be a JSON object");
        const ObjectKeys keys(j);
        if (!keys[ObjectKeys::kTemplate]) {
            SceneObject* o = nullptr;
            return BuildPlainKeys(keys, parent, base, false, file, &o);
        }
        const json& tp = *keys[ObjectKeys::kTemplate];
        if (!tp.is_string())
            return FailIn(file, PathOf(parent), where.str() + ".template", "expected a template name");
        SceneObject* o = nullptr;
        if (!Instance(tp.get_ref<const std::string&>(), parent, &o, where, file)) return false;
        // Comes after Instance, which has queued the template's own values by now. The overrides
        // are queued behind them and so win when both set the same field. They use the outer base,
        // because their paths were written in the outer file.
        return ApplyOverrides(keys, o, base, file);
    }

    bool Vec3Key(const json& j, const char* key, Vec3* out, const FileName& file, const SceneObject* o) {
        DecodeCtx c;
        if (!Codec<Vec3>::Decode(*out, j, c)) return FailIn(file, PathOf(o), key, c.error);
        return true;
    }

    bool Props(const ObjectKeys& keys, SceneObject* o, const FileName& file, bool isOverride) {
        using K = ObjectKeys;
        // Picks the rule by the kind of object: an instance may also have "template" and "fields".
        // The check runs before anything is changed on the object.
        if (const std::string* k = isOverride ? keys.unknownOverride : keys.unknownPlain)
            return FailIn(file, PathOf(o), *k, "unknown key");
        if (const json* n = keys[K::kName]) {
            if (!n->is_string()) return FailIn(file, PathOf(o), "name", "expected a string");
            // A plain object was created with it.
            if (isOverride) o->name = n->get_ref<const std::string&>();
        }
        if (const json* tg = keys[K::kTag]) {
            if (!tg->is_string()) return FailIn(file, PathOf(o), "tag", "expected a string");
            o->tag = tg->get_ref<const std::string&>();
        }
        if (const json* lp = keys[K::kLayer]) {
            // Only true integers pass: 2.0 is a floating point number to the parser and is
            // refused, and so is -1.
            const json& l = *lp;
            // Compared as 64 bits: get<int>() would wrap 4294967296 to layer 0.
            if (!l.is_number_integer() || (l.is_number_unsigned() && l.get<uint64_t>() > 31) ||
                l.get<int64_t>() < 0 || l.get<int64_t>() > 31)
                return FailIn(file, PathOf(o), "layer", "expected a whole number 0..31");
            o->layer = static_cast<int>(l.get<int64_t>());
        }
        if (const json* s = keys[K::kStatic]) {
            if (!s->is_boolean()) return FailIn(file, PathOf(o), "static", "expected a bool");
            o->isStatic = s->get<bool>();
        }
        if (const json* a = keys[K::kActive]) {
            if (!a->is_boolean()) return FailIn(file, PathOf(o), "active", "expected a bool");
            o->SetActive(a->get<bool>());
        }
        // Only the keys that are present are written, so an instance that gives just "position"
        // keeps the rotation and scale from its template.
        Transform& t = o->transform();
        if (const json* p = keys[K::kPosition]; p && !Vec3Key(*p, "position", &t.localPosition, file, o))
            return false;
        if (const json* s = keys[K::kScale]; s && !Vec3Key(*s, "scale", &t.localScale, file, o)) return false;
        if (const json* r = keys[K::kRotation]) {
            DecodeCtx c;
            if (!Codec<Quat>::Decode(t.localRotation, *r, c))
                return FailIn(file, PathOf(o), "rotation", c.error);
        }
        return true;
    }

    bool Components(const json& list, SceneObject* o, SceneObject* base, const FileName& file) {
        if (!list.is_array()) return FailIn(file, PathOf(o), "components", "expected a list");
        for (size_t i = 0; i < list.size(); ++i) {
            const json& cj = list[i];
            const auto at = [i] { return "components[" + std::to_string(i) + "]"; };
            if (!cj.is_object()) return FailIn(file, PathOf(o), at(), "a component must be an object");
            const auto type = cj.find("type");
            if (type == cj.end() || !type->is_string())
                return FailIn(file, PathOf(o), at(), "missing \"type\"");
            const std::string& tn = type->get_ref<const std::string&>();
            const TypeInfo* t = Registry::Find(tn);
            if (!t) return FailIn(file, PathOf(o), at() + ".type", "unknown component type '" + tn + "'");
            // A type can be registered without a create function. Its name is then known, but no
            // object can carry it directly.
            if (!t->create)
                return FailIn(file, PathOf(o), at() + ".type", "'" + tn + "' cannot be placed (abstract)");
            // Created at once, while its fields wait: other objects' references may need this
            // component, and the pending sets need its address.
            Component* c = o->AddComponent(*t);
            if (!c) return FailIn(file, PathOf(o), at(), "could not create " + tn);
            // The place keeps a pointer to the type name inside the document rather than a copy,
            // as it is turned into text only for an error.
            if (!Fields(cj, c, base, file, o, FieldPlace{i, &tn})) return false;
        }
        return true;
    }

    // Shared by a component's own entry and by an instance's "fields" block. Keys and read-only
    // fields are checked right away, but the values are decoded only in ApplySets.
    bool Fields(const json& cj, Component* c, SceneObject* base, const FileName& file, SceneObject* o,
                const FieldPlace& at) {
        for (const auto& [k, value] : cj.get_ref<const json::object_t&>()) {
            const std::string_view key = k;
            if (key == "type" || IsComment(key)) continue;
            if (key == "enabled") {
                if (!value.is_boolean()) return FailIn(file, PathOf(o), at.Key(k), "expected a bool");
                // Needs no lookup of other objects, so it takes effect immediately instead of
                // being queued.
                c->SetEnabled(value.get<bool>());
                continue;
            }
            const FieldInfo* f = c->type().FindField(k);
            if (!f) return FailIn(file, PathOf(o), at.Key(k), "unknown field on " + c->type().name);
            if (!f->settable) return FailIn(file, PathOf(o), at.Key(k), "field is read-only");
            // Takes the addresses of the value, the key and the file name, not copies. This works
            // because the load holds the documents and file names until the sets are applied.
            sets_.push_back(PendingSet{c, f, &value, base, &file, o, at, &k});
        }
        return true;
    }

    // A template's root (where it is copied in: `where`).
    bool BuildPlain(const json& j, SceneObject* parent, SceneObject* base, bool templateRoot,
                    const FileName& file, const Place& where, SceneObject** out) {
        if (!j.is_object()) return FailIn(file, "", where.str(), "an object must be a JSON object");
        const ObjectKeys keys(j);
        if (const json* tp = keys[ObjectKeys::kTemplate]) {
            // A template whose root is itself a template instance.
            if (!tp->is_string())
                return FailIn(file, PathOf(parent), where.str() + ".template", "expected a template name");
            SceneObject* o = nullptr;
            if (!Instance(tp->get_ref<const std::string&>(), parent, &o, where, file)) return false;
            // The inner template's root is also the root of this template, so paths in these
            // overrides start at that same object.
            if (!ApplyOverrides(keys, o, templateRoot ? o : base, file)) return false;
            *out = o;
            return true;
        }
        return BuildPlainKeys(keys, parent, base, templateRoot, file, out);
    }

    bool BuildPlainKeys(const ObjectKeys& keys, SceneObject* parent, SceneObject* base, bool templateRoot,
                        const FileName& file, SceneObject** out) {
        const json* n = keys[ObjectKeys::kName];
        // A name of the wrong type is passed over here and refused in Props. By then the object
        // exists and the error can give its path.
        std::string nm = n && n->is_string() ? n->get_ref<const std::string&>() : std::string("SceneObject");
        SceneObject* o = parent ? w_.CreateStaged(std::move(nm), parent) : w_.CreateStaged(std::move(nm));
        // Recorded right after creation, so a failure in any later step still lets Drop find the
        // object. Children are not listed here.
        if (!parent) roots_.push_back(o);
        *out = o;
        // At a template's root the base changes to the object just made, and the whole subtree
        // inherits it. Elsewhere the base of the surrounding file is passed on unchanged.
        SceneObject* myBase = templateRoot ? o : base;
        if (!Props(keys, o, file, false)) return false;
        if (const json* c = keys[ObjectKeys::kComponents]; c && !Components(*c, o, myBase, file))
            return false;
        return Children(keys, o, myBase, file);
    }

    bool Children(const ObjectKeys& keys, SceneObject* o, SceneObject* base, const FileName& file) {
        const json* ch = keys[ObjectKeys::kChildren];
        if (!ch) return true;
        if (!ch->is_array()) return FailIn(file, PathOf(o), "children", "expected a list");
        for (size_t i = 0; i < ch->size(); ++i)
            if (!BuildObject((*ch)[i], o, base, file, Place{"children", i})) return false;
        return true;
    }

    bool ApplyOverrides(const ObjectKeys& keys, SceneObject* o, SceneObject* base, const FileName& file) {
        if (!Props(keys, o, file, true)) return false;
        // Handled before "components", so "fields" reaches only the components that came with the
        // template. One added by the same instance sets its values in its own entry.
        if (const json* fp = keys[ObjectKeys::kFields]) {
            const json& f = *fp;
            if (!f.is_object())
                return FailIn(file, PathOf(o), "fields", "expected {\"<type>\": {\"<field>\": value}}");
            for (const auto& [tn, value] : f.get_ref<const json::object_t&>()) {
                const TypeInfo* t = Registry::Find(tn);
                if (!t) return FailIn(file, PathOf(o), "fields." + tn, "unknown component type");
                Component* c = o->GetComponent(*t);
                if (!c) return FailIn(file, PathOf(o), "fields." + tn, "the template has no " + tn);
                if (!value.is_object()) return FailIn(file, PathOf(o), "fields." + tn, "expected an object");
                if (!Fields(value, c, base, file, o, FieldPlace{FieldPlace::kOverride, &tn})) return false;
            }
        }
        if (const json* c = keys[ObjectKeys::kComponents]; c && !Components(*c, o, base, file)) return false;
        // Children listed on an instance are built after those of the template and use the
        // instance's file and base.
        return Children(keys, o, base, file);
    }

    SceneObject* Resolve(SceneObject* base, const std::string& path) {
        // Inside a template an empty path or "." means the template's root, and other paths start
        // below it. This keeps the references of one copy within that copy.
        if (base) return path.empty() || path == "." ? base : base->FindChild(path);
        return FindRoot(path);
    }

    // FindByPath over the roots, through an index of their names once there are many of them.
    SceneObject* FindRoot(const std::string& path) {
        // A short list is searched directly. From 32 roots on, the index avoids a pass over all of
        // them for each reference.
        if (roots_.size() < 32 || path.empty()) return FindByPath(roots_, path);
        // Built on the first lookup, which happens during ApplySets, when no more roots are added
        // to this builder.
        if (rootsByName_.empty())
            for (SceneObject* r : roots_) rootsByName_[r->name].push_back(r);
        const size_t slash = path.find('/');
        const std::string_view first = std::string_view(path).substr(0, slash);
        // For "Room/Lamp" the index is asked for "Room". Without a slash the path is the name
        // itself and is used directly, which saves making another string.
        auto it =
            slash == std::string::npos ? rootsByName_.find(path) : rootsByName_.find(std::string(first));
        if (it != rootsByName_.end())
            for (SceneObject* r : it->second) {
                // The index may be out of date, as a set can rename or destroy a root after it was
                // filled. Every hit is therefore checked against the object as it is now.
                if (r->destroyed() || r->name != first) continue;
                if (slash == std::string_view::npos) return r;
                // Several roots may share a name. If this one lacks the rest of the path, the next
                // one is tried, in build order.
                if (SceneObject* o = r->FindChild(path.substr(slash + 1))) return o;
            }
        // Not found: the plain search says so (and sees any root renamed since).
        return FindByPath(roots_, path);
    }

    bool ApplySets() {
        // One context for every set; what a set reads of it is reset each time.
        DecodeCtx c;
        SceneObject* base = nullptr;
        // Captures base by reference: the loop below changes it for each set, and so the one
        // callback always looks in the right place.
        c.resolvePath = [this, &base](const std::string& p) { return Resolve(base, p); };
        std::string terr;
        // A template named by a field value is built by a separate Builder through the manager, so
        // it does not touch this builder's roots or queue.
        c.loadTemplate = [this, &terr](const std::string& name) { return sm_.TemplateObject(name, &terr); };
        // Goes in queue order, which must stay as it is: a template's values come first and the
        // overrides of its instance replace them.
        for (const PendingSet& s : sets_) {
            base = s.base;
            // Both texts are emptied for each set, so a message can only come from the set that
            // failed.
            c.error.clear();
            terr.clear();
            if (!s.field->set(static_cast<void*>(s.comp), *s.value, c)) {
                // When loading a template failed, its own error says more than the codec's and is
                // used instead.
                error_ = s.file->str() + ": " + PathOf(s.object) + ": " + s.where.Key(*s.key) + ": " +
                         (terr.empty() ? c.error : terr);
                return false;
            }
        }
        sets_.clear();
        return true;
    }

    World& w_;
    SceneManager& sm_;
    ParsedFiles& kept_;
    FileName file_;
    std::string error_;
    // Objects created without a parent, in build order. Their descendants are reached through
    // them.
    std::vector<SceneObject*> roots_;
    std::vector<PendingSet> sets_;
    std::map<std::string, TemplateDoc> templateDocs_;  // node-based: pending sets point into it
    // Totals by template name with nested copies included. An entry holds a placeholder while its
    // template is being counted.
    std::map<std::string, Tally> counts_;
    std::unordered_map<std::string, std::vector<SceneObject*>> rootsByName_;
    size_t bytesRead_ = 0;
    int depth_ = 0;  // templates inside templates
    int level_ = 0;  // objects inside objects
};
}  // namespace

SceneManager::SceneManager(World& w) : world_(w), kept_(std::make_unique<ParsedFiles>()) {
    // The manager created last is the current one. The world must outlive it, as the destructor
    // still calls the world.
    g_scenes = this;
    w.AddSystem(this);
}

SceneManager::~SceneManager() {
    world_.RemoveSystem(this);
    // A manager that is destroyed after another took its place leaves the newer one current.
    if (g_scenes == this) g_scenes = nullptr;
}

SceneManager* SceneManager::Current() { return g_scenes; }

bool SceneManager::LoadBuildOrder(std::string* error) {
    json doc;
    std::string err;
    fs::path p = Content::Path("build.json");
    if (!Content::Resolve("build.json", &p, &err)) {
        if (error) *error = Rel(p) + ": " + err;
        return false;
    }
    if (!ReadJson(p, &doc, &err)) {
        if (error) *error = err;
        return false;
    }
    if (!doc.is_object() || !doc.contains("scenes") || !doc["scenes"].is_array()) {
        if (error) *error = Rel(p) + ": scenes: expected {\"scenes\": [\"<scene name>\", ...]}";
        return false;
    }
    // Collected aside and moved into order_ only when every name is good, so a failed call leaves
    // the earlier build order in use.
    std::vector<std::string> order;
    for (size_t i = 0; i < doc["scenes"].size(); ++i) {
        const json& s = doc["scenes"][i];
        if (!s.is_string()) {
            if (error) *error = Rel(p) + ": scenes[" + std::to_string(i) + "]: expected a scene name";
            return false;
        }
        const std::string name = s.get<std::string>();
        fs::path file;
        // The resolved path is not kept: this only proves that the name stays inside the content
        // folder. Loading resolves it again.
        if (name.empty() || name.find("..") != std::string::npos ||
            !Content::Resolve(SceneFile(name), &file, &err)) {
            if (error)
                *error = Rel(p) + ": scenes[" + std::to_string(i) + "]: scene name '" + name +
                         "' does not name a file inside the content folder's scenes/";
            return false;
        }
        order.push_back(name);
    }
    order_ = std::move(order);
    return true;
}

std::string SceneManager::sceneName(int index) const {
    return index >= 0 && index < sceneCount() ? order_[index] : std::string();
}

int SceneManager::IndexOf(std::string_view name) const {
    // If a name is listed twice, the first position is the one found; the other can be loaded only
    // by index.
    for (int i = 0; i < sceneCount(); ++i)
        if (order_[i] == name) return i;
    return -1;
}

bool SceneManager::Build(const fs::path& file, std::vector<SceneObject*>* roots, std::string* sceneName,
                         std::string* error) {
    const Content::LookupScope lookups;
    std::shared_ptr<const ParsedFile> doc;
    std::string err;
    size_t bytes = 0;
    if (!ReadJson(file, *kept_, &doc, &err, &bytes)) {
        if (error) *error = err;
        return false;
    }
    Builder b(world_, *this, *kept_, bytes);
    std::string name;
    if (!b.BuildScene(*doc, file, &name)) {
        if (error) *error = b.error();
        b.Drop();
        return false;
    }
    *roots = b.roots();
    if (sceneName) *sceneName = name;
    return true;
}

SceneObject* SceneManager::TemplateObject(const std::string& name, std::string* error) {
    // An entry whose reference no longer holds an object is passed over, and the template is then
    // built anew and added as a further entry.
    for (auto& [n, r] : templates_)
        if (n == name && r) return r.get();
    const Content::LookupScope lookups;
    Builder b(world_, *this, *kept_);
    SceneObject* o = nullptr;
    if (!b.BuildTemplate(name, &o)) {
        if (error) *error = b.error();
        b.Drop();
        return nullptr;
    }
    // Only a finished template is stored, so one that failed is tried again on the next request,
    // for example after its file was corrected.
    templates_.emplace_back(name, Ref<SceneObject>(o));
    return o;
}

bool SceneManager::Activate(std::vector<SceneObject*>& roots, int index, const std::string& name) {
    for (System* s : world_.systems()) s->OnSceneBuilt(roots);
    world_.UnloadScene();
    world_.SetSceneInfo(index, name);
    world_.AttachRoots(roots);
    for (System* s : world_.systems()) s->OnSceneLoaded();
#ifdef __GLIBC__
    // The old scene's memory is freed but, scattered among live blocks, stays with the process;
    // handing its free pages back here keeps a long session's footprint that of what is live.
    malloc_trim(0);
#endif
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
    fs::path file;
    // Checked again at load: a symlink may have changed since the build order was read.
    if (!Content::Resolve(SceneFile(order_[index]), &file, &err))
        err = "scene '" + order_[index] + "': " + err;
    // A path that did not resolve has filled err, which skips Build. The running scene is not
    // touched before Activate, so any failure up to here leaves it as it was.
    if (!err.empty() || !Build(file, &roots, &name, &err)) {
        LogError("{}", err);
        if (error) *error = err;
        return false;
    }
    // The scene goes by its build order name here, whatever "name" says in the file. LoadFile uses
    // the name that Build returns.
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
        // Returns a handle that is already finished instead of an empty one, so a waiting sequence
        // goes on at once and failed() tells it why.
        s->failed = s->done = true;
        return AsyncLoad(s);
    }
    // Name and path are fixed now, so reading a new build order later does not change what this
    // load brings in.
    s->name = order_[index];
    std::string err;
    if (!Content::Resolve(SceneFile(s->name), &s->file, &err)) {
        LogError("scene '{}': {}", s->name, err);
        s->failed = s->done = true;
        return AsyncLoad(s);
    }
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
        // A count of 1 means that only the queue still has the state. A sequence waiting on Done()
        // counts as a holder as well. A load that is allowed to activate goes ahead even when
        // nobody kept a handle.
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
    // A copy of the pointer, since the entry is erased below while the state is still being
    // written.
    std::shared_ptr<LoadState> s = queue_.front();
    // Just the head moves, one stage per call: with A and B queued, four calls build A, activate
    // A, build B and activate B. A held A makes B wait.
    if (s->stage == 0) {
        // Read and build this frame, activate on a later one.
        std::string err;
        if (!Build(s->file, &s->roots, &s->sceneName, &err)) {
            LogError("{}", err);
            s->failed = s->done = true;
            // Taken out on failure so that the next load gets its turn in the following call.
            queue_.erase(queue_.begin());
            return;
        }
        s->stage = 1;
        s->progress = 0.9f;
        return;
    }
    if (s->stage == 1 && s->allow) {
        // Removed before Activate calls into the systems, so loading() no longer counts this load
        // there, and loads they request simply join the queue.
        queue_.erase(queue_.begin());
        s->stage = 2;
        Activate(s->roots, s->index, s->name);
        // The objects belong to the world from here on, and the state can live on in handles, so
        // it must not keep pointers to them.
        s->roots.clear();
        s->progress = 1.f;
        // Set last, so whoever waits on Done() finds the new scene already attached.
        s->done = true;
    }
}

namespace Scenes {
// Without a manager this is false and nothing is logged.
bool Load(int index) { return g_scenes && g_scenes->LoadNow(index); }
bool Load(std::string_view name) { return g_scenes && g_scenes->LoadNow(name); }
// Without a manager the handle is empty: valid() is false and isDone() stays false, yet waiting on
// Done() returns at once.
AsyncLoad LoadAsync(int index) { return g_scenes ? g_scenes->LoadAsync(index) : AsyncLoad(); }
AsyncLoad LoadAsync(std::string_view name) { return g_scenes ? g_scenes->LoadAsync(name) : AsyncLoad(); }
// Asks the world rather than the manager, so it gives -1 after LoadFile, whose scene has no place
// in the build order.
int ActiveIndex() { return World::Current().sceneIndex(); }
std::string ActiveName() { return World::Current().sceneName(); }
}  // namespace Scenes

}  // namespace engine
