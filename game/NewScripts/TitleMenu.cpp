/*
 * Starts the menu's music and banner and leads on to the next scene, going without sound if no
 * SoundManager or clip is there.
 */
#include "NewScripts/TitleMenu.h"

#include "NewScripts/ServiceRefs.h"
#include "NewScripts/SoundManager.h"
#include "engine/scene/scene.h"

namespace game {

void TitleMenu::OnStart() {
    // The time scale outlives a scene change, so one left by a level is undone here.
    engine::Time::SetTimeScale(1);
    SoundManager* s = SoundManager::Instance.get();
    // Testing the clip first avoids PlayOn's error line and its stopping of the source.
    if (s && !s->mainMenuSound.empty()) s->playMainMenuSounds();
    svc::LogEvent("MianMenu:Started");
    svc::ShowBannerAd();
}

void TitleMenu::PlayGame() {
    svc::LogEvent("MianeMenu:Clicked:PlayGameBtn");
    SoundManager* s = SoundManager::Instance.get();
    if (s && !s->buttonClick.empty()) s->playButtonClickSound();
    engine::Scenes::LoadAsync(2);
}

void TitleMenu::Bind(engine::TypeBuilder<TitleMenu>& b) { b.op<&TitleMenu::PlayGame>("PlayGame"); }

}  // namespace game
