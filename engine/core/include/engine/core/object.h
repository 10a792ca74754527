// Scene objects, transforms and components.
//
// A SceneObject has a name, tag, layer (0..31), static flag, a transform with a parent
// and ordered children, its own active flag and, derived from it and its ancestors,
// activeInHierarchy. Components belong to one object. Objects are created and
// destroyed through the World (world.h); the lifecycle callbacks run in the order
// documented there.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/math.h"

namespace engine {

class SceneObject;
class Component;
class Sequence;
class World;
struct TypeInfo;

class Transform {
  public:
    Vec3 localPosition{0.f};
    Quat localRotation{1.f, 0.f, 0.f, 0.f};
    Vec3 localScale{1.f};

    Vec3 position() const;
    void SetPosition(Vec3 world);
    Quat rotation() const;
    void SetRotation(Quat world);
    Vec3 eulerAngles() const { return ToEulerDegrees(rotation()); }
    void SetEulerAngles(Vec3 degrees) { SetRotation(EulerDegrees(degrees)); }
    Vec3 localEulerAngles() const { return ToEulerDegrees(localRotation); }
    void SetLocalEulerAngles(Vec3 degrees) { localRotation = EulerDegrees(degrees); }
    Vec3 lossyScale() const;

    Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }
    Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
    Vec3 up() const { return rotation() * Vec3(0, 1, 0); }

    Mat4 localMatrix() const;
    Mat4 localToWorld() const;
    Mat4 worldToLocal() const;
    Vec3 TransformPoint(Vec3 p) const;
    Vec3 InverseTransformPoint(Vec3 p) const;
    Vec3 TransformDirection(Vec3 d) const { return rotation() * d; }

    void LookAt(Vec3 worldTarget, Vec3 up = Vec3(0, 1, 0));
    void Translate(Vec3 worldDelta) { SetPosition(position() + worldDelta); }
    void Rotate(Vec3 eulerDegrees) { localRotation = localRotation * EulerDegrees(eulerDegrees); }

    SceneObject& object() const { return *owner_; }
    Transform* parent() const;
    // Keeps the world pose by default, like dragging an object in an editor.
    void SetParent(Transform* parent, bool keepWorldPose = true);
    size_t childCount() const;
    Transform* GetChild(size_t i) const;
    Transform* Find(std::string_view relativePath) const;

  private:
    friend class SceneObject;
    friend class World;
    SceneObject* owner_ = nullptr;
};

class SceneObject {
  public:
    std::string name;
    std::string tag = "Untagged";
    int layer = 0;
    bool isStatic = false;

    ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInTree_; }
    void SetActive(bool active);
    bool CompareTag(std::string_view t) const { return tag == t; }

    SceneObject* parent() const { return parent_; }
    const std::vector<SceneObject*>& children() const { return children_; }
    // Object names joined by "/" from the scene root.
    std::string path() const;
    SceneObject* FindChild(std::string_view relativePath) const;

    template <typename T>
    T* GetComponent() const;
    template <typename T>
    T* GetComponentInChildren(bool includeInactive = false) const;
    template <typename T>
    T* GetComponentInParent() const;
    template <typename T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
    Component* GetComponent(const TypeInfo& type) const;
    Component* GetComponent(std::string_view typeName) const;

    template <typename T>
    T* AddComponent();
    Component* AddComponent(const TypeInfo& type);

    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    HandleId handleId() const { return id_; }
    bool destroyed() const { return destroyed_; }
    bool inScene() const { return inScene_; }
    bool keptAcrossLoads() const { return kept_; }

  private:
    friend class World;
    friend class Transform;
    friend class Component;
    SceneObject() = default;

    Transform transform_;
    SceneObject* parent_ = nullptr;
    std::vector<SceneObject*> children_;
    std::vector<std::unique_ptr<Component>> components_;
    HandleId id_{};
    bool activeSelf_ = true;
    bool activeInTree_ = false;
    bool inScene_ = false;  // false while staged by a loader or held as a template
    bool destroyed_ = false;
    bool destroyQueued_ = false;
    bool kept_ = false;
};

class Component {
  public:
    virtual ~Component() = default;

    // Components live in pools by size, so those made one after another sit side by side and a
    // frame step walks memory in order. Over-aligned types go to the heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
    static void* operator new(size_t size, std::align_val_t a) { return ::operator new(size, a); }
    static void operator delete(void* p, size_t, std::align_val_t a) noexcept { ::operator delete(p, a); }

    SceneObject& object() const { return *owner_; }
    Transform& transform() const { return owner_->transform(); }
    bool enabled() const { return enabled_; }
    void SetEnabled(bool e);
    bool isActiveAndEnabled() const { return enabled_ && owner_->activeInHierarchy(); }
    virtual const TypeInfo& type() const = 0;
    // What the component is doing now, by name (an animation controller's state), so other
    // modules can follow it without knowing its type or allocating; empty by default.
    virtual std::string_view activity() const { return {}; }
    HandleId handleId() const { return id_; }
    bool destroyed() const { return destroyed_; }

    template <typename T>
    T* GetComponent() const {
        return owner_->GetComponent<T>();
    }

    // Delayed calls by operation name, in scaled seconds (world.h documents the order).
    void Invoke(std::string_view op, float delay);
    void InvokeRepeating(std::string_view op, float delay, float rate);
    bool IsInvoking(std::string_view op) const;
    bool IsInvoking() const;
    void CancelInvoke(std::string_view op);
    void CancelInvoke();

    // Starts a timed sequence on this component: its first step runs inside this call.
    void StartSequence(Sequence seq);
    void StopAllSequences();

    // Lifecycle callbacks (see world.h for when each runs).
    virtual void OnCreate() {}
    virtual void OnEnabled() {}
    virtual void OnDisabled() {}
    virtual void OnStart() {}
    virtual void OnFrame() {}
    virtual void OnLateFrame() {}
    virtual void OnContactEnter(SceneObject& /*other*/) {}
    virtual void OnContactExit(SceneObject& /*other*/) {}
    virtual void OnDestroyed() {}

  protected:
    Component() = default;

  private:
    friend class World;
    friend class SceneObject;
    SceneObject* owner_ = nullptr;
    HandleId id_{};
    World* world_ = nullptr;  // the world that lists it, once created
    // Slots in that world's frame and late-frame lists (UINT32_MAX: not listed).
    uint32_t frameSlot_ = UINT32_MAX;
    uint32_t lateSlot_ = UINT32_MAX;
    bool enabled_ = true;
    bool enabledSent_ = false;  // OnEnabled delivered, OnDisabled not yet: keeps the two paired
    bool created_ = false;
    bool started_ = false;
    bool pendingStart_ = false;
    bool destroyed_ = false;
};

// The object at `path` (names joined by "/") under one of `roots`; the first root with the
// leading name that holds the rest wins. Destroyed objects are skipped.
SceneObject* FindByPath(const std::vector<SceneObject*>& roots, std::string_view path);

template <typename T>
const char* TypeNameOf() {
    if constexpr (std::is_same_v<T, SceneObject>)
        return "SceneObject";
    else
        return T::StaticTypeName();
}

template <typename T>
T* SceneObject::GetComponent() const {
    for (const auto& c : components_)
        if (!c->destroyed())
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
}

template <typename T>
T* SceneObject::GetComponentInChildren(bool includeInactive) const {
    if (!includeInactive && !activeInTree_) return nullptr;
    if (T* t = GetComponent<T>()) return t;
    for (SceneObject* c : children_)
        if (T* t = c->GetComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
}

template <typename T>
T* SceneObject::GetComponentInParent() const {
    for (const SceneObject* o = this; o; o = o->parent_)
        if (T* t = o->GetComponent<T>()) return t;
    return nullptr;
}

template <typename T>
std::vector<T*> SceneObject::GetComponentsInChildren(bool includeInactive) const {
    std::vector<T*> out;
    if (!includeInactive && !activeInTree_) return out;
    for (const auto& c : components_)
        if (!c->destroyed())
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    for (SceneObject* ch : children_) {
        auto sub = ch->GetComponentsInChildren<T>(includeInactive);
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

template <typename T>
T* SceneObject::AddComponent() {
    return static_cast<T*>(AddComponent(T::StaticType()));
}

}  // namespace engine
