// The "tovarin-uploader" thread of one meeting: uploads its queued segments one
// at a time, in queue order, writes each one's final journal line, deletes its
// pending WAV, and tells the page what happens ("transcript-segment",
// "transcribe-status", "transcribe-auth-needed"). It never gives up on a
// segment for a transient failure: it backs off, moves a segment that keeps
// failing behind the others, and waits for the owner's sign-in when the token
// is missing, another account's or refused. It ends when the queue is closed
// and empty, when told to stop, or when the meeting's folder is gone.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "transcribe/upload_queue.h"

namespace tovarin {

inline constexpr auto QUEUE_WAIT = std::chrono::milliseconds(500);
inline constexpr auto CREDENTIALS_WAIT = std::chrono::seconds(30);
inline constexpr auto CREDENTIALS_POLL = std::chrono::milliseconds(200);
inline constexpr uint32_t BACKOFF_SECONDS[] = {2, 4, 8, 16, 30};
inline constexpr auto BACKOFF_SLICE = std::chrono::milliseconds(200);
inline constexpr size_t PROMPT_CHARS = 200;
inline constexpr size_t CONTEXT_CHARS = 1000;
inline constexpr uint64_t CONTEXT_GAP_MS = 10000;

// Starts the detached uploader thread with its own share of the worker; the
// error is the system's text.
[[nodiscard]] std::expected<void, std::string> spawn_uploader(std::shared_ptr<UploadWorker> worker);
void uploader_thread(std::shared_ptr<UploadWorker> worker);

enum class CredentialsWait { Changed, TimedOut, Stopped };
// Up to 30 s, polling every 200 ms, for the credentials generation to move on
// from `seen`.
CredentialsWait wait_for_new_credentials(UploadWorker& worker, uint64_t seen);
// Sleeps `seconds` in slices of at most 200 ms; false when told to stop.
bool backoff_wait(UploadWorker& worker, uint32_t seconds);

// The last `n` characters of `text`, trimmed, never starting inside a word
// (unless the tail is one single word).
std::string prompt_tail(std::string_view text, size_t n);
// Appends a transcribed text to its group's context (at most 1000 characters).
void add_prompt_context(PromptContexts& prompts, SegmentSource source, uint64_t end_ms, std::string_view text);

// Sends "transcribe-status" only when the state differs from the last one sent.
void emit_transcribe_status(UploadWorker& worker, std::string_view state, std::string_view message);

}  // namespace tovarin
