/*
 * Maps the renderer's error flag to an engine log level and forwards the text.
 */
#include "log.h"

#include "engine/core/log.h"

namespace engine::render {

void WriteLog(bool error, std::string text) {
    log::Write(error ? LogLevel::Error : LogLevel::Info, std::move(text));
}

}  // namespace engine::render
