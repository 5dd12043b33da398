/*
 * Turns URL text into a ParsedUrl with libcurl's URL parser and recognises loopback hosts.
 * parse_url and resolve_url load a temporary handle and pass it to describe, which reads the parts
 * back and accepts only http and https with a host. Scheme and host are lower-cased there, which
 * same_origin and is_loopback_host rely on, as they compare exact text.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace tovarin::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One part of a parsed URL; nothing when the part is absent.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(handle, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  // Copied before the release, since the text is libcurl's allocation.
  std::string value(out);
  curl_free(out);
  return value;
}

std::expected<ParsedUrl, std::string> describe(CURLU* handle) {
  ParsedUrl url;
  auto text = part(handle, CURLUPART_URL);
  auto scheme = part(handle, CURLUPART_SCHEME);
  auto host = part(handle, CURLUPART_HOST);
  // With this flag a URL without a port yields its scheme's default, 443 for https; the flagless
  // query below then finds none, so explicit_port stays false.
  auto port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!text || !scheme || !host || !port) return std::unexpected("invalid URL");
  url.text = *text;
  url.scheme = lower_ascii(*scheme);
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected("URL scheme is not http or https");
  url.host = lower_ascii(*host);
  if (url.host.empty()) return std::unexpected("URL has no host");
  url.port = std::stoi(*port);
  url.explicit_port = part(handle, CURLUPART_PORT).has_value();
  url.has_user = part(handle, CURLUPART_USER).has_value();
  url.has_password = part(handle, CURLUPART_PASSWORD).has_value();
  url.has_fragment = part(handle, CURLUPART_FRAGMENT).has_value();
  url.path = part(handle, CURLUPART_PATH).value_or("/");
  return url;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  const std::string owned(text);
  // Without a default scheme: a URL must say which protocol it speaks.
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
    return std::unexpected("invalid URL");
  }
  return describe(handle.get());
}

std::expected<ParsedUrl, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  const std::string owned_base(base);
  const std::string owned_reference(reference);
  // The order matters: setting a relative URL on a handle that already holds one resolves it
  // against that one, while an absolute reference replaces the base.
  if (curl_url_set(handle.get(), CURLUPART_URL, owned_base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, owned_reference.c_str(), 0) != CURLUE_OK) {
    return std::unexpected("invalid URL");
  }
  return describe(handle.get());
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Dotted IPv4 in 127.0.0.0/8: four decimal parts, the first 127.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view piece = host.substr(start, end - start);
    // At most three digits also keeps `value` below 1000, so it cannot overflow.
    if (piece.empty() || piece.size() > 3) return false;
    int value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

}  // namespace tovarin::net
