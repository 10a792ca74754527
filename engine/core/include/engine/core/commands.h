// Automation commands by name: modules add theirs; the driver and the debug console run them.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace engine {

using json = nlohmann::json;

struct CommandResult {
    bool ok = true;
    json result;
    std::string error;
    static CommandResult Ok(json r = nullptr) { return {true, std::move(r), {}}; }
    static CommandResult Err(std::string e) { return {false, nullptr, std::move(e)}; }
};
namespace Commands {
using Handler = std::function<CommandResult(const json& cmd)>;
void Add(const std::string& name, Handler h);
const Handler* Find(const std::string& name);
std::vector<std::string> Names();
}  // namespace Commands

}  // namespace engine
