/*
 * Hands the level's throwable object and hammer to the player's rig once at start, then keeps the
 * gun's model hidden or shown to match the hammer. ShowGun() looks the model up afresh on each
 * call and does nothing while a link in the chain is missing.
 */
#include "Extra/PlayerGear.h"

#include "NewScripts/PlayerFunctionalities.h"
#include "engine/anim/anim.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

void PlayerGear::Bind(engine::TypeBuilder<PlayerGear>& b) {
    b.field<&PlayerGear::objectToThrow>("objectToThrow")
        .field<&PlayerGear::hammer>("hammer")
        .field<&PlayerGear::hammerPosition>("hammerPosition")
        .field<&PlayerGear::hammerRotation>("hammerRotation");
}

void PlayerGear::OnStart() {
    PlayerFunctionalities* pf = PlayerFunctionalities::Instance.get();
    if (!pf) {
        engine::LogError("{}: PlayerGear: no PlayerFunctionalities in this scene", object().path());
        return;
    }
    // An empty reference leaves the rig's own objectToThrow as it is.
    if (objectToThrow) pf->objectToThrow = objectToThrow;
    if (engine::SceneObject* h = hammer.get()) {
        // Parented first, since the position and angles that follow are meant in the view's frame.
        h->transform().SetParent(&pf->transform(), false);
        h->transform().localPosition = hammerPosition;
        h->transform().SetLocalEulerAngles(hammerRotation);
        h->SetActive(true);
        pf->hammer = hammer;
    }
}

void PlayerGear::OnFrame() {
    const engine::SceneObject* h = hammer.get();
    // Asks about the whole hierarchy, so the gun also returns when a parent of the hammer is
    // switched off.
    ShowGun(!(h && h->activeInHierarchy()));
}

void PlayerGear::OnDisabled() { ShowGun(true); }

void PlayerGear::ShowGun(bool show) {
    if (!hammer) return;  // a level without a hammer leaves the gun alone
    const PlayerFunctionalities* pf = PlayerFunctionalities::Instance.get();
    const engine::AnimationController* gun = pf ? pf->GunAnim.get() : nullptr;
    engine::SceneObject* view = gun ? gun->object().FindChild("Model") : nullptr;
    auto* r = view ? view->GetComponent<engine::MeshRenderer>() : nullptr;
    // Touches the renderer just on a change, as this runs each frame.
    if (r && r->enabled() != show) r->SetEnabled(show);
}

}  // namespace game
