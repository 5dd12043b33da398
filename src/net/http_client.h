// The program's HTTP client (libcurl underneath) and its two process-wide
// instances: API_HTTP_CLIENT for the service (the API proxy and the
// transcription uploads) and AUTH_HTTP_CLIENT for the sign-in proxy.
//
// What a request sends is exactly what the caller put in it: no User-Agent, no
// Accept, no automatic Content-Type, no "Expect: 100-continue", no
// Accept-Encoding. The system CA store and the proxy environment variables
// (http_proxy, https_proxy, no_proxy) apply.
//
// Every exchange runs on the transfer engine (net/transfer_engine.h): `start`
// returns at once and a request that waits on its server holds no thread;
// `send` is the same exchange for a caller that has a thread to block. The
// answer is read whole, or the request fails. Any status is an answer; a body
// that fails to arrive whole (connection lost, lying Content-Length, time-out
// mid-body) is an error, never a short answer. A client is safe for concurrent
// use; idle connections are kept and reused across calls and clients.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::net {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

using HttpHeaders = std::vector<HttpHeader>;

// The status and headers of an answer, before its body is read.
struct HttpHead {
  int status = 0;
  // In arrival order; names in lower case, values as received (surrounding
  // blanks trimmed, other bytes untouched). A header that occurs twice is
  // listed twice.
  HttpHeaders headers;
  // The declared Content-Length, when there is exactly one valid one.
  std::optional<uint64_t> content_length;
};

struct HttpResponse {
  HttpHead head;
  // The body's bytes as received (no charset decoding; see decode_body_text).
  std::string body;
  // The URL that answered, after any redirects.
  std::string url;

  int status() const { return head.status; }
  // The first value of a header, by lower-case name.
  std::optional<std::string> header(std::string_view lower_name) const;
};

enum class HttpErrorKind {
  // The time-out passed (before or during the answer).
  Timeout,
  // No connection: name resolution, refused or unreachable, TLS handshake.
  Connect,
  // The request could not be built: bad URL, method, header name or value.
  // Nothing was sent.
  InvalidRequest,
  // The answer's body was larger than the request's max_body_bytes.
  BodyTooLarge,
  // A redirect that the client refuses to follow, or too many of them.
  Redirect,
  // `on_head` refused the answer; the message is its text.
  Refused,
  // Anything else: the connection lost mid-answer, a malformed answer...
  Other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  // A sentence in the client's words, e.g.
  // "error sending request for url (https://...): Couldn't connect to server".
  std::string message;
  bool operator==(const HttpError&) const = default;
};

struct HttpRequest {
  // Sent as given (case kept); must be an HTTP token. "HEAD" reads no body.
  std::string method = "GET";
  std::string url;
  // Sent in this order. A name given twice is sent twice. Names must be HTTP
  // tokens; values must hold no control character other than TAB. An empty
  // value is sent as an empty header.
  HttpHeaders headers;
  // Sent exactly, with its length, when set.
  std::optional<std::string> body;
  // Bounds the whole exchange, connecting to the last byte of the answer,
  // redirects included. None: the client's default.
  std::optional<std::chrono::milliseconds> timeout;
  // The answer's body may not exceed this many bytes, declared or received
  // (HttpErrorKind::BodyTooLarge). None: no limit.
  std::optional<uint64_t> max_body_bytes;
  // Called once the final answer's head has arrived, before its body is read,
  // on the transfer engine's thread. Returning a text ends the request with
  // HttpErrorKind::Refused and that text; the body is then not read.
  std::function<std::optional<std::string>(const HttpHead&)> on_head;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Overall bound of a request that sets none. None: unbounded.
  std::optional<std::chrono::milliseconds> default_timeout;
  // Redirects followed before giving up; 0 hands every 3xx back as an answer.
  int max_redirects = 0;
  // Runs each completion of `start`. None: the completion runs on the transfer
  // engine's thread (or on the caller's, for a request refused before it is
  // sent), where it must be short.
  std::function<void(std::function<void()>)> completions;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class TransferEngine;

class HttpClient {
 public:
  // On the process-wide transfer engine. Fails with the library's own text
  // when the engine cannot be started.
  static std::expected<std::shared_ptr<HttpClient>, std::string> build(HttpClientOptions options);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns at once; `done` is called exactly once with
  // the outcome, as the options' `completions` say.
  void start(HttpRequest request, std::function<void(HttpResult)> done) const;
  // The same exchange, blocking the calling thread until it ends. Not for a
  // thread of the pool that runs this client's completions: it would wait
  // for a completion that needs it.
  HttpResult send(HttpRequest request) const;

 private:
  HttpClient(HttpClientOptions options, TransferEngine& engine);
  HttpClientOptions options_;
  TransferEngine& engine_;
};

using HttpClientRef = std::shared_ptr<const HttpClient>;
using HttpClientResult = std::expected<HttpClientRef, std::string>;

// A client built once, on first use, by the given builder. Callers arriving
// during the build wait for it. A failed build is kept for good as
// "HTTP client unavailable: " followed by the builder's error, and every call
// answers that same text; the builder never runs again.
class HttpClientCell {
 public:
  using Builder = std::function<std::expected<std::shared_ptr<HttpClient>, std::string>()>;
  explicit HttpClientCell(Builder builder);
  HttpClientResult get();

 private:
  Builder builder_;
  std::once_flag once_;
  HttpClientResult value_;
};

// The settings of the two process-wide clients; both hand their completions
// to the async runtime's workers, so that decoding an answer never holds up
// the transfers still running.
HttpClientOptions api_client_options();
HttpClientOptions auth_client_options();

// The shared service client (API_HTTP_CLIENT): connect time-out 10 s, overall 45 s unless a
// request sets its own, at most 10 redirects (https only, or loopback http
// when the request itself is loopback http; Authorization never crosses to
// another origin). Built on the first call; when that fails, this and every
// later call answer "HTTP client unavailable: " followed by the build error.
HttpClientResult get_api_http_client();

// The sign-in proxy's client (AUTH_HTTP_CLIENT): connect time-out 10 s, no overall time-out, no
// redirects followed. Built and failing the same way, independently.
HttpClientResult get_auth_http_client();

// The body as UTF-8 text, decoded by the charset the answer's Content-Type
// names (UTF-8 when none or unknown); malformed sequences become U+FFFD.
std::string decode_body_text(const HttpResponse& response);

// HTTP token characters (RFC 9110): the rule for methods and header names.
bool is_http_token(std::string_view text);
// A header value that may be sent: no control character other than TAB.
bool is_header_value_safe(std::string_view value);

}  // namespace tovarin::net
