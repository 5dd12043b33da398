/*
 * Holds the shared record of a recording and tracks which meetings are in use. An id is in use
 * while it is claimed, starting, live, finishing or uploading; `busy_meeting_ids` gathers these,
 * and `claim_meeting` tests and inserts under one lock, so two callers cannot both claim the same
 * id. Sessions report their status through `app`, and skip the report when it is empty.
 */
#include "recorder/recorder_state.h"

#include <algorithm>

#include "recorder/journal_handoff.h"
#include "util/time_text.h"

namespace tovarin {

// Allocated and never deleted, so a thread still running while static objects are destroyed at
// exit can go on using it.
Recorder& RECORDER = *new Recorder();

// Members are initialised in declaration order, so `journal` and `worker` are already filled when
// the default hand-off is built from them. With neither a hand-off nor a journal, `handoff` stays
// null and segments are not stored. `system_audio` is copied, not moved, because `capture_system`
// reads it afterwards.
RecordingSession::RecordingSession(Init init)
    : CaptureTarget(init.clock_origin),
      app(std::move(init.app)),
      meeting_id(std::move(init.meeting_id)),
      started_at(format_utc_timestamp(init.started_at_ms)),
      started_at_ms(init.started_at_ms),
      journal(std::move(init.journal)),
      worker(std::move(init.worker)),
      handoff(init.handoff    ? std::move(init.handoff)
              : journal ? std::make_shared<JournalSegmentHandoff>(journal, worker)
                        : nullptr),
      captions(std::move(init.captions)),
      system_audio_state(init.system_audio),
      capture_system(init.system_audio == "starting") {}

void RecordingSession::stamp_stop(uint64_t ms) {
  uint64_t unset = 0;
  // The exchange succeeds only while the stamp is still 0, so stamps of 5000 and then 5200 leave
  // 5000.
  stop_ms.compare_exchange_strong(unset, ms);
}

void RecordingSession::send_system_audio_status(const std::string& state, const std::string& message) {
  {
    std::lock_guard lock(system_audio_state_mutex);
    // A repeated state is dropped even if its message differs. The lock ends with this block, so
    // `app` is not called under it.
    if (system_audio_state == state) return;
    system_audio_state = state;
  }
  if (!app) return;
  Record payload = Record::object();
  payload["state"] = state;
  payload["message"] = message;
  app("system-audio-status", payload);
}

void RecordingSession::emit_mic_status(std::string_view state, std::string_view device, std::string_view message) {
  if (!app) return;
  Record payload = Record::object();
  payload["state"] = state;
  payload["device"] = device;
  payload["message"] = message;
  app("mic-status", payload);
}

void prune_finished_workers(RecorderState& state) {
  // Null entries go as well, which lets callers dereference what remains.
  std::erase_if(state.workers,
                [](const auto& worker) { return !worker || worker->exited.load(std::memory_order_acquire); });
}

std::set<std::string, std::less<>> busy_meeting_ids(RecorderState& state) {
  prune_finished_workers(state);
  std::set<std::string, std::less<>> ids = state.busy;
  if (state.pending_start) ids.insert(*state.pending_start);
  if (state.live) ids.insert(state.live->meeting_id);
  for (const auto& session : state.finishing) ids.insert(session->meeting_id);
  for (const auto& worker : state.workers) ids.insert(worker->meeting_id);
  return ids;
}

std::optional<std::string> Recorder::claim_meeting(const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  if (busy_meeting_ids(state_).contains(meeting_id)) return std::nullopt;
  state_.busy.insert(meeting_id);
  return meeting_id;
}

void Recorder::release_meeting(const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  state_.busy.erase(meeting_id);
}

void Recorder::clear_pending_start() {
  std::lock_guard lock(mutex_);
  state_.pending_start.reset();
}

bool Recorder::is_recording() {
  std::lock_guard lock(mutex_);
  return state_.live || state_.pending_start || !state_.finishing.empty();
}

Record Recorder::recording_state() {
  std::lock_guard lock(mutex_);
  if (!state_.live) return Record(nullptr);
  const RecordingSession& session = *state_.live;
  const uint64_t now = clock_.wall_ms();
  std::optional<CaptionsState> captions;
  if (session.captions) captions = session.captions->state();
  // The comparison guards the unsigned subtraction: a wall clock set back before the start gives 0
  // instead of a huge number. Part seconds are cut, so 1999 ms is 1.
  const uint64_t elapsed = now > session.started_at_ms ? (now - session.started_at_ms) / 1000 : 0;

  Record result = Record::object();
  result["meeting_id"] = session.meeting_id;
  result["started_at"] = session.started_at;
  result["elapsed_sec"] = elapsed;
  if (captions) {
    Record state = Record::object();
    state["state"] = captions->state;
    state["message"] = captions->message;
    result["captions"] = std::move(state);
  } else {
    result["captions"] = nullptr;
  }
  return result;
}

Recorder::ExitSnapshot Recorder::exit_snapshot() {
  std::lock_guard lock(mutex_);
  state_.exiting = true;
  return ExitSnapshot{std::exchange(state_.live, nullptr), state_.finishing};
}

std::vector<std::string> join_threads_with_deadline(std::vector<NamedThread> threads, std::chrono::milliseconds budget,
                                                    Clock& clock) {
  // The budget is shared: of 1000 ms, a first thread that takes 900 leaves 100 for the others.
  // Past the deadline the rest are checked without waiting, and those already finished are still
  // joined.
  const Instant deadline = clock.now() + budget;
  std::vector<std::string> detached;
  for (auto& thread : threads) {
    if (!thread.joinable()) continue;
    while (!thread.finished() && clock.now() < deadline) clock.sleep_for(std::chrono::milliseconds(10));
    if (thread.finished()) {
      thread.join();
    } else {
      detached.push_back(thread.name());
      thread.detach();
    }
  }
  return detached;
}

}  // namespace tovarin
