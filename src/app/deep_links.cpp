#include "app/deep_links.h"

#include <cstring>

namespace tovarin {

namespace {

constexpr std::string_view kSessionMarker = "#session=";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_control_or_space(unsigned char c) { return c <= 0x20 || c == 0x7f; }

bool has_our_scheme(std::string_view url) {
  return url.size() > kDeepLinkScheme.size() && url[kDeepLinkScheme.size()] == ':' &&
         url.substr(0, kDeepLinkScheme.size()) == kDeepLinkScheme;
}

}  // namespace

PendingSession& PENDING_SESSION = *new PendingSession();

std::optional<std::string> normalize_url(std::string_view text) {
  while (!text.empty() && is_control_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_control_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (is_control_or_space(static_cast<unsigned char>(c))) return std::nullopt;
    url.push_back(c);
  }
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    url[i] = lower(c);
  }
  return url;
}

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  for (const auto& argument : arguments) {
    if (auto url = normalize_url(argument); url && has_our_scheme(*url)) links.push_back(std::move(*url));
  }
  return links;
}

std::vector<std::string> collect_session_fragments(const std::vector<std::string>& urls) {
  std::vector<std::string> sessions;
  for (const auto& url : urls) {
    if (!has_our_scheme(url)) continue;
    const size_t at = url.find(kSessionMarker);
    if (at == std::string::npos) continue;
    std::string session = url.substr(at + kSessionMarker.size());
    if (!session.empty()) sessions.push_back(std::move(session));
  }
  return sessions;
}

void PendingSession::store(const std::vector<std::string>& sessions) {
  if (sessions.empty()) return;
  std::lock_guard lock(mutex_);
  value_ = sessions.back();
}

std::optional<std::string> PendingSession::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(value_, std::nullopt);
}

void on_deep_link_urls(std::string_view payload, PendingSession& pending, const DeepLinkHooks& hooks) {
  const Json parsed = Json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& element : parsed) {
    if (!element.is_string()) return;
    auto url = normalize_url(element.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  const auto sessions = collect_session_fragments(urls);
  pending.store(sessions);
  for (const auto& session : sessions) hooks.emit("tovarin-session", Record(session));
  hooks.expand_main_window();
}

std::string deep_link_payload(const std::vector<std::string>& urls) { return Json(urls).dump(); }

void scrub_session_texts(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (char* marker = std::strstr(argv[i], kSessionMarker.data())) {
      char* session = marker + kSessionMarker.size();
      std::memset(session, 0, std::strlen(session));
    }
  }
}

}  // namespace tovarin
