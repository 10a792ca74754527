// The main menu's stand-in until the menu proper arrives: plays the menu music when the
// menu starts and, from the play button, loads the loading screen (scene 2) in the
// background with a click.
#pragma once

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

class TitleMenu : public engine::Component {
    ENGINE_COMPONENT(TitleMenu)
  public:
    void PlayGame();

    void OnStart() override;
    static void Bind(engine::TypeBuilder<TitleMenu>& b);
};

}  // namespace game
