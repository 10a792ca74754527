// A door the enemy opens: its forward look ray meets the door, and Open() plays the door's
// sound and turns it with its own PersonalTween. The same object carries that tween and an
// AudioSource; both are taken before the first frame (or on first use, for a door opened
// before its own start-up), and a missing one is one error line per use.
#pragma once

#include "Aiscripts/PersonalTween.h"
#include "engine/audio/audio.h"
#include "engine/core/world.h"

namespace game {

class DoorBehaviour : public engine::Component {
    ENGINE_COMPONENT(DoorBehaviour)
  public:
    bool IsOpen = false;
    engine::Asset DoorOpeningSound;
    bool CanOpen = true;  // Open() does nothing while cleared

    void Open();
    void Close();
    void DoorSound();

    void OnStart() override;
    static void Bind(engine::TypeBuilder<DoorBehaviour>& b);

  private:
    PersonalTween* Tween(const char* op);

    engine::Ref<PersonalTween> tween;
    engine::Ref<engine::AudioSource> auds;
};

}  // namespace game
