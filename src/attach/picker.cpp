#include "attach/picker.h"

#include <future>
#include <memory>

namespace tovarin {

namespace {

const std::string kPickerFailed = "picker_failed";

// The one answer of a shown dialog. Whoever holds it last without having
// answered (a discarded task or completion) clears the open flag, so a lost
// dialog never leaves the picker stuck as open; the waiting call then sees a
// broken promise.
class PickReply {
 public:
  PickReply(std::atomic<bool>& open, std::promise<PickedPaths> promise)
      : open_(open), promise_(std::move(promise)) {}
  PickReply(const PickReply&) = delete;
  PickReply& operator=(const PickReply&) = delete;
  ~PickReply() {
    if (!answered_) open_.store(false, std::memory_order_release);
  }

  void answer(PickedPaths paths) {
    if (answered_) return;
    answered_ = true;
    open_.store(false, std::memory_order_release);
    promise_.set_value(std::move(paths));
  }

 private:
  std::atomic<bool>& open_;
  std::promise<PickedPaths> promise_;
  bool answered_ = false;
};

}  // namespace

AttachmentPicker::AttachmentPicker(FileDialog& dialog, PickerHooks hooks) : dialog_(dialog), hooks_(std::move(hooks)) {
  if (!hooks_.read) hooks_.read = [](const std::vector<std::string>& paths) { return read_attachments(paths); };
}

std::expected<AttachmentBatch, std::string> AttachmentPicker::pick() {
  if (open_.exchange(true, std::memory_order_acq_rel)) {
    (void)hooks_.post_to_main([this] { dialog_.bring_to_front(); });
    return std::unexpected("busy");
  }
  std::promise<PickedPaths> promise;
  std::future<PickedPaths> answer = promise.get_future();
  auto reply = std::make_shared<PickReply>(open_, std::move(promise));
  const bool posted = hooks_.post_to_main([this, reply]() mutable {
    dialog_.open([this, reply](PickedPaths paths) {
      // The flag is down before the files are read: a new pick may open a
      // dialog while this one's files are still being read.
      reply->answer(std::move(paths));
      if (hooks_.dialog_closed) hooks_.dialog_closed();
    });
    reply.reset();
  });
  reply.reset();
  if (!posted) return std::unexpected(kPickerFailed);

  PickedPaths paths;
  try {
    paths = answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(kPickerFailed);
  }
  if (!paths) return std::unexpected(paths.error());
  if (paths->empty()) return AttachmentBatch{};
  return hooks_.read(*paths);
}

}  // namespace tovarin
