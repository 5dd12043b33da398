// The page's generated settings module and the native side name the same
// service and sign-in origins. When a development build runs against another
// stub (TOVARIN_DEV_SERVICE_PORT, src/net/service_origins.h), the page is
// served a copy of its module with those two values changed; a release build
// always serves the module as it was generated.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "net/service_origins.h"
#include "platform/assets.h"

namespace tovarin {

// `module` with the values of APP_ORIGIN and AUTH_URL set to `origins`; every
// other byte kept. Fails when either line is missing.
std::expected<std::string, std::string> settings_module_with(std::string_view module,
                                                             const net::ServiceOrigins& origins);

// Makes `page` serve this run's origins (net::service_origins()). Fails on a
// bad development variable or a module that cannot be rewritten.
std::expected<void, std::string> serve_run_origins(platform::AssetTable& page);

}  // namespace tovarin
