// The services' driver commands and registration.
#include "engine/core/commands.h"

#include "services/register.h"
#include "services/services.h"

namespace services {

void RegisterOverlayType();

namespace {
using engine::CommandResult;
using engine::json;

// Null means no runtime, with the reason in *why; the commands below turn that into their error
// reply before touching a service.
Runtime* Need(std::string* why) {
    Runtime* r = Runtime::Current();
    if (!r) *why = "the platform services are not running in this build or run";
    return r;
}
}  // namespace

void RegisterServiceTypes() {
    RegisterOverlayType();
    using engine::Commands::Add;

    Add("ads", [](const json&) {
        std::string why;
        Runtime* r = Need(&why);
        if (!r) return CommandResult::Err(why);
        return CommandResult::Ok(r->ads().Describe());
    });

    // Acts on the advert on screen as a player would. The type of "action" is checked first
    // because get<std::string>() throws on anything but text.
    Add("ad", [](const json& cmd) {
        std::string why;
        Runtime* r = Need(&why);
        if (!r) return CommandResult::Err(why);
        if (!cmd.contains("action") || !cmd["action"].is_string())
            return CommandResult::Err("ad: needs \"action\": \"close\", \"earn\" or \"click\"");
        const std::string a = cmd["action"].get<std::string>();
        bool done = false;
        if (a == "close")
            done = r->ads().Close();
        else if (a == "earn")
            done = r->ads().FinishCountdown();
        else if (a == "click")
            done = r->ads().Click();
        else
            return CommandResult::Err("ad: unknown action '" + a.substr(0, 40) + "' (close, earn, click)");
        // The three calls return false only when the slot is empty, so one message serves them
        // all.
        if (!done) return CommandResult::Err("ad " + a + ": no advert is on screen");
        return CommandResult::Ok(json{{"action", a}});
    });

    // Made for polling: the caller passes the returned "next" as "since" in its following call. If
    // the last event sent has seq 7, next is 8; if there were none, next is the same "since"
    // again.
    Add("events", [](const json& cmd) {
        std::string why;
        Runtime* r = Need(&why);
        if (!r) return CommandResult::Err(why);
        uint64_t since = 0;
        if (cmd.contains("since")) {
            // Refuses negatives and also fractional forms such as 2.0, which JSON parses as
            // floating point.
            if (!cmd["since"].is_number_unsigned())
                return CommandResult::Err("events: \"since\" must be a whole number >= 0");
            since = cmd["since"].get<uint64_t>();
        }
        json list = json::array();
        uint64_t next = since;
        for (const SentEvent& e : r->online().EventsSince(since)) {
            list.push_back(e.ToJson());
            next = e.seq + 1;
        }
        return CommandResult::Ok(json{{"events", list}, {"next", next}});
    });

    // Without an action this only reports. With one it answers the form first, so the reply shows
    // the state after the choice.
    Add("consent", [](const json& cmd) {
        std::string why;
        Runtime* r = Need(&why);
        if (!r) return CommandResult::Err(why);
        if (cmd.contains("action")) {
            // An action that is not text becomes "no choice" and gets the same error as an unknown
            // word.
            const auto choice = cmd["action"].is_string()
                                    ? ParseConsentChoice(cmd["action"].get<std::string>())
                                    : std::nullopt;
            if (!choice)
                return CommandResult::Err("consent: \"action\" is one of accept, manage, decline, dismiss");
            if (!r->consent().Choose(*choice))
                return CommandResult::Err("consent: no consent form is on screen");
        }
        return CommandResult::Ok(r->consent().Describe());
    });

    Add("appstate", [](const json& cmd) {
        std::string why;
        Runtime* r = Need(&why);
        if (!r) return CommandResult::Err(why);
        // A missing state becomes empty text, which the check below refuses.
        const std::string s = cmd.value("state", std::string());
        if (s != "background" && s != "foreground")
            return CommandResult::Err("appstate: \"state\" is \"background\" or \"foreground\"");
        // Listeners hear of it later on the worker thread, so the reply does not mean they have
        // run.
        r->ads().NotifyAppState(s == "background" ? AppState::Background : AppState::Foreground);
        return CommandResult::Ok(json{{"state", s}});
    });
}

}  // namespace services
