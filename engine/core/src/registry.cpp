/*
 * Connects JSON data to engine objects by name: text is scanned and parsed, a type is looked up,
 * and codecs turn values into fields, references, assets, prefabs and event calls. A type is
 * created by NewType and can be found by name only after IndexType; Registry then gets, sets or
 * calls its members, searching the base types as well. Decoders return false and leave their
 * reason in the DecodeCtx. Content paths are resolved against one process-wide root, and the
 * answers are remembered per thread while a LookupScope lives.
 */
#include "engine/core/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <istream>
#include <map>

#include "engine/core/commands.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace engine {

// ---- reading JSON

namespace {
// One list or object that the scan is still inside. The index counts the commas seen directly in a
// list; the key is a view of the raw text of an object's latest key, escapes included, so it is
// valid only as long as the scanned text.
struct OpenLevel {
    bool list;
    size_t index;
    std::string_view key;
};

// Joins the open levels from the outermost in. For {"a":[1,{"b":1e999}]} the levels are key a,
// index 1 and key b, which gives "a[1].b". An object whose first key has not been read yet adds
// nothing.
std::string KeyPath(const std::vector<OpenLevel>& open) {
    std::string p;
    for (const OpenLevel& l : open) {
        if (l.list) {
            p.append(1, '[').append(std::to_string(l.index)).append(1, ']');
        } else if (!l.key.empty()) {
            if (!p.empty()) p.append(1, '.');
            p.append(l.key);
        }
    }
    return p.empty() ? "the top level" : p;
}

// nlohmann parses without recursion but copies, compares and prints recursively (a deep
// enough document overflows the stack later), and reports a number beyond double range
// without saying where. So the text is scanned first: one pass, no allocation per value.
// Anything malformed is left to the parser, which says where.
bool CheckJsonText(std::string_view t, std::string* error) {
    // The innermost level is at the back. Closing a level uncovers its parent with its key or
    // index intact, so a later error still names the right element.
    std::vector<OpenLevel> open;
    size_t line = 1, lineStart = 0;
    // Set after '{' and after a comma in an object, cleared by ':'. Without it a string value
    // would be recorded as the key and KeyPath would name the wrong place.
    bool expectKey = false;
    // Lines and columns count from 1, and a column counts bytes, not characters.
    auto at = [&](size_t i) { return fmt::format("line {}, column {}", line, i - lineStart + 1); };
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        switch (c) {
            case '\n':
                ++line;
                lineStart = i + 1;
                break;
            case '{':
            case '[':
                // Tested before the push, so exactly kMaxJsonDepth levels may be open at once and
                // the bracket that would add one more is refused.
                if (open.size() >= static_cast<size_t>(kMaxJsonDepth)) {
                    *error = fmt::format("lists and objects nest deeper than {} levels at {}", kMaxJsonDepth,
                                         at(i));
                    return false;
                }
                open.push_back({c == '[', 0, {}});
                expectKey = c == '{';
                break;
            case '}':
            case ']':
                // A closing bracket with nothing open, or of the wrong kind, is not reported here;
                // the parser does that.
                if (!open.empty()) open.pop_back();
                expectKey = false;
                break;
            case ',':
                if (!open.empty()) {
                    if (open.back().list)
                        ++open.back().index;
                    else
                        expectKey = true;
                }
                break;
            case ':':
                expectKey = false;
                break;
            case '"': {
                // An escape is stepped over as two characters, so \" does not end the string. If
                // the text ends in a backslash, j lands one past the end, which is why the key's
                // length is cut to the text's size.
                size_t j = i + 1;
                while (j < t.size() && t[j] != '"' && t[j] != '\n') j += t[j] == '\\' ? 2 : 1;
                if (expectKey && !open.empty() && !open.back().list)
                    open.back().key = t.substr(i + 1, std::min(j, t.size()) - i - 1);
                if (j >= t.size() || t[j] == '\n') return true;  // unterminated: the parser says where
                // Leaves i on the closing quote, so brackets, commas and digits inside a string
                // are not taken for structure or numbers.
                i = j;
                break;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    size_t j = i + 1;
                    bool plain = true;  // digits only: cannot leave double range below 309 of them
                    while (j < t.size() && (std::isdigit(static_cast<unsigned char>(t[j])) || t[j] == '.' ||
                                            t[j] == 'e' || t[j] == 'E' || t[j] == '+' || t[j] == '-')) {
                        plain &= t[j] != 'e' && t[j] != 'E';
                        ++j;
                    }
                    // The run is gathered loosely: "1-2" is taken whole. That is malformed JSON,
                    // so it is left to the parser.
                    const std::string_view num = t.substr(i, j - i);
                    if (!plain || num.size() > 300) {
                        double d = 0;
                        // Both 1e400 and 1e-400 are out of range here. strtod gives infinity for
                        // the first, which is refused, and zero for the second, which passes.
                        // strtod needs a terminating zero that a view lacks, hence the copy into a
                        // string.
                        const auto r = std::from_chars(num.data(), num.data() + num.size(), d);
                        // Out of range is also what an underflow to zero says; only infinity is refused.
                        if (r.ec == std::errc::result_out_of_range &&
                            std::isinf(std::strtod(std::string(num).c_str(), nullptr))) {
                            *error = fmt::format("{}: number {} is beyond double range ({})", KeyPath(open),
                                                 num, at(i));
                            return false;
                        }
                    }
                    // The loop's own ++i then moves to the first character after the number, which
                    // may be a comma or bracket that has to be handled.
                    i = j - 1;
                }
        }
    }
    return true;
}
}  // namespace

// The scan has to come first, because it bounds the nesting depth of everything the parser is
// given. On failure *out keeps its old value, since both the scan and the parser's exception come
// before the assignment.
bool ParseJson(std::string_view text, json* out, std::string* error) {
    if (!CheckJsonText(text, error)) return false;
    try {
        *out = json::parse(text);
    } catch (const json::exception& e) {
        *error = e.what();
        return false;
    }
    return true;
}

bool ReadAtMost(std::istream& in, size_t maxBytes, std::string* out) {
    out->clear();
    char buf[1 << 16];
    // The last, short read fails but still delivers bytes, so gcount is tested too. With 70000
    // bytes the first read gives 65536, the second fails with 4464 that are still appended, and
    // the third gives 0 and ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        // Checked before the append, so *out never holds more than maxBytes; on false it keeps the
        // chunks read up to then.
        if (out->size() + static_cast<size_t>(in.gcount()) > maxBytes) return false;
        out->append(buf, static_cast<size_t>(in.gcount()));
    }
    return true;
}

namespace {
// Both callers test S_ISREG first, so the last line is reached only by kinds that none of the
// tests above it name.
const char* KindOf(mode_t m) {
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISDIR(m)) return "a folder";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}
}  // namespace

// An empty result means either a regular file or a path that stat cannot examine, such as a
// missing one, so it does not prove that the file exists.
std::string NotRegularKind(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        struct stat link;
        // stat follows links and lstat does not. If stat finds nothing but lstat succeeds, the
        // path itself is a link whose target is missing.
        return errno == ENOENT && ::lstat(path.c_str(), &link) == 0 ? "a link to nowhere" : "";
    }
    return S_ISREG(st.st_mode) ? "" : KindOf(st.st_mode);
}

FileReadError ReadRegularFile(const std::filesystem::path& path, size_t maxBytes, std::string* out,
                              std::string* why) {
    out->clear();
    // O_NONBLOCK matters because opening a FIFO that has no writer would otherwise block before
    // fstat could reject it. O_NOCTTY keeps a terminal from becoming the controlling one, and
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because later library calls may change errno.
        const int err = errno;
        *why = err == ENOENT ? "no such file" : std::strerror(err);
        return err == ENOENT ? FileReadError::Missing : FileReadError::Unreadable;
    }
    // Closes the descriptor on every return below, early or not.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    // Examines the open descriptor rather than the path, so the kind and size belong to the file
    // that is read even if the path is replaced in the meantime.
    if (::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        return FileReadError::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = std::string("is ") + KindOf(st.st_mode) + ", not a regular file";
        return FileReadError::NotRegular;
    }
    if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
        *why = "is larger than " + std::to_string(maxBytes) + " bytes";
        return FileReadError::TooLarge;
    }
    // Only saves reallocations; the read loop goes by what read returns, not by this size.
    out->reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            *why = std::strerror(errno);
            // A failed read leaves no partial text behind, so a caller cannot mistake the first
            // part of a file for all of it.
            out->clear();
            return FileReadError::Unreadable;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (out->size() + static_cast<size_t>(n) > maxBytes) {
            *why = "is larger than " + std::to_string(maxBytes) + " bytes";
            out->clear();
            return FileReadError::TooLarge;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    return FileReadError::None;
}

const char* JsonKindName(const json& j) {
    switch (j.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "bool";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "list";
        case json::value_t::object:
            return "object";
        // Signed, unsigned and floating numbers are separate kinds in nlohmann and all read as
        // "number" here.
        default:
            return "number";
    }
}

const char* ArgKindName(ArgKind k) {
    switch (k) {
        case ArgKind::None:
            return "none";
        case ArgKind::Int:
            return "int";
        case ArgKind::Float:
            return "float";
        case ArgKind::Bool:
            return "bool";
        case ArgKind::Text:
            return "text";
        case ArgKind::Object:
            return "object";
    }
    // Reached only by a value that matches none of the cases, such as an integer cast to ArgKind.
    return "?";
}

// ---- type info

const FieldInfo* TypeInfo::FindField(std::string_view n) const {
    // Walks from the type itself towards its root base, so a field declared in a derived type
    // hides a base field of the same name.
    for (const TypeInfo* t = this; t; t = t->base)
        for (const FieldInfo& f : t->fields)
            if (f.name == n) return &f;
    return nullptr;
}

const OpInfo* TypeInfo::FindOp(std::string_view n) const {
    for (const TypeInfo* t = this; t; t = t->base)
        for (const OpInfo& o : t->ops)
            if (o.name == n) return &o;
    return nullptr;
}

bool TypeInfo::IsA(const TypeInfo& other) const {
    // Types are compared by address, not by name, so this relies on each type having one TypeInfo
    // that never moves. A type counts as its own kind.
    for (const TypeInfo* t = this; t; t = t->base)
        if (t == &other) return true;
    return false;
}

std::vector<const FieldInfo*> TypeInfo::AllFields() const {
    std::vector<const TypeInfo*> chain;
    // Each base goes in at the front, so the root base's fields come first and the type's own
    // fields last. A field hidden by a derived one of the same name is still listed.
    for (const TypeInfo* t = this; t; t = t->base) chain.insert(chain.begin(), t);
    std::vector<const FieldInfo*> out;
    for (const TypeInfo* t : chain)
        for (const FieldInfo& f : t->fields) out.push_back(&f);
    return out;
}

namespace detail {
namespace {
std::deque<TypeInfo>& Types() {
    static std::deque<TypeInfo> t;  // stable addresses
    return t;
}
// The transparent comparison lets Find search with a string_view without building a string. The
// pointers are not owned; they refer to TypeInfo objects held elsewhere.
std::map<std::string, const TypeInfo*, std::less<>>& ByName() {
    static std::map<std::string, const TypeInfo*, std::less<>> m;
    return m;
}
}  // namespace

// The new type has only its name and cannot be found until IndexType is called. The reference
// stays valid as more types are added.
TypeInfo& NewType(const std::string& name) {
    Types().emplace_back();
    Types().back().name = name;
    return Types().back();
}

// Uses the name the type has now, so a later rename would not be seen by Find. A second type with
// the same name replaces the first in the index.
void IndexType(TypeInfo& t) { ByName()[t.name] = &t; }

const TypeInfo& UnregisteredType(const char* cppName) {
    // Map entries do not move, so the returned reference stays valid. The placeholder is not put
    // in the name index, so Registry::Find does not return it.
    static std::map<std::string, TypeInfo> unknown;
    auto [it, fresh] = unknown.try_emplace(cppName);
    // True only the first time a name is asked for, so the error is logged once per type and not
    // on each use.
    if (fresh) {
        it->second.name = std::string("<unregistered ") + cppName + ">";
        LogError("component type {} is used but was never registered", cppName);
    }
    return it->second;
}

const char* TypeName(const TypeInfo& t) { return t.name.c_str(); }
}  // namespace detail

const TypeInfo* Registry::Find(std::string_view name) {
    auto& m = detail::ByName();
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

std::vector<const TypeInfo*> Registry::All() {
    std::vector<const TypeInfo*> out;
    // The index is an ordered map, so the types come out sorted by name.
    for (auto& [n, t] : detail::ByName()) out.push_back(t);
    return out;
}

namespace {
DecodeCtx WorldCtx() {
    DecodeCtx c;
    // The world is looked up when a path is resolved, not when the context is made. remap and
    // loadTemplate are left as DecodeCtx sets them.
    c.resolvePath = [](const std::string& p) { return World::Current().Find(p); };
    return c;
}
}  // namespace

bool Registry::Get(const Component& c, std::string_view field, json* out, std::string* error) {
    // Handled before the type's own fields, because the flag belongs to every component; a
    // registered field called "enabled" could not be reached through Get or Set.
    if (field == "enabled") {
        *out = c.enabled();
        return true;
    }
    const FieldInfo* f = c.type().FindField(field);
    if (!f) {
        if (error) *error = "no field '" + std::string(field) + "' on " + c.type().name;
        return false;
    }
    *out = f->get(static_cast<const void*>(&c), EncodeCtx{});
    return true;
}

bool Registry::Set(Component& c, std::string_view field, const json& value, std::string* error) {
    if (field == "enabled") {
        if (!value.is_boolean()) {
            if (error) *error = "enabled: expected a bool";
            return false;
        }
        c.SetEnabled(value.get<bool>());
        return true;
    }
    const FieldInfo* f = c.type().FindField(field);
    if (!f) {
        if (error) *error = "no field '" + std::string(field) + "' on " + c.type().name;
        return false;
    }
    if (!f->settable) {
        if (error) *error = "field '" + std::string(field) + "' of " + c.type().name + " is read-only";
        return false;
    }
    DecodeCtx ctx = WorldCtx();
    // The setter leaves its reason in ctx.error; the field name is put in front so the message
    // tells which value was wrong.
    if (!f->set(static_cast<void*>(&c), value, ctx)) {
        if (error) *error = std::string(field) + ": " + ctx.error;
        return false;
    }
    return true;
}

bool Registry::Call(Component& c, std::string_view op, const json& arg, json* result, std::string* error) {
    const OpInfo* o = c.type().FindOp(op);
    if (!o) {
        if (error) *error = "no operation '" + std::string(op) + "' on " + c.type().name;
        return false;
    }
    DecodeCtx ctx = WorldCtx();
    try {
        // result may be null, as it is when Event::Invoke calls, so an operation has to cope with
        // having nowhere to put its result.
        if (!o->invoke(c, arg, ctx, result)) {
            if (error) *error = ctx.error;
            return false;
        }
    } catch (const std::exception& e) {
        // An exception derived from std::exception becomes an ordinary failure that names the type
        // and operation; anything else thrown passes through.
        if (error) *error = c.type().name + "." + std::string(op) + " failed: " + e.what();
        return false;
    }
    return true;
}

bool FiniteFloat(const json& j, float* out) {
    if (!j.is_number()) return false;
    // A double can be finite and still too large for a float: 1e39 becomes infinity and is
    // refused. *out is written only on success.
    const float f = j.get<float>();
    if (!std::isfinite(f)) return false;
    *out = f;
    return true;
}

// ---- codecs

bool DecodeFloats(const json& j, float* out, int minN, int maxN, int* got, DecodeCtx& c) {
    if (!j.is_array()) return c.Fail(std::string("expected a list of numbers, got ") + JsonKindName(j));
    // Elements of out from n onwards are left alone, which lets Color preset an alpha. On failure
    // some earlier elements may already be written, and *got is not.
    const int n = static_cast<int>(j.size());
    if (n < minN || n > maxN) {
        return c.Fail(minN == maxN ? "expected " + std::to_string(minN) + " numbers, got " + std::to_string(n)
                                   : "expected " + std::to_string(minN) + " to " + std::to_string(maxN) +
                                         " numbers, got " + std::to_string(n));
    }
    const json::array_t& a = j.get_ref<const json::array_t&>();
    for (int i = 0; i < n; ++i) {
        const json& e = a[static_cast<size_t>(i)];
        // What get<float>() gives, without its checks: the kind is known here.
        if (e.is_number_float())
            out[i] = static_cast<float>(e.get_ref<const json::number_float_t&>());
        else if (e.is_number_unsigned())
            out[i] = static_cast<float>(e.get_ref<const json::number_unsigned_t&>());
        else if (e.is_number_integer())
            out[i] = static_cast<float>(e.get_ref<const json::number_integer_t&>());
        else
            return c.Fail("element " + std::to_string(i) + " is not a number");
        // A double beyond float range would become infinity.
        if (!std::isfinite(out[i]))
            return c.Fail("element " + std::to_string(i) + " is beyond float range: " + e.dump());
    }
    *got = n;
    return true;
}

json Codec<Quat>::Encode(const Quat& q, const EncodeCtx&) {
    // Written as three Euler angles in degrees, which Decode takes back as its three-number form.
    const Vec3 e = ToEulerDegrees(q);
    return json::array({e.x, e.y, e.z});
}

bool Codec<Quat>::Decode(Quat& q, const json& j, DecodeCtx& c) {
    float f[4];
    int n = 0;
    if (!DecodeFloats(j, f, 3, 4, &n, c)) return false;
    // Four numbers are read as x, y, z, w, but the Quat constructor takes w first, so f[3] leads.
    q = n == 3 ? EulerDegrees({f[0], f[1], f[2]}) : glm::normalize(Quat(f[3], f[0], f[1], f[2]));
    // A normalised quaternion has a dot product with itself near 1. For [1e30, 0, 0, 0] the float
    // length is infinite, dividing by it leaves zeros and the dot is 0. The test is negated so
    // that NaN, which fails every comparison, also comes this way.
    if (n == 4 && !(glm::dot(q, q) > 0.5f)) {
        // Components so large that their squares overflow a float: normalise in double.
        q = Quat(glm::normalize(glm::dquat(f[3], f[0], f[1], f[2])));
    }
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
        return c.Fail("the rotation is not finite: " + j.dump());
    return true;
}

json Codec<Color>::Encode(const Color& v, const EncodeCtx&) { return json::array({v.r, v.g, v.b, v.a}); }

bool Codec<Color>::Decode(Color& v, const json& j, DecodeCtx& c) {
    // Alpha starts at 1, so a three-number colour is opaque: [0.2, 0.4, 0.6] gives alpha 1. Values
    // are not clamped.
    float f[4] = {1, 1, 1, 1};
    int n = 0;
    if (!DecodeFloats(j, f, 3, 4, &n, c)) return false;
    v = Color{f[0], f[1], f[2], f[3]};
    return true;
}

json EncodeObjectRef(const SceneObject* o, const char* component, const EncodeCtx& e) {
    if (!o) return nullptr;
    // The handle form serves a copy in progress and is read back only when the decoder has remap
    // set; otherwise the object is written by its path. The component name goes only into the path
    // form.
    if (e.handles) return json{{"$id", o->handleId().index}, {"$gen", o->handleId().generation}};
    json j{{"ref", o->path()}};
    if (component) j["component"] = component;
    return j;
}

bool DecodeObjectRef(SceneObject*& out, const json& j, DecodeCtx& c) {
    // Raw handles only come from a copy in progress (remap set), never from scene data.
    if (c.remap && j.is_object() && j.contains("$id")) {
        HandleId id{j["$id"].get<uint32_t>(), j["$gen"].get<uint32_t>()};
        id = c.remap(id);
        out = static_cast<SceneObject*>(handles::Resolve(id));
        return true;  // a reference to something gone copies as empty
    }
    // find is called only on an object. Null ends up in the failure below, so a caller that allows
    // an empty reference must test for null first, as Codec<Prefab>::Decode does.
    const auto ref = j.is_object() ? j.find("ref") : j.end();
    if (ref == j.end() || !ref->is_string())
        return c.Fail(std::string("expected {\"ref\": \"<path>\"}, got ") + j.dump());
    const std::string& path = ref->get_ref<const std::string&>();
    out = c.resolvePath ? c.resolvePath(path) : nullptr;
    if (!out) return c.Fail("dangling reference '" + path + "' (no such object)");
    return true;
}

Component* FindComponentForRef(SceneObject& o, const json& j, DecodeCtx& c, const char* wantedType,
                               bool (*isWanted)(Component*)) {
    // A named component must exist on the object and pass isWanted; there is no falling back to
    // another one. Without a name, the first wanted component that is not destroyed is taken.
    if (j.contains("component")) {
        if (!j["component"].is_string()) {
            c.Fail("\"component\" must be a type name");
            return nullptr;
        }
        const std::string tn = j["component"].get<std::string>();
        const TypeInfo* t = Registry::Find(tn);
        if (!t) {
            c.Fail("unknown component type '" + tn + "' in reference");
            return nullptr;
        }
        Component* comp = o.GetComponent(*t);
        if (!comp) {
            c.Fail("object '" + o.path() + "' has no " + tn);
            return nullptr;
        }
        if (!isWanted(comp)) {
            c.Fail(tn + " on '" + o.path() + "' is not a " + wantedType);
            return nullptr;
        }
        return comp;
    }
    for (const auto& comp : o.components())
        if (!comp->destroyed() && isWanted(comp.get())) return comp.get();
    c.Fail("object '" + o.path() + "' has no " + wantedType);
    return nullptr;
}

namespace Content {
namespace {
// Declared ahead of its definition because Codec<Asset>::Decode needs it here.
bool IsRegularFile(const std::filesystem::path& file);
}  // namespace
}  // namespace Content

json Codec<Asset>::Encode(const Asset& a, const EncodeCtx&) {
    if (a.empty()) return nullptr;
    // Only the path relative to the content folder is written; Decode works out the full file path
    // again, so saved data does not depend on where the folder is.
    return json{{"asset", a.path}};
}

bool Codec<Asset>::Decode(Asset& a, const json& j, DecodeCtx& c) {
    if (j.is_null()) {
        a = Asset{};
        return true;
    }
    if (!j.is_object() || !j.contains("asset") || !j["asset"].is_string())
        return c.Fail(std::string("expected {\"asset\": \"<path under content/>\"}, got ") + j.dump());
    const std::string rel = j["asset"].get<std::string>();
    std::string why;
    std::filesystem::path file;
    if (rel.empty()) return c.Fail("asset not found: ");
    // Any ".." in the text is refused, even inside a name such as "a..b". Resolve then follows
    // links, which a test of the text cannot see.
    if (rel.find("..") != std::string::npos || !Content::Resolve(rel, &file, &why))
        return c.Fail("asset path '" + rel + "' must stay inside the content folder");
    if (!Content::IsRegularFile(file)) return c.Fail("asset not found: " + rel);
    a.path = rel;
    a.file = file.string();
    return true;
}

json Codec<Prefab>::Encode(const Prefab& p, const EncodeCtx& e) {
    // A named template is saved by its name. While copying by handle, the source's id is written
    // together with the name, and a prefab with neither form falls through to a plain object
    // reference, which is null when there is no source.
    if (!p.templateName.empty() && !e.handles) return json{{"template", p.templateName}};
    if (e.handles && p.source) {
        // Templates are shared, not copied with the tree: keep the same source.
        return json{
            {"$src", p.source.id().index}, {"$gen", p.source.id().generation}, {"template", p.templateName}};
    }
    return EncodeObjectRef(p.source.get(), nullptr, e);
}

bool Codec<Prefab>::Decode(Prefab& p, const json& j, DecodeCtx& c) {
    if (j.is_null()) {
        p = Prefab{};
        return true;
    }
    // Must come before the "template" test, because the handle form carries that key too and would
    // otherwise be loaded by name. Keeping the name lets the copy be saved by name later.
    if (c.remap && j.is_object() && j.contains("$src")) {
        HandleId id{j["$src"].get<uint32_t>(), j["$gen"].get<uint32_t>()};
        id = c.remap(id);
        p.source = Ref<SceneObject>::FromId(id);
        p.templateName = j.value("template", "");
        return true;
    }
    if (j.is_object() && j.contains("template")) {
        if (!j["template"].is_string()) return c.Fail("\"template\" must be a template name");
        const std::string name = j["template"].get<std::string>();
        SceneObject* o = c.loadTemplate ? c.loadTemplate(name) : nullptr;
        // A reason left by the template loader is preferred to the general message.
        if (!o) return c.Fail(c.error.empty() ? "missing template '" + name + "'" : c.error);
        p.source = Ref<SceneObject>(o);
        p.templateName = name;
        return true;
    }
    SceneObject* o = nullptr;
    if (!DecodeObjectRef(o, j, c)) return false;
    p.source = Ref<SceneObject>(o);
    // A name left from an earlier value would make Encode write that template instead of this
    // object.
    p.templateName.clear();
    return true;
}

json Codec<Event>::Encode(const Event& ev, const EncodeCtx& e) {
    json a = json::array();
    for (const EventCall& k : ev.calls) {
        json j{{"target", EncodeObjectRef(k.target.get(), nullptr, e)},
               {"component", k.component},
               {"op", k.op}};
        // Shortens {"ref": "a/b"} to "a/b", which Decode expands again. A null target is not an
        // object and stays null. The assignment copies the child before it replaces the parent.
        if (!e.handles && j["target"].is_object()) j["target"] = j["target"]["ref"];
        if (!k.arg.is_null()) j["arg"] = k.arg;
        a.push_back(j);
    }
    return a;
}

bool Codec<Event>::Decode(Event& ev, const json& j, DecodeCtx& c) {
    if (!j.is_array()) return c.Fail(std::string("expected a list of calls, got ") + JsonKindName(j));
    // Calls are gathered here and moved into ev only after the last one passes, so a bad entry
    // leaves the event as it was.
    Event out;
    for (size_t i = 0; i < j.size(); ++i) {
        const json& k = j[i];
        const std::string at = "[" + std::to_string(i) + "]: ";
        if (!k.is_object()) return c.Fail(at + "a call must be an object");
        for (auto it = k.begin(); it != k.end(); ++it)
            if (it.key() != "target" && it.key() != "component" && it.key() != "op" && it.key() != "arg")
                return c.Fail(at + "unknown key '" + it.key() + "' in a call");
        if (!k.contains("component") || !k["component"].is_string())
            return c.Fail(at + "missing \"component\"");
        if (!k.contains("op") || !k["op"].is_string()) return c.Fail(at + "missing \"op\"");
        if (!k.contains("target")) return c.Fail(at + "missing \"target\"");
        EventCall call;
        call.component = k["component"].get<std::string>();
        call.op = k["op"].get<std::string>();
        // A missing argument becomes null, matching Encode, which leaves null out. The argument is
        // not checked against the operation here; that happens when the call is made.
        call.arg = k.value("arg", json());
        SceneObject* target = nullptr;
        const json& t = k["target"];
        json ref = t.is_string() ? json{{"ref", t}} : t;
        if (!DecodeObjectRef(target, ref, c)) return c.Fail(at + "target: " + c.error);
        const TypeInfo* type = Registry::Find(call.component);
        if (!type) return c.Fail(at + "unknown component type '" + call.component + "'");
        const OpInfo* op = type->FindOp(call.op);
        if (!op) return c.Fail(at + "unknown operation '" + call.op + "' on " + call.component);
        // The target can be null even though decoding succeeded: during a copy, a reference to
        // something gone becomes empty. Such a call is kept, and Invoke logs it.
        if (target && !target->GetComponent(*type))
            return c.Fail(at + "target '" + target->path() + "' has no " + call.component);
        call.target = Ref<SceneObject>(target);
        out.calls.push_back(std::move(call));
    }
    ev = std::move(out);
    return true;
}

void Event::Invoke(std::string_view where) const {
    // Calls run in list order, and one that fails is logged and skipped without stopping the rest.
    // Target and component are looked up each time, since either may have gone since decoding.
    for (const EventCall& k : calls) {
        SceneObject* t = k.target.get();
        if (!t) {
            LogError("{}: target of {}.{} is gone", where, k.component, k.op);
            continue;
        }
        Component* c = t->GetComponent(k.component);
        if (!c) {
            LogError("{}: '{}' has no {} for {}", where, t->path(), k.component, k.op);
            continue;
        }
        std::string err;
        if (!Registry::Call(*c, k.op, k.arg, nullptr, &err)) LogError("{}: {}", where, err);
    }
}

// ---- content and commands

namespace Content {
namespace {
std::filesystem::path& RootRef() {
    // Relative to the working directory until SetRoot stores an absolute path.
    static std::filesystem::path p = "content";
    return p;
}

// What a LookupScope remembers.
struct Lookups {
    struct Resolved {
        bool ok;
        std::filesystem::path file;
        std::string error;
    };
    std::map<std::string, Resolved, std::less<>> resolved;
    std::map<std::filesystem::path, bool> regular;
    struct Canonical {
        std::filesystem::path path;
        std::error_code ec;
    };
    std::map<std::filesystem::path, Canonical> canonical;
};
// One per thread, so lookups need no lock, and null when no scope is alive. A scope must therefore
// end on the thread where it began.
thread_local Lookups* t_lookups = nullptr;

bool ResolveNow(const std::string& rel, std::filesystem::path* file, std::string* error);
}  // namespace

LookupScope::LookupScope() {
    // A nested scope shares the outer one's memory and does not own it, so only the outermost
    // scope frees it.
    if (t_lookups) return;
    t_lookups = new Lookups;
    owner_ = true;
}
LookupScope::~LookupScope() {
    if (!owner_) return;
    delete t_lookups;
    t_lookups = nullptr;
}

void SetRoot(const std::filesystem::path& dir) {
    std::filesystem::path p = std::filesystem::absolute(dir).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();  // "content/" names the same folder as "content"
    RootRef() = p;
    // Remembered answers were worked out against the old root, so this thread's are dropped.
    if (t_lookups) *t_lookups = Lookups{};
}
const std::filesystem::path& Root() { return RootRef(); }
// A plain join that checks nothing; Resolve is the one that makes sure a path stays inside the
// root.
std::filesystem::path Path(const std::string& rel) { return RootRef() / rel; }

bool Resolve(const std::string& rel, std::filesystem::path* file, std::string* error) {
    if (!t_lookups) return ResolveNow(rel, file, error);
    auto it = t_lookups->resolved.find(rel);
    if (it == t_lookups->resolved.end()) {
        Lookups::Resolved r;
        // Failures are remembered with their message too, so asking again within the scope repeats
        // the same answer without touching the disk.
        r.ok = ResolveNow(rel, &r.file, &r.error);
        it = t_lookups->resolved.emplace(rel, std::move(r)).first;
    }
    if (!it->second.ok) {
        *error = it->second.error;
        return false;
    }
    *file = it->second.file;
    return true;
}

namespace {
bool IsRegularFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!t_lookups) return std::filesystem::is_regular_file(file, ec);
    auto [it, fresh] = t_lookups->regular.try_emplace(file, false);
    // Errors count as "not regular". The answer holds for the whole scope, so a file created after
    // the first question is still reported missing until the scope ends or SetRoot is called.
    if (fresh) it->second = std::filesystem::is_regular_file(file, ec);
    return it->second;
}

// weakly_canonical, remembered per path while a LookupScope lives, and worked out from the
// folder's when the last part is a plain name and not a link: then the file lies in the folder's
// real place. So files in one folder cost one lstat each, not a readlink per part.
std::filesystem::path WeaklyCanonical(const std::filesystem::path& p, std::error_code& ec) {
    namespace fs = std::filesystem;
    if (!t_lookups) return fs::weakly_canonical(p, ec);
    if (auto it = t_lookups->canonical.find(p); it != t_lookups->canonical.end()) {
        ec = it->second.ec;
        return it->second.path;
    }
    const fs::path name = p.filename();
    bool plain = false;
    // The parent test stops the recursion at the root folder, and "." and ".." are excluded
    // because appending them to the folder's real path would not give a canonical one.
    if (!name.empty() && name != "." && name != ".." && p.has_parent_path() && p.parent_path() != p) {
        struct stat st;
        // A name that does not exist yet is plain as well: it cannot be a link, and
        // weakly_canonical accepts missing parts. Any other lstat error goes to the full call,
        // which reports it.
        plain = ::lstat(p.c_str(), &st) == 0 ? !S_ISLNK(st.st_mode) : errno == ENOENT;
    }
    fs::path out;
    if (plain) {
        // The folder's result is remembered by this inner call, so the next file in the same
        // folder stops here after its own lstat.
        out = WeaklyCanonical(p.parent_path(), ec);
        if (ec)
            out.clear();
        else
            out /= name;
    } else {
        out = fs::weakly_canonical(p, ec);
    }
    t_lookups->canonical.emplace(p, Lookups::Canonical{out, ec});
    return out;
}

bool ResolveNow(const std::string& rel, std::filesystem::path* file, std::string* error) {
    namespace fs = std::filesystem;
    // This unresolved path is what the caller receives; the canonical form serves only to check
    // where it leads.
    const fs::path lexical = RootRef() / rel;
    // Joining an absolute path would discard the root altogether, so it is refused outright.
    if (rel.empty() || fs::path(rel).is_absolute()) {
        *error = "'" + rel + "' is not a path under the content folder";
        return false;
    }
    std::error_code ec;
    const fs::path root = WeaklyCanonical(RootRef(), ec);
    // Skipped when the root failed, because a second call would overwrite ec and hide that error.
    const fs::path real = ec ? fs::path() : WeaklyCanonical(lexical, ec);
    if (ec) {
        *error = "cannot resolve '" + rel + "': " + ec.message();
        return false;
    }
    // Component by component: "content2/x" is not inside "content".
    auto r = root.begin(), p = real.begin();
    // With root /g/content, the path /g/content2/x stops matching at the second name, while a
    // plain text prefix test would accept it.
    for (; r != root.end() && p != real.end() && *r == *p; ++r, ++p) {
    }
    // The first test means that part of the root was left unmatched. The second means the path is
    // the root itself, which is refused too: a result must lie below it.
    if (r != root.end() || p == real.end()) {
        *error = "'" + rel + "' leads outside the content folder (to " + real.string() + ")";
        return false;
    }
    *file = lexical;
    return true;
}
}  // namespace
}  // namespace Content

namespace Commands {
namespace {
std::map<std::string, Handler>& Table() {
    static std::map<std::string, Handler> t;
    return t;
}
}  // namespace
// Adding a name again replaces its handler.
void Add(const std::string& name, Handler h) { Table()[name] = std::move(h); }
const Handler* Find(const std::string& name) {
    auto it = Table().find(name);
    // The pointer stays valid while other commands are added, since map entries do not move;
    // adding the same name changes the handler it points to.
    return it == Table().end() ? nullptr : &it->second;
}
std::vector<std::string> Names() {
    std::vector<std::string> n;
    for (auto& [k, v] : Table()) n.push_back(k);
    return n;
}
}  // namespace Commands

SceneObject* Spawn(const Prefab& p, Vec3 position, Quat rotation, SceneObject* parent) {
    // The source can be empty because the prefab was never set or because its object has gone.
    // Both are logged and give null, so callers must check the result.
    SceneObject* src = p.source.get();
    if (!src) {
        LogError("Spawn: the template '{}' is not loaded", p.templateName);
        return nullptr;
    }
    return World::Current().Spawn(*src, position, rotation, parent);
}

}  // namespace engine
