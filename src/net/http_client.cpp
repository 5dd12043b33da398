#include "net/http_client.h"

#include <curl/curl.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "net/url.h"
#include "util/json.h"

namespace tovarin::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxIdleHandles = 16;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const HttpHeader& h) { return equals_ignoring_case(h.name, name); });
}

std::optional<uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The declared length when every Content-Length header agrees on one number.
std::optional<uint64_t> declared_length(const HttpHeaders& headers) {
  std::optional<uint64_t> length;
  for (const HttpHeader& h : headers) {
    if (h.name != "content-length") continue;
    auto value = parse_length(h.value);
    if (!value || (length && *length != *value)) return std::nullopt;
    length = value;
  }
  return length;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpErrorKind::Connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::InvalidRequest;
    default:
      return HttpErrorKind::Other;
  }
}

// One request/answer exchange with one server (one hop of a redirect chain).
struct Exchange {
  const HttpRequest* request = nullptr;
  bool head_only = false;
  // When the answer turns out to be a redirect the client follows, its body
  // is not read.
  bool follow_redirects = false;

  HttpHead head;
  bool head_done = false;
  bool redirect = false;
  std::string body;
  std::optional<HttpError> abort;
};

// Answers how many bytes were taken; anything short of `size` aborts the
// transfer, after `abort` or `redirect` was set.
size_t on_header_line(char* data, size_t one, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t size = one * count;
  std::string_view line(data, size);
  // Trailer fields of a chunked body arrive here too; they are not headers.
  if (ex.head_done) return size;
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer may have come before.
    ex.head = HttpHead{};
    const size_t space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int status = 0;
      for (char c : line.substr(space + 1, 3)) status = status * 10 + (c - '0');
      ex.head.status = status;
    }
    return size;
  }
  if (trim_blanks(line).empty()) {
    if (ex.head.status >= 100 && ex.head.status < 200) return size;
    ex.head_done = true;
    ex.head.content_length = declared_length(ex.head.headers);
    if (ex.follow_redirects && is_followed_redirect(ex.head.status) &&
        std::ranges::any_of(ex.head.headers, [](const HttpHeader& h) { return h.name == "location"; })) {
      ex.redirect = true;
      return 0;
    }
    if (ex.request->on_head) {
      if (auto refusal = ex.request->on_head(ex.head)) {
        ex.abort = HttpError{HttpErrorKind::Refused, *refusal};
        return 0;
      }
    }
    const auto limit = ex.request->max_body_bytes;
    if (limit && !ex.head_only && ex.head.content_length && *ex.head.content_length > *limit) {
      ex.abort = HttpError{HttpErrorKind::BodyTooLarge, "answer body too large"};
      return 0;
    }
    return size;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !ex.head.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    HttpHeader& last = ex.head.headers.back();
    last.value += ' ';
    last.value += trim_blanks(line);
    return size;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size;
  ex.head.headers.push_back({lower_ascii(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  return size;
}

size_t on_body_bytes(char* data, size_t one, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t size = one * count;
  const auto limit = ex.request->max_body_bytes;
  if (limit && ex.body.size() + size > *limit) {
    ex.abort = HttpError{HttpErrorKind::BodyTooLarge, "answer body too large"};
    return 0;
  }
  ex.body.append(data, size);
  return size;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The header lines handed to libcurl, with its own defaults switched off.
std::expected<Slist, HttpError> header_list(const HttpHeaders& headers, bool has_body) {
  Slist list;
  const auto add = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  for (const HttpHeader& h : headers) {
    if (!is_http_token(h.name)) {
      return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, "error building request: invalid header name"});
    }
    if (!is_header_value_safe(h.value)) {
      // The value is never quoted: it may be a token.
      return std::unexpected(
          HttpError{HttpErrorKind::InvalidRequest, "error building request: invalid value for header " + h.name});
    }
    // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
    if (!add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return std::unexpected(HttpError{HttpErrorKind::Other, "error building request: out of memory"});
    }
  }
  bool ok = true;
  if (!has_header(headers, "accept")) ok = ok && add("Accept:");
  if (!has_header(headers, "expect")) ok = ok && add("Expect:");
  if (has_body && !has_header(headers, "content-type")) ok = ok && add("Content-Type:");
  if (!ok) return std::unexpected(HttpError{HttpErrorKind::Other, "error building request: out of memory"});
  return list;
}

}  // namespace

// Idle easy handles. A handle keeps its connection cache, so taking one back
// reuses its open connections.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* handle) {
    curl_easy_reset(handle);
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(handle);
      return;
    }
    curl_easy_cleanup(handle);
  }
};

std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
  for (const HttpHeader& h : head.headers) {
    if (h.name == lower_name) return h.value;
  }
  return std::nullopt;
}

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool is_header_value_safe(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Pool> pool)
    : options_(std::move(options)), pool_(std::move(pool)) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::build(HttpClientOptions options) {
  static std::once_flag global_once;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_once, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_result)));
  CURL* first = curl_easy_init();
  if (first == nullptr) return std::unexpected(std::string("could not create an HTTP handle"));
  auto pool = std::make_unique<Pool>();
  pool->idle.push_back(first);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(pool)));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  if (!is_http_token(request.method)) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, "error building request: invalid HTTP method"});
  }
  auto first = parse_url(request.url);
  if (!first) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, "error building request: " + first.error()});
  }

  const auto timeout = request.timeout ? request.timeout : options_.default_timeout;
  const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();

  // What changes along a redirect chain.
  ParsedUrl url = *first;
  std::string method = request.method;
  // The caller's body until a redirect turns the request into a GET.
  const std::string* body = request.body ? &*request.body : nullptr;
  HttpHeaders headers = request.headers;
  int redirects = 0;

  for (;;) {
    // An empty POST, PUT or PATCH still goes out as (empty) form fields, for
    // which libcurl would add its own Content-Type.
    const bool sends_fields = body != nullptr || method == "POST" || method == "PUT" || method == "PATCH";
    auto lines = header_list(headers, sends_fields);
    if (!lines) return std::unexpected(lines.error());

    long timeout_ms = 0;
    if (timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(HttpError{HttpErrorKind::Timeout, "operation timed out"});
      timeout_ms = static_cast<long>(left);
    }

    Exchange ex;
    ex.request = &request;
    ex.head_only = method == "HEAD";
    ex.follow_redirects = options_.max_redirects > 0;

    CURL* handle = pool_->take();
    if (handle == nullptr) return std::unexpected(HttpError{HttpErrorKind::Other, "could not create an HTTP handle"});
    std::array<char, CURL_ERROR_SIZE> error_text{};
    curl_easy_setopt(handle, CURLOPT_URL, url.text.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines->get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &ex);

    static const char kEmpty[] = "";
    if (body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
      if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      // Announce the empty body: some servers refuse these without a length.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, kEmpty);
      if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    pool_->give(handle);

    if (ex.abort) return std::unexpected(*ex.abort);
    if (!ex.redirect) {
      if (code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
        if (ex.head_done) {
          return std::unexpected(HttpError{kind_of(code), "error decoding response body: " + detail});
        }
        return std::unexpected(HttpError{kind_of(code), "error sending request for url (" + url.text + "): " + detail});
      }
      if (!ex.head_done) {
        return std::unexpected(HttpError{HttpErrorKind::Other, "error sending request for url (" + url.text + "): no answer"});
      }
      return HttpResponse{std::move(ex.head), std::move(ex.body), url.text};
    }

    // Follow the redirect, under the rules that keep a token where it belongs.
    const auto fail = [&](const std::string& why) {
      return std::unexpected(HttpError{HttpErrorKind::Redirect, "error following redirect for url (" + url.text + "): " + why});
    };
    if (++redirects > options_.max_redirects) return fail("too many redirects");
    const std::string location = *HttpResponse{ex.head, {}, {}}.header("location");
    auto target = resolve_url(url.text, location);
    if (!target) return fail("invalid redirect target");
    if (target->has_user || target->has_password) return fail("redirect target carries credentials");
    const bool loopback_http = first->scheme == "http" && is_loopback_host(first->host) &&
                               target->scheme == "http" && is_loopback_host(target->host);
    if (target->scheme != "https" && !loopback_http) return fail("redirect to a non-https address refused");
    if (!target->same_origin(*first)) {
      std::erase_if(headers, [](const HttpHeader& h) { return equals_ignoring_case(h.name, "authorization"); });
    }
    const int status = ex.head.status;
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body = nullptr;
    }
    url = *target;
  }
}

HttpClientCell::HttpClientCell(Builder builder) : builder_(std::move(builder)) {}

HttpClientResult HttpClientCell::get() {
  std::call_once(once_, [this] {
    auto built = builder_();
    if (built) {
      value_ = HttpClientRef(std::move(*built));
    } else {
      value_ = std::unexpected("HTTP client unavailable: " + built.error());
    }
  });
  return value_;
}

HttpClientOptions api_client_options() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.default_timeout = std::chrono::seconds(45);
  options.max_redirects = 10;
  return options;
}

HttpClientOptions auth_client_options() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.default_timeout = std::nullopt;
  options.max_redirects = 0;
  return options;
}

HttpClientResult get_api_http_client() {
  static HttpClientCell cell([] { return HttpClient::build(api_client_options()); });
  return cell.get();
}

HttpClientResult get_auth_http_client() {
  static HttpClientCell cell([] { return HttpClient::build(auth_client_options()); });
  return cell.get();
}

std::string decode_body_text(const HttpResponse& response) {
  const std::string type = lower_ascii(response.header("content-type").value_or(""));
  std::string charset;
  for (size_t at = type.find(';'); at != std::string::npos; at = type.find(';', at + 1)) {
    std::string_view param = trim_blanks(std::string_view(type).substr(at + 1));
    param = param.substr(0, param.find(';'));
    if (!param.starts_with("charset=")) continue;
    param.remove_prefix(8);
    param = trim_blanks(param);
    if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
    charset = std::string(param);
    break;
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || response.body.size() > INT32_MAX) {
    return lossy_utf8(response.body);
  }
  icu::UnicodeString decoded(response.body.data(), static_cast<int32_t>(response.body.size()), charset.c_str());
  if (decoded.isBogus()) return lossy_utf8(response.body);
  std::string text;
  decoded.toUTF8String(text);
  return text;
}

}  // namespace tovarin::net
