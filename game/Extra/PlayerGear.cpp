#include "Extra/PlayerGear.h"

#include "NewScripts/PlayerFunctionalities.h"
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
    if (objectToThrow) pf->objectToThrow = objectToThrow;
    if (engine::SceneObject* h = hammer.get()) {
        h->transform().SetParent(&pf->transform(), false);
        h->transform().localPosition = hammerPosition;
        h->transform().SetLocalEulerAngles(hammerRotation);
        h->SetActive(true);
        pf->hammer = hammer;
    }
}

}  // namespace game
