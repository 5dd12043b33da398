// Writes into one meeting journal as fast as it can until it is killed, and
// reports on standard output every write that has returned:
//   Q seq       a "queued" record was appended
//   P seq src   its pending WAV was written
//   O seq       an "ok" record was appended
//   R seq       its pending WAV was removed
//   M ms        meta.json was replaced with ended_at_ms = ms
// Arguments: meetings folder, meeting id, first seq.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "journal/crash_payload.h"
#include "journal/journal.h"

namespace {

void report(const std::string& line) {
  const std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovarin;
  if (argc != 4) return 2;
  auto entry = open_meeting_entry(argv[1], argv[2]);
  if (!entry) return 2;
  MeetingJournal journal(*entry);
  for (uint32_t seq = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));; ++seq) {
    const auto source = static_cast<SegmentSource>(seq % 3);
    SegmentRecord record;
    record.seq = seq;
    record.source = source;
    record.start_ms = seq * 1000ull;
    record.end_ms = seq * 1000ull + 700;
    record.speech_ms = 500;
    record.status = SegmentStatus::Queued;
    if (!append_segment_record(journal, record)) return 4;
    report("Q " + std::to_string(seq));
    if (!write_pending_audio(*entry, seq, source, testing::crash_payload(seq))) return 4;
    report("P " + std::to_string(seq) + " " + std::string(source_text(source)));
    if (seq % 3 == 0) {
      record.status = SegmentStatus::Ok;
      record.text = "text of " + std::to_string(seq) + " \u00e9\u00e8";
      if (!append_segment_record(journal, record)) return 4;
      report("O " + std::to_string(seq));
      if (::unlink((entry->folder / "pending" / pending_file_name(seq, source)).c_str()) != 0) return 4;
      report("R " + std::to_string(seq));
    }
    if (seq % 5 == 0) {
      Meta meta;
      meta.meeting_id = entry->folder.filename().string();
      meta.started_at = "2024-01-01T00:00:00Z";
      meta.ended_at_ms = seq;
      if (!write_meeting_meta(*entry, meta)) return 4;
      report("M " + std::to_string(seq));
    }
  }
}
