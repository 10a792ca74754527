// The splash scene's driver: hands over to the main menu. Before its first frame it
// schedules the repeating call "LoadScene" (after 2 s, then every 3 s); each call starts
// the menu's background load anew, until the menu replaces the splash and the repetition
// ends with it.
#pragma once

#include "engine/core/world.h"

namespace game {

class Splash : public engine::Component {
    ENGINE_COMPONENT(Splash)
  public:
    void LoadScene();

    void OnStart() override;
    static void Bind(engine::TypeBuilder<Splash>& b);
};

}  // namespace game
