// Weak handles. Every scene object and component owns a slot {index, generation}
// in one table; a handle is valid while the generation matches. Index 0 is null, so
// a default handle is empty, and a handle to something destroyed compares equal to
// an empty one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/core/id.h"

namespace engine {

class SceneObject;
class Component;

struct HandleTag;
using HandleId = Id<HandleTag>;

namespace handles {
HandleId Allocate(void* thing);
void Release(HandleId id);
void* Resolve(HandleId id);  // nullptr when stale or empty
}  // namespace handles

// Thrown by dereferencing an empty Ref; the engine catches it at every callback
// boundary and logs it with the component and callback it came from.
struct NullReference : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T>
const char* TypeNameOf();

template <typename T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p) : id_(p ? p->handleId() : HandleId{}) {}

    T* get() const {
        void* p = handles::Resolve(id_);
        if constexpr (std::is_same_v<T, SceneObject>)
            return static_cast<SceneObject*>(p);
        else
            return static_cast<T*>(static_cast<Component*>(p));
    }
    T* operator->() const { return &deref(); }
    T& operator*() const { return deref(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    bool operator==(const Ref& o) const { return get() == o.get(); }
    bool operator==(const T* o) const { return get() == o; }
    HandleId id() const { return id_; }
    static Ref FromId(HandleId id) {
        Ref r;
        r.id_ = id;
        return r;
    }

  private:
    T& deref() const {
        T* p = get();
        if (!p) throw NullReference(std::string("empty reference to ") + TypeNameOf<T>());
        return *p;
    }
    HandleId id_{};
};

}  // namespace engine
