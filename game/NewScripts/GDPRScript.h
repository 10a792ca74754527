// The privacy-consent flow, once per run: before the first frame it asks the consent service to
// update the consent information (debug geography: the European Economic Area, for the test
// device named by the build); when a form is available and consent is required it loads and
// shows the form, and after every dismissal it loads the form again. Each completion is posted
// to the main thread. Any error ends the flow with one error line.
#pragma once

#include <memory>
#include <optional>

#include "engine/core/world.h"
#include "services/consent.h"

namespace game {

// The hashed test-device identifier the debug settings name (a build setting).
const char* ConsentTestDeviceId();

class GDPRScript : public engine::Component {
    ENGINE_COMPONENT(GDPRScript)
  public:
    std::shared_ptr<services::ConsentForm> _consentForm;

    void OnStart() override;
    static void Bind(engine::TypeBuilder<GDPRScript>& b);

  private:
    void OnConsentInfoUpdated(std::optional<services::FormError> error);
    void LoadConsentForm();
    void OnLoadConsentForm(std::shared_ptr<services::ConsentForm> consentForm,
                           std::optional<services::FormError> error);
    void OnShowForm(std::optional<services::FormError> error);
    bool formLoaded() const { return _consentForm != nullptr; }
};

}  // namespace game
