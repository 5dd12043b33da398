/*
 * Carries an authentication call to the configured origin and returns its answer as a record of
 * body, headers and status. Address, method and body size are checked in that order before the
 * client is asked for, and the first failure ends the call. The request then limits the answer
 * twice, by its head and by the bytes received, and the headers are filtered in both directions.
 */
#include "net/sign_in.h"

#include <algorithm>
#include <array>

#include "util/ascii.h"

namespace tovarin::net {

namespace {

constexpr std::string_view kNotSignIn = "not the sign-in address";
constexpr std::string_view kPathPrefix = "/auth/v1/";
// Entries must be in lower case: they are compared with names already lowered.
constexpr std::array<std::string_view, 6> kForwarded = {"accept",       "apikey",        "authorization",
                                                        "content-type", "x-client-info", "x-supabase-api-version"};

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    // Through unsigned char, a byte such as 0xC3 compares as 195 and fails, whether or not plain
    // char is signed. An empty value passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace

std::expected<ParsedUrl, std::string> sign_in_url(std::string_view url, std::string_view auth_origin) {
  const auto refuse = [] { return std::unexpected(std::string(kNotSignIn)); };
  // Refused on the raw text, before any parser gets to reinterpret them: a
  // server may decode "%2e" into a dot segment or read "\" as "/".
  if (url.find('#') != std::string_view::npos || url.find('\\') != std::string_view::npos ||
      lower_ascii(url).find("%2e") != std::string::npos) {
    return refuse();
  }
  auto origin = parse_url(auth_origin);
  auto parsed = parse_url(url);
  if (!origin || !parsed) return refuse();
  // Plain http is decided by the configured origin, not by the caller's URL, which must then match
  // that origin.
  const bool loopback_http = origin->scheme == "http" && is_loopback_host(origin->host);
  if (origin->scheme != "https" && !loopback_http) return refuse();
  if (!parsed->same_origin(*origin) || parsed->has_user || parsed->has_password || parsed->has_fragment) {
    return refuse();
  }
  // The prefix ends in a slash, so "/auth/v1" alone and "/auth/v10/x" are both refused.
  if (!parsed->path.starts_with(kPathPrefix)) return refuse();
  // Encoded slashes and backslashes, and encoded percent signs that decode
  // into them one step later, would let a server that decodes the path walk
  // out of "/auth/v1/".
  const std::string path = lower_ascii(parsed->path);
  // For example "%252f" decodes to "%2f" and then to "/", so "%25" is refused outright. Only the
  // path is searched: an encoded slash in the query, as in a return address, passes.
  for (std::string_view encoded : {"%2f", "%5c", "%25"}) {
    if (path.find(encoded) != std::string::npos) return refuse();
  }
  return parsed;
}

std::expected<std::string, std::string> sign_in_method(std::string_view method) {
  std::string upper = upper_ascii(method);
  if (upper == "GET" || upper == "POST" || upper == "PUT" || upper == "DELETE") return upper;
  return std::unexpected("not a sign-in method");
}

HttpHeaders forwarded_sign_in_headers(const TextPairs& headers) {
  HttpHeaders out;
  for (const auto& [name, value] : headers) {
    std::string lower = lower_ascii(name);
    // Values are passed on unchanged, and a name given twice is forwarded twice.
    if (std::ranges::find(kForwarded, lower) != kForwarded.end()) out.push_back({std::move(lower), value});
  }
  return out;
}

Json answer_header_pairs(const HttpHeaders& headers) {
  Json pairs = Json::array();
  for (const HttpHeader& h : headers) {
    // An exact comparison is enough because HttpHead holds names in lower case. A header with an
    // unsuitable value is left out whole, not cleaned up.
    if (h.name == "set-cookie" || !visible_ascii(h.value)) continue;
    pairs.push_back(Json::array({h.name, h.value}));
  }
  return pairs;
}

namespace {
Result<Record> sign_in_result(HttpResult answer) {
  if (!answer) {
    if (answer.error().kind == HttpErrorKind::BodyTooLarge) return std::unexpected("sign-in answer too large");
    return std::unexpected(answer.error().message);
  }
  Record result = Record::object();
  // Keys in sorted order: body, headers, status.
  result["body"] = lossy_utf8(answer->body);
  result["headers"] = Record(answer_header_pairs(answer->head.headers));
  result["status"] = answer->status();
  return result;
}

Result<HttpRequest> sign_in_request(const SignInCall& call, std::string_view auth_origin) {
  const auto url = TRY(sign_in_url(call.url, auth_origin));
  auto method = TRY(sign_in_method(call.method));
  // A body of exactly 65,536 bytes still passes.
  if (call.body && call.body->size() > kSignInMaxRequestBytes) return std::unexpected("sign-in request too large");
  HttpRequest request;
  request.method = std::move(method);
  request.url = url.text;
  request.timeout = kSignInTimeout;
  request.headers = forwarded_sign_in_headers(call.headers);
  request.body = call.body;
  request.max_body_bytes = kSignInMaxAnswerBytes;
  // Runs before the body is read, so a refused answer costs no download; its text reaches the page
  // through sign_in_result. The client follows no redirects, so a 3xx arrives here as an ordinary
  // answer. A length that is not declared passes this test and is left to max_body_bytes, which
  // ends in the same "sign-in answer too large".
  request.on_head = [](const HttpHead& head) -> std::optional<std::string> {
    if (head.status >= 300 && head.status <= 399) return "sign-in answer was a redirect";
    if (head.content_length && *head.content_length > kSignInMaxAnswerBytes) return "sign-in answer too large";
    return std::nullopt;
  };
  return request;
}
}  // namespace

void call_sign_in(const SignInCall& call, std::string_view auth_origin,
                  const std::function<HttpClientResult()>& client, std::function<void(Result<Record>)> done) {
  auto request = sign_in_request(call, auth_origin);
  if (!request) return done(std::unexpected(request.error()));
  const auto http = client();
  // `done` is still whole here; it is moved into the completion only after the last early return.
  // The request holds its own copies, so `call` may go away once this function returns.
  if (!http) return done(std::unexpected(http.error()));
  (*http)->start(std::move(*request),
                 [done = std::move(done)](HttpResult answer) { done(sign_in_result(std::move(answer))); });
}

}  // namespace tovarin::net
