/*
 * Simulates a consent service whose answer outlives the run in a small JSON file. Update works out
 * the status from the region and the stored answer; it has to succeed once before LoadForm can
 * hand out a form. Showing the form only marks it as on screen, and Choose or ChooseOptions then
 * closes it through Answer, which records the choice and tells whoever showed it. Completions run
 * on the worker thread with the mutex released.
 */
#include "services/consent.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "worker.h"

namespace services {

using nlohmann::json;
namespace fs = std::filesystem;

const char* ToString(ConsentStatus s) {
    switch (s) {
        case ConsentStatus::Unknown:
            return "Unknown";
        case ConsentStatus::NotRequired:
            return "NotRequired";
        case ConsentStatus::Required:
            return "Required";
        case ConsentStatus::Obtained:
            return "Obtained";
    }
    return "?";
}

// The match is exact, capitals included. "dismiss" is a choice here but is never stored.
std::optional<ConsentChoice> ParseConsentChoice(const std::string& s) {
    if (s == "accept") return ConsentChoice::Accept;
    if (s == "manage") return ConsentChoice::Manage;
    if (s == "decline") return ConsentChoice::Decline;
    if (s == "dismiss") return ConsentChoice::Dismiss;
    return std::nullopt;
}

struct ConsentService::Impl {
    const Clock& clock;
    ServiceSettings settings;
    fs::path dataDir;
    std::string deviceId;
    mutable std::mutex m;
    // Stays Unknown until an update succeeds, even when an answer was read from the file at start.
    ConsentStatus status = ConsentStatus::Unknown;
    // Set by the first update that succeeds and not cleared by a later failure.
    bool updated = false;
    ConsentRequestParameters lastParams;
    // "accept", "manage" or "decline"; empty while there is no answer.
    std::string stored;
    ConsentOptions options;  // of the stored answer
    bool showing = false;
    // Held only while the form is on screen; Answer takes it out and queues it.
    std::function<void(std::optional<FormError>)> dismissed;
    // Last, so it is destroyed before the fields its tasks use.
    detail::Worker worker;

    Impl(const Clock& c, const ServiceSettings& s, fs::path dir, std::string id)
        : clock(c), settings(s), dataDir(std::move(dir)), deviceId(std::move(id)), worker(c, "consent") {
        // Needs no lock, as no other thread knows the object yet.
        stored = ReadStored(&options);
    }

    fs::path File() const { return dataDir / "consent.json"; }

    // Any problem counts as no answer, so the form is asked for again. *options is written only
    // when the whole file is accepted.
    std::string ReadStored(ConsentOptions* options) const {
        // Without a data directory the answer lasts for this run only.
        if (dataDir.empty()) return {};
        const fs::path f = File();
        std::string text, why;
        // A FIFO or device by that name is refused unread: it would hold the service thread.
        switch (engine::ReadRegularFile(f, 4096, &text, &why)) {
            case engine::FileReadError::None:
                break;
            // Normal before the first answer, so it is not logged.
            case engine::FileReadError::Missing:
                return {};
            case engine::FileReadError::TooLarge:
                engine::LogError("consent: {} is larger than 4 KiB; ignored", f.string());
                return {};
            default:
                engine::LogError("consent: {} {}; ignored, the form will ask again", f.string(), why);
                return {};
        }
        json j;
        if (!engine::ParseJson(text, &j, &why) || !j.is_object() || !j.contains("choice") ||
            !j["choice"].is_string()) {
            engine::LogError("consent: {} is damaged; the form will ask again", f.string());
            return {};
        }
        const std::string c = j["choice"].get<std::string>();
        if (c != "accept" && c != "manage" && c != "decline") {
            engine::LogError("consent: {} holds an unknown choice '{}'", f.string(), c.substr(0, 40));
            return {};
        }
        *options = OptionsFor(c, j);
        return c;
    }

    // Accept allows everything, decline nothing; a managed answer holds its own choices (a
    // missing or mistyped one allows nothing).
    static ConsentOptions OptionsFor(const std::string& choice, const json& j) {
        // The file's own flags are ignored for accept and decline; only a managed answer reads
        // them.
        if (choice == "accept") return {true, true};
        if (choice != "manage") return {};
        // contains() must come first: operator[] on a const json object has no defined result for
        // a missing key.
        auto flag = [&](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
        return {flag("personalisedAds"), flag("analytics")};
    }

    // Writes a temp file beside the real one and renames it over, so a reader finds either the old
    // answer or the new one, whole.
    void Store(const std::string& choice, const ConsentOptions& o) {
        if (dataDir.empty()) return;
        std::error_code ec;
        // A failure here is not reported on its own; it shows when the temp file cannot be opened.
        fs::create_directories(dataDir, ec);
        // A temp file of this process's own: another writer never renames it half-written.
        const fs::path tmp = File().string() + "." + std::to_string(::getpid()) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << json{{"choice", choice},
                        {"personalisedAds", o.personalisedAds},
                        {"analytics", o.analytics}}
                       .dump()
                << '\n';
            if (!out) {
                out.close();
                fs::remove(tmp, ec);
                engine::LogError("consent: cannot write {}; the stored answer is unchanged", tmp.string());
                return;
            }
        }
        fs::rename(tmp, File(), ec);
        if (ec) {
            engine::LogError("consent: cannot replace {}: {}; the stored answer is unchanged",
                             File().string(), ec.message());
            // Comes after the log line because it overwrites `ec`, whose message is printed there.
            fs::remove(tmp, ec);
        }
    }

    // Where the device counts as being, after the debug settings.
    bool InEea(const ConsentRequestParameters& p) const {
        // The debug geography counts only for a device on the test list. With region "other", a
        // listed device set to EEA is inside and an unlisted one is not. A disabled geography
        // falls through to the region.
        const auto& ids = p.debug.testDeviceHashedIds;
        const bool testDevice = std::find(ids.begin(), ids.end(), deviceId) != ids.end();
        if (testDevice && p.debug.geography == DebugGeography::EEA) return true;
        if (testDevice && p.debug.geography == DebugGeography::NotEEA) return false;
        return settings.consentRegion == "eea";
    }
};

ConsentService::ConsentService(const Clock& clock, const ServiceSettings& settings, fs::path dataDir,
                               std::string deviceHashedId)
    : impl_(std::make_unique<Impl>(clock, settings, std::move(dataDir), std::move(deviceHashedId))) {}

ConsentService::~ConsentService() = default;

void ConsentService::Update(const ConsentRequestParameters& params,
                            std::function<void(std::optional<FormError>)> done) {
    Impl* impl = impl_.get();
    impl->worker.After(impl->settings.latency, [impl, params, done = std::move(done)] {
        std::optional<FormError> err;
        {
            std::lock_guard lock(impl->m);
            // Kept even when the update fails, so Describe shows what was last asked.
            impl->lastParams = params;
            // A failed update leaves the status and `updated` as they were.
            if (!impl->settings.consentUpdateError.empty()) {
                err = FormError{1, impl->settings.consentUpdateError};
            } else {
                impl->updated = true;
                // Outside the region no consent is required, even if an answer is stored. Inside
                // it, a stored answer gives Obtained and none gives Required.
                if (!impl->InEea(params))
                    impl->status = ConsentStatus::NotRequired;
                else
                    impl->status = impl->stored.empty() ? ConsentStatus::Required : ConsentStatus::Obtained;
            }
        }
        if (done) done(err);
    });
}

bool ConsentService::IsConsentFormAvailable() const {
    std::lock_guard lock(impl_->m);
    return impl_->updated && impl_->settings.consentFormAvailable;
}

ConsentStatus ConsentService::Status() const {
    std::lock_guard lock(impl_->m);
    return impl_->status;
}

void ConsentService::LoadForm(
    std::function<void(std::shared_ptr<ConsentForm>, std::optional<FormError>)> done) {
    Impl* impl = impl_.get();
    impl->worker.After(impl->settings.latency, [this, impl, done = std::move(done)] {
        std::optional<FormError> err;
        {
            // Checked when the task runs, not when the form was asked for, so an update that
            // finishes in between counts.
            std::lock_guard lock(impl->m);
            if (!impl->settings.consentLoadError.empty())
                err = FormError{2, impl->settings.consentLoadError};
            else if (!impl->updated || !impl->settings.consentFormAvailable)
                err = FormError{3, "No consent form is available; update the consent information first."};
        }
        if (!done) return;
        if (err)
            done(nullptr, err);
        else
            done(std::shared_ptr<ConsentForm>(new ConsentForm(*this)), std::nullopt);
    });
}

// On success nothing is called yet: `dismissed` waits for the answer. Errors reach it after the
// latency.
void ConsentForm::Show(std::function<void(std::optional<FormError>)> dismissed) {
    ConsentService::Impl* impl = service_.impl_.get();
    std::optional<FormError> err;
    {
        std::lock_guard lock(impl->m);
        if (!impl->settings.consentShowError.empty())
            err = FormError{4, impl->settings.consentShowError};
        else if (impl->showing)
            err = FormError{5, "A consent form is already showing."};
        else {
            impl->showing = true;
            // Moved only on this path, so the error path below still has its callback.
            impl->dismissed = std::move(dismissed);
            return;
        }
    }
    impl->worker.After(impl->settings.latency, [err, dismissed = std::move(dismissed)] {
        if (dismissed) dismissed(err);
    });
}

bool ConsentService::formShowing() const {
    std::lock_guard lock(impl_->m);
    return impl_->showing;
}

bool ConsentService::Choose(ConsentChoice c) {
    // Managing without the options page (the driver) allows nothing beyond what is needed.
    return Answer(c, c == ConsentChoice::Accept ? ConsentOptions{true, true} : ConsentOptions{});
}

// Stores "manage" with the given options, whereas Choose(Manage) stores it with none allowed.
bool ConsentService::ChooseOptions(const ConsentOptions& options) {
    return Answer(ConsentChoice::Manage, options);
}

// The common end of a form: closes it, records the choice and queues the callback. With no form on
// screen it returns false and changes nothing.
bool ConsentService::Answer(ConsentChoice c, const ConsentOptions& options) {
    Impl* impl = impl_.get();
    std::function<void(std::optional<FormError>)> done;
    std::string store;
    {
        std::lock_guard lock(impl->m);
        if (!impl->showing) return false;
        impl->showing = false;
        done = std::move(impl->dismissed);
        // Cleared explicitly, since a moved-from std::function may still hold something.
        impl->dismissed = nullptr;
        // Dismissing closes the form and runs the callback without an error, but leaves the
        // earlier answer and status alone.
        if (c != ConsentChoice::Dismiss) {
            store = c == ConsentChoice::Accept ? "accept" : c == ConsentChoice::Manage ? "manage" : "decline";
            impl->stored = store;
            impl->options = options;
            impl->status = ConsentStatus::Obtained;
        }
    }
    // Written outside the lock so that readers do not wait for the disk, and before the callback
    // is queued. If the write fails, the answer still holds for this run.
    if (!store.empty()) impl->Store(store, options);
    impl->worker.After(0, [done = std::move(done)] {
        if (done) done(std::nullopt);
    });
    return true;
}

std::string ConsentService::storedChoice() const {
    std::lock_guard lock(impl_->m);
    return impl_->stored;
}

ConsentOptions ConsentService::storedOptions() const {
    std::lock_guard lock(impl_->m);
    return impl_->options;
}

// The debug and age values come from the last update request that ran; before one they are the
// defaults.
json ConsentService::Describe() const {
    std::lock_guard lock(impl_->m);
    const auto& d = impl_->lastParams.debug;
    return {{"status", ToString(impl_->status)},
            {"formShowing", impl_->showing},
            {"stored", impl_->stored},
            {"options",
             {{"personalisedAds", impl_->options.personalisedAds}, {"analytics", impl_->options.analytics}}},
            {"underAge", impl_->lastParams.tagForUnderAgeOfConsent},
            {"debugGeography", d.geography == DebugGeography::EEA      ? "EEA"
                               : d.geography == DebugGeography::NotEEA ? "NotEEA"
                                                                       : "Disabled"},
            {"testDevices", d.testDeviceHashedIds},
            // Whether this device is one of them, so the debug settings apply to it.
            {"testDevice", std::find(d.testDeviceHashedIds.begin(), d.testDeviceHashedIds.end(),
                                     impl_->deviceId) != d.testDeviceHashedIds.end()}};
}

void ConsentService::Settle() { impl_->worker.Settle(); }

}  // namespace services
