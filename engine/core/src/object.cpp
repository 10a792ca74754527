/*
 * Turns handle ids back into pointers and works out the poses, paths and component lookups of a
 * tree of scene objects. A transform stores only local position, rotation and scale; world values
 * are recomputed on each call by walking parent_ up to the root, so a moved parent shows in its
 * descendants at once and deeper objects cost more. Changes of parent, active flag or enabled flag
 * are passed on to World, as is a component added to an active object.
 */
#include "engine/core/object.h"

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace engine {

// ---- handles

namespace handles {
namespace {
SlotTable<void*, HandleTag>& Table() {
    static SlotTable<void*, HandleTag> t;
    return t;
}
}  // namespace

HandleId Allocate(void* thing) { return Table().Add(thing); }

void Release(HandleId id) { Table().Remove(id); }

void* Resolve(HandleId id) {
    void* const* p = Table().Get(id);
    return p ? *p : nullptr;
}
}  // namespace handles

// ---- transform

Mat4 Transform::localMatrix() const {
    // Applied to a point, this scales first, then rotates, then translates.
    Mat4 m = glm::translate(Mat4(1.f), localPosition);
    m *= glm::mat4_cast(localRotation);
    return glm::scale(m, localScale);
}

Mat4 Transform::localToWorld() const {
    Mat4 m = localMatrix();
    for (SceneObject* p = owner_->parent_; p; p = p->parent_) m = p->transform_.localMatrix() * m;
    return m;
}

Mat4 Transform::worldToLocal() const { return glm::inverse(localToWorld()); }

Vec3 Transform::position() const {
    SceneObject* p = owner_->parent_;
    if (!p) return localPosition;
    // localPosition is in the parent's space, so the object's own rotation and scale play no part.
    return Vec3(p->transform_.localToWorld() * Vec4(localPosition, 1.f));
}

void Transform::SetPosition(Vec3 world) {
    SceneObject* p = owner_->parent_;
    localPosition = p ? Vec3(p->transform_.worldToLocal() * Vec4(world, 1.f)) : world;
}

Quat Transform::rotation() const {
    Quat q = localRotation;
    for (SceneObject* p = owner_->parent_; p; p = p->parent_) q = p->transform_.localRotation * q;
    return q;
}

void Transform::SetRotation(Quat world) {
    SceneObject* p = owner_->parent_;
    localRotation = p ? glm::normalize(glm::inverse(p->transform_.rotation()) * world) : world;
}

// Multiplies axis by axis and ignores rotations between levels, so under a rotated child it only
// approximates the scale in localToWorld.
Vec3 Transform::lossyScale() const {
    Vec3 s = localScale;
    for (SceneObject* p = owner_->parent_; p; p = p->parent_) s *= p->transform_.localScale;
    return s;
}

Vec3 Transform::TransformPoint(Vec3 p) const { return Vec3(localToWorld() * Vec4(p, 1.f)); }
Vec3 Transform::InverseTransformPoint(Vec3 p) const { return Vec3(worldToLocal() * Vec4(p, 1.f)); }

void Transform::LookAt(Vec3 target, Vec3 up) { SetRotation(LookRotation(target - position(), up)); }

Transform* Transform::parent() const { return owner_->parent_ ? &owner_->parent_->transform_ : nullptr; }

void Transform::SetParent(Transform* parent, bool keepWorldPose) {
    SceneObject* np = parent ? parent->owner_ : nullptr;
    if (np == owner_->parent_) return;
    // The walk starts at the new parent itself, so parenting an object to itself is refused too; a
    // cycle would make every walk up parent_ endless.
    for (SceneObject* a = np; a; a = a->parent_)
        if (a == owner_) {
            LogError("{}: cannot parent an object under its own descendant", owner_->path());
            return;
        }
    // Read before Reparent, because these walk the old parent chain.
    const Vec3 wp = position();
    const Quat wr = rotation();
    const Vec3 ws = lossyScale();
    World::Current().Reparent(owner_, np);
    if (keepWorldPose) {
        SetPosition(wp);
        SetRotation(wr);
        // Divides the parent's scale out: world scale 6 under a parent of 2 gives local 3. A zero
        // parent axis keeps the world value instead of dividing by zero.
        const Vec3 ps = np ? np->transform_.lossyScale() : Vec3(1.f);
        localScale = Vec3(ps.x != 0 ? ws.x / ps.x : ws.x, ps.y != 0 ? ws.y / ps.y : ws.y,
                          ps.z != 0 ? ws.z / ps.z : ws.z);
    }
    World::Current().RefreshActive(owner_);
}

size_t Transform::childCount() const { return owner_->children_.size(); }
Transform* Transform::GetChild(size_t i) const {
    return i < owner_->children_.size() ? &owner_->children_[i]->transform_ : nullptr;
}
Transform* Transform::Find(std::string_view p) const {
    SceneObject* o = owner_->FindChild(p);
    return o ? &o->transform_ : nullptr;
}

// ---- game object

SceneObject::~SceneObject() = default;

void SceneObject::SetActive(bool active) {
    if (activeSelf_ == active || destroyed_) return;
    activeSelf_ = active;
    World::Current().RefreshActive(this);
}

std::string SceneObject::path() const {
    // One pass up for the length, one to fill in from the end: linear in the depth.
    size_t n = name.size();
    for (const SceneObject* a = parent_; a; a = a->parent_) n += a->name.size() + 1;
    // "Lamp" under "Room" gives 9 slashes; "Lamp" goes in at 5, end steps to 4, and "Room" goes in
    // at 0.
    std::string p(n, '/');
    size_t end = n;
    for (const SceneObject* a = this; a; a = a->parent_) {
        end -= a->name.size();
        p.replace(end, a->name.size(), a->name);
        if (end > 0) --end;  // the slash before it, already in place
    }
    return p;
}

// Follows the first live match at each level without backtracking to a later sibling of the same
// name. An empty path gives this object, so a trailing slash is harmless.
SceneObject* SceneObject::FindChild(std::string_view p) const {
    const SceneObject* cur = this;
    while (!p.empty()) {
        const size_t slash = p.find('/');
        const std::string_view part = p.substr(0, slash);
        const SceneObject* next = nullptr;
        for (SceneObject* c : cur->children_)
            if (!c->destroyed_ && c->name == part) {
                next = c;
                break;
            }
        if (!next) return nullptr;
        cur = next;
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    return const_cast<SceneObject*>(cur);
}

Component* SceneObject::GetComponent(const TypeInfo& type) const {
    for (const auto& c : components_)
        if (!c->destroyed_ && c->type().IsA(type)) return c.get();
    return nullptr;
}

Component* SceneObject::GetComponent(std::string_view typeName) const {
    const TypeInfo* t = Registry::Find(typeName);
    return t ? GetComponent(*t) : nullptr;
}

Component* SceneObject::AddComponent(const TypeInfo& type) {
    if (!type.create) {
        LogError("{}: cannot add component of type '{}' (not a registered concrete component)", path(),
                 type.name);
        return nullptr;
    }
    std::unique_ptr<Component> c = type.create();
    Component* raw = c.get();
    raw->owner_ = this;
    // The table holds a void*, so a resolved handle must be cast back to Component*, not to a
    // derived type.
    raw->id_ = handles::Allocate(raw);
    components_.push_back(std::move(c));
    // Comes last, so the component already has its owner and id and is in components_ when World
    // receives it.
    if (activeInTree_) World::Current().ActivateComponent(raw);
    return raw;
}

SceneObject* FindByPath(const std::vector<SceneObject*>& roots, std::string_view path) {
    if (path.empty()) return nullptr;
    const size_t slash = path.find('/');
    const std::string_view first = path.substr(0, slash);
    for (SceneObject* r : roots) {
        if (r->destroyed() || r->name != first) continue;
        if (slash == std::string_view::npos) return r;
        // Unlike FindChild, a failed search goes on to the next root of the same name.
        if (SceneObject* o = r->FindChild(path.substr(slash + 1))) return o;
    }
    return nullptr;
}

// ---- component

void Component::SetEnabled(bool e) {
    if (enabled_ == e || destroyed_) return;
    enabled_ = e;
    // Runs before the early return, so World hears of the flag even while the component is not
    // created or its object is inactive.
    if (world_) world_->RefreshDispatch(this);
    if (!created_ || !owner_->activeInTree_) return;
    if (e)
        World::Current().EnableComponent(this);
    else
        World::Current().DisableComponent(this);
}

}  // namespace engine
