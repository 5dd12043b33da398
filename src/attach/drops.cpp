/*
 * Turns the window's drag reports into page events and has dropped files read away from the main
 * thread. Drag reports switch the page's highlight on and off; a drop with files takes an id,
 * announces it, and hands the read to a spawned body that answers under the same id. The
 * announcement comes before the spawn, so the page knows the id by the time the answer is emitted.
 */
#include "attach/drops.h"

#include "attach/attachment_text.h"
#include "util/log.h"
#include "util/thread.h"

namespace tovarin {

namespace {

std::expected<void, std::string> spawn_reader_thread(std::function<void()> body) {
  auto thread = NamedThread::spawn("tovarin-attach-drop", kThreadStackBytes, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  // A drop's reader is never joined: it ends after its one answer.
  thread->detach();
  return {};
}

AttachmentBatch read_dropped(const DraggedFiles& files) {
  return read_attachments(files.paths, files.foreign, default_attachment_tools());
}

}  // namespace

Record attach_drag_payload(bool over, std::optional<uint64_t> drop) {
  // Written as a map: keys in sorted order.
  Record payload = Record::object();
  if (drop) payload["drop"] = *drop;
  payload["over"] = over;
  return payload;
}

Record attachments_dropped_payload(uint64_t drop, const AttachmentBatch& batch) {
  Record payload;
  payload["drop"] = drop;
  Record body = to_record(batch);
  payload["files"] = std::move(body["files"]);
  payload["errors"] = std::move(body["errors"]);
  return payload;
}

// An empty function selects the built-in thread or reader, so a caller can replace either one
// alone.
DropArm::DropArm(EmitEvent emit, SpawnReader spawn, ReadFiles read)
    : emit_(std::move(emit)),
      spawn_(spawn ? std::move(spawn) : SpawnReader(spawn_reader_thread)),
      read_(read ? std::move(read) : ReadFiles(read_dropped)) {}

void DropArm::emit_drag(bool over, std::optional<uint64_t> drop) {
  emit_("attach-drag", attach_drag_payload(over, drop));
}

void DropArm::on_drag(DragKind kind, const DraggedFiles& files) {
  switch (kind) {
    case DragKind::Enter:
      emit_drag(!files.paths.empty(), std::nullopt);
      return;
    case DragKind::Over:
      return;
    case DragKind::Leave:
      emit_drag(false, std::nullopt);
      return;
    case DragKind::Drop:
      break;
  }
  // With nothing to read, the highlight goes off and no id is used, so no answer follows.
  if (files.paths.empty()) {
    emit_drag(false, std::nullopt);
    return;
  }
  const uint64_t id = next_drop_id_.fetch_add(1);
  emit_drag(false, id);
  // Captures copies, not `this`: a detached thread may outlive this object and the caller's file
  // list.
  auto started = spawn_([emit = emit_, read = read_, files, id] {
    emit("attachments-dropped", attachments_dropped_payload(id, read(files)));
  });
  if (started) return;
  log_line("attach: could not start the drop reader: " + started.error());
  // The page still gets its one answer for the id it was told about.
  AttachmentBatch refused;
  // Each path gets its own error, so the answer accounts for the whole drop.
  for (const auto& path : files.paths) refused.errors.push_back({attachment_display_name(path), AttachErrorReason::Unreadable});
  emit_("attachments-dropped", attachments_dropped_payload(id, refused));
}

}  // namespace tovarin
