// Files dropped on the main window: the page's drop highlight ("attach-drag")
// and one reader thread per drop ("attachments-dropped").
//
// Thread affinity: `on_drag` runs on the main thread (the window's event
// handler). The reader threads only read files and emit; emitting is allowed
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "attach/attachment_reader.h"
#include "util/events.h"
#include "util/json.h"

namespace tovarin {

// What the window reports of a file drag. Enter is the first report of a drag
// over the window; Over carries only a position, which nobody needs here.
enum class DragKind { Enter, Over, Drop, Leave };

struct DraggedFiles {
  std::vector<std::string> paths;
  // Parallel to `paths`: names no file of this computer; never read, only
  // answered unreadable under its name.
  std::vector<bool> foreign;
};

// {"over": over} or {"drop": id, "over": false}, keys sorted.
Record attach_drag_payload(bool over, std::optional<uint64_t> drop);
// {"drop": id, "files": [...], "errors": [...]}, in that order.
Record attachments_dropped_payload(uint64_t drop, const AttachmentBatch& batch);

class DropArm {
 public:
  // Starts `body` on a thread of its own and lets it run; the error is the
  // system's reason when the thread cannot start.
  using SpawnReader = std::function<std::expected<void, std::string>(std::function<void()> body)>;
  using ReadFiles = std::function<AttachmentBatch(const DraggedFiles& files)>;

  // The defaults: a detached "tovarin-attach-drop" thread and the attachment
  // reader with its default tools.
  explicit DropArm(EmitEvent emit, SpawnReader spawn = {}, ReadFiles read = {});

  void on_drag(DragKind kind, const DraggedFiles& files);

 private:
  void emit_drag(bool over, std::optional<uint64_t> drop);

  EmitEvent emit_;
  SpawnReader spawn_;
  ReadFiles read_;
  // Each drop that carries files takes the next id; the first is 1.
  std::atomic<uint64_t> next_drop_id_{1};
};

}  // namespace tovarin
