// A meeting journal in a temporary folder with an upload worker on it, an
// event recorder, a private credentials store and virtual time, on which the
// uploader's back-offs and waits pass as soon as it has nothing else to do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/event_log.h"
#include "fakes/fake_clock.h"
#include "journal/fixtures.h"
#include "journal/journal.h"
#include "transcribe/uploader.h"

namespace tovarin::testing {

constexpr const char* kMeetingId = "6a1f0c2e-0000-4000-8000-0000000000aa";

struct WorkerFixture {
  fakes::FakeClock clock;  // first: it outlives the uploader threads
  TempDir dir;
  MeetingEntry entry;
  std::shared_ptr<MeetingJournal> journal;
  UploadCredentialStore credentials;
  fakes::EventLog events;

  WorkerFixture() : entry(*open_meeting_entry(dir.path(), kMeetingId)) {
    Meta meta;
    meta.meeting_id = kMeetingId;
    meta.started_at = "2024-01-01T00:00:00Z";
    if (!create_meeting_journal(entry, meta)) std::abort();
    journal = std::make_shared<MeetingJournal>(entry);
  }

  std::shared_ptr<UploadWorker> worker(TranscribeFn transcribe, std::optional<std::string_view> owner = std::nullopt) {
    UploaderEnv env;
    env.emit = events.sink();
    env.credentials = &credentials;
    env.clock = &clock;
    env.transcribe = std::move(transcribe);
    return new_upload_worker(std::move(env), kMeetingId, owner, journal, {});
  }

  // A queued segment handed off the normal way: its line and its pending WAV.
  UploadJob hand_off(uint32_t seq, SegmentSource source = SegmentSource::Mic, uint64_t start_ms = 0,
                     uint64_t end_ms = 0, std::string wav = {}) {
    UploadJob job;
    job.seq = seq;
    job.source = source;
    job.start_ms = start_ms ? start_ms : seq * 1000ull;
    job.end_ms = end_ms ? end_ms : job.start_ms + 800;
    job.speech_ms = 1000 + seq;
    SegmentRecord record;
    record.seq = seq;
    record.source = source;
    record.start_ms = job.start_ms;
    record.end_ms = job.end_ms;
    record.speech_ms = job.speech_ms;
    append_segment_record(*journal, record);
    if (!write_pending_audio(entry, seq, source, wav.empty() ? wav_bytes(seq) : wav)) std::abort();
    return job;
  }

  // For a test that holds the clock: lets virtual time run until `done`.
  bool run_until(const std::function<bool()>& done, Duration limit = std::chrono::minutes(1)) {
    return clock.run_until(done, limit);
  }
  bool wait_for_event(std::string_view name) {
    return run_until([&] { return !events.named(name).empty(); });
  }

  std::filesystem::path pending(uint32_t seq, SegmentSource source = SegmentSource::Mic) const {
    return entry.folder / "pending" / pending_file_name(seq, source);
  }

  // A small valid 16 kHz mono 16-bit WAV whose samples carry the seq.
  static std::string wav_bytes(uint32_t seq) {
    const uint32_t samples = 8;
    std::string data;
    for (uint32_t i = 0; i < samples; ++i) {
      const auto v = static_cast<uint16_t>(seq + i);
      data.push_back(static_cast<char>(v & 0xff));
      data.push_back(static_cast<char>(v >> 8));
    }
    auto u32 = [](uint32_t v) {
      return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff),
                         static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 24 & 0xff)};
    };
    auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    return "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
           u32(16000) + u32(32000) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(data.size())) + data;
  }
};

}  // namespace tovarin::testing
