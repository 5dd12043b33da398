// The sign-in proxy: a restricted carrier of the page's authentication calls,
// not a general fetch. It sends only to the configured authentication origin's
// "/auth/v1/" paths, with four methods and six request headers, never follows
// a redirect, and bounds what goes out and what comes back.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "net/url.h"
#include "util/json.h"
#include "util/result.h"

namespace tovarin::net {

inline constexpr size_t kSignInMaxRequestBytes = 65'536;
inline constexpr size_t kSignInMaxAnswerBytes = 1'048'576;
inline constexpr std::chrono::seconds kSignInTimeout{20};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct SignInCall {
  std::string method;
  std::string url;
  TextPairs headers;
  std::optional<std::string> body;
};

// The URL when it is under the authentication origin's "/auth/v1/": same
// scheme, host (any letter case) and port as `auth_origin`, no user info, no
// fragment, no encoded dot segment, no backslash, and no encoded slash,
// backslash or percent sign in the path. Else "not the sign-in address". The
// scheme must be https, unless the origin itself is loopback http (the
// development stub).
std::expected<ParsedUrl, std::string> sign_in_url(std::string_view url, std::string_view auth_origin);

// The method upper-cased when it is GET, POST, PUT or DELETE; else
// "not a sign-in method".
std::expected<std::string, std::string> sign_in_method(std::string_view method);

// The request headers that are forwarded, in order, under lower-case names;
// every other name is dropped.
HttpHeaders forwarded_sign_in_headers(const TextPairs& headers);

// The answer's headers handed back to the page: all but "set-cookie", and
// only those whose value is TAB and visible ASCII (0x20 to 0x7E).
Json answer_header_pairs(const HttpHeaders& headers);

// Sends the call and returns at once; `done` gets {body, headers, status}, or
// an error text. It runs on the calling thread when the call is refused before
// anything is sent, else where the client's completions run.
void call_sign_in(const SignInCall& call, std::string_view auth_origin,
                  const std::function<HttpClientResult()>& client, std::function<void(Result<Record>)> done);

}  // namespace tovarin::net
