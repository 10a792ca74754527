/*
 * Runs the consent flow as a chain of callbacks, each of which either starts the next step or ends
 * the flow. A loaded form is shown only while consent is required, and its dismissal loads
 * another, so the loop ends once the status is no longer Required.
 */
#include "NewScripts/GDPRScript.h"

#include "NewScripts/OnMain.h"
#include "build_config.h"
#include "engine/core/registry.h"

namespace game {

using engine::LogError;

const char* ConsentTestDeviceId() { return GAME_CONSENT_TEST_DEVICE_ID; }

namespace {
// Looked up again at each step instead of being kept, so every caller has to handle null, which
// simply ends the flow there.
services::ConsentService* Consent() {
    services::Runtime* rt = services::Runtime::Current();
    if (!rt) LogError("GDPRScript: no consent service is running; no consent flow");
    return rt ? &rt->consent() : nullptr;
}
void Fail(const services::FormError& e) { LogError("Consent error {}: {}", e.code, e.message); }
}  // namespace

void GDPRScript::OnStart() {
    services::ConsentDebugSettings debug;
    debug.geography = services::DebugGeography::EEA;
    debug.testDeviceHashedIds = {ConsentTestDeviceId()};
    services::ConsentRequestParameters request;
    request.tagForUnderAgeOfConsent = false;
    request.debug = debug;
    if (services::ConsentService* c = Consent())
        c->Update(request, OnMain(this, &GDPRScript::OnConsentInfoUpdated));
}

void GDPRScript::OnConsentInfoUpdated(std::optional<services::FormError> error) {
    if (error) {
        Fail(*error);
        return;
    }
    services::ConsentService* c = Consent();
    // Having no form available is a normal end of the flow and writes no error line.
    if (c && c->IsConsentFormAvailable()) LoadConsentForm();
}

void GDPRScript::LoadConsentForm() {
    if (services::ConsentService* c = Consent()) c->LoadForm(OnMain(this, &GDPRScript::OnLoadConsentForm));
}

void GDPRScript::OnLoadConsentForm(std::shared_ptr<services::ConsentForm> consentForm,
                                   std::optional<services::FormError> error) {
    if (error) {
        Fail(*error);
        return;
    }
    // Kept even when it will not be shown; the member also holds the form alive after this
    // callback returns.
    _consentForm = consentForm;
    services::ConsentService* c = Consent();
    if (c && c->Status() == services::ConsentStatus::Required && _consentForm)
        _consentForm->Show(OnMain(this, &GDPRScript::OnShowForm));
}

void GDPRScript::OnShowForm(std::optional<services::FormError> error) {
    if (error) {
        Fail(*error);
        return;
    }
    LoadConsentForm();
}

void GDPRScript::Bind(engine::TypeBuilder<GDPRScript>& b) {
    b.readonly<&GDPRScript::formLoaded>("_consentForm");
}

}  // namespace game
