// What a recording's threads hand their results to, as small interfaces:
// the meeting's journal and upload queue that finished segments go to, and
// the recording's live-captions channel. The owning subsystems provide the
// real ones; tests provide fakes.
#pragma once

#include <cstdint>
#include <vector>

#include "captions/captions_types.h"
#include "journal/journal.h"

namespace tovarin {

// Where a finished segment goes: one call writes its journal line and, for a
// "queued" segment, its pending WAV and its upload job, so that a reader
// between calls sees each segment whole or not at all.
class SegmentHandoff {
 public:
  virtual ~SegmentHandoff() = default;
  // `wav` is the encoded audio of a "queued" line, null for any other. A
  // failed append is logged by the journal and never stops the hand-off; a
  // pending file that cannot be written sends the audio in memory instead.
  virtual void hand_off(const SegmentRecord& line, const std::vector<uint8_t>* wav) = 0;
};


}  // namespace tovarin
