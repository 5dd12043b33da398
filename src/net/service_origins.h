// Where the service API and the authentication API are.
//
// A release build always uses the origins compiled into it. A development
// build may instead be pointed at a stub service on a loopback port named by
// the environment variable TOVARIN_DEV_SERVICE_PORT (both origins become
// http://127.0.0.1:PORT), so that test suites can each run their own stub on
// an ephemeral port. The variable is read once, on the first call of either
// function below; the program calls `check_service_origins` at start, before
// any command can run, and stops on a bad value rather than talk to a service
// the developer did not mean.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::net {

struct ServiceOrigins {
  std::string service_base_url;
  std::string auth_url;
  bool operator==(const ServiceOrigins&) const = default;
};

// The name of the development build's variable.
inline constexpr char kDevServicePortVariable[] = "TOVARIN_DEV_SERVICE_PORT";

// The origins a development build uses for the variable's value: the compiled
// ones when it is unset or empty, the loopback stub for a port from 1 to
// 65535, else an error text naming the variable.
std::expected<ServiceOrigins, std::string> dev_service_origins(std::optional<std::string_view> port_text,
                                                               const ServiceOrigins& compiled);

// The origins of this run (the compiled ones when the variable was bad).
const ServiceOrigins& service_origins();

// Reads the environment (development builds only); the error text of a bad
// variable.
std::expected<void, std::string> check_service_origins();

}  // namespace tovarin::net
