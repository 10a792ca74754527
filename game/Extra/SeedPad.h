// The endless panel's seed: shown on `Display`, typed with its digit buttons (mouse or touch),
// today's seed at start and on TODAY. Up to 18 digits; an empty pad plays today's seed.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace game {

class SeedPad : public engine::Component {
    ENGINE_COMPONENT(SeedPad)
  public:
    engine::Ref<engine::Text> Display;

    void Digit(int d);
    void Erase();
    void Today();
    uint64_t seed() const;
    const std::string& typed() const { return typed_; }

    void OnStart() override;
    static void Bind(engine::TypeBuilder<SeedPad>& b);

  private:
    void Show();
    std::string typed_;
    bool fresh_ = true;  // showing today's seed: the first digit typed starts a new one
};

}  // namespace game
