/*
 * Turns link texts into sessions for the page. Launch arguments are limited in size, normalised
 * and filtered by scheme before the text after the marker is cut out; a link event brings a JSON
 * array of URLs, and its sessions are also announced. Both paths end in a PendingSession, whose
 * mutex lets any thread store or take. Parsing and blanking share session_text_start, so a marker
 * the parser would find is also one that gets blanked.
 */
#include "app/deep_links.h"

#include <cstring>

#include "util/log.h"

namespace tovarin {

namespace {

constexpr std::string_view kSessionMarker = "#session=";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_control_or_space(unsigned char c) { return c <= 0x20 || c == 0x7f; }
// normalize_url drops these wherever they stand.
bool is_dropped(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Expects a normalised URL, since the comparison is case-sensitive. The strict size test keeps the
// index of the colon within the text.
bool has_our_scheme(std::string_view url) {
  return url.size() > kDeepLinkScheme.size() && url[kDeepLinkScheme.size()] == ':' &&
         url.substr(0, kDeepLinkScheme.size()) == kDeepLinkScheme;
}

}  // namespace

PendingSession& PENDING_SESSION = *new PendingSession();

// For example, " TOVARIN:a\tB " becomes "tovarin:aB": only the scheme changes case. "tovarin:a b"
// gives none, because a space inside is refused, not removed.
std::optional<std::string> normalize_url(std::string_view text) {
  while (!text.empty() && is_control_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_control_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  for (const char c : text) {
    if (is_dropped(c)) continue;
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
  size_t bytes = 0;
  for (const auto& argument : arguments) bytes += argument.size();
  // Exactly 65,536 bytes still pass; one more refuses every argument.
  if (bytes > kMaxLaunchBytes) {
    log_line("refused links of " + std::to_string(bytes) + " bytes (at most " + std::to_string(kMaxLaunchBytes) +
             ")");
    return {};
  }
  std::vector<std::string> links;
  for (const auto& argument : arguments) {
    if (auto url = normalize_url(argument); url && has_our_scheme(*url)) links.push_back(std::move(*url));
  }
  return links;
}

// In "tovarin:#ses\tsion=ab" the marker starts at 8, the tab at 12 is skipped and the result is
// 18, the index of "a". After a partial match the search resumes one character further on, so
// "##session=" is found from its second "#". The result equals the text's size when nothing
// follows the marker.
std::optional<size_t> session_text_start(std::string_view text) {
  for (size_t begin = 0; begin < text.size(); ++begin) {
    if (text[begin] != kSessionMarker.front()) continue;
    size_t at = begin;
    size_t matched = 0;
    for (; at < text.size() && matched < kSessionMarker.size(); ++at) {
      if (is_dropped(text[at])) continue;
      if (text[at] != kSessionMarker[matched]) break;
      ++matched;
    }
    if (matched == kSessionMarker.size()) return at;
  }
  return std::nullopt;
}

std::vector<std::string> collect_session_fragments(const std::vector<std::string>& urls) {
  std::vector<std::string> sessions;
  for (const auto& url : urls) {
    if (!has_our_scheme(url)) continue;
    const auto at = session_text_start(url);
    if (!at) continue;
    std::string session = url.substr(*at);
    if (!session.empty()) sessions.push_back(std::move(session));
  }
  return sessions;
}

void PendingSession::store(const std::vector<std::string>& sessions) {
  // Returning here keeps an earlier session pending when a later link carries none.
  if (sessions.empty()) return;
  std::lock_guard lock(mutex_);
  value_ = sessions.back();
}

std::optional<std::string> PendingSession::take() {
  std::lock_guard lock(mutex_);
  // Reading and clearing under one lock means two callers cannot both get the same text.
  return std::exchange(value_, std::nullopt);
}

void on_deep_link_urls(std::string_view payload, PendingSession& pending, const DeepLinkHooks& hooks) {
  // With exceptions off, malformed JSON yields a discarded value, which the next line tests.
  const Json parsed = Json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& element : parsed) {
    // One bad element rejects the whole delivery. Nothing has been stored, announced or expanded
    // yet, so no part of it takes effect.
    if (!element.is_string()) return;
    auto url = normalize_url(element.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  const auto sessions = collect_session_fragments(urls);
  // Stored before the events go out, so a page that answers the event by taking the session finds
  // it. Of two sessions both are announced, but only the second stays pending.
  pending.store(sessions);
  for (const auto& session : sessions) hooks.emit("tovarin-session", Record(session));
  hooks.expand_main_window();
}

std::string deep_link_payload(const std::vector<std::string>& urls) { return Json(urls).dump(); }

void scrub_session_texts(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string_view argument(argv[i]);
    // The view took its length before the write, and the write stops short of the terminating NUL,
    // so neighbouring arguments are untouched.
    if (const auto at = session_text_start(argument)) std::memset(argv[i] + *at, 0, argument.size() - *at);
  }
}

}  // namespace tovarin
