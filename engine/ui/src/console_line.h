// The debug console's command line: a JSON command as the driver takes it, or the same as words,
// `name key=value ...`, where each value is read as JSON when it parses ([0,1], 3, true, "a b")
// and as plain text otherwise (Canvas/Pause).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace engine::ui {

// Fills `out` with {"cmd": name, key: value...}; false with `error` on a malformed line.
bool ParseConsoleLine(std::string_view line, nlohmann::json* out, std::string* error);

}  // namespace engine::ui
