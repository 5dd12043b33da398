// URL parsing for the rules that decide where a request may go. The parser is
// libcurl's, the same one that later sends the request, so what is checked is
// what is sent.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovarin::net {

struct ParsedUrl {
  // Normalised text: dot segments resolved; what the request is sent to.
  std::string text;
  // Lower case.
  std::string scheme;
  // Lower case; an IPv6 address keeps its brackets.
  std::string host;
  // The port in use: the explicit one, else the scheme's default.
  int port = 0;
  bool explicit_port = false;
  bool has_user = false;
  bool has_password = false;
  bool has_fragment = false;
  std::string path;

  // Scheme, host and port: what decides which server a request reaches.
  bool same_origin(const ParsedUrl& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

// An absolute http or https URL, or an error text.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// `reference` (absolute, or relative as in a Location header) resolved
// against `base`.
std::expected<ParsedUrl, std::string> resolve_url(std::string_view base, std::string_view reference);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

}  // namespace tovarin::net
