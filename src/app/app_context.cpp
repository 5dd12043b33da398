/*
 * Turns an embedded configuration table and a page table into one platform::AppContext, or into a
 * text that says what was wrong. Two JSON files come from the configuration table: one gives
 * identity, deep-link schemes, content policy, windows and icon, the other the grants. Required
 * fields go through TRY_FIELD, which leaves the enclosing function at the first complaint, so a
 * half-filled context is never returned. The page table is wrapped as it is, without a check of
 * its rows.
 */
#include "app/app_context.h"

#include <optional>

#include "tovarin_settings.h"
#include "util/json.h"

namespace tovarin {

namespace {

using platform::AssetTable;

constexpr std::string_view kConfigPath = "/tovarin.conf.json";
constexpr std::string_view kCapabilityPath = "/capabilities/main.json";
// Placeholder in the configuration for the identifier setting, so the
// program and the page can never disagree on it.
constexpr std::string_view kIdentifierSetting = "@settings.identifier";

// Errors start with the path because the caller passes them on unchanged. A file holding [] parses
// but is refused, since the callers look up keys at once.
std::expected<Json, std::string> load_json(const AssetTable& table, std::string_view path) {
  auto file = table.load(path);
  if (!file) return std::unexpected(std::string(path) + ": " + file.error());
  auto json = parse_json(file->bytes);
  if (!json) return std::unexpected(std::string(path) + ": " + json.error());
  if (!json->is_object()) return std::unexpected(std::string(path) + ": not an object");
  return json;
}

// Tells an absent key from a wrong type: no "width" gives "missing width", while "width": "64"
// makes get<double> throw and gives "bad width".
template <class T>
std::expected<T, std::string> field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::unexpected(std::string("missing ") + key);
  try {
    return found->get<T>();
  } catch (const Json::exception&) {
    return std::unexpected(std::string("bad ") + key);
  }
}

// The result is the complaint, so nullopt means success; on failure `out` keeps its old value.
template <class T>
std::optional<std::string> read_into(const Json& object, const char* key, T& out) {
  auto value = field<T>(object, key);
  if (!value) return value.error();
  out = std::move(*value);
  return std::nullopt;
}

// A macro because it must return from the function that uses it, which therefore has to return a
// std::expected with a string error.
#define TRY_FIELD(target, type, object, key) \
  if (auto complaint = read_into<type>(object, key, target)) return std::unexpected(*complaint)

// Every key is required, flags too: leaving out "shadow" fails the whole context instead of
// falling back to the default in WindowConfig.
std::expected<platform::WindowConfig, std::string> window_config(const Json& w) {
  if (!w.is_object()) return std::unexpected("window is not an object");
  platform::WindowConfig c;
  TRY_FIELD(c.label, std::string, w, "label");
  TRY_FIELD(c.url, std::string, w, "url");
  TRY_FIELD(c.title, std::string, w, "title");
  TRY_FIELD(c.width, double, w, "width");
  TRY_FIELD(c.height, double, w, "height");
  TRY_FIELD(c.center, bool, w, "center");
  TRY_FIELD(c.visible, bool, w, "visible");
  TRY_FIELD(c.transparent, bool, w, "transparent");
  TRY_FIELD(c.decorations, bool, w, "decorations");
  TRY_FIELD(c.shadow, bool, w, "shadow");
  TRY_FIELD(c.resizable, bool, w, "resizable");
  TRY_FIELD(c.maximizable, bool, w, "maximizable");
  TRY_FIELD(c.minimizable, bool, w, "minimizable");
  TRY_FIELD(c.fullscreen, bool, w, "fullscreen");
  TRY_FIELD(c.maximized, bool, w, "maximized");
  TRY_FIELD(c.always_on_top, bool, w, "alwaysOnTop");
  TRY_FIELD(c.always_on_bottom, bool, w, "alwaysOnBottom");
  TRY_FIELD(c.visible_on_all_workspaces, bool, w, "visibleOnAllWorkspaces");
  TRY_FIELD(c.accept_first_mouse, bool, w, "acceptFirstMouse");
  TRY_FIELD(c.drag_drop, bool, w, "dragDropEnabled");
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(c.width > 0) || !(c.height > 0)) return std::unexpected("window " + c.label + " has no size");
  return c;
}

}  // namespace

std::expected<platform::AppContext, std::string> build_app_context(
    std::span<const platform::EmbeddedAsset> config_rows, std::span<const platform::EmbeddedAsset> page_rows) {
  const AssetTable config(config_rows);
  auto conf = load_json(config, kConfigPath);
  if (!conf) return std::unexpected(conf.error());
  auto capability = load_json(config, kCapabilityPath);
  if (!capability) return std::unexpected(capability.error());

  platform::AppContext ctx;
  TRY_FIELD(ctx.product_name, std::string, *conf, "productName");
  TRY_FIELD(ctx.version, std::string, *conf, "version");
  TRY_FIELD(ctx.description, std::string, *conf, "description");
  TRY_FIELD(ctx.identifier, std::string, *conf, "identifier");
  if (ctx.identifier == kIdentifierSetting) ctx.identifier = settings::kAppIdentifier;
  // Compared as plain text, so "1.2" and "1.2.0" count as different.
  if (ctx.version != settings::kAppVersion) {
    return std::unexpected("version " + ctx.version + " differs from the build's " + settings::kAppVersion);
  }

  // The section may be absent, but once present it must hold a list of strings under "schemes".
  if (auto link = conf->find("deepLink"); link != conf->end()) {
    auto schemes = field<std::vector<std::string>>(*link, "schemes");
    if (!schemes) return std::unexpected("deepLink: " + schemes.error());
    ctx.deep_link_schemes = *schemes;
  }
  // Unlike the other sections, a missing or non-string policy is passed over without an error.
  if (auto security = conf->find("security"); security != conf->end()) {
    if (auto csp = security->find("contentSecurityPolicy"); csp != security->end() && csp->is_string()) {
      ctx.content_security_policy = csp->get<std::string>();
    }
  }

  auto windows = conf->find("windows");
  if (windows == conf->end() || !windows->is_array() || windows->empty()) return std::unexpected("no windows");
  for (const auto& w : *windows) {
    auto c = window_config(w);
    if (!c) return std::unexpected(c.error());
    ctx.windows.push_back(std::move(*c));
  }

  if (auto icon = conf->find("icon"); icon != conf->end()) {
    std::string file;
    platform::Icon image;
    TRY_FIELD(file, std::string, *icon, "file");
    TRY_FIELD(image.width, uint32_t, *icon, "width");
    TRY_FIELD(image.height, uint32_t, *icon, "height");
    auto pixels = config.load(file);
    if (!pixels) return std::unexpected(file + ": " + pixels.error());
    // Four bytes per pixel: a 64 by 64 icon must hold exactly 16384 bytes. Widening the width
    // first keeps the product from wrapping at 32 bits.
    if (pixels->bytes.size() != size_t{image.width} * image.height * 4) {
      return std::unexpected(file + ": not " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                             " RGBA");
    }
    image.rgba = std::move(pixels->bytes);
    ctx.icon = std::move(image);
  }

  TRY_FIELD(ctx.grants.windows, std::vector<std::string>, *capability, "windows");
  TRY_FIELD(ctx.grants.shell, std::vector<std::string>, *capability, "shell");

  ctx.assets = AssetTable(page_rows);
  return ctx;
}

// run_application calls the two-table overload directly, so that its options can replace the page.
std::expected<platform::AppContext, std::string> build_app_context() {
  return build_app_context(embedded::config_files(), embedded::page_assets());
}

}  // namespace tovarin
