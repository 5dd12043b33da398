/*
 * Turns a page's service call into an HTTP request, and the answer into a record of body and
 * status. call_service_api builds and checks the request, then obtains the client, then starts the
 * transfer; a failure at any of these steps reaches `done` as an error text. Nothing is kept
 * between calls.
 */
#include "net/service_api.h"

namespace tovarin::net {

std::chrono::seconds service_api_timeout(std::string_view path) {
  // Whatever follows the prefix is covered, so "/api/tasks/7" and "/api/tasks?x=1" get 310 s,
  // while "/API/tasks" gets 45 s.
  if (path.starts_with("/api/ai-agents-chat") || path.starts_with("/api/tasks")) return std::chrono::seconds(310);
  return std::chrono::seconds(45);
}

std::expected<ParsedUrl, std::string> service_api_url(std::string_view base_url, std::string_view path) {
  if (!path.starts_with("/")) return std::unexpected("not a service path");
  auto base = parse_url(base_url);
  if (!base) return std::unexpected("not a service path");
  std::string text(base_url);
  text += path;
  auto url = parse_url(text);
  // The joined text is tested because that is what gets sent. User info is tested apart from the
  // origin, so it is refused even on the right host.
  if (!url || !url->same_origin(*base) || url->has_user || url->has_password) {
    return std::unexpected("not a service path");
  }
  return url;
}

namespace {
Result<Record> service_api_result(HttpResult answer) {
  if (!answer) {
    if (answer.error().kind == HttpErrorKind::BodyTooLarge) return std::unexpected("service answer too large");
    return std::unexpected(answer.error().message);
  }
  const std::string text = decode_body_text(*answer);
  Record result = Record::object();
  // Keys in sorted order: body, status.
  if (auto parsed = parse_json(text)) {
    result["body"] = Record(*parsed);
  } else {
    result["body"] = text;
  }
  result["status"] = answer->status();
  return result;
}

Result<HttpRequest> service_api_request(const ServiceApiCall& call, std::string_view base_url) {
  if (!is_http_token(call.method)) return std::unexpected("invalid HTTP method");
  const auto url = TRY(service_api_url(base_url, call.path));
  HttpRequest request;
  request.method = call.method;
  request.url = url.text;
  request.timeout = service_api_timeout(call.path);
  // Sent even when the call has no body.
  request.headers.push_back({"Content-Type", "application/json"});
  if (call.token && !call.token->empty()) request.headers.push_back({"Authorization", "Bearer " + *call.token});
  request.body = call.body;
  request.max_body_bytes = kServiceApiMaxAnswerBytes;
  return request;
}
}  // namespace

void call_service_api(const ServiceApiCall& call, std::string_view base_url,
                      const std::function<HttpClientResult()>& client, std::function<void(Result<Record>)> done) {
  auto request = service_api_request(call, base_url);
  if (!request) return done(std::unexpected(request.error()));
  // Asked for only once the request is valid, so a refused call never triggers the client's first
  // build.
  const auto http = client();
  if (!http) return done(std::unexpected(http.error()));
  (*http)->start(std::move(*request),
                 [done = std::move(done)](HttpResult answer) { done(service_api_result(std::move(answer))); });
}

}  // namespace tovarin::net
