// Registers the services' overlay component and their driver commands (ads, ad, events,
// consent, appstate; listed in services.h).
#pragma once

namespace services {
void RegisterServiceTypes();
}
