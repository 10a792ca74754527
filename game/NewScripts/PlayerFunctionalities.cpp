/*
 * Turns what the view points at into a worded pick-up button, and carries out the door throw and
 * the shot. OnFrame settles on one target per frame, an occupied hiding place first and otherwise
 * whatever Probe's ray meets, then words the button before showing it. The target goes into
 * object_, except for a task item, which empties it. BreakDoor and Fire stand apart from that
 * path: both spawn a copy of an inactive template, activate it and push its physics body. Fire and
 * fireReset share isfiring, which is true while the gun is ready, not while it shoots.
 */
#include "NewScripts/PlayerFunctionalities.h"

#include <cctype>
#include <glm/geometric.hpp>
#include <string>

#include "Aiscripts/HidingPlace.h"
#include "NewScripts/DrawsAndDoorsAnimation.h"
#include "NewScripts/LevelModel_Handler.h"
#include "NewScripts/SoundManager.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;
using engine::Vec3;

// The quoted names are separate from the C++ identifiers, so renaming a member does not rename its
// binding. maxDistance is bound through its getter and is read-only.
void PlayerFunctionalities::Bind(engine::TypeBuilder<PlayerFunctionalities>& b) {
    b.field<&PlayerFunctionalities::ignoreLayer>("ignoreLayer")
        .field<&PlayerFunctionalities::pickUpButton>("pickUpButton")
        .field<&PlayerFunctionalities::object_>("object_")
        .field<&PlayerFunctionalities::cam>("cam")
        .field<&PlayerFunctionalities::attackPoint>("attackPoint")
        .field<&PlayerFunctionalities::objectToThrow>("objectToThrow")
        .field<&PlayerFunctionalities::throwForce>("throwForce")
        .field<&PlayerFunctionalities::throwUpwardForce>("throwUpwardForce")
        .field<&PlayerFunctionalities::bulletSpwanPoint>("bulletSpwanPoint")
        .field<&PlayerFunctionalities::bulletTemplate>("bulletTemplate")
        .field<&PlayerFunctionalities::bulletSpeed>("bulletSpeed")
        .field<&PlayerFunctionalities::GunAnim>("GunAnim")
        .field<&PlayerFunctionalities::CROSSAIR>("CROSSAIR")
        .field<&PlayerFunctionalities::isfiring>("isfiring")
        .field<&PlayerFunctionalities::muzzleFlash>("muzzleFlash")
        .field<&PlayerFunctionalities::hammer>("hammer")
        .readonly<&PlayerFunctionalities::maxDistance>("maxDistance")
        .op<&PlayerFunctionalities::BreakDoor>("BreakDoor")
        .op<&PlayerFunctionalities::Fire>("Fire")
        .op<&PlayerFunctionalities::fireReset>("fireReset")
        .op<&PlayerFunctionalities::DestroyBullet>("DestroyBullet");
}

void PlayerFunctionalities::OnCreate() {
    // The first instance claims the reference; a later one leaves it alone while the first is
    // still there.
    if (!Instance) Instance = this;
}

// isfiring is also a bound field, so this makes the gun ready whatever value it held before.
void PlayerFunctionalities::OnStart() { isfiring = true; }

// ---- aim probe

bool PlayerFunctionalities::Probe(engine::RaycastHit* hit) const {
    // ignoreLayer is a mask of layers to leave out, hence the inversion in the cast: with 0 the
    // ray tests all layers, with 4 it tests all but bit 2. When a closed drawer replaces the item,
    // just hit->object changes; the other hit data still describe the item.
    const Vec3 dir = glm::normalize(transform().forward());
    if (!engine::Physics::Raycast(transform().position(), dir, hit, maxDistance_, ~ignoreLayer)) return false;
    // An item in a closed drawer is out of reach: the drawer is what the hand meets.
    if (hit->object && hit->object->CompareTag("pick"))
        if (SceneObject* drawer = ClosedDrawerAround(*hit->object)) hit->object = drawer;
    return true;
}

void PlayerFunctionalities::ShowPickUp(bool on) {
    if (engine::Button* b = pickUpButton.get()) b->object().SetActive(on);
}

// What the pick-up press will do to `o`, in the player's words.
std::string PlayerFunctionalities::ActionFor(const SceneObject& o) {
    // The tag is tested before the animation, so a task item gets its wording from the current
    // task. Without a handler or a current task it reads "take".
    if (o.CompareTag("pick")) {
        const LevelModel_Handler* m = LevelModel_Handler::lmh.get();
        const LevelModel_Handler::Tasks* t = m ? m->CurrentTaskOrNull() : nullptr;
        return t && t->isPutDown ? "put down" : "take";
    }
    if (o.CompareTag("throw")) return "throw";
    // A door or drawer without the animation component reads "open", the same as a closed one.
    if (const auto* anim = o.GetComponent<DrawsAndDoorsAnimation>(); anim && anim->open) return "close";
    return "open";
}

void PlayerFunctionalities::NameAction(const std::string& action) {
    engine::Button* b = pickUpButton.get();
    // OnFrame asks for this on each frame with a target, so texts are rewritten only when the
    // wording changes. With no button, namedAction_ stays untouched, and a button set later still
    // gets its texts.
    if (!b || action == namedAction_) return;
    namedAction_ = action;
    for (engine::Text* t : b->object().GetComponentsInChildren<engine::Text>(true)) {
        if (t->object().name == "KeyHint") {
            t->SetText("E " + action);
        } else if (t->object().name == "Label") {
            std::string upper = action;
            // toupper is undefined for negative values other than EOF, and a plain char may be
            // negative, so it goes through unsigned char first.
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            t->SetText(upper);
        }
    }
}

void PlayerFunctionalities::SetCrosshair(engine::Color c) {
    SceneObject* x = CROSSAIR.get();
    if (auto* img = x ? x->GetComponent<engine::Image>() : nullptr) img->SetColor(c);
}

engine::Color PlayerFunctionalities::crosshairColor() const {
    SceneObject* x = CROSSAIR.get();
    auto* img = x ? x->GetComponent<engine::Image>() : nullptr;
    return img ? img->color : engine::Color{1.f, 1.f, 1.f, 1.f};
}

SceneObject* PlayerFunctionalities::ClosedDrawerAround(SceneObject& item) {
    // The walk starts at the parent and goes up to the root, so the item's own animation does not
    // count. An open drawer does not end it: an item in an open drawer inside a closed cupboard
    // yields the cupboard.
    for (SceneObject* p = item.parent(); p; p = p->parent())
        if (auto* anim = p->GetComponent<DrawsAndDoorsAnimation>(); anim && !anim->open) return p;
    return nullptr;
}

void PlayerFunctionalities::OnFrame() {
    // Hidden: the key lets the player out, wherever the view points through the slit.
    if (HidingPlace* h = HidingPlace::Occupied()) {
        // The ray is not cast while the player is hidden, so nothing seen from inside can replace
        // the hiding place as the target.
        object_ = &h->object();
        NameAction(h->occupied() ? "leave" : "hide");  // "E hide", "E leave"
        ShowPickUp(true);
        return;
    }
    engine::RaycastHit hit;
    if (!Probe(&hit)) {
        // A miss keeps object_ and the button as they are. Forgetting the logged item makes the
        // next look at it write a new line.
        lastLogged_ = nullptr;
        return;
    }
    // Hidden and shown again in one frame, the button would let go of a finger holding it.
    SceneObject* o = hit.object;
    // The collider that was hit may be a child part of the hiding place, so the search goes up
    // through the parents and object_ gets the object that carries the component.
    if (HidingPlace* h = o->GetComponentInParent<HidingPlace>()) {
        object_ = &h->object();
        NameAction(h->occupied() ? "leave" : "hide");
        ShowPickUp(true);
        return;
    }
    if (o->CompareTag("pick")) {
        // lastLogged_ is compared by address and never dereferenced, so it needs no check that the
        // item still exists.
        if (lastLogged_ != o) LogInfo("Aiming at task item {}", o->name);
        lastLogged_ = o;
        object_ = nullptr;
        NameAction(ActionFor(*o));
        ShowPickUp(true);
        return;
    }
    lastLogged_ = nullptr;
    if (o->CompareTag("Door") || o->CompareTag("Drawer") || o->CompareTag("throw")) {
        // An item behind a closed drawer arrives here as that drawer when the drawer carries one
        // of these tags, so the press opens the drawer instead of taking the item.
        object_ = o;
        NameAction(ActionFor(*o));
        ShowPickUp(true);
        return;
    }
    // The button goes, but object_ keeps its last value, so a set object_ does not mean that the
    // button is showing.
    ShowPickUp(false);
    SetCrosshair(o->name == "small" ? engine::Color{1.f, 0.f, 0.f, 1.f} : engine::Color{1.f, 1.f, 1.f, 1.f});
}

// ---- throwing a breakable door

void PlayerFunctionalities::BreakDoor() {
    SceneObject* door = objectToThrow.get();
    SceneObject* from = attackPoint.get();
    SceneObject* view = cam.get();
    // All three references are checked before anything changes, so a missing one leaves the hammer
    // and the door as they were.
    if (!door || !from || !view) {
        LogError("PlayerFunctionalities.BreakDoor: {} is not set",
                 !door ? "objectToThrow" : (!from ? "attackPoint" : "cam"));
        return;
    }
    if (SceneObject* h = hammer.get()) h->SetActive(false);
    door->SetActive(false);
    // The scale is set on the template before it is copied, so the copy starts with it.
    door->transform().localScale = Vec3(10.f);

    SceneObject* copy = engine::Spawn(*door, from->transform().position(), view->transform().rotation());
    LogInfo("Door thrown from {}", from->name);
    // This sets the object's name, not the tag that OnFrame and ActionFor test.
    copy->name = "throw";
    copy->SetActive(true);
    auto* body = copy->GetComponent<engine::PhysicsBody>();
    if (!body) {
        LogError("PlayerFunctionalities.BreakDoor: objectToThrow {} has no PhysicsBody", door->path());
        return;
    }
    body->isKinematic = false;

    Vec3 dir = view->transform().forward();
    engine::RaycastHit hit;
    // The door leaves from attackPoint, not from the eye. When the view ray meets something within
    // 1 m, the throw is turned towards that point; otherwise it runs parallel to the view. With
    // the hit at (0, 0, 0.9) and attackPoint at (0.3, 0, 0.5), d is (-0.3, 0, 0.4), len is 0.5 and
    // dir becomes (-0.6, 0, 0.8).
    if (engine::Physics::Raycast(view->transform().position(), dir, &hit, 1.f)) {
        const Vec3 d = hit.point - from->transform().position();
        const float len = glm::length(d);
        // Dividing by a length of almost zero would give infinite or NaN components, so a hit
        // right at attackPoint gives no direction at all.
        dir = len > 0.00001f ? d / len : Vec3(0.f);
    }
    const Vec3 up = transform().up();
    body->AddImpulse(dir * throwForce + up * throwUpwardForce);
    body->useGravity = true;
    body->AddImpulse(dir * throwForce - up * throwUpwardForce);
    LogInfo("Door thrown");
}

// ---- firing

void PlayerFunctionalities::Fire() {
    if (!isfiring) return;
    if (SoundManager* s = SoundManager::Instance.get(); s && !s->gunShot.empty()) s->playGunShot();
    // Cleared before the template checks, so a shot that spawns no bullet still has to wait for
    // fireReset.
    isfiring = false;
    LogInfo("Fire");
    if (engine::AnimationController* a = GunAnim.get()) a->SetBool("recoil", true);
    // The delayed call names the method as text, so renaming fireReset means changing this string
    // too.
    Invoke("fireReset", 0.2f);
    if (engine::ParticleEffect* p = muzzleFlash.get()) p->Play();

    SceneObject* tmpl = bulletTemplate.get();
    SceneObject* at = bulletSpwanPoint.get();
    if (!tmpl || !at) {
        LogError("PlayerFunctionalities.Fire: {} is not set", !tmpl ? "bulletTemplate" : "bulletSpwanPoint");
        return;
    }
    SceneObject* b = engine::Spawn(*tmpl, at->transform().position(), at->transform().rotation());
    // The template waits inactive in the scene; its copies fly.
    b->SetActive(true);
    auto* body = b->GetComponent<engine::PhysicsBody>();
    if (!body) {
        LogError("PlayerFunctionalities.Fire: bulletTemplate {} has no PhysicsBody", tmpl->path());
        return;
    }
    // The bullet flies along the spawn point's forward direction, not the camera's, so that
    // object's rotation sets the aim.
    const Vec3 v = at->transform().forward() * bulletSpeed;
    body->velocity = v;
    body->AddImpulse(v);
}

void PlayerFunctionalities::fireReset() {
    isfiring = true;
    LogInfo("Fire ready");
    // Ends the recoil that Fire began; without it the flag would stay true between shots.
    if (engine::AnimationController* a = GunAnim.get()) a->SetBool("recoil", false);
}

void PlayerFunctionalities::DestroyBullet(engine::Ref<SceneObject> bullet) {
    // The bullet may already be gone when this runs, and an empty reference is simply ignored.
    if (SceneObject* o = bullet.get()) engine::Destroy(o);
}

}  // namespace game
