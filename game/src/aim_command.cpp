// {"cmd":"aim"}: what the player's aim probe sees now, for the driver and the debug console.
#include "NewScripts/PlayerFunctionalities.h"
#include "engine/core/commands.h"
#include "engine/core/world.h"

namespace game {

namespace {
// The reply has the same five keys whether or not a PlayerFunctionalities instance exists.
engine::json Aim() {
    using engine::json;
    const PlayerFunctionalities* pf = PlayerFunctionalities::Instance.get();
    // The three probe keys stay null when the probe hits nothing.
    json a{{"object", nullptr}, {"tag", nullptr}, {"distance", nullptr}, {"pickUpShown", false}};
    if (!pf) {
        a["crosshair"] = nullptr;
        return a;
    }
    engine::RaycastHit hit;
    // The hit is read only after Probe returns true.
    if (pf->Probe(&hit)) {
        a["object"] = hit.object->path();
        a["tag"] = hit.object->tag;
        a["distance"] = hit.distance;
    }
    const engine::Button* b = pf->pickUpButton.get();
    // A button that is itself active but sits under an inactive parent counts as not shown.
    a["pickUpShown"] = b && b->object().activeInHierarchy();
    const engine::Color c = pf->crosshairColor();
    a["crosshair"] = {c.r, c.g, c.b, c.a};
    return a;
}
}  // namespace

void RegisterAimCommand() {
    engine::Commands::Add("aim", [](const engine::json&) { return engine::CommandResult::Ok(Aim()); });
}

}  // namespace game
