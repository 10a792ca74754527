/*
 * Keeps trees of scene objects and drives their components once per Step. An object sits under a
 * parent, in the root list, or in the staged list where nothing wakes it; RefreshActive compares
 * its wanted state with its current one and hands over to Wake or Sleep, which send the callbacks.
 * Step runs posted work, starts, fixed steps, frame callbacks, delayed calls, waiting sequences
 * and late callbacks in that order, then FlushDestroyed. Since a callback may destroy other
 * objects, Wake, Sleep and FreeTree hold handle ids across callbacks and resolve them again, and
 * freed memory stays in the graveyards until the flush.
 */
#include "engine/core/world.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/commands.h"
#include "engine/core/content.h"
#include "engine/core/heap.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace engine {
namespace heap::detail {
std::atomic<uint64_t> g_allocations{0};
bool g_counted = false;
}  // namespace heap::detail

namespace {
// The component forwarders and awaiters at the end of the file reach their world through this
// pointer, so it has to name the world whose callbacks are running; Step sets it before running
// anything.
World* g_current = nullptr;
using Clock = std::chrono::steady_clock;
// Slack, in seconds, for comparing times built up by repeated addition. With a fixed step of 0.02,
// an accumulator that rounding left at 0.0199999999 still counts as a full step instead of
// slipping to the next frame.
constexpr double kTimeEps = 1e-6;
constexpr int kMaxFixedSteps = 8;
constexpr size_t kPrefetchAhead = 16;
static_assert(alignof(Component) >= 2, "the frame lists keep a flag in a component address's low bit");

// Appends the subtree with parents ahead of their children and siblings in order. Callers walk the
// copy, so they can go on while children_ lists change. The recursion is as deep as the tree.
void CollectTree(SceneObject* o, std::vector<SceneObject*>& out) {
    out.push_back(o);
    for (SceneObject* c : o->children()) CollectTree(c, out);
}
}  // namespace

void World::LogGuarded(Component* c, const char* what, const std::exception& e) {
    LogError("{} ({}.{}): {}", c ? c->object().path() : std::string("?"),
             c ? c->type().name : std::string("?"), what, e.what());
}

World::World() {
    // A later world does not displace the first one here; it takes over through MakeCurrent.
    if (!g_current) g_current = this;
    roots_.reserve(256);
    frameList_.reserve(1024);
    lateList_.reserve(1024);
    waits_.reserve(256);
    dueWaits_.reserve(256);
    calls_.reserve(256);
    dueCalls_.reserve(256);
}

World::~World() {
    Shutdown();
    if (g_current == this) g_current = nullptr;
}

void World::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // Both lines are needed for the loops below to end. With the flag set, FreeTree would leave a
    // freed root in roots_, and a destroyed root at the back makes FreeTree return at once, so
    // back() would give the same object forever. The sweep removes those left by an UnloadScene
    // that is still running further up the stack.
    deferRootErase_ = false;
    SweepRoots();
    while (!roots_.empty()) FreeTree(roots_.back(), true);
    while (!staged_.empty()) FreeTree(staged_.back(), false);
    // Suspended coroutine frames belong to their waits and have to be destroyed by hand. This
    // comes before graveyard_ is cleared, so destructors of a sequence's locals can still reach
    // the memory of the freed objects.
    for (Wait& w : waits_) w.h.destroy();
    waits_.clear();
    calls_.clear();
    graveyard_.clear();
}

World& World::Current() {
    // The first time through, constructing the fallback also makes it current, because the
    // constructor claims an empty g_current; HasCurrent() then returns true.
    if (!g_current) {
        static World fallback;  // only reached by misuse outside a running world
        return fallback;
    }
    return *g_current;
}
bool World::HasCurrent() { return g_current != nullptr; }
void World::MakeCurrent() { g_current = this; }

// ---- objects

SceneObject* World::NewObject(std::string name, SceneObject* parent, bool staged) {
    // Held as a raw pointer by one parent or one list until FreeTree passes it to graveyard_.
    auto* o = new SceneObject();
    o->name = std::move(name);
    o->transform_.owner_ = o;
    o->id_ = handles::Allocate(o);
    // A parent settles the placement by itself: the child copies its inScene_, and staged counts
    // just for an object without one. An object is thus in a children_ list, in roots_ or in
    // staged_, and in one of them at a time.
    if (parent) {
        o->parent_ = parent;
        parent->children_.push_back(o);
        o->inScene_ = parent->inScene_;
    } else if (staged) {
        staged_.push_back(o);
    } else {
        o->inScene_ = true;
        roots_.push_back(o);
    }
    return o;
}

// Under a staged parent the new object stays inactive, since RefreshActive asks for inScene_ as
// well.
SceneObject* World::CreateObject(std::string name, SceneObject* parent) {
    SceneObject* o = NewObject(std::move(name), parent, false);
    RefreshActive(o);
    return o;
}

// Skips RefreshActive, so components can be added and filled in before their first callback;
// AttachRoots wakes the tree later.
SceneObject* World::CreateStaged(std::string name, SceneObject* parent) {
    return NewObject(std::move(name), parent, true);
}

void World::AttachRoot(SceneObject* o) { AttachRoots({o}); }

void World::AttachRoots(const std::vector<SceneObject*>& list) {
    // One pass over the staged list for all of them: erasing one by one from its front made a
    // scene of many roots quadratic to attach.
    std::unordered_set<SceneObject*> wanted(list.begin(), list.end()), found;
    staged_.erase(std::remove_if(staged_.begin(), staged_.end(),
                                 [&](SceneObject* o) { return wanted.count(o) && found.insert(o).second; }),
                  staged_.end());
    std::vector<SceneObject*> moved;
    for (SceneObject* o : list) {
        // Takes an object at its first mention and skips those that were not staged. For the list
        // A, B, A with B not staged, found holds A: the first A moves, B and the second A are
        // passed over. Roots are added in the order of the list, not of staged_.
        if (!found.erase(o)) continue;
        roots_.push_back(o);
        std::vector<SceneObject*> tree;
        CollectTree(o, tree);
        // Flags and root entries are finished for the whole batch before the first wake, so a
        // callback of the first root already finds the others in the scene.
        for (SceneObject* x : tree) x->inScene_ = true;
        moved.push_back(o);
    }
    // Waking one root can destroy another; go by handle so a gone root is skipped.
    std::vector<HandleId> ids;
    for (SceneObject* o : moved) ids.push_back(o->id_);
    for (HandleId id : ids)
        if (auto* o = static_cast<SceneObject*>(handles::Resolve(id))) RefreshActive(o);
}

// Frees without callbacks. An object that is attached, or is the child of a staged one, is not in
// the list and is left as it is.
void World::DropStaged(SceneObject* o) {
    if (std::find(staged_.begin(), staged_.end(), o) == staged_.end()) return;
    FreeTree(o, false);
}

// Moves the object between lists and updates inScene_, but neither wakes nor sleeps it: the caller
// follows with RefreshActive, as SpawnImpl does. The parent must not lie inside the subtree of o,
// or CollectTree would recurse without end.
void World::Reparent(SceneObject* o, SceneObject* parent, int index) {
    // Detach.
    if (o->parent_) {
        auto& sib = o->parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), o), sib.end());
    } else {
        roots_.erase(std::remove(roots_.begin(), roots_.end(), o), roots_.end());
        staged_.erase(std::remove(staged_.begin(), staged_.end(), o), staged_.end());
    }
    o->parent_ = parent;
    bool inScene;
    if (parent) {
        auto& sib = parent->children_;
        // The index counts after o was taken out. Moving A to 2 in A, B, C leaves B, C with size
        // 2, so A goes in at the end; a negative or larger index appends.
        if (index < 0 || index > static_cast<int>(sib.size()))
            sib.push_back(o);
        else
            sib.insert(sib.begin() + index, o);
        inScene = parent->inScene_;
    } else {
        // Without a parent the object keeps the scene state it had, and that state picks the list.
        if (o->inScene_)
            roots_.push_back(o);
        else
            staged_.push_back(o);
        inScene = o->inScene_;
    }
    std::vector<SceneObject*> tree;
    CollectTree(o, tree);
    for (SceneObject* x : tree) x->inScene_ = inScene;
}

// Judges this object alone; Wake and Sleep carry a change down to the children. When wanted and
// current state agree nothing is sent, so repeated calls do no harm.
void World::RefreshActive(SceneObject* o) {
    const bool want =
        o->inScene_ && !o->destroyed_ && o->activeSelf_ && (!o->parent_ || o->parent_->activeInTree_);
    if (want == o->activeInTree_) return;
    if (want)
        Wake(o);
    else
        Sleep(o);
}

void World::Wake(SceneObject* root) {
    std::vector<SceneObject*> woke;
    // Flags first, so callbacks see the whole subtree as active.
    std::vector<SceneObject*> stack{root};
    while (!stack.empty()) {
        SceneObject* o = stack.back();
        stack.pop_back();
        // An object switched off by its own flag ends the branch: its children are not pushed and
        // stay asleep.
        if (o->activeInTree_ || !o->activeSelf_ || o->destroyed_) continue;
        o->activeInTree_ = true;
        if (o->isStatic) ++staticEpoch_;
        RefreshDispatch(o);
        woke.push_back(o);
        // Pushed in reverse so that the first child is popped first, which gives callbacks parent
        // first and siblings in order.
        for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) stack.push_back(*it);
    }
    std::vector<HandleId> ids;
    ids.reserve(woke.size());
    for (SceneObject* o : woke) ids.push_back(o->id_);
    for (HandleId id : ids) {
        auto* o = static_cast<SceneObject*>(handles::Resolve(id));
        // A callback of an earlier object may have destroyed this one or put it back to sleep.
        if (!o || !o->activeInTree_) continue;
        // Size and element are read afresh on each turn because a callback may add components, and
        // those are reached too. Destroyed ones stay in the vector until FlushDestroyed, so the
        // indices do not shift.
        for (size_t i = 0; i < o->components_.size(); ++i) {
            Component* c = o->components_[i].get();
            if (c->destroyed_ || !o->activeInTree_) continue;
            ActivateComponent(c);
        }
    }
}

void World::ActivateComponent(Component* c) {
    // The flag is set before OnCreate runs, so a callback that leads back here does not create the
    // component twice. Register goes first so that world_ is set by the time OnCreate runs.
    if (!c->created_) {
        c->created_ = true;
        Register(c);
        Guard(c, "OnCreate", [&] { c->OnCreate(); });
    }
    // Tested after OnCreate, which may have disabled or destroyed the component or put its object
    // to sleep.
    if (c->enabled_ && !c->destroyed_ && c->owner_->activeInTree_) EnableComponent(c);
}

void World::Sleep(SceneObject* root) {
    std::vector<SceneObject*> slept;
    std::vector<SceneObject*> stack{root};
    while (!stack.empty()) {
        SceneObject* o = stack.back();
        stack.pop_back();
        if (!o->activeInTree_) continue;
        o->activeInTree_ = false;
        if (o->isStatic) ++staticEpoch_;
        RefreshDispatch(o);
        slept.push_back(o);
        for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) stack.push_back(*it);
    }
    // Waits are marked before OnDisabled is sent and the mark is not taken back, so an object
    // switched off and on again within a frame does not get its old sequences back.
    KillInactiveSequences();
    std::vector<HandleId> ids;
    for (SceneObject* o : slept)
        for (auto& c : o->components_)
            if (c->created_ && c->enabled_ && !c->destroyed_) ids.push_back(c->id_);
    for (HandleId id : ids)
        if (auto* c = static_cast<Component*>(handles::Resolve(id))) DisableComponent(c);
}

void World::EnableComponent(Component* c) {
    // A component enabling itself in OnCreate, or added while its object wakes, is reached
    // twice on the way in; it hears OnEnabled once.
    if (c->enabledSent_) return;
    c->enabledSent_ = true;
    Guard(c, "OnEnabled", [&] { c->OnEnabled(); });
    // OnStart is queued for RunStarts rather than called here. The pendingStart_ flag keeps a
    // component that is toggled several times before then from being queued twice.
    if (!c->started_ && !c->pendingStart_ && !c->destroyed_) {
        c->pendingStart_ = true;
        pendingStart_.push_back(c->id_);
    }
}

void World::DisableComponent(Component* c) {
    // OnDisabled answers an earlier OnEnabled and nothing else, which lets DestroyNow and FreeTree
    // call this without checking the state first.
    if (!c->enabledSent_) return;
    c->enabledSent_ = false;
    Guard(c, "OnDisabled", [&] { c->OnDisabled(); });
}

void World::Register(Component* c) {
    c->world_ = this;
    const TypeInfo& t = c->type();
    if (t.hasFrame) {
        c->frameSlot_ = static_cast<uint32_t>(frameList_.size());
        frameList_.emplace_back(c);
    }
    if (t.hasLateFrame) {
        c->lateSlot_ = static_cast<uint32_t>(lateList_.size());
        lateList_.emplace_back(c);
    }
    // A component that has not started gets its entries switched off; RunStarts switches them on.
    RefreshDispatch(c);
}

// Copies the outcome of four conditions into the list entries, so StepList can pass over an
// inactive component without reading it. Code that changes one of these conditions has to call
// this afterwards, or the lists go on with the old answer.
void World::RefreshDispatch(Component* c) {
    const bool active = c->started_ && c->enabled_ && !c->destroyed_ && c->owner_->activeInTree_;
    // The slot is checked against the component: a component of another world leaves this one alone.
    if (c->frameSlot_ < frameList_.size() && frameList_[c->frameSlot_].c() == c)
        frameList_[c->frameSlot_].SetActive(active);
    if (c->lateSlot_ < lateList_.size() && lateList_[c->lateSlot_].c() == c)
        lateList_[c->lateSlot_].SetActive(active);
}

void World::RefreshDispatch(SceneObject* o) {
    for (auto& c : o->components_)
        if (c->created_) RefreshDispatch(c.get());
}

// Empties the entries instead of erasing them: StepList may be walking the list by index, and an
// erase would shift a component past it. FlushDestroyed closes the holes.
void World::Unlist(Component* c) {
    if (c->frameSlot_ < frameList_.size() && frameList_[c->frameSlot_].c() == c) {
        frameList_[c->frameSlot_] = Listed();
        listHoles_ = true;
    }
    if (c->lateSlot_ < lateList_.size() && lateList_[c->lateSlot_].c() == c) {
        lateList_[c->lateSlot_] = Listed();
        listHoles_ = true;
    }
    // This value fails the slot range checks, so a second Unlist or a late RefreshDispatch does
    // nothing.
    c->frameSlot_ = c->lateSlot_ = UINT32_MAX;
}

// Puts the end off until FlushDestroyed; until then the object stays active and its callbacks go
// on. The queued flag drops repeated requests.
void World::Destroy(SceneObject* o) {
    if (!o || o->destroyed_ || o->destroyQueued_) return;
    o->destroyQueued_ = true;
    destroyQueue_.push_back(o->id_);
}

void World::Destroy(Component* c) {
    if (!c || c->destroyed_) return;
    // The same id may be queued twice. The first DestroyNow releases the handle, so the second
    // entry no longer resolves.
    destroyComponentQueue_.push_back(c->id_);
}

void World::DestroyNow(SceneObject* o) {
    if (!o || o->destroyed_) return;
    FreeTree(o, true);
}

void World::DestroyNow(Component* c) {
    if (!c || c->destroyed_) return;
    // Callbacks come before the handle is released, so the component can still be resolved from
    // inside them. One that was not created hears nothing.
    if (c->created_) {
        DisableComponent(c);
        Guard(c, "OnDestroyed", [&] { c->OnDestroyed(); });
    }
    c->destroyed_ = true;
    Unlist(c);
    handles::Release(c->id_);
    // The component stays in its owner's vector for now, since Wake may be looping over it by
    // index; FlushDestroyed takes it out.
    componentsToCompact_.push_back(c->owner_);
}

// With callbacks set, this makes two passes: the first runs OnDisabled and OnDestroyed while the
// tree is still whole, the second marks, unlists and releases without calling out.
void World::FreeTree(SceneObject* root, bool callbacks) {
    if (root->destroyed_) return;
    std::vector<SceneObject*> tree;
    CollectTree(root, tree);
    if (callbacks) {
        // Sequences of the tree end when their owners' handles are released below.
        std::vector<HandleId> ids;
        for (SceneObject* o : tree)
            for (auto& c : o->components_)
                if (c->created_ && !c->destroyed_) ids.push_back(c->id_);
        for (HandleId id : ids) {
            auto* c = static_cast<Component*>(handles::Resolve(id));
            // The callback of an earlier component may already have destroyed this one.
            if (!c) continue;
            DisableComponent(c);
            Guard(c, "OnDestroyed", [&] { c->OnDestroyed(); });
        }
    }
    // Callbacks may have reparented or destroyed parts of the tree; take it afresh.
    if (root->destroyed_) return;
    tree.clear();
    CollectTree(root, tree);
    for (SceneObject* o : tree) {
        o->destroyed_ = true;
        o->activeInTree_ = false;
        for (auto& c : o->components_) {
            if (!c->destroyed_) {
                c->destroyed_ = true;
                handles::Release(c->id_);
            }
            Unlist(c.get());
        }
        handles::Release(o->id_);
    }
    // Just the top is cut from its surroundings; links inside the tree stay, as its objects go to
    // the graveyard together.
    if (root->parent_) {
        auto& sib = root->parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), root), sib.end());
    } else if (deferRootErase_ && root->inScene_) {
        rootsToSweep_ = true;  // UnloadScene sweeps the list once
    } else {
        // Shutdown frees roots from the back: popping keeps it linear in the number of roots.
        for (std::vector<SceneObject*>* list : {&roots_, &staged_}) {
            if (!list->empty() && list->back() == root)
                list->pop_back();
            else
                list->erase(std::remove(list->begin(), list->end(), root), list->end());
        }
    }
    // Memory goes at the end of the frame: a callback of the destroyed object may still be on the stack.
    for (SceneObject* o : tree) graveyard_.emplace_back(o);
}

void World::KeepAcrossLoads(SceneObject* o) {
    if (!o || o->destroyed_) return;
    // UnloadScene tests kept_ on roots, so a child has to become a root for the mark to count.
    if (o->parent_) o->transform_.SetParent(nullptr, true);
    o->kept_ = true;
}

void World::UnloadScene() {
    // Systems are told first, while the objects are still there to be read. Staged objects are not
    // part of the unload.
    for (System* s : systems_) s->OnSceneUnloading();
    std::vector<HandleId> doomed;
    for (SceneObject* r : roots())
        if (!r->kept_) doomed.push_back(r->id_);
    const bool outer = deferRootErase_;
    // Freed roots stay in roots_, marked destroyed, and go in one sweep. Erasing 1000 roots one by
    // one from the front would shift 999 + 998 + ... = 499,500 pointers.
    deferRootErase_ = !shutDown_;
    for (HandleId id : doomed)
        if (auto* o = static_cast<SceneObject*>(handles::Resolve(id))) FreeTree(o, true);
    // An unload nested inside another one's callbacks restores the outer setting and leaves the
    // sweep to it. If a callback shut the world down, deferring stays off.
    deferRootErase_ = outer && !shutDown_;
    if (!deferRootErase_) SweepRoots();
}

void World::SweepRoots() const {
    // The test below reads destroyed_ from freed roots, so the sweep has to come before graveyard_
    // is cleared.
    if (!rootsToSweep_) return;
    rootsToSweep_ = false;
    roots_.erase(std::remove_if(roots_.begin(), roots_.end(), [](SceneObject* r) { return r->destroyed_; }),
                 roots_.end());
}

void World::SetSceneInfo(int index, std::string name) {
    sceneIndex_ = index;
    sceneName_ = std::move(name);
}

SceneObject* World::Find(std::string_view path) const { return FindByPath(roots(), path); }

void World::ForEachObject(const std::function<void(SceneObject&)>& fn, bool includeInactive) const {
    // Walks a snapshot: objects that fn creates are not visited, and those it destroys are skipped
    // by their flag, which stays readable until the graveyard is cleared.
    std::vector<SceneObject*> all;
    for (SceneObject* r : roots()) CollectTree(r, all);
    for (SceneObject* o : all)
        if (!o->destroyed_ && (includeInactive || o->activeInTree_)) fn(*o);
}

std::vector<SceneObject*> World::FindWithTag(std::string_view tag) const {
    std::vector<SceneObject*> out;
    ForEachObject(
        [&](SceneObject& o) {
            if (o.tag == tag) out.push_back(&o);
        },
        false);
    return out;
}

std::vector<SceneObject*> World::FindByName(std::string_view name) const {
    std::vector<SceneObject*> out;
    ForEachObject([&](SceneObject& o) {
        if (o.name == name) out.push_back(&o);
    });
    return out;
}

// ---- copies

namespace {
uint64_t Key(HandleId id) { return id.Bits(); }

// Builds the copy as a staged tree, so no component wakes yet, and records which old id became
// which new one. Field values wait until the whole tree exists, because a field may refer to an
// object or component that is copied later.
void CloneStructure(World& w, const SceneObject& src, SceneObject* dstParent, SceneObject*& out,
                    std::unordered_map<uint64_t, HandleId>& map,
                    std::vector<std::pair<const Component*, Component*>>& pairs) {
    SceneObject* d = dstParent ? w.CreateStaged(src.name, dstParent) : w.CreateStaged(src.name);
    d->tag = src.tag;
    d->layer = src.layer;
    d->isStatic = src.isStatic;
    d->transform().localPosition = src.transform().localPosition;
    d->transform().localRotation = src.transform().localRotation;
    d->transform().localScale = src.transform().localScale;
    map[Key(src.handleId())] = d->handleId();
    for (const auto& c : src.components()) {
        if (c->destroyed()) continue;
        Component* dc = d->AddComponent(c->type());
        // A component that could not be added is left out of both map and pairs, so its fields are
        // not copied and references to it keep the original's id.
        if (!dc) continue;
        dc->SetEnabled(c->enabled());
        map[Key(c->handleId())] = dc->handleId();
        pairs.emplace_back(c.get(), dc);
    }
    for (SceneObject* ch : src.children())
        if (!ch->destroyed()) {
            SceneObject* dummy = nullptr;
            CloneStructure(w, *ch, d, dummy, map, pairs);
        }
    if (!src.activeSelf()) d->SetActive(false);
    out = d;
}
}  // namespace

SceneObject* World::Spawn(const SceneObject& original, SceneObject* parent) {
    return SpawnImpl(original, parent, nullptr, nullptr);
}

SceneObject* World::Spawn(const SceneObject& original, Vec3 p, Quat r, SceneObject* parent) {
    return SpawnImpl(original, parent, &p, &r);
}

SceneObject* World::SpawnImpl(const SceneObject& original, SceneObject* parent, const Vec3* pos,
                              const Quat* rot) {
    std::unordered_map<uint64_t, HandleId> map;
    std::vector<std::pair<const Component*, Component*>> pairs;
    SceneObject* copy = nullptr;
    CloneStructure(*this, original, nullptr, copy, map, pairs);
    const bool originalActive = original.activeSelf();
    copy->activeSelf_ = originalActive;
    DecodeCtx ctx;
    ctx.remap = [&](HandleId id) {
        // References inside the copied tree turn to the copies; an id not in the map is kept. A
        // field naming a child of the original names the copied child, while one naming an object
        // outside still names that same object.
        auto it = map.find(Key(id));
        return it == map.end() ? id : it->second;
    };
    const EncodeCtx enc{true};
    for (auto& [src, dst] : pairs) {
        for (const FieldInfo* f : src->type().AllFields()) {
            if (!f->settable) continue;
            const json v = f->get(static_cast<const void*>(src), enc);
            // A field that fails is logged and the others are still copied.
            if (!f->set(static_cast<void*>(dst), v, ctx))
                LogError("{}: copying {}.{} failed: {}", original.path(), src->type().name, f->name,
                         ctx.error);
        }
    }
    // Place it (parent, pose) before it wakes, so its creation sees its final pose.
    if (parent && parent->inScene_) {
        Reparent(copy, parent);
    } else {
        // The copy becomes a root of the scene first. If a staged parent was given, Reparent then
        // takes it out of roots_ and lowers inScene_ to the parent's, so it sleeps until that
        // parent is attached.
        staged_.erase(std::remove(staged_.begin(), staged_.end(), copy), staged_.end());
        roots_.push_back(copy);
        std::vector<SceneObject*> tree;
        CollectTree(copy, tree);
        for (SceneObject* x : tree) x->inScene_ = true;
        if (parent) Reparent(copy, parent);
    }
    // Set after parenting. Without a position or rotation the copied local values stand, now
    // relative to the new parent.
    if (pos) copy->transform_.SetPosition(*pos);
    if (rot) copy->transform_.SetRotation(*rot);
    RefreshActive(copy);
    return copy;
}

// ---- frame

void World::SetTimeScale(double s) { time_.timeScale = s < 0 ? 0 : s; }

// Systems run in the order they were added, and adding one again changes nothing. The world keeps
// the pointer without owning it, so a system has to be removed before it goes away.
void World::AddSystem(System* s) {
    if (std::find(systems_.begin(), systems_.end(), s) == systems_.end()) systems_.push_back(s);
}
void World::RemoveSystem(System* s) {
    systems_.erase(std::remove(systems_.begin(), systems_.end(), s), systems_.end());
}

void World::Post(std::function<void()> fn) {
    // The lock lets other threads post; the work itself runs on the thread that calls Step.
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(fn));
}

void World::RunStarts() {
    // Indexed because OnStart may enable further components, which join the list and start in this
    // same pass.
    for (size_t i = 0; i < pendingStart_.size(); ++i) {
        auto* c = static_cast<Component*>(handles::Resolve(pendingStart_[i]));
        if (!c) continue;
        // Cleared even if the component is passed over below, so that it can be queued again when
        // it is next enabled.
        c->pendingStart_ = false;
        if (c->started_ || !c->enabled_ || !c->owner_->activeInTree_) continue;
        c->started_ = true;
        // Switched on before OnStart, so the first OnFrame follows in the same Step, even if
        // OnStart throws.
        RefreshDispatch(c);
        Guard(c, "OnStart", [&] { c->OnStart(); });
    }
    pendingStart_.clear();
}

// One frame step over a list. Components listed during the step wait for the next frame; a
// callback may grow the list (so it is indexed afresh) and switch later entries on or off (each
// flag is read when reached). Components sit wherever they were allocated, so fetching a few
// ahead hides the miss on each one's first line in a large scene. The exception guard is around
// the loop rather than each call, which keeps the loop's counters in registers; what a callback
// throws is logged as Guard logs it and the step goes on with the next component.
template <void (Component::*Fn)()>
void World::StepList(std::vector<Listed>& list, const char* what) {
    const size_t n = list.size();
    size_t i = 0;
    Component* c = nullptr;
    while (i < n) {
        try {
            for (; i < n; ++i) {
                if (i + kPrefetchAhead < n) __builtin_prefetch(list[i + kPrefetchAhead].c());
                if (!list[i].active()) continue;
                c = list[i].c();
                (c->*Fn)();
            }
        } catch (const std::exception& e) {
            LogError("{} ({}.{}): {}", c->object().path(), c->type().name, what, e.what());
            // Steps past the component that threw; otherwise the loop would call it again without
            // end.
            ++i;
        }
    }
}

void World::Step(double dt) {
    const Clock::time_point began = Clock::now();
    const uint64_t allocsBefore = heap::Allocations();
    MakeCurrent();
    TimeState& t = time_;
    ++t.frameCount;
    log::SetFrame(t.frameCount);
    t.unscaledDeltaTime = dt;
    // Scaled time stops while held, unscaled time does not. With dt 0.016 and a scale of 0.5,
    // deltaTime is 0.008; held, it is 0.
    t.deltaTime = t.held ? 0.0 : dt * t.timeScale;
    t.time += t.deltaTime;
    t.unscaledTime += dt;

    {
        std::lock_guard lock(postMutex_);
        // Taken out under the lock but run without it, so posted work may call Post itself. What
        // it posts lands in posted_ and runs in the next Step.
        postedRun_.swap(posted_);
    }
    for (auto& fn : postedRun_) {
        try {
            fn();
        } catch (const std::exception& e) {
            LogError("posted work: {}", e.what());
        }
    }
    postedRun_.clear();

    RunStarts();

    t.fixedAccumulator += t.deltaTime;
    int steps = 0;
    // Turns uneven frames into equal steps and carries the rest over. With a fixed step of 0.02, a
    // deltaTime of 0.05 runs two steps and leaves 0.01; a one second stall runs 8 steps and drops
    // the remaining 0.84.
    while (t.fixedAccumulator >= t.fixedDeltaTime - kTimeEps) {
        t.fixedAccumulator -= t.fixedDeltaTime;
        for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->FixedStep(t.fixedDeltaTime);
        if (++steps == kMaxFixedSteps) {
            t.fixedAccumulator = 0;  // a long stall: drop the backlog instead of spiralling
            break;
        }
    }

    StepList<&Component::OnFrame>(frameList_, "OnFrame");
    for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->Update(t.deltaTime);

    // Calls and sequences come after the frame callbacks and system updates and before the late
    // ones, so OnLateFrame sees what they changed.
    RunCalls();
    ResumeWaits();

    StepList<&Component::OnLateFrame>(lateList_, "OnLateFrame");
    for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->LateUpdate();

    FlushDestroyed();

    // Once the array is full, the remainder picks the slot of the oldest frame to overwrite.
    frameMs_[framesTimed_++ % kStatsFrames] =
        std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    lastFrameAllocations_ = heap::Allocations() - allocsBefore;
}

FrameStats World::frameStats() const {
    FrameStats s;
    // Until the array has been filled once, just its first framesTimed_ slots hold times.
    s.frames = static_cast<size_t>(std::min<uint64_t>(framesTimed_, kStatsFrames));
    if (s.frames) {
        double sorted[kStatsFrames];
        std::copy(frameMs_, frameMs_ + s.frames, sorted);
        std::sort(sorted, sorted + s.frames);
        // Nearest rank: the smallest time that at least p of the frames stayed within.
        auto at = [&](double p) {
            // With 10 frames, 0.50 gives rank 5 and sorted[4], while 0.99 gives 9.9, rounded up to
            // rank 10 and sorted[9]. With one frame the three figures are the same.
            const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(s.frames)));
            return sorted[std::clamp<size_t>(rank, 1, s.frames) - 1];
        };
        s.p50Ms = at(0.50);
        s.p90Ms = at(0.90);
        s.p99Ms = at(0.99);
    }
    s.allocationsCounted = heap::Counted();
    s.lastFrameAllocations = lastFrameAllocations_;
    s.totalAllocations = heap::Allocations();
    return s;
}

void World::FlushDestroyed() {
    // Destroy() calls made during this flush (by OnDestroyed) are honoured in the same flush.
    for (size_t i = 0; i < destroyQueue_.size(); ++i)
        if (auto* o = static_cast<SceneObject*>(handles::Resolve(destroyQueue_[i]))) DestroyNow(o);
    destroyQueue_.clear();
    // Components follow the objects: one whose object has just been freed no longer resolves and
    // is skipped.
    for (size_t i = 0; i < destroyComponentQueue_.size(); ++i)
        if (auto* c = static_cast<Component*>(handles::Resolve(destroyComponentQueue_[i]))) DestroyNow(c);
    destroyComponentQueue_.clear();
    // An owner may be listed twice or be freed already. A second visit finds nothing to move, and
    // a freed owner can still be read because graveyard_ is cleared further down.
    for (SceneObject* o : componentsToCompact_) {
        if (o->destroyed_) continue;
        auto& cs = o->components_;
        for (auto it = cs.begin(); it != cs.end();) {
            if ((*it)->destroyed_) {
                // Moved aside rather than deleted, so destructors run after the vectors and frame
                // lists are in order again.
                componentGraveyard_.push_back(std::move(*it));
                it = cs.erase(it);
            } else {
                ++it;
            }
        }
    }
    componentsToCompact_.clear();
    // Closes the holes while keeping the call order. For A, hole, B, the entry of B moves to slot
    // 1, its frameSlot_ becomes 1 and the list shrinks to 2. The slot has to follow the move, or
    // RefreshDispatch and Unlist would no longer find the component.
    if (listHoles_) {
        size_t k = 0;
        for (size_t i = 0; i < frameList_.size(); ++i)
            if (frameList_[i].c()) {
                frameList_[i].c()->frameSlot_ = static_cast<uint32_t>(k);
                frameList_[k++] = frameList_[i];
            }
        frameList_.resize(k);
        k = 0;
        for (size_t i = 0; i < lateList_.size(); ++i)
            if (lateList_[i].c()) {
                lateList_[i].c()->lateSlot_ = static_cast<uint32_t>(k);
                lateList_[k++] = lateList_[i];
            }
        lateList_.resize(k);
        listHoles_ = false;
    }
    SweepRoots();  // no list may keep a freed root
    graveyard_.clear();
    componentGraveyard_.clear();
}

// ---- sequences

void World::StartSequence(Component* c, Sequence s) {
    // From here the coroutine frame is ours to destroy; it ends in the refusal below, in
    // ResumeSequence or in ResumeWaits.
    Sequence::Handle h = s.release();
    if (!h) return;
    if (!c || c->destroyed_ || !c->owner_->activeInTree_) {
        LogError("{}: a sequence cannot start on an inactive or destroyed object",
                 c ? c->owner_->path() : std::string("?"));
        h.destroy();
        return;
    }
    // The awaiters read the owner from the promise, so it is set before the first resume. That
    // resume runs the sequence up to its first wait before this function returns.
    h.promise().owner = c->id_;
    ResumeSequence(h);
}

void World::ResumeSequence(Sequence::Handle h) {
    // Saved because a sequence may start another one while it runs.
    const Sequence::Handle prev = running_;
    running_ = h;
    h.resume();
    running_ = prev;
    // If not finished, the handle now lives in the wait its awaiter added. If finished, this is
    // the last place that holds it.
    if (h.done()) {
        if (h.promise().error) {
            auto* c = static_cast<Component*>(handles::Resolve(h.promise().owner));
            try {
                std::rethrow_exception(h.promise().error);
            } catch (const std::exception& e) {
                LogError("{} ({} sequence): {}", c ? c->owner_->path() : std::string("?"),
                         c ? c->type().name : std::string("?"), e.what());
            } catch (...) {
                LogError("sequence ended with an unknown error");
            }
        }
        h.destroy();
    }
}

void World::AddWait(Wait w) {
    auto* c = static_cast<Component*>(handles::Resolve(w.owner));
    w.order = order_++;
    w.frame = time_.frameCount;
    w.begin = w.kind == Wait::Realtime ? time_.unscaledTime : time_.time;
    // A sequence may put its own object to sleep and then wait. It was in no list when Sleep
    // marked the waits, so the state is tested here.
    w.killed = !c || !c->owner_->activeInTree_;
    waits_.push_back(w);
}

void World::KillInactiveSequences() {
    for (Wait& w : waits_) {
        auto* c = static_cast<Component*>(handles::Resolve(w.owner));
        if (!c || !c->owner_->activeInTree_) w.killed = true;
    }
    // Sleep may be called from a sequence that ResumeWaits is resuming, so waits already picked
    // out for this frame are marked too. ResumeWaits destroys the marked ones.
    for (Wait& w : dueWaits_) {
        auto* c = static_cast<Component*>(handles::Resolve(w.owner));
        if (!c || !c->owner_->activeInTree_) w.killed = true;
    }
}

void World::ResumeWaits() {
    dueWaits_.clear();
    // At most every pending wait comes due at once; sizing for that here means a frame on
    // which unusually many come due does not allocate (growth follows waits_, not the frame).
    dueWaits_.reserve(waits_.capacity());
    size_t keep = 0;
    const TimeState& t = time_;
    for (size_t i = 0; i < waits_.size(); ++i) {
        Wait& w = waits_[i];
        // Killed waits come due at once, so their coroutine frames are freed below instead of
        // waiting out their time.
        bool due = w.killed;
        // A wait does not end in the frame it began: one added in frame 7 is first looked at in
        // frame 8, even with zero seconds.
        if (!due && t.frameCount > w.frame) {
            switch (w.kind) {
                case Wait::Seconds:
                    due = t.time - w.begin >= w.seconds - kTimeEps;
                    break;
                case Wait::Realtime:
                    due = t.unscaledTime - w.begin >= w.seconds - kTimeEps;
                    break;
                case Wait::Frame:
                    due = true;
                    break;
                case Wait::Until: {
                    auto* c = static_cast<Component*>(handles::Resolve(w.owner));
                    if (!c) {
                        due = true;
                        break;
                    }
                    // If the predicate throws, due stays false and it is asked again next frame.
                    Guard(c, "WaitUntil", [&] { due = (*w.until)(); });
                    break;
                }
            }
        }
        if (due)
            dueWaits_.push_back(w);
        else
            waits_[keep++] = w;
    }
    // The kept waits are settled before the first resume, because resumed sequences add new waits
    // to waits_.
    waits_.resize(keep);
    for (size_t i = 0; i < dueWaits_.size(); ++i) {
        Wait w = dueWaits_[i];
        auto* c = static_cast<Component*>(handles::Resolve(w.owner));
        // Tested again here, since a sequence resumed earlier in this loop may have stopped this
        // one or destroyed its owner.
        if (w.killed || !c || !c->owner_->activeInTree_) {
            w.h.destroy();
            continue;
        }
        ResumeSequence(w.h);
    }
    dueWaits_.clear();
}

void World::StopSequencesOf(Component* c) {
    // Marks without destroying, as ResumeWaits may be walking these lists; locals of a stopped
    // sequence live until it gets to them.
    for (Wait& w : waits_)
        if (w.owner == c->id_) w.killed = true;
    for (Wait& w : dueWaits_)
        if (w.owner == c->id_) w.killed = true;
}

// ---- delayed calls

void World::ScheduleCall(Component* c, std::string_view op, double delay, double rate) {
    const OpInfo* info = c->type().FindOp(op);
    if (!info) {
        LogError("{}: no operation '{}' on {} to call later", c->owner_->path(), op, c->type().name);
        return;
    }
    if (info->arg != ArgKind::None) {
        LogError("{}: {}.{} takes an argument and cannot be called later by name", c->owner_->path(),
                 c->type().name, op);
        return;
    }
    // A positive rate repeats, a negative one means a single call, and zero is reported and
    // treated as single.
    if (rate == 0) {
        LogError("{}: repeating call '{}' needs a positive rate; calling it once", c->owner_->path(), op);
        rate = -1;
    }
    // Due in scaled time, so a time scale of 0 holds the call back. A negative delay counts as 0,
    // and the frame stamp still puts the call off to a later Step.
    calls_.push_back(
        Call{c->id_, info, time_.time + std::max(0.0, delay), rate, order_++, time_.frameCount, true});
}

void World::RunCalls() {
    dueCalls_.clear();
    dueCalls_.reserve(calls_.capacity());  // as in ResumeWaits: no growth on a busy frame
    const TimeState& t = time_;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Call& k = calls_[i];
        // Indices are kept rather than references, as the calls made below may add to calls_ and
        // move its storage.
        if (k.alive && t.frameCount > k.frame && t.time >= k.due - kTimeEps) dueCalls_.push_back(i);
    }
    std::sort(dueCalls_.begin(), dueCalls_.end(), [this](size_t a, size_t b) {
        const Call& x = calls_[a];
        const Call& y = calls_[b];
        return x.due != y.due ? x.due < y.due : x.order < y.order;
    });
    for (size_t idx : dueCalls_) {
        Call& k = calls_[idx];
        // A call made earlier in this loop may have cancelled this one.
        if (!k.alive) continue;
        auto* c = static_cast<Component*>(handles::Resolve(k.comp));
        if (!c) {
            k.alive = false;
            continue;
        }
        const OpInfo* op = k.op;
        if (k.rate > 0) {
            // Counted from the due time, not from now, so lateness does not add up: due at 1.0
            // with rate 0.5 and run at 1.02, it is next due at 1.5. The new frame stamp allows one
            // run per Step, so a call that fell behind catches up over the following frames.
            k.due += k.rate;
            k.frame = t.frameCount;
            k.order = order_++;
        } else {
            k.alive = false;
        }
        // The entry was brought up to date before this point because the operation may schedule
        // another call, after which k may refer to moved storage. A single call is already marked
        // dead, so it can schedule itself again.
        Guard(c, op->name.c_str(), [&] {
            DecodeCtx ctx;
            if (!op->invoke(*c, json(), ctx, nullptr)) LogError("{}: {}", c->owner_->path(), ctx.error);
        });
    }
    // Waits until the loop is over, since dueCalls_ holds positions in calls_. Calls whose
    // component is gone are dropped as well.
    size_t keep = 0;
    for (size_t i = 0; i < calls_.size(); ++i)
        if (calls_[i].alive && handles::Resolve(calls_[i].comp)) calls_[keep++] = calls_[i];
    calls_.resize(keep);
}

bool World::HasCall(const Component* c, std::string_view op) const {
    for (const Call& k : calls_)
        if (k.alive && k.comp == c->id_ && (op.empty() || k.op->name == op)) return true;
    return false;
}

void World::CancelCalls(const Component* c, std::string_view op) {
    // Marks the entries and leaves their removal to RunCalls, which may be in the middle of its
    // loop. An empty op matches whatever the component has scheduled.
    for (Call& k : calls_)
        if (k.comp == c->id_ && (op.empty() || k.op->name == op)) k.alive = false;
}

// ---- component forwarding

void Component::Invoke(std::string_view op, float delay) {
    // This and the forwarders below go to the current world rather than to world_, so the
    // component's own world has to be the current one.
    World::Current().ScheduleCall(this, op, delay, -1);
}
void Component::InvokeRepeating(std::string_view op, float delay, float rate) {
    // A rate of zero or less becomes 0, so ScheduleCall reports it; passed on as it is, a negative
    // one would quietly mean a single call.
    World::Current().ScheduleCall(this, op, delay, rate > 0 ? rate : 0);
}
bool Component::IsInvoking(std::string_view op) const { return World::Current().HasCall(this, op); }
bool Component::IsInvoking() const { return World::Current().HasCall(this, {}); }
void Component::CancelInvoke(std::string_view op) { World::Current().CancelCalls(this, op); }
void Component::CancelInvoke() { World::Current().CancelCalls(this, {}); }
void Component::StartSequence(Sequence seq) { World::Current().StartSequence(this, std::move(seq)); }
void Component::StopAllSequences() { World::Current().StopSequencesOf(this); }

namespace detail {
void StartReturnedSequence(Component& c, Sequence s) { World::Current().StartSequence(&c, std::move(s)); }
}  // namespace detail

// ---- awaiters

void WaitSeconds::await_suspend(Sequence::Handle h) const {
    // The zeros and the last false are placeholders: AddWait fills in the order, frame, start time
    // and killed flag.
    World::Current().AddWait({World::Wait::Seconds, h, h.promise().owner, 0, seconds, 0, 0, nullptr, false});
}
void WaitSecondsRealtime::await_suspend(Sequence::Handle h) const {
    World::Current().AddWait({World::Wait::Realtime, h, h.promise().owner, 0, seconds, 0, 0, nullptr, false});
}
void NextFrame::await_suspend(Sequence::Handle h) const {
    World::Current().AddWait({World::Wait::Frame, h, h.promise().owner, 0, 0, 0, 0, nullptr, false});
}
void WaitUntil::await_suspend(Sequence::Handle h) const {
    // Passes the address of the predicate, not a copy. It holds because the awaiter lives in the
    // suspended coroutine frame until the sequence is resumed or destroyed.
    World::Current().AddWait({World::Wait::Until, h, h.promise().owner, 0, 0, 0, 0, &predicate, false});
}

}  // namespace engine
