// What a component's header needs: the ENGINE_COMPONENT declaration, the field types that are
// not plain values (Ref, Asset, Prefab; Event in event.h) and the binding's forward declarations.
// The JSON codecs and TypeBuilder itself are in registry.h, which the file that defines a
// component's Bind includes:
//
//   class Door : public engine::Component {          // Door.h: includes component.h
//       ENGINE_COMPONENT(Door)
//   public:
//       bool CanOpen = true;
//       void Open();
//       static void Bind(engine::TypeBuilder<Door>& b);
//   };
//   void Door::Bind(engine::TypeBuilder<Door>& b) {   // Door.cpp: includes registry.h
//       b.field<&Door::CanOpen>("CanOpen").op<&Door::Open>("Open");
//   }
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <typeinfo>

#include "engine/core/handle.h"
#include "engine/core/object.h"
#include "engine/core/sequence.h"

namespace engine {

using json = nlohmann::json;

struct TypeInfo;
template <typename T>
class TypeBuilder;

namespace detail {
template <typename T>
struct TypeSlot {
    static inline TypeInfo* info = nullptr;
};
const TypeInfo& UnregisteredType(const char* cppName);
const char* TypeName(const TypeInfo& t);
}  // namespace detail

// The registered type of T (Registry::Register); an unregistered one has a placeholder.
template <typename T>
const TypeInfo& TypeOf() {
    if (detail::TypeSlot<T>::info) return *detail::TypeSlot<T>::info;
    return detail::UnregisteredType(typeid(T).name());
}

// A file under the content folder: {"asset": "<path under content/>"}. `path` is the
// relative path as written, `file` the absolute path (empty when unset).
struct Asset {
    std::string path;
    std::string file;
    bool empty() const { return path.empty(); }
    bool operator==(const Asset& o) const { return path == o.path; }
};

// An object to copy: {"template": "<name>"} (content/templates/<name>.json) or a scene object {"ref": ...}.
struct Prefab {
    Ref<SceneObject> source;
    std::string templateName;
    explicit operator bool() const { return static_cast<bool>(source); }
};

}  // namespace engine

// Inside a component class: names its registered type and checks the registration.
#define ENGINE_COMPONENT(T)                                                                  \
  public:                                                                                    \
    using EngineSelf = T;                                                                    \
    static const ::engine::TypeInfo& StaticType() { return ::engine::TypeOf<T>(); }          \
    static const char* StaticTypeName() { return ::engine::detail::TypeName(StaticType()); } \
    const ::engine::TypeInfo& type() const override { return StaticType(); }                 \
                                                                                             \
  private:
