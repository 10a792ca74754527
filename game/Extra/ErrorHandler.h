// A marker component with no fields and no behaviour; levels may carry it.
#pragma once

#include "engine/core/world.h"

namespace game {

class ErrorHandler : public engine::Component {
    ENGINE_COMPONENT(ErrorHandler)
  public:
    static void Bind(engine::TypeBuilder<ErrorHandler>&) {}
};

}  // namespace game
