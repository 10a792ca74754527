// Render-module log shim: every error line of the renderer goes through here, so the
// module can forward to the engine log once it links against the core.
#pragma once

#include <fmt/format.h>

#include <string>

namespace engine::render {

void WriteLog(bool error, std::string text);

template <typename... A>
void Info(fmt::format_string<A...> f, A&&... a) {
    WriteLog(false, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void Error(fmt::format_string<A...> f, A&&... a) {
    WriteLog(true, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace engine::render
