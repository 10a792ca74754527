// The reflection registry: every component type registers its fields and public
// operations by name, and scene files, buttons, events, delayed calls and the
// automation driver all go through it.
//
// Declaring and registering a component:
//
//   class Door : public engine::Component {
//       ENGINE_COMPONENT(Door)
//   public:
//       bool CanOpen = true;
//       void Open();
//       static void Bind(engine::TypeBuilder<Door>& b) {
//           b.field<&Door::CanOpen>("CanOpen").op<&Door::Open>("Open");
//       }
//   };
//   engine::Registry::Register<Door>("Door");      // in the module's registration function
//
// Records (plain structs used as field values) declare only `static void Bind(TypeBuilder<R>&)`.
// Enums are registered with their names: Registry::RegisterEnum<State>("State", {{"Idle", State::Idle}}).
//
// Values cross the registry as JSON in the scene-file form. Calls by name fail soft:
// a wrong name or argument type returns false with the reason, and never throws.
#pragma once

#include <cmath>
#include <concepts>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/core/sequence.h"

namespace engine {

using json = nlohmann::json;

// ---- reading JSON --------------------------------------------------------------------
// Every JSON document the engine reads (scene files, templates, the build order, the
// preference store, driver lines) goes through ParseJson, so none can crash it.

// Lists and objects nested deeper than this are refused. [Limit: nesting levels]
inline constexpr int kMaxJsonDepth = 1000;
// A file read as JSON (scene, template, build order, preference store). [Limit: bytes]
inline constexpr size_t kMaxJsonFileBytes = size_t{64} << 20;

// Parses `text`; never throws. False with *error for malformed text (nlohmann's message, with
// line and column), nesting deeper than kMaxJsonDepth, or a number beyond double range (named
// by its key path, e.g. objects[0].position[1], with line and column).
bool ParseJson(std::string_view text, json* out, std::string* error);
// Reads all of `in` into *out; false once more than `maxBytes` come (a device or pipe that
// never ends stops there).
bool ReadAtMost(std::istream& in, size_t maxBytes, std::string* out);
// Reads the whole of a regular file of at most `maxBytes` into *out. Anything else named by the
// path (a FIFO, a device, a socket, a folder) is refused without waiting on it: the file is
// opened non-blocking and checked before the first read, so a FIFO with no writer never holds
// the game. False with *why: "no such file", "is a FIFO, not a regular file", "is larger than N
// bytes" or the system's reason.
enum class FileReadError { None, Missing, NotRegular, TooLarge, Unreadable };
FileReadError ReadRegularFile(const std::filesystem::path& path, size_t maxBytes, std::string* out,
                              std::string* why);
// What a path names when it is not a regular file ("a FIFO", "a folder", "a device", "a socket",
// "a link to nowhere"); empty for a regular file or nothing at all. Does not open it.
std::string NotRegularKind(const std::filesystem::path& path);
// A JSON number as a finite float; false for anything else (text, or beyond float range).
bool FiniteFloat(const json& j, float* out);

// How references are written out: as scene paths (files, driver) or as raw handles
// (copying a tree, where they are remapped into the copy).
struct EncodeCtx {
    bool handles = false;
};

struct DecodeCtx {
    std::string error;  // why the last decode failed
    // Scene-file references: a path of object names from the current root.
    std::function<SceneObject*(const std::string& path)> resolvePath;
    // Copies: raw handles mapped into the copy (unmapped ones are kept).
    std::function<HandleId(HandleId)> remap;
    // Template references ({"template": name}) for Prefab fields.
    std::function<SceneObject*(const std::string& name)> loadTemplate;
    bool Fail(std::string why) {
        error = std::move(why);
        return false;
    }
};

const char* JsonKindName(const json& j);

struct FieldInfo {
    std::string name;
    std::string typeName;
    bool settable = true;  // false for read-only state
    std::function<json(const void* obj, const EncodeCtx&)> get;
    std::function<bool(void* obj, const json&, DecodeCtx&)> set;
};

enum class ArgKind { None, Int, Float, Bool, Text, Object };
const char* ArgKindName(ArgKind k);

struct OpInfo {
    std::string name;
    ArgKind arg = ArgKind::None;
    std::string argType;
    // obj is the Component*; result may be null; returns false with *error set on a bad argument.
    std::function<bool(Component& c, const json& arg, DecodeCtx& ctx, json* result)> invoke;
};

struct TypeInfo {
    std::string name;
    const TypeInfo* base = nullptr;
    bool isComponent = false;
    // Whether the type overrides OnFrame / OnLateFrame: the world lists only those for the
    // frame steps. Unknown (an unregistered type) counts as overriding.
    bool hasFrame = true;
    bool hasLateFrame = true;
    std::function<std::unique_ptr<Component>()> create;
    std::vector<FieldInfo> fields;
    std::vector<OpInfo> ops;

    const FieldInfo* FindField(std::string_view n) const;
    const OpInfo* FindOp(std::string_view n) const;
    bool IsA(const TypeInfo& other) const;
    // Every field including inherited ones, base first.
    std::vector<const FieldInfo*> AllFields() const;
};

// ---- value codecs --------------------------------------------------------------------

template <typename T, typename = void>
struct Codec;  // specialised below; an unsupported field type fails to compile here

template <typename T>
concept HasBind = requires(T t) {
    &T::Bind;
};

template <typename T>
class TypeBuilder;

template <typename T>
const TypeInfo& RecordType();

template <typename E>
struct EnumTable {
    static inline std::string name;
    static inline std::vector<std::pair<std::string, E>> entries;
};

template <>
struct Codec<bool> {
    static const char* Name() { return "bool"; }
    static json Encode(const bool& v, const EncodeCtx&) { return v; }
    static bool Decode(bool& v, const json& j, DecodeCtx& c) {
        if (!j.is_boolean()) return c.Fail(std::string("expected a bool, got ") + JsonKindName(j));
        v = j.get<bool>();
        return true;
    }
};

template <typename T>
struct Codec<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    static const char* Name() { return std::is_integral_v<T> ? "int" : "float"; }
    static json Encode(const T& v, const EncodeCtx&) { return v; }
    static bool Decode(T& v, const json& j, DecodeCtx& c) {
        if (!j.is_number()) return c.Fail(std::string("expected a number, got ") + JsonKindName(j));
        if constexpr (std::is_integral_v<T>) {
            using L = std::numeric_limits<T>;
            // [lo, hi) as doubles: exact powers of two, so no bound rounds into range.
            const double hi = std::ldexp(1.0, L::digits);
            const double lo = L::is_signed ? -hi : 0.0;
            bool inRange;
            if (j.is_number_unsigned())
                inRange = j.get<uint64_t>() <= static_cast<uint64_t>(L::max());
            else if (j.is_number_integer())
                inRange = j.get<int64_t>() >= static_cast<int64_t>(L::min()) &&
                          (j.get<int64_t>() < 0 || static_cast<uint64_t>(j.get<int64_t>()) <= L::max());
            else if (const double d = j.get<double>(); d != std::trunc(d))
                return c.Fail("expected a whole number, got " + j.dump());
            else
                inRange = d >= lo && d < hi;
            if (!inRange)
                return c.Fail("expected a whole number from " + std::to_string(L::min()) + " to " +
                              std::to_string(L::max()) + ", got " + j.dump());
            if (j.is_number_unsigned())
                v = static_cast<T>(j.get<uint64_t>());
            else if (j.is_number_integer())
                v = static_cast<T>(j.get<int64_t>());
            else
                v = static_cast<T>(j.get<double>());
        } else {
            // A double beyond float range would become infinity.
            if (!std::isfinite(static_cast<T>(j.get<double>())))
                return c.Fail("expected a number in float range, got " + j.dump());
            v = j.get<T>();
        }
        return true;
    }
};

template <>
struct Codec<std::string> {
    static const char* Name() { return "text"; }
    static json Encode(const std::string& v, const EncodeCtx&) { return v; }
    static bool Decode(std::string& v, const json& j, DecodeCtx& c) {
        if (!j.is_string()) return c.Fail(std::string("expected a string, got ") + JsonKindName(j));
        v = j.get<std::string>();
        return true;
    }
};

template <>
struct Codec<json> {
    static const char* Name() { return "object"; }
    static json Encode(const json& v, const EncodeCtx&) { return v; }
    static bool Decode(json& v, const json& j, DecodeCtx&) {
        v = j;
        return true;
    }
};

bool DecodeFloats(const json& j, float* out, int minN, int maxN, int* got, DecodeCtx& c);

template <int N>
struct Codec<glm::vec<N, float, glm::defaultp>> {
    using V = glm::vec<N, float, glm::defaultp>;
    static const char* Name() { return N == 2 ? "vec2" : N == 3 ? "vec3" : "vec4"; }
    static json Encode(const V& v, const EncodeCtx&) {
        json a = json::array();
        for (int i = 0; i < N; ++i) a.push_back(v[i]);
        return a;
    }
    static bool Decode(V& v, const json& j, DecodeCtx& c) {
        float f[4] = {0, 0, 0, 0};
        int got = 0;
        if (!DecodeFloats(j, f, N, N, &got, c)) return false;
        for (int i = 0; i < N; ++i) v[i] = f[i];
        return true;
    }
};

template <>
struct Codec<Quat> {
    static const char* Name() { return "rotation"; }
    static json Encode(const Quat& q, const EncodeCtx&);
    static bool Decode(Quat& q, const json& j, DecodeCtx& c);  // [x,y,z] Euler degrees or [x,y,z,w]
};

template <>
struct Codec<Color> {
    static const char* Name() { return "color"; }
    static json Encode(const Color& v, const EncodeCtx&);
    static bool Decode(Color& v, const json& j, DecodeCtx& c);  // [r,g,b] or [r,g,b,a], 0..1
};

template <typename E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static const char* Name() { return EnumTable<E>::name.empty() ? "enum" : EnumTable<E>::name.c_str(); }
    static json Encode(const E& v, const EncodeCtx&) {
        for (auto& [n, e] : EnumTable<E>::entries)
            if (e == v) return n;
        return static_cast<long long>(v);
    }
    static bool Decode(E& v, const json& j, DecodeCtx& c) {
        if (j.is_string()) {
            for (auto& [n, e] : EnumTable<E>::entries)
                if (n == j.get<std::string>()) {
                    v = e;
                    return true;
                }
            std::string names;
            for (auto& [n, e] : EnumTable<E>::entries) names += (names.empty() ? "" : ", ") + n;
            return c.Fail("unknown enum value '" + j.get<std::string>() + "' for " + Name() +
                          " (one of: " + names + ")");
        }
        if (j.is_number_integer()) {
            v = static_cast<E>(j.get<long long>());
            return true;
        }
        return c.Fail(std::string("expected an enum name, got ") + JsonKindName(j));
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static const char* Name() { return "list"; }
    static json Encode(const std::vector<T>& v, const EncodeCtx& e) {
        json a = json::array();
        for (const T& x : v) a.push_back(Codec<T>::Encode(x, e));
        return a;
    }
    static bool Decode(std::vector<T>& v, const json& j, DecodeCtx& c) {
        if (!j.is_array()) return c.Fail(std::string("expected a list, got ") + JsonKindName(j));
        std::vector<T> out(j.size());
        for (size_t i = 0; i < j.size(); ++i)
            if (!Codec<T>::Decode(out[i], j[i], c)) return c.Fail("[" + std::to_string(i) + "]: " + c.error);
        v = std::move(out);
        return true;
    }
};

// References: {"ref": "<path>"} for an object, plus "component": "<type>" for a component.
json EncodeObjectRef(const SceneObject* o, const char* component, const EncodeCtx& e);
bool DecodeObjectRef(SceneObject*& out, const json& j, DecodeCtx& c);
Component* FindComponentForRef(SceneObject& o, const json& j, DecodeCtx& c, const char* wantedType,
                               bool (*isWanted)(Component*));

template <typename T>
struct Codec<Ref<T>> {
    static const char* Name() { return "reference"; }
    static json Encode(const Ref<T>& r, const EncodeCtx& e) {
        if constexpr (std::is_same_v<T, SceneObject>) {
            return EncodeObjectRef(r.get(), nullptr, e);
        } else {
            T* t = r.get();
            if (!t) return nullptr;
            if (e.handles) return json{{"$id", t->handleId().index}, {"$gen", t->handleId().generation}};
            return EncodeObjectRef(&t->object(), t->type().name.c_str(), e);
        }
    }
    static bool Decode(Ref<T>& r, const json& j, DecodeCtx& c) {
        if (j.is_null()) {
            r = Ref<T>();
            return true;
        }
        if constexpr (!std::is_same_v<T, SceneObject>) {
            // Raw handles only come from a copy in progress (remap set), never from scene data.
            if (c.remap && j.is_object() && j.contains("$id")) {
                HandleId id{j["$id"].get<uint32_t>(), j["$gen"].get<uint32_t>()};
                r = Ref<T>::FromId(c.remap(id));
                return true;
            }
        }
        SceneObject* o = nullptr;
        if (!DecodeObjectRef(o, j, c)) return false;
        if constexpr (std::is_same_v<T, SceneObject>) {
            r = Ref<T>(o);
        } else {
            Component* comp = FindComponentForRef(
                *o, j, c, TypeNameOf<T>(), [](Component* x) { return dynamic_cast<T*>(x) != nullptr; });
            if (!comp) return false;
            r = Ref<T>(static_cast<T*>(comp));
        }
        return true;
    }
};

template <>
struct Codec<Asset> {
    static const char* Name() { return "asset"; }
    static json Encode(const Asset& a, const EncodeCtx&);
    static bool Decode(Asset& a, const json& j, DecodeCtx& c);
};

template <>
struct Codec<Prefab> {
    static const char* Name() { return "template"; }
    static json Encode(const Prefab& p, const EncodeCtx& e);
    static bool Decode(Prefab& p, const json& j, DecodeCtx& c);
};

template <>
struct Codec<Event> {
    static const char* Name() { return "event"; }
    static json Encode(const Event& ev, const EncodeCtx& e);
    static bool Decode(Event& ev, const json& j, DecodeCtx& c);
};

template <typename T>
requires(HasBind<T> && !std::is_base_of_v<Component, T>) struct Codec<T> {
    static const char* Name() { return RecordType<T>().name.c_str(); }
    static json Encode(const T& v, const EncodeCtx& e) {
        json o = json::object();
        for (const FieldInfo& f : RecordType<T>().fields) o[f.name] = f.get(&v, e);
        return o;
    }
    static bool Decode(T& v, const json& j, DecodeCtx& c) {
        if (!j.is_object()) return c.Fail(std::string("expected a record, got ") + JsonKindName(j));
        const TypeInfo& t = RecordType<T>();
        for (auto it = j.begin(); it != j.end(); ++it) {
            const FieldInfo* f = t.FindField(it.key());
            if (!f) return c.Fail("unknown field '" + it.key() + "' in record " + t.name);
            if (!f->settable) return c.Fail("field '" + it.key() + "' of " + t.name + " is read-only");
            if (!f->set(&v, it.value(), c)) return c.Fail(it.key() + ": " + c.error);
        }
        return true;
    }
};

// ---- binding -------------------------------------------------------------------------

namespace detail {
template <typename M>
struct MemberTraits;
template <typename C, typename F>
struct MemberTraits<F C::*> {
    using Class = C;
    using Field = F;
};

template <typename F>
struct FnTraits;
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...)> {
    using Class = C;
    using Ret = R;
    using Args = std::tuple<std::decay_t<A>...>;
    static constexpr size_t arity = sizeof...(A);
};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};

template <typename T>
ArgKind KindOf() {
    if constexpr (std::is_same_v<T, bool>)
        return ArgKind::Bool;
    else if constexpr (std::is_integral_v<T>)
        return ArgKind::Int;
    else if constexpr (std::is_floating_point_v<T>)
        return ArgKind::Float;
    else if constexpr (std::is_same_v<T, std::string>)
        return ArgKind::Text;
    else
        return ArgKind::Object;
}

template <typename T>
T* Self(void* p) {
    if constexpr (std::is_base_of_v<Component, T>)
        return static_cast<T*>(static_cast<Component*>(p));
    else
        return static_cast<T*>(p);
}
template <typename T>
const T* Self(const void* p) {
    return Self<T>(const_cast<void*>(p));
}

void StartReturnedSequence(Component& c, Sequence s);
}  // namespace detail

template <typename T>
class TypeBuilder {
  public:
    explicit TypeBuilder(TypeInfo& info) : info_(info) {}

    // A field set from scene data and the driver.
    template <auto M>
    TypeBuilder& field(const char* name) {
        using F = typename detail::MemberTraits<decltype(M)>::Field;
        FieldInfo f;
        f.name = name;
        f.typeName = Codec<F>::Name();
        f.get = [](const void* o, const EncodeCtx& e) { return Codec<F>::Encode(detail::Self<T>(o)->*M, e); };
        f.set = [](void* o, const json& j, DecodeCtx& c) {
            return Codec<F>::Decode(detail::Self<T>(o)->*M, j, c);
        };
        info_.fields.push_back(std::move(f));
        return *this;
    }

    // Read-only state shown to the driver, read through a const getter.
    template <auto Getter>
    TypeBuilder& readonly(const char* name) {
        using R = std::decay_t<typename detail::FnTraits<decltype(Getter)>::Ret>;
        FieldInfo f;
        f.name = name;
        f.typeName = Codec<R>::Name();
        f.settable = false;
        f.get = [](const void* o, const EncodeCtx& e) {
            return Codec<R>::Encode((detail::Self<T>(o)->*Getter)(), e);
        };
        info_.fields.push_back(std::move(f));
        return *this;
    }

    // A field whose writes go through a setter (e.g. to update an engine resource).
    template <auto Getter, auto Setter>
    TypeBuilder& property(const char* name) {
        using R = std::decay_t<typename detail::FnTraits<decltype(Getter)>::Ret>;
        FieldInfo f;
        f.name = name;
        f.typeName = Codec<R>::Name();
        f.get = [](const void* o, const EncodeCtx& e) {
            return Codec<R>::Encode((detail::Self<T>(o)->*Getter)(), e);
        };
        f.set = [](void* o, const json& j, DecodeCtx& c) {
            R v = (detail::Self<T>(o)->*Getter)();
            if (!Codec<R>::Decode(v, j, c)) return false;
            (detail::Self<T>(o)->*Setter)(v);
            return true;
        };
        info_.fields.push_back(std::move(f));
        return *this;
    }

    // A public operation reachable by name. It takes no argument or one of bool, int,
    // float, text or any field type; a returned Sequence is started on the component.
    template <auto Fn>
    TypeBuilder& op(const char* name) {
        using Tr = detail::FnTraits<decltype(Fn)>;
        static_assert(Tr::arity <= 1, "operations take at most one argument");
        OpInfo op;
        op.name = name;
        if constexpr (Tr::arity == 1) {
            using A = std::tuple_element_t<0, typename Tr::Args>;
            op.arg = detail::KindOf<A>();
            op.argType = Codec<A>::Name();
        }
        op.invoke = [n = std::string(name)](Component& c, const json& arg, DecodeCtx& ctx,
                                            json* result) -> bool {
            T* self = static_cast<T*>(&c);
            auto finish = [&](auto&& call) -> bool {
                using R = typename Tr::Ret;
                if constexpr (std::is_void_v<R>) {
                    call();
                } else if constexpr (std::is_same_v<R, Sequence>) {
                    detail::StartReturnedSequence(c, call());
                } else {
                    auto r = call();
                    if (result) *result = Codec<std::decay_t<R>>::Encode(r, EncodeCtx{});
                }
                return true;
            };
            if constexpr (Tr::arity == 0) {
                return finish([&] { return (self->*Fn)(); });
            } else {
                using A = std::tuple_element_t<0, typename Tr::Args>;
                A a{};
                if (arg.is_null() && detail::KindOf<A>() != ArgKind::Object)
                    return ctx.Fail(n + " needs a " + Codec<A>::Name() + " argument");
                if (!Codec<A>::Decode(a, arg, ctx)) return ctx.Fail("argument of " + n + ": " + ctx.error);
                return finish([&] { return (self->*Fn)(a); });
            }
        };
        info_.ops.push_back(std::move(op));
        return *this;
    }

  private:
    TypeInfo& info_;
};

namespace detail {
TypeInfo& NewType(const std::string& name);
void IndexType(TypeInfo& t);
}  // namespace detail

template <typename T>
const TypeInfo& RecordType() {
    static const TypeInfo* info = [] {
        TypeInfo& t = detail::NewType(typeid(T).name());
        TypeBuilder<T> b(t);
        T::Bind(b);
        return &t;
    }();
    return *info;
}

class Registry {
  public:
    // Registers a component type under its scene-file name; Base is a registered
    // component type whose fields and operations it inherits.
    template <typename T, typename Base = void>
    static const TypeInfo& Register(const char* name) {
        static_assert(std::is_base_of_v<Component, T>, "only components are registered by name");
        static_assert(std::is_same_v<typename T::EngineSelf, T>,
                      "declare ENGINE_COMPONENT(T) in the class before registering it");
        if (detail::TypeSlot<T>::info) return *detail::TypeSlot<T>::info;
        TypeInfo& t = detail::NewType(name);
        t.isComponent = true;
        if constexpr (!std::is_void_v<Base>) t.base = &TypeOf<Base>();
        if constexpr (!std::is_abstract_v<T>) t.create = [] { return std::unique_ptr<Component>(new T()); };
        // Taking the address through T names the class that last overrode the callback.
        t.hasFrame = !std::is_same_v<decltype(&T::OnFrame), void (Component::*)()>;
        t.hasLateFrame = !std::is_same_v<decltype(&T::OnLateFrame), void (Component::*)()>;
        TypeBuilder<T> b(t);
        T::Bind(b);
        detail::TypeSlot<T>::info = &t;
        detail::IndexType(t);
        return t;
    }

    template <typename E>
    static void RegisterEnum(const char* name, std::vector<std::pair<std::string, E>> entries) {
        EnumTable<E>::name = name;
        EnumTable<E>::entries = std::move(entries);
    }

    static const TypeInfo* Find(std::string_view name);
    static std::vector<const TypeInfo*> All();

    // Field access and calls by name on a live component. Fail soft: false with *error.
    static bool Get(const Component& c, std::string_view field, json* out, std::string* error);
    static bool Set(Component& c, std::string_view field, const json& value, std::string* error);
    static bool Call(Component& c, std::string_view op, const json& arg, json* result, std::string* error);
};

}  // namespace engine
