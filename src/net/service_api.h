// The service API proxy: the page's calls to the service, sent from here with
// the signed-in user's bearer token. The proxy is thin: it does not look into
// the status, retry or refresh; the page decides all of that.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/url.h"
#include "util/json.h"
#include "util/result.h"

namespace tovarin::net {

struct ServiceApiCall {
  std::string method;
  // Begins with "/"; may carry a query.
  std::string path;
  // A non-empty token adds "Authorization: Bearer {token}".
  std::optional<std::string> token;
  std::optional<std::string> body;
};

// Far above any real answer; what is larger is refused with
// "service answer too large" while it streams, or on its declared length.
inline constexpr uint64_t kServiceApiMaxAnswerBytes = 32 * 1024 * 1024;

// Chat turns and task actions run long on the service; everything else is cut
// at 45 s. The test is a byte-exact prefix test.
std::chrono::seconds service_api_timeout(std::string_view path);

// The URL of a call: the base followed by the path. A path that does not begin
// with "/", or that would move the request to another origin than the base's
// (a "@host" or ".host" trick), is refused with "not a service path".
std::expected<ParsedUrl, std::string> service_api_url(std::string_view base_url, std::string_view path);

// Sends the call and returns at once; `done` gets {body, status}: the body
// parsed as JSON, or its text as a JSON string when it does not parse (nested
// deeper than 256 levels included). Every status is a result; only a failure
// to send or to receive the whole answer, or an answer above
// kServiceApiMaxAnswerBytes, is an error. `done` runs on the calling thread
// when the call is refused before anything is sent, else where the client's
// completions run.
void call_service_api(const ServiceApiCall& call, std::string_view base_url,
                      const std::function<HttpClientResult()>& client, std::function<void(Result<Record>)> done);

}  // namespace tovarin::net
