/*
 * Edits a seed as text, so that an empty pad can be told from a typed 0, and turns it into a
 * number when seed() is asked. The changes to the text end in Show(), which keeps the display in
 * step.
 */
#include "Extra/SeedPad.h"

#include "engine/core/log.h"
#include "game/play_mode.h"

namespace game {

void SeedPad::Bind(engine::TypeBuilder<SeedPad>& b) {
    b.field<&SeedPad::Display>("Display")
        .readonly<&SeedPad::typed>("typed")
        .op<&SeedPad::Digit>("Digit")
        .op<&SeedPad::Erase>("Erase")
        .op<&SeedPad::Today>("Today");
}

void SeedPad::OnStart() { Today(); }

void SeedPad::Today() {
    typed_ = std::to_string(DailySeed());
    fresh_ = true;
    Show();
}

void SeedPad::Digit(int d) {
    if (d < 0 || d > 9) {
        engine::LogError("{}: SeedPad.Digit({}): a digit from 0 to 9 is needed", object().path(), d);
        return;
    }
    // Today's seed is replaced by the first digit, not extended by it.
    if (fresh_) typed_.clear();
    fresh_ = false;
    if (typed_.size() >= 18) return;
    // Keeps out leading zeros: 0 and then 5 gives "5".
    if (typed_ == "0") typed_.clear();
    typed_ += static_cast<char>('0' + d);
    Show();
}

void SeedPad::Erase() {
    // Erasing makes today's seed the player's own text, so the next digit is added to what is left
    // of it.
    fresh_ = false;
    if (!typed_.empty()) typed_.pop_back();
    Show();
}

uint64_t SeedPad::seed() const {
    const auto s = ParseSeed(typed_);
    // Digit() lets in nothing but digits and stops at 18, so parsing fails just for an empty pad.
    return s ? *s : DailySeed();
}

void SeedPad::Show() {
    if (engine::Text* t = Display.get())
        t->SetText("Seed  " + (typed_.empty() ? std::string("(today)") : typed_));
}

}  // namespace game
