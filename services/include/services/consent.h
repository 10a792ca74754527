// The privacy-consent service: consent information update, consent status and a consent form
// that is shown as an overlay (accept / manage / decline) and stores the answer in
// <data>/consent.json.
//
// Completions arrive on the service's own thread after the configured latency. A shown form
// completes when it is dismissed: by one of its choices (status obtained, answer stored) or
// without one (the status stays as it was).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/clock.h"
#include "services/settings.h"

namespace services {

enum class ConsentStatus { Unknown, NotRequired, Required, Obtained };
const char* ToString(ConsentStatus s);

enum class DebugGeography { Disabled, EEA, NotEEA };

struct ConsentDebugSettings {
    DebugGeography geography = DebugGeography::Disabled;
    std::vector<std::string> testDeviceHashedIds;
};

struct ConsentRequestParameters {
    bool tagForUnderAgeOfConsent = false;
    ConsentDebugSettings debug;
};

struct FormError {
    int code = 0;
    std::string message;
};

// "accept", "manage", "decline", or "dismiss" (closed without a choice).
enum class ConsentChoice { Accept, Manage, Decline, Dismiss };
std::optional<ConsentChoice> ParseConsentChoice(const std::string& s);

// What the player allows: adverts chosen from their data, anonymous play statistics.
struct ConsentOptions {
    bool personalisedAds = false;
    bool analytics = false;
    bool operator==(const ConsentOptions&) const = default;
};

class ConsentService;

class ConsentForm {
  public:
    // Puts the form on screen; `dismissed` runs when it goes (with an error if it cannot show).
    void Show(std::function<void(std::optional<FormError>)> dismissed);

  private:
    friend class ConsentService;
    explicit ConsentForm(ConsentService& s) : service_(s) {}
    ConsentService& service_;
};

class ConsentService {
  public:
    // `deviceHashedId`: this device's id as the debug settings name it.
    ConsentService(const Clock& clock, const ServiceSettings& settings, std::filesystem::path dataDir,
                   std::string deviceHashedId);
    ~ConsentService();
    ConsentService(const ConsentService&) = delete;
    ConsentService& operator=(const ConsentService&) = delete;

    void Update(const ConsentRequestParameters& params, std::function<void(std::optional<FormError>)> done);
    bool IsConsentFormAvailable() const;
    ConsentStatus Status() const;
    void LoadForm(std::function<void(std::shared_ptr<ConsentForm>, std::optional<FormError>)> done);

    // The form on screen, and the player's answer to it (main thread: the overlay, the driver).
    bool formShowing() const;
    bool Choose(ConsentChoice c);
    // The player's own choices from the form's options page ("manage"): stored with the answer.
    bool ChooseOptions(const ConsentOptions& options);
    // The stored answer ("accept", "manage", "decline"), empty when none.
    std::string storedChoice() const;
    // What the stored answer allows (accept: everything; decline or none: nothing).
    ConsentOptions storedOptions() const;
    nlohmann::json Describe() const;

    void Settle();

  private:
    friend class ConsentForm;
    bool Answer(ConsentChoice c, const ConsentOptions& options);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace services
