/*
 * Runs HTTP requests through libcurl on a transfer engine, following redirects itself so that each
 * new target is checked first. HttpClient::start checks the method and URL and creates a Flight,
 * which sends one hop at a time. libcurl's callbacks fill the Flight's Exchange, and hop_done
 * turns that into a result or the next hop. The outcome reaches the caller's completion through
 * hand_over; send is the blocking form of the same path. Two shared clients with different options
 * are built on first use, and decode_body_text turns an answer's body into UTF-8.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <unicode/unistr.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>

#include "net/transfer_engine.h"
#include "net/url.h"
#include "util/ascii.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tovarin::net {

namespace {

using Clock = std::chrono::steady_clock;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// CR and LF count as blanks, so a header line loses its line ending and the bare "\r\n" that
// closes a head becomes empty.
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
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
  // cannot overflow. A sign, a blank or a list such as "5, 5" is no number here.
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
    // A plain comparison is enough: on_header_line stores names in lower case.
    if (h.name != "content-length") continue;
    auto value = parse_length(h.value);
    // One unreadable or differing value drops the length altogether: 10 and 12 give none, while
    // "5" and "05" agree. Without a length, the body limit is enforced by on_body_bytes alone.
    if (!value || (length && *length != *value)) return std::nullopt;
    length = value;
  }
  return length;
}

// Other 3xx answers, such as 304, go to the caller as ordinary answers.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Name lookup, connection and TLS failures all count as Connect. A callback that stops the
// transfer makes libcurl report a write error, which would be Other here; hop_done therefore looks
// at `abort` and `redirect` before it asks for a kind.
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
  // Borrowed from the Flight, whose request_ outlives each hop.
  const HttpRequest* request = nullptr;
  bool head_only = false;
  // When the answer turns out to be a redirect the client follows, its body
  // is not read.
  bool follow_redirects = false;

  HttpHead head;
  // Set at the blank line that ends the final head, not an interim one. Header lines after it are
  // trailers, and hop_done uses it to tell a failed request from a failed body.
  bool head_done = false;
  bool redirect = false;
  std::string body;
  std::optional<HttpError> abort;
  // EMFILE or ENFILE when a socket could not be opened for want of file
  // handles; 0 otherwise.
  int socket_error = 0;
};

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  // Close-on-exec: a converter child started meanwhile never holds a connection.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  // errno is read at once, before another call can change it; hop_done then puts this reason in
  // place of libcurl's connection error.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) static_cast<Exchange*>(user)->socket_error = errno;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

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
    // In "HTTP/1.1 200 OK" the space is at 8, so the digits at 9 to 11 build up 2, 20, 200.
    const size_t space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int status = 0;
      for (char c : line.substr(space + 1, 3)) status = status * 10 + (c - '0');
      ex.head.status = status;
    }
    return size;
  }
  if (trim_blanks(line).empty()) {
    // An interim head stays unfinished, so on_head does not see it; the next status line starts
    // over.
    if (ex.head.status >= 100 && ex.head.status < 200) return size;
    ex.head_done = true;
    ex.head.content_length = declared_length(ex.head.headers);
    // Decided before on_head is asked, so a followed redirect is not shown to the caller. A
    // redirect status without a Location header is an ordinary answer.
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
    // The answer to HEAD may declare the length of a body that is not sent, so the limit does not
    // apply to it. Otherwise, with a limit of 1000, a declared 1001 is refused before any of the
    // body is stored.
    if (limit && !ex.head_only && ex.head.content_length && *ex.head.content_length > *limit) {
      ex.abort = HttpError{HttpErrorKind::BodyTooLarge, "answer body too large"};
      return 0;
    }
    return size;
  }
  // The empty-line test above ensures that front() has a character to read. "A: x" followed by "
  // y" becomes "x y".
  if ((line.front() == ' ' || line.front() == '\t') && !ex.head.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    HttpHeader& last = ex.head.headers.back();
    last.value += ' ';
    last.value += trim_blanks(line);
    return size;
  }
  const size_t colon = line.find(':');
  // A line without a colon is passed over, and the transfer goes on.
  if (colon == std::string_view::npos) return size;
  // Lower-case names are what declared_length, the Location test and HttpResponse::header rely on.
  ex.head.headers.push_back({lower_ascii(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  return size;
}

size_t on_body_bytes(char* data, size_t one, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t size = one * count;
  const auto limit = ex.request->max_body_bytes;
  // Counts the bytes that really arrive, which also covers chunked answers and those without a
  // length. With a limit of 1000 and 900 bytes held, 100 more pass and 101 abort; the check comes
  // before the append, so the body does not outgrow the limit.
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
    // Appending to a list that is not empty gives back the same head pointer, so ownership is
    // released first; reset alone would free the list it had just been given. When the append
    // fails, the old list is still owned and gets freed.
    list.release();
    list.reset(next);
    return true;
  };
  for (const HttpHeader& h : headers) {
    // Names and values are checked before they become lines, since a line break inside one would
    // start another header.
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
  // A name with a bare colon removes the header libcurl would add by itself; one given by the
  // caller stays. After a failed append the remaining ones are skipped, and the single check below
  // reports it.
  if (!has_header(headers, "accept")) ok = ok && add("Accept:");
  if (!has_header(headers, "expect")) ok = ok && add("Expect:");
  if (has_body && !has_header(headers, "content-type")) ok = ok && add("Content-Type:");
  if (!ok) return std::unexpected(HttpError{HttpErrorKind::Other, "error building request: out of memory"});
  return list;
}

}  // namespace

// The name must be given in lower case, as stored: "Content-Type" finds nothing. Of repeated
// headers the first is answered.
std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
  for (const HttpHeader& h : head.headers) {
    if (h.name == lower_name) return h.value;
  }
  return std::nullopt;
}

// Used for methods and header names alike. Empty text, blanks, colons and control characters are
// refused.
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
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and be taken
    // for a control character. Bytes from 0x80 up are accepted, and so is a tab.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

namespace {

// Hands an outcome to its completion, as the client's options say.
void hand_over(const HttpClientOptions& options, std::function<void(HttpResult)> done, HttpResult result) {
  // Without `completions` the outcome is delivered on the current thread: the engine's after a
  // transfer, or the caller's when start refuses the request.
  if (!options.completions) return done(std::move(result));
  // `mutable` lets the task move its captures out; they would be const otherwise.
  options.completions([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

// One request on its way, across the hops of a redirect chain. It lives as
// long as the transfer engine holds one of its hops, and ends by handing its
// outcome to `done` exactly once.
class Flight : public std::enable_shared_from_this<Flight> {
 public:
  // Members are initialised in the order of their declaration, so first_ must stay declared before
  // url_, which moves from `first`, and request_ before method_ and headers_, which copy from it.
  Flight(HttpRequest request, ParsedUrl first, HttpClientOptions options, TransferEngine& engine,
         std::function<void(HttpResult)> done)
      : request_(std::move(request)), options_(std::move(options)), engine_(engine), done_(std::move(done)),
        first_(first), url_(std::move(first)), method_(request_.method), headers_(request_.headers) {
    const auto timeout = request_.timeout ? request_.timeout : options_.default_timeout;
    // Fixed once for the whole chain: with 45 seconds allowed, a first hop of 30 leaves 15 for the
    // rest. With neither a request time-out nor a default there is no deadline.
    if (timeout) deadline_ = Clock::now() + *timeout;
    sends_body_ = request_.body.has_value();
  }

  ~Flight() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }

  // Sends the next hop: the first request, or where a redirect leads.
  void send_hop() {
    // An empty POST, PUT or PATCH still goes out as (empty) form fields, for
    // which libcurl would add its own Content-Type.
    const bool sends_fields = sends_body_ || method_ == "POST" || method_ == "PUT" || method_ == "PATCH";
    // Built anew for each hop, since a redirect may have changed the method, the body or the
    // headers.
    auto lines = header_list(headers_, sends_fields);
    if (!lines) return finish(std::unexpected(lines.error()));
    lines_ = std::move(*lines);

    // Clears what the previous hop left, above all its `redirect` flag. The object stays at the
    // same address, so the pointers given to libcurl below remain good.
    ex_ = Exchange{};
    ex_.request = &request_;
    ex_.head_only = method_ == "HEAD";
    ex_.follow_redirects = options_.max_redirects > 0;
    error_text_.fill('\0');

    if (handle_ == nullptr) handle_ = curl_easy_init();
    if (handle_ == nullptr) {
      return finish(std::unexpected(HttpError{HttpErrorKind::Other, "could not create an HTTP handle"}));
    }
    CURL* handle = handle_;
    curl_easy_setopt(handle, CURLOPT_URL, url_.text.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which does not go well with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Redirects are left to follow_redirect, which checks the target and the headers first.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // The head of a proxy's CONNECT answer would otherwise reach on_header_line and be taken for
    // the server's, setting head_done too early.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text_.data());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &ex_);
    // libcurl copies neither this list nor the error buffer, so both are members and live as long
    // as the hop.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines_.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &ex_);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &ex_);

    static const char kEmpty[] = "";
    if (sends_body_) {
      // The explicit size lets the body contain zero bytes. libcurl does not copy the data; it
      // reads from request_, which stays unchanged for the whole chain.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request_.body->data());
      // Post fields make libcurl send a POST; this replaces just the method's name and keeps the
      // body.
      if (method_ != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else if (method_ == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method_ == "HEAD") {
      // HEAD needs its own option: as a mere custom name, libcurl would wait for the body that the
      // length announces.
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
      // Announce the empty body: some servers refuse these without a length.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, kEmpty);
      if (method_ != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    // The engine sets the time-out: what is left of the request's when the hop goes out.
    engine_.add(handle, [self = shared_from_this()](CURLcode code) { self->hop_done(code); }, deadline_);
  }

 private:
  // Ends the Flight: done_ is moved away, so this may run just once, and its callers return
  // straight after it. The handle is freed before the outcome is handed over.
  void finish(HttpResult result) {
    if (handle_ != nullptr) {
      curl_easy_cleanup(handle_);
      handle_ = nullptr;
    }
    hand_over(options_, std::move(done_), std::move(result));
  }

  // On the engine's thread, once libcurl has let go of the hop's handle.
  void hop_done(CURLcode code) {
    // Looked at before `code`, which is a mere write error when a callback stopped the transfer;
    // for the same reason a redirect skips the code below.
    if (ex_.abort) return finish(std::unexpected(*ex_.abort));
    if (!ex_.redirect) {
      if (code != CURLE_OK) {
        // libcurl reports a socket it could not open as a failed connection.
        const std::string detail = ex_.socket_error != 0             ? std::strerror(ex_.socket_error)
                                   : error_text_[0] != '\0' ? std::string(error_text_.data())
                                                            : curl_easy_strerror(code);
        // A failure after the complete head concerns the body; before that, the request as a
        // whole.
        if (ex_.head_done) {
          return finish(std::unexpected(HttpError{kind_of(code), "error decoding response body: " + detail}));
        }
        return finish(
            std::unexpected(HttpError{kind_of(code), "error sending request for url (" + url_.text + "): " + detail}));
      }
      if (!ex_.head_done) {
        return finish(std::unexpected(
            HttpError{HttpErrorKind::Other, "error sending request for url (" + url_.text + "): no answer"}));
      }
      // Carries the address of the last hop, so the caller can see where redirects led.
      return finish(HttpResponse{std::move(ex_.head), std::move(ex_.body), url_.text});
    }
    follow_redirect();
  }

  // Follows the redirect, under the rules that keep a token where it belongs.
  void follow_redirect() {
    // The message names the address that sent the redirect, because url_ changes only after all
    // checks have passed.
    const auto fail = [&](const std::string& why) {
      finish(std::unexpected(
          HttpError{HttpErrorKind::Redirect, "error following redirect for url (" + url_.text + "): " + why}));
    };
    // Counted before the comparison: with a maximum of 10, the tenth redirect is followed and the
    // eleventh fails.
    if (++redirects_ > options_.max_redirects) return fail("too many redirects");
    // The header is there, since on_header_line sets `redirect` only after finding it.
    const std::string location = *HttpResponse{ex_.head, {}, {}}.header("location");
    auto target = resolve_url(url_.text, location);
    if (!target) return fail("invalid redirect target");
    if (target->has_user || target->has_password) return fail("redirect target carries credentials");
    // Plain http is accepted only when both the first request and the target are http on a
    // loopback host; any other target must be https.
    const bool loopback_http = first_.scheme == "http" && is_loopback_host(first_.host) &&
                               target->scheme == "http" && is_loopback_host(target->host);
    if (target->scheme != "https" && !loopback_http) return fail("redirect to a non-https address refused");
    // Compared with the first request's origin, not the previous hop's. The header is erased from
    // headers_ itself, so it stays gone even if a later hop leads back to the first origin.
    if (!target->same_origin(first_)) {
      std::erase_if(headers_, [](const HttpHeader& h) { return equals_ignoring_case(h.name, "authorization"); });
    }
    const int status = ex_.head.status;
    // A POST answered with 302 goes on as a GET without a body, but a PUT answered with 302 stays
    // a PUT. 307 and 308 repeat method and body, and HEAD stays HEAD throughout.
    if ((status == 303 && method_ != "HEAD") || ((status == 301 || status == 302) && method_ == "POST")) {
      method_ = "GET";
      sends_body_ = false;
    }
    url_ = std::move(*target);
    // Drops the last hop's options, or its post fields or custom method would carry over into a
    // GET. It comes before send_hop, which replaces the header list the handle still points to.
    curl_easy_reset(handle_);
    send_hop();
  }

  const HttpRequest request_;
  const HttpClientOptions options_;
  TransferEngine& engine_;
  std::function<void(HttpResult)> done_;
  const ParsedUrl first_;
  std::optional<Clock::time_point> deadline_;

  // What changes along the chain.
  ParsedUrl url_;
  std::string method_;
  // The caller's body until a redirect turns the request into a GET.
  bool sends_body_ = false;
  HttpHeaders headers_;
  int redirects_ = 0;

  // The hop on its way; the engine's thread alone touches them meanwhile.
  CURL* handle_ = nullptr;
  Slist lines_;
  std::array<char, CURL_ERROR_SIZE> error_text_{};
  Exchange ex_;
};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, TransferEngine& engine)
    : options_(std::move(options)), engine_(engine) {}

// The client keeps a mere reference to the engine, which must therefore outlive it and its
// requests.
std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::build(HttpClientOptions options) {
  auto engine = transfer_engine();
  if (!engine) return std::unexpected(engine.error());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), **engine));
}

// Refusals take the same way as other outcomes, through hand_over, so `done` hears of them too,
// possibly before start returns.
void HttpClient::start(HttpRequest request, std::function<void(HttpResult)> done) const {
  const auto refuse = [&](std::string message) {
    hand_over(options_, std::move(done), std::unexpected(HttpError{HttpErrorKind::InvalidRequest, std::move(message)}));
  };
  if (!is_http_token(request.method)) return refuse("error building request: invalid HTTP method");
  auto first = parse_url(request.url);
  if (!first) return refuse("error building request: " + first.error());
  // The Flight has to be owned by a shared_ptr, since send_hop calls shared_from_this; the
  // engine's callback then keeps it alive.
  std::make_shared<Flight>(std::move(request), std::move(*first), options_, engine_, std::move(done))->send_hop();
}

// Blocks until the outcome is there. On the engine's own thread it would wait for work that this
// very thread has to do.
HttpResult HttpClient::send(HttpRequest request) const {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto outcome = std::make_shared<std::promise<HttpResult>>();
  auto answered = outcome->get_future();
  start(std::move(request), [outcome](HttpResult result) { outcome->set_value(std::move(result)); });
  return answered.get();
}

HttpClientCell::HttpClientCell(Builder builder) : builder_(std::move(builder)) {}

HttpClientResult HttpClientCell::get() {
  // Concurrent first callers wait for one build. A failure answered by the builder is kept like a
  // success, so later calls get the same error without another try.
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

namespace {
// Takes completions off the engine's thread, so a slow one does not hold up other transfers.
void on_runtime(std::function<void()> task) { runtime().spawn(std::move(task)); }
}  // namespace

HttpClientOptions api_client_options() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.default_timeout = std::chrono::seconds(45);
  options.max_redirects = 10;
  options.completions = on_runtime;
  return options;
}

HttpClientOptions auth_client_options() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  // A request without its own time-out has no deadline; only connecting is limited.
  options.default_timeout = std::nullopt;
  // Zero turns following off, so a 302 comes back as an ordinary answer and not as a "too many
  // redirects" error.
  options.max_redirects = 0;
  options.completions = on_runtime;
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
  // For text/html; charset="iso-8859-1" the semicolon is at 9; the parameter loses its
  // eight-character prefix and then its quotes, leaving iso-8859-1. Lowering the type first makes
  // the search ignore case.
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
  // ICU takes the length as an int32_t, so a longer body is read as UTF-8 whatever its charset.
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || response.body.size() > INT32_MAX) {
    return lossy_utf8(response.body);
  }
  icu::UnicodeString decoded(response.body.data(), static_cast<int32_t>(response.body.size()), charset.c_str());
  // ICU marks the string bogus when it cannot convert, as with an unknown charset name; the body
  // is then read as UTF-8.
  if (decoded.isBogus()) return lossy_utf8(response.body);
  std::string text;
  decoded.toUTF8String(text);
  return text;
}

}  // namespace tovarin::net
