/*
 * Carries one segment through one attempt: the WAV becomes base64 inside a JSON body, the body is
 * posted with the caller's token, and the answer or failure is turned into a single outcome.
 * transcribe_segment_at drives these steps in order and keeps no state between calls. It judges
 * failures that bring no answer itself, while an answer with a status goes to
 * classify_transcribe_answer, which weighs the status together with the body.
 */
#include "transcribe/transcribe_request.h"

#include "journal/unicode_text.h"
#include "net/service_origins.h"
#include "util/json.h"

namespace tovarin {

namespace {

constexpr std::string_view kEndpoint = "/api/transcribe";

// The first of the message keys that holds a string with something besides
// whitespace, trimmed.
std::optional<std::string> answer_message(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  // The order decides which text is shown, and a blank or non-string value is passed over:
  // {"message": " ", "detail": "quota"} gives "quota".
  for (const char* key : {"error_description", "message", "detail", "error"}) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) continue;
    const std::string_view trimmed = trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// "filtered" counts as set unless absent, null, false or the empty string.
bool filtered_flag(const Json& body) {
  const auto it = body.find("filtered");
  if (it == body.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  // Numbers, arrays and objects end here, so even 0 counts as set.
  return true;
}

bool has_control_char(std::string_view text) {
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative, where char is signed,
  // and pass for control characters.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The step through unsigned char keeps a byte such as 0xFF at 255; a signed char would widen to
  // 0xFFFFFFFF and spill over its neighbours' bits.
  const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" packs into 0x4D616E, which splits into the six-bit values 19, 22, 5 and 46 and so
    // gives "TWFu".
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing ones count as zero bits: "M" gives "TQ==" and
    // "Ma" gives "TWE=". The test on rest also keeps at(i + 1) from reading past the input.
    const uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string transcribe_body(std::string_view wav, uint32_t speech_ms, std::string_view prompt) {
  Json body = Json::object();  // sorted keys
  body["audioBase64"] = base64_encode(wav);
  body["language"] = Json::array();
  body["mimeType"] = "audio/wav";
  body["prompt"] = std::string(prompt);
  body["speech_ms"] = speech_ms;
  return to_compact_text(body);
}

TranscribeOutcome classify_transcribe_answer(int status, std::string_view body_text) {
  // A body that is not JSON becomes null, which yields neither message nor text, so the status
  // alone decides.
  const Json body = parse_json(body_text).value_or(Json(nullptr));
  const auto message = answer_message(body);
  const std::string code = std::to_string(status);
  if (status >= 200 && status <= 299) {
    if (body.is_object()) {
      // Tested before the text, so a filtered segment is done with empty text even if the answer
      // carries some.
      if (filtered_flag(body)) return TranscribeOutcome::transcribed({}, true);
      const auto text = body.find("text");
      if (text != body.end() && text->is_string())
        return TranscribeOutcome::transcribed(std::string(trim_unicode_whitespace(text->get_ref<const std::string&>())),
                                              false);
    }
    // A success status without a usable transcript, such as 200 with an HTML page or a "text" that
    // is not a string, is tried again. An empty "text" string is a valid result and does not get
    // here.
    return TranscribeOutcome::retry("Unexpected answer from the transcription server (HTTP " + code + ")");
  }
  // Only 401 asks for new credentials; a 403, for instance, falls through to the retries below.
  if (status == 401) return TranscribeOutcome::auth_needed(message.value_or("Your session expired."));
  if (status == 400 || status == 413)
    return TranscribeOutcome::rejected("Transcription rejected this segment (" + code +
                                       "): " + message.value_or("no reason given"));
  // Every other status, such as 429 or 503, counts as transient, with the server's message added
  // when there is one.
  if (message) return TranscribeOutcome::retry("Transcription error (" + code + "): " + *message);
  return TranscribeOutcome::retry("Transcription error (HTTP " + code + ")");
}

std::string map_network_error(const net::HttpError& error) {
  switch (error.kind) {
    case net::HttpErrorKind::Timeout: return "The transcription server took too long to answer.";
    case net::HttpErrorKind::Connect: return "Can't reach the transcription server. Check your internet connection.";
    default: return "Network error: " + error.message;
  }
}

std::expected<TranscribeAnswer, net::HttpError> post_transcribe(const net::HttpClient& client,
                                                                std::string_view base_url, std::string_view token,
                                                                std::string body) {
  // A header with a line break in it would let the token add headers or end
  // the request early; no such value leaves this process.
  if (has_control_char(token))
    return std::unexpected(
        net::HttpError{net::HttpErrorKind::InvalidRequest, "invalid header value for Authorization"});
  net::HttpRequest request;
  request.method = "POST";
  // The two parts are joined as they stand, so a slash at the end of base_url would be doubled.
  request.url = std::string(base_url) + std::string(kEndpoint);
  request.headers = {{"Authorization", "Bearer " + std::string(token)}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.max_body_bytes = kTranscribeMaxAnswerBytes;
  auto response = client.send(std::move(request));
  // Only a failed send is an error here; a response is passed on whatever its status, for the
  // classification to judge.
  if (!response) return std::unexpected(response.error());
  return TranscribeAnswer{response->status(), net::decode_body_text(*response)};
}

TranscribeOutcome transcribe_segment_at(std::string_view base_url, const HttpClientSource& client,
                                        std::string_view wav, uint32_t speech_ms, std::string_view prompt,
                                        std::string_view token) {
  std::string body = transcribe_body(wav, speech_ms, prompt);
  auto http = client();
  // Without a client nothing was sent, so the segment stays eligible for another attempt.
  if (!http) return TranscribeOutcome::retry(http.error());
  auto answer = post_transcribe(**http, base_url, token, std::move(body));
  // Fetching an oversized answer again would only bring the same one back.
  if (!answer && answer.error().kind == net::HttpErrorKind::BodyTooLarge) {
    return TranscribeOutcome::rejected(std::string(kTranscribeAnswerTooLarge));
  }
  if (!answer) return TranscribeOutcome::retry(map_network_error(answer.error()));
  return classify_transcribe_answer(answer->status, answer->body);
}

TranscribeOutcome transcribe_segment(std::string_view wav, uint32_t speech_ms, std::string_view prompt,
                                     std::string_view token) {
  return transcribe_segment_at(net::service_origins().service_base_url, net::get_api_http_client, wav, speech_ms,
                               prompt, token);
}

}  // namespace tovarin
