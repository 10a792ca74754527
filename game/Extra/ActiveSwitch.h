// Lets a button show or hide an object directly: the menu's back buttons show the main panel
// again, which no operation of the menu itself does.
#pragma once

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

class ActiveSwitch : public engine::Component {
    ENGINE_COMPONENT(ActiveSwitch)
  public:
    void Show() { object().SetActive(true); }
    void Hide() { object().SetActive(false); }
    static void Bind(engine::TypeBuilder<ActiveSwitch>& b) {
        b.op<&ActiveSwitch::Show>("Show").op<&ActiveSwitch::Hide>("Hide");
    }
};

}  // namespace game
