/*
 * Runs a recording from its start through its stop to the close at exit. A start reserves the
 * recorder, creates the meeting on disk, builds a session around one journal, worker and hand-off,
 * starts the threads and waits for the microphone's report before it installs the session as live;
 * a failure once the session exists is rolled back. A stop moves the session to `finishing`, waits
 * for its threads, then closes and drains the upload queue and answers from the journal and the
 * disk. The exit takes a shorter road that does not wait for uploads.
 */
#include <sys/stat.h>

#include "capture/system_audio_supervisor.h"
#include "journal/unicode_text.h"
#include "recorder/processing_loop.h"
#include "recorder/recording.h"
#include "recorder/recording_handoff.h"
#include "transcribe/uploader.h"
#include "util/log.h"
#include "util/time_text.h"

namespace tovarin {

namespace {

using namespace std::chrono_literals;

constexpr auto kMicStartPoll = 20ms;
constexpr const char* kMicTooSlow = "The microphone did not start in time.";
constexpr const char* kOnlyMicrophone = "Only your microphone is recorded.";
constexpr const char* kQuitting = "quitting";

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The two atomics are read at the moment of the call, so stamps taken at different points of a
// stop can differ.
SessionStamp stamp_of(const RecordingSession& session) {
  return SessionStamp{session.meeting_id, session.started_at, session.started_at_ms,
                      session.had_system_audio.load(std::memory_order_acquire),
                      session.stop_ms.load(std::memory_order_acquire)};
}

// Null when the session carries another kind of hand-off; the stop then does without the thread
// count.
std::shared_ptr<RecordingHandoff> recording_handoff(const RecordingSession& session) {
  return std::dynamic_pointer_cast<RecordingHandoff>(session.handoff);
}

// Starts one processing thread; the hand-off counts it while it runs.
std::expected<void, std::string> start_processing(const std::shared_ptr<RecordingSession>& session,
                                                  const std::shared_ptr<RecordingHandoff>& handoff, AudioSource source,
                                                  Clock& clock) {
  const std::string name = source == AudioSource::system ? "tovarin-sys-dsp" : "tovarin-mic-dsp";
  // Counted before the spawn, because the thread may run to its end and count itself out before
  // spawn returns. A failed spawn takes the count back.
  handoff->processing_started();
  std::lock_guard lock(session->dsp_threads_mutex);
  // The thread shares ownership of the session and the hand-off, so both outlive a stop that gave
  // up waiting for it. The clock is held by reference only and must outlive the thread.
  auto thread = NamedThread::spawn(name, kThreadStackBytes, clock.adopt([session, handoff, source, &clock] {
    dsp_loop(*session, source, clock);
    handoff->processing_ended();
  }));
  if (!thread) {
    handoff->processing_ended();
    return std::unexpected("could not start " + name + ": " + thread.error());
  }
  session->dsp_threads.push_back(std::move(*thread));
  return {};
}

// The recording's threads, in the order the microphone's report needs them;
// threads already started when a later one fails are left to the roll-back.
std::expected<Receiver<MicStartReport>, std::string> start_capture_threads(
    RecordingEnv& env, const std::shared_ptr<RecordingSession>& session,
    const std::shared_ptr<RecordingHandoff>& handoff) {
  if (auto spawned = spawn_uploader(session->worker); !spawned)
    return std::unexpected("could not start uploader: " + spawned.error());

  // The sender moves into the microphone thread. If that thread ends without a report the channel
  // closes, and the wait gives up at once instead of using its full limit.
  auto [sender, receiver] = make_channel<MicStartReport>(1);
  {
    std::lock_guard lock(session->capture_threads_mutex);
    auto thread = NamedThread::spawn(
        "tovarin-mic", kThreadStackBytes,
        env.clock->adopt([session, host = env.input_host, clock = env.clock, report = std::move(sender)]() mutable {
          mic_thread(*session, std::move(report), *host, *clock);
        }));
    if (!thread) return std::unexpected("could not start tovarin-mic: " + thread.error());
    session->capture_threads.push_back(std::move(*thread));
  }
  if (auto started = start_processing(session, handoff, AudioSource::microphone, *env.clock); !started) return std::unexpected(started.error());
  if (session->capture_system) {
    // The thread that processes system audio is started before the one that supervises its
    // capture.
    if (auto started = start_processing(session, handoff, AudioSource::system, *env.clock); !started) return std::unexpected(started.error());
    std::lock_guard lock(session->capture_threads_mutex);
    auto thread = NamedThread::spawn("tovarin-sys", kThreadStackBytes,
                                     env.clock->adopt([session, host = env.system_audio, clock = env.clock] {
                                       supervise_system_audio(*session, *host, *clock, default_thread_spawner(*clock));
                                     }));
    if (!thread) return std::unexpected("could not start tovarin-sys: " + thread.error());
    session->capture_threads.push_back(std::move(*thread));
  }
  return std::move(receiver);
}

// Undoes a start that failed after its threads began: they end on their own
// once `running` is clear; nothing here waits for them. Their handles are let
// go now: left in the session, which the threads themselves keep alive, a
// thread that has ended would stay unjoined until the session goes.
void abort_recording_start(RecordingSession& session, Clock& clock) {
  session.stamp_stop(clock.wall_ms());
  session.running.store(false, std::memory_order_release);
  for (auto [mutex, threads] : {std::pair{&session.dsp_threads_mutex, &session.dsp_threads},
                                std::pair{&session.capture_threads_mutex, &session.capture_threads}}) {
    std::vector<NamedThread> taken;
    {
      std::lock_guard lock(*mutex);
      // The handles are swapped out under the lock and detached after it is dropped.
      taken = std::exchange(*threads, {});
    }
    for (auto& thread : taken) thread.detach();
  }
  if (session.captions) session.captions->deactivate();
  request_upload_stop(*session.worker);
  (void)delete_meeting_journal(session.journal->entry());
}

}  // namespace

Record serialize_start_result(const StartRecordingResult& result) {
  Record record = Record::object();
  record["mic_device"] = result.mic_device;
  record["system_audio"] = result.system_audio;
  return record;
}

// Looks every 20 ms, so the wait can overrun by about one step: with a limit of 50 ms the looks
// fall near 0, 20, 40 and 60, and the last one gives up. The channel is read before the deadline
// is tested, so even a limit of 0 takes a report that is already there.
std::optional<MicStartReport> wait_for_mic_start(Receiver<MicStartReport>& reports, Clock& clock,
                                                 std::chrono::milliseconds limit) {
  const Instant deadline = clock.now() + limit;
  for (;;) {
    if (auto report = reports.try_recv()) return report;
    if (reports.closed() || clock.now() >= deadline) return std::nullopt;
    clock.sleep_for(kMicStartPoll);
  }
}

std::expected<StartRecordingResult, std::string> start_recording_blocking(RecordingEnv& env,
                                                                          const StartRequest& request) {
  const auto id = validate_meeting_id(request.meeting_id);
  if (!id) return std::unexpected("invalid_meeting_id");
  Recorder& recorder = *env.recorder;
  // The checks and the reservation are one state change, so of two starts at the same moment only
  // one gets through.
  const auto refusal = recorder.with_state([&](RecorderState& state) -> std::optional<std::string> {
    if (state.exiting) return kQuitting;
    if (state.live || state.pending_start) return "already_recording";
    if (busy_meeting_ids(state).contains(*id)) return "meeting_busy";
    state.pending_start = *id;
    return std::nullopt;
  });
  if (refusal) return std::unexpected(*refusal);
  // Built only after the refusal check, so a refused start does not clear the reservation of
  // another. On success it runs after `live` is set, which leaves no gap in which a second start
  // could slip in.
  struct ClearPendingStart {
    Recorder& recorder;
    ~ClearPendingStart() { recorder.clear_pending_start(); }
  } clear_pending{recorder};

  if (!env.mic_authorized()) return std::unexpected("mic_permission");

  const auto user_id = trimmed_or_none(request.user_id);
  const std::string token(trim_unicode_whitespace(request.token));
  // A blank token leaves the stored credentials as they are. A good one is kept even if this start
  // fails later.
  if (!token.empty()) env.uploader.credentials->set(token, user_id);

  const auto root = env.meetings_root();
  if (!root) return std::unexpected(root.error());
  auto entry = open_meeting_entry(*root, *id);
  if (!entry) return std::unexpected(entry.error());
  // Refusing here keeps a meeting already stored under the same id from being written over.
  if (meeting_path_taken(*entry)) return std::unexpected("meeting_exists");

  // One reading serves both the text and the number, so the two forms of the start time agree.
  const uint64_t started_at_ms = env.clock->wall_ms();
  Meta meta;
  meta.meeting_id = *id;
  meta.started_at = format_utc_timestamp(started_at_ms);
  meta.status = MeetingStatus::Recording;
  meta.started_at_ms = started_at_ms;
  if (auto made = create_meeting_journal(*entry, meta); !made) return std::unexpected(made.error());
  if (user_id) {
    // A failed write is only logged and the recording goes on; the worker is given the user id
    // directly.
    if (auto owned = write_meeting_owner(*entry, *user_id); !owned)
      log_line("could not record the meeting owner: " + owned.error());
  }

  auto journal = std::make_shared<MeetingJournal>(*entry);
  UploaderEnv uploader = env.uploader;
  // Set on the copy, so the shared environment stays unchanged.
  if (!uploader.emit) uploader.emit = env.emit;
  auto worker = new_upload_worker(std::move(uploader), *id,
                                  user_id ? std::optional<std::string_view>(*user_id) : std::nullopt, journal, {});
  // Without a request the word is "off". A request gives "starting" if the host supports capture,
  // and "unsupported" if it does not or if there is no host.
  const std::string word = !request.capture_system          ? "off"
                           : env.system_audio && env.system_audio->supported() ? "starting"
                                                                                : "unsupported";
  std::shared_ptr<CaptionsHookup> captions = env.open_captions ? env.open_captions(*id) : nullptr;
  // The hand-off and the session share the same journal and worker, so what the processing threads
  // hand over is what the stop later reads and drains.
  auto handoff = std::make_shared<RecordingHandoff>(journal, worker);

  auto session = std::make_shared<RecordingSession>(RecordingSession::Init{
      .app = env.emit,
      .meeting_id = *id,
      .started_at_ms = started_at_ms,
      .clock_origin = env.clock->now(),
      .journal = journal,
      .worker = worker,
      .handoff = handoff,
      .captions = captions,
      .system_audio = word,
  });

  auto reports = start_capture_threads(env, session, handoff);
  if (!reports) {
    abort_recording_start(*session, *env.clock);
    return std::unexpected(reports.error());
  }
  const auto report = wait_for_mic_start(*reports, *env.clock, env.mic_start_wait);
  // Stays empty when the recording goes on with system audio alone, and the caller then gets an
  // empty device name.
  std::string mic_device;
  if (report && report->ok) {
    mic_device = report->text;
  } else if (!session->capture_system) {
    abort_recording_start(*session, *env.clock);
    return std::unexpected("mic_unavailable: " + (report ? report->text : std::string(kMicTooSlow)));
  }
  // With system audio the recording goes on without the microphone, whose
  // thread keeps trying on its own.

  const bool installed = recorder.with_state([&](RecorderState& state) {
    // Tested in the same state change as the install. An exit therefore comes either before it,
    // and this start rolls back, or after it, and finds the session in `live`.
    if (state.exiting) return false;
    state.live = session;
    state.workers.push_back(worker);
    return true;
  });
  if (!installed) {
    // The exit has already closed the recordings; this one would be left
    // running with its audio only in memory.
    abort_recording_start(*session, *env.clock);
    return std::unexpected(kQuitting);
  }
  // Set only once the session is live; a start that was rolled back never gets here.
  session->started.store(true, std::memory_order_release);
  return StartRecordingResult{mic_device, word};
}

std::expected<StopResult, std::string> stop_recording_blocking(RecordingEnv& env) {
  Recorder& recorder = *env.recorder;
  // The session passes from `live` to `finishing` in one step, so it is always in one of the two.
  // A second stop finds `live` empty and gets not_recording, while another meeting can already be
  // started.
  auto session = recorder.with_state([](RecorderState& state) {
    auto live = std::exchange(state.live, nullptr);
    if (live) state.finishing.push_back(live);
    return live;
  });
  if (!session) return std::unexpected("not_recording");

  // The stamp comes before the release store, so a thread that sees `running` cleared through an
  // acquire load also sees the stop time.
  session->stamp_stop(env.clock->wall_ms());
  session->running.store(false, std::memory_order_release);
  if (session->captions) session->captions->deactivate();

  std::vector<NamedThread> threads;
  {
    std::lock_guard lock(session->dsp_threads_mutex);
    // Taking the handles out lets the join wait without holding the session's mutex.
    threads = std::exchange(session->dsp_threads, {});
  }
  // This wait comes before the upload queue is closed, so that the last segments of these threads
  // still get in. A thread that misses the limit is only logged here; finish_stop deals with the
  // meeting id it may still write to.
  for (const auto& name : join_threads_with_deadline(std::move(threads), env.dsp_join, *env.clock))
    log_line("stop: " + name + " did not end in time; left running");
  {
    std::lock_guard lock(session->capture_threads_mutex);
    threads = std::exchange(session->capture_threads, {});
  }
  for (const auto& name : join_threads_with_deadline(std::move(threads), env.capture_join, *env.clock))
    log_line("stop: " + name + " did not end in time; left running");

  // Written before the upload wait, which may take 10 seconds by default, so an end of the process
  // during that wait leaves a meeting already marked as stopped.
  mark_meeting_stopped(*session->journal, stamp_of(*session));
  if (session->capture_system) session->send_system_audio_status("off", kOnlyMicrophone);

  UploadWorker& worker = *session->worker;
  close_upload_queue(worker);
  if (!wait_upload_queue_drained(worker, *env.clock, env.stop_drain)) {
    request_upload_stop(worker);
    // What was not uploaded in time goes to the pending folder, where a later resume finds it and
    // makes jobs of it.
    persist_queued_audio(worker);
  }

  // Read again, since the system audio flag may have changed during the waits. A stop time of 0
  // counts as not stamped, and the present time stands in for it.
  const SessionStamp stamp = stamp_of(*session);
  const Meta meta = build_stopped_meta(stamp, stamp.stop_ms != 0 ? stamp.stop_ms : env.clock->wall_ms());
  struct View {
    SegmentRecords records;
    PendingFiles pending;
    std::vector<uint32_t> in_memory;
  };
  const auto read_view = [&] {
    return View{session->journal->records(), list_pending_segments(session->journal->entry().folder),
                in_memory_job_seqs(worker)};
  };
  const auto handoff = recording_handoff(*session);
  // A processing thread left running can still hand over a segment. Reading the records, files and
  // queued jobs as one view keeps that segment from showing in one of them and missing from
  // another.
  const View view = handoff ? handoff->consistent_view(read_view) : read_view();
  StopResult result = build_stop_result(meta, view.records, view.pending, view.in_memory, upload_last_error(worker),
                                        session->had_system_audio.load(std::memory_order_acquire));

  if (handoff) {
    // Comes last, so the session stays in `finishing` while its folder is still being read.
    handoff->finish_stop(recorder, session);
  } else {
    recorder.with_state([&](RecorderState& state) { std::erase(state.finishing, session); });
  }
  return result;
}

void close_recordings_at_exit(Recorder& recorder, std::chrono::milliseconds processing_join) {
  auto snapshot = recorder.exit_snapshot();
  std::vector<std::shared_ptr<RecordingSession>> sessions;
  if (snapshot.live) sessions.push_back(std::move(snapshot.live));
  for (auto& session : snapshot.finishing) sessions.push_back(std::move(session));

  // Every recording is told to stop before any is waited for.
  for (const auto& session : sessions) {
    session->stamp_stop(recorder.clock().wall_ms());
    session->running.store(false, std::memory_order_release);
  }
  // The limit holds for each recording in turn: with the default of 1,500 ms, one live and one
  // finishing recording can take about 3 seconds together.
  for (const auto& session : sessions) {
    std::vector<NamedThread> threads;
    {
      std::lock_guard lock(session->dsp_threads_mutex);
      // Empty when a stop already under way has taken the handles; the join then has nothing to
      // wait for.
      threads = std::exchange(session->dsp_threads, {});
    }
    for (const auto& name : join_threads_with_deadline(std::move(threads), processing_join, recorder.clock()))
      log_line("exit: " + name + " did not end in time; left running");
    // Follows the join, so segments handed over during it are in the worker's memory by now and
    // are written out with the rest.
    request_upload_stop(*session->worker);
    persist_queued_audio(*session->worker);
    mark_meeting_stopped(*session->journal, stamp_of(*session));
  }
}

}  // namespace tovarin
