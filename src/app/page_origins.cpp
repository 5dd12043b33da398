/*
 * Makes the page use the same origins as the native side in this run. serve_run_origins checks the
 * origins and stops early when they equal the built-in settings, leaving the page's module
 * untouched. Otherwise it loads the module, rewrites two constants in a copy and puts the result
 * in the asset table. A failed check, load or rewrite returns before the table is changed.
 */
#include "app/page_origins.h"

#include "tovarin_settings.h"
#include "util/json.h"
#include "util/log.h"

namespace tovarin {

namespace {

constexpr std::string_view kSettingsModule = "/lib/settings.js";

// Replaces the value of the one line "export const NAME = ...;".
bool set_constant(std::string& module, std::string_view name, const std::string& value) {
  const std::string head = "export const " + std::string(name) + " = ";
  // Matches only at the start of a line, so the same words further along a line are passed over.
  // The search finds the newline before the line, hence the step forward below.
  size_t at = module.starts_with(head) ? 0 : module.find("\n" + head);
  if (at == std::string::npos) return false;
  if (module[at] == '\n') ++at;
  const size_t from = at + head.size();
  // The value ends at the first semicolon followed by a newline; a last line without its newline
  // counts as missing.
  const size_t end = module.find(";\n", from);
  if (end == std::string::npos) return false;
  // The JSON dump supplies the quotes and escapes, and the replaced range includes the old quotes,
  // so the result is again a string literal.
  module.replace(from, end - from, Json(value).dump());
  return true;
}

}  // namespace

std::expected<std::string, std::string> settings_module_with(std::string_view module,
                                                             const net::ServiceOrigins& origins) {
  std::string out(module);
  if (!set_constant(out, "APP_ORIGIN", origins.service_base_url)) {
    return std::unexpected("the page's settings module has no APP_ORIGIN line");
  }
  if (!set_constant(out, "AUTH_URL", origins.auth_url)) {
    return std::unexpected("the page's settings module has no AUTH_URL line");
  }
  return out;
}

std::expected<void, std::string> serve_run_origins(platform::AssetTable& page) {
  // Comes first, so a bad development variable is reported before any origin is compared or
  // written into the page.
  if (auto checked = net::check_service_origins(); !checked) return std::unexpected(checked.error());
  const net::ServiceOrigins& run = net::service_origins();
  if (run == net::ServiceOrigins{settings::kServiceBaseUrl, settings::kAuthUrl}) return {};
  auto module = page.load(kSettingsModule);
  if (!module) return std::unexpected("the page's settings module: " + module.error());
  auto rewritten = settings_module_with(module->bytes, run);
  if (!rewritten) return std::unexpected(rewritten.error());
  if (auto replaced = page.replace(kSettingsModule, std::move(*rewritten)); !replaced) {
    return std::unexpected("the page's settings module: " + replaced.error());
  }
  log_line("development build: the service and sign-in are at " + run.service_base_url);
  return {};
}

}  // namespace tovarin
