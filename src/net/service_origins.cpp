/*
 * Decides once per process which origins the program talks to, and keeps that outcome, good or
 * bad, in a static that both public functions read. A bad port is therefore reported by
 * check_service_origins, while service_origins still has something to return. Later changes to the
 * environment have no effect.
 */
#include "net/service_origins.h"

#include <charconv>
#include <cstdlib>

#include "tovarin_settings.h"

namespace tovarin::net {

namespace {

ServiceOrigins compiled_origins() { return {settings::kServiceBaseUrl, settings::kAuthUrl}; }

std::expected<ServiceOrigins, std::string> read_origins() {
#if TOVARIN_DEV_BUILD
  const char* port = std::getenv(kDevServicePortVariable);
  return dev_service_origins(port == nullptr ? std::nullopt : std::optional<std::string_view>(port),
                             compiled_origins());
#else
  return compiled_origins();
#endif
}

// Initialised once, on first use, from any thread.
const std::expected<ServiceOrigins, std::string>& run_origins() {
  static const std::expected<ServiceOrigins, std::string> origins = read_origins();
  return origins;
}

}  // namespace

std::expected<ServiceOrigins, std::string> dev_service_origins(std::optional<std::string_view> port_text,
                                                               const ServiceOrigins& compiled) {
  if (!port_text || port_text->empty()) return compiled;
  unsigned port = 0;
  const char* first = port_text->data();
  const char* last = first + port_text->size();
  // from_chars takes no leading blank or sign and stops at the first non-digit, so "80a" leaves
  // `end` short of `last`. "70000" parses but fails the range test, and "0080" is accepted as 80.
  const auto [end, error] = std::from_chars(first, last, port);
  if (error != std::errc() || end != last || port < 1 || port > 65535) {
    return std::unexpected(std::string(kDevServicePortVariable) + " must be a port number from 1 to 65535, not \"" +
                           std::string(*port_text) + "\"");
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  return ServiceOrigins{origin, origin};
}

const ServiceOrigins& service_origins() {
  // Static because a reference is returned: the fallback must outlive the call just as the stored
  // origins do.
  static const ServiceOrigins compiled = compiled_origins();
  return run_origins() ? *run_origins() : compiled;
}

std::expected<void, std::string> check_service_origins() {
  if (!run_origins()) return std::unexpected(run_origins().error());
  return {};
}

}  // namespace tovarin::net
