// One upload attempt of one segment: the JSON body, the POST to the service's
// transcription endpoint, and the classification of whatever comes back into
// one outcome with the text the uploader records and shows. Nothing here
// throws or logs: every failure is an outcome.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.h"

namespace tovarin {

struct TranscribeOutcome {
  enum class Kind {
    Transcribed,  // done: `text` (trimmed, may be empty) and `filtered`
    AuthNeeded,   // the token was refused: `text` is the message
    Rejected,     // the service refuses this segment for good: `text` is the message
    Retry,        // transient: `text` is the message
  };
  Kind kind = Kind::Retry;
  std::string text;
  bool filtered = false;

  static TranscribeOutcome transcribed(std::string text, bool filtered) {
    return {Kind::Transcribed, std::move(text), filtered};
  }
  static TranscribeOutcome auth_needed(std::string message) { return {Kind::AuthNeeded, std::move(message), false}; }
  static TranscribeOutcome rejected(std::string message) { return {Kind::Rejected, std::move(message), false}; }
  static TranscribeOutcome retry(std::string message) { return {Kind::Retry, std::move(message), false}; }
  bool operator==(const TranscribeOutcome&) const = default;
};

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// The compact body with its keys in sorted order: audioBase64, language (the
// empty array), mimeType "audio/wav", prompt, speech_ms.
std::string transcribe_body(std::string_view wav, uint32_t speech_ms, std::string_view prompt);

// What an answer (any status, the body as text) means.
TranscribeOutcome classify_transcribe_answer(int status, std::string_view body_text);

// The user's text for a failure to send or receive.
std::string map_network_error(const net::HttpError& error);

// The transcription of one segment is a few kilobytes; a larger answer is
// refused while it streams, and the segment is failed for good with
// kTranscribeAnswerTooLarge.
inline constexpr uint64_t kTranscribeMaxAnswerBytes = 1024 * 1024;
inline constexpr std::string_view kTranscribeAnswerTooLarge = "The transcription server's answer was too large.";

struct TranscribeAnswer {
  int status = 0;
  std::string body;  // decoded to UTF-8 by the answer's charset
};

// POST {base_url}/api/transcribe with "Authorization: Bearer {token}" and
// "Content-Type: application/json", blocking the calling thread while the
// transfer engine runs the exchange. A token holding a control character is
// never put into a header: the send fails before anything goes out. An answer
// above kTranscribeMaxAnswerBytes fails with HttpErrorKind::BodyTooLarge.
std::expected<TranscribeAnswer, net::HttpError> post_transcribe(const net::HttpClient& client,
                                                                std::string_view base_url, std::string_view token,
                                                                std::string body);

using HttpClientSource = std::function<net::HttpClientResult()>;

// The whole attempt against a given service and client.
TranscribeOutcome transcribe_segment_at(std::string_view base_url, const HttpClientSource& client,
                                        std::string_view wav, uint32_t speech_ms, std::string_view prompt,
                                        std::string_view token);

// The whole attempt against the configured service with the shared client.
TranscribeOutcome transcribe_segment(std::string_view wav, uint32_t speech_ms, std::string_view prompt,
                                     std::string_view token);

}  // namespace tovarin
