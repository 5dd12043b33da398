/*
 * Checks AttachmentPicker, whose pick() blocks its caller until a dialog opened through the main
 * thread's queue has answered. The test thread plays the main thread: a pick runs in the
 * background, pump() runs the task it posted, which opens the fake dialog, and the test then
 * answers through the stored completion. So pump() has to succeed before pending is used. Hooks
 * count the closings and stand in for the file reader.
 */
#include "attach/picker.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

// The main thread's queue, pumped by the test; the dialog answers when the
// test says so.
class FakeDesktop : public FileDialog {
 public:
  void open(std::function<void(PickedPaths)> done) override {
    ++opened;
    pending = std::move(done);
  }
  void bring_to_front() override { ++brought_to_front; }

  bool post(std::function<void()> task) {
    // Read without the lock, so tests change it only while no background pick is running.
    if (refuse_posts) return false;
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    ready_.notify_all();
    return true;
  }
  // Runs the next posted task, waiting for it at most a few seconds.
  bool pump() {
    std::unique_lock lock(mutex_);
    // The time limit turns a task that was never posted into a failed assertion instead of a hang.
    if (!ready_.wait_for(lock, std::chrono::seconds(5), [&] { return !queue_.empty(); })) return false;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // The task runs unlocked, since one that posts again would otherwise block on this same mutex.
    lock.unlock();
    task();
    return true;
  }

  int opened = 0;
  int brought_to_front = 0;
  int closed = 0;
  bool refuse_posts = false;
  std::vector<std::vector<std::string>> read;
  std::function<void(PickedPaths)> pending;

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

struct PickerTest : ::testing::Test {
  FakeDesktop desktop;
  AttachmentPicker picker{desktop, PickerHooks{
                                       .post_to_main = [this](std::function<void()> t) { return desktop.post(std::move(t)); },
                                       .dialog_closed = [this] { ++desktop.closed; },
                                       .read =
                                           [this](const std::vector<std::string>& paths) {
                                             desktop.read.push_back(paths);
                                             AttachmentBatch batch;
                                             // The batch carries the first path as an error, which
                                             // lets a test recognise it. front() needs at least
                                             // one path, and a cancelled dialog must never get
                                             // this far.
                                             batch.errors.push_back({paths.front(), AttachErrorReason::Unsupported});
                                             return batch;
                                           },
                                   }};

  std::future<std::expected<AttachmentBatch, std::string>> pick_in_background() {
    // The async policy matters: a deferred pick would start only at get(), and the pump() before
    // it would find no task.
    return std::async(std::launch::async, [this] { return picker.pick(); });
  }
};

TEST_F(PickerTest, ASecondPickWhileTheDialogIsOpenIsBusyAndBringsItForward) {
  auto first = pick_in_background();
  ASSERT_TRUE(desktop.pump());
  ASSERT_EQ(desktop.opened, 1);
  EXPECT_TRUE(picker.is_open());

  // This pick can run on the test thread because a busy picker answers at once. Bringing the
  // dialog forward is posted like the opening, hence the second pump().
  const auto second = picker.pick();
  EXPECT_EQ(second.error(), "busy");
  ASSERT_TRUE(desktop.pump());
  EXPECT_EQ(desktop.brought_to_front, 1);

  desktop.pending(std::vector<std::string>{"/home/u/a.xlsx", "/home/u/b.txt"});
  // The picker is free as soon as the completion returns, before the first pick's result is
  // collected.
  EXPECT_FALSE(picker.is_open());
  EXPECT_EQ(desktop.closed, 1);
  // get() comes before the look at desktop.read, so the reader has finished by then on whichever
  // thread it ran.
  const auto batch = first.get();
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->errors.at(0).name, "/home/u/a.xlsx");
  EXPECT_EQ(desktop.read, (std::vector<std::vector<std::string>>{{"/home/u/a.xlsx", "/home/u/b.txt"}}));
}

TEST_F(PickerTest, CancelAnswersAnEmptyBatchWithoutReading) {
  auto pick = pick_in_background();
  ASSERT_TRUE(desktop.pump());
  desktop.pending(std::vector<std::string>{});
  const auto batch = pick.get();
  ASSERT_TRUE(batch.has_value());
  EXPECT_TRUE(batch->files.empty());
  EXPECT_TRUE(batch->errors.empty());
  EXPECT_TRUE(desktop.read.empty());
  EXPECT_EQ(desktop.closed, 1);
}

// Every way the answer can be lost ends in "picker_failed" with the picker
// free for the next call.
TEST_F(PickerTest, ALostDialogFailsAndFreesThePicker) {
  desktop.refuse_posts = true;
  // With the post refused no dialog will ever answer, so pick() must return by itself, here on the
  // test thread.
  EXPECT_EQ(picker.pick().error(), "picker_failed");
  EXPECT_FALSE(picker.is_open());
  desktop.refuse_posts = false;

  auto discarded = pick_in_background();
  ASSERT_TRUE(desktop.pump());
  desktop.pending = nullptr;  // the dialog dropped its completion unanswered
  EXPECT_EQ(discarded.get().error(), "picker_failed");
  EXPECT_FALSE(picker.is_open());

  auto failed = pick_in_background();
  ASSERT_TRUE(desktop.pump());
  // Here the dialog does answer, but with an error, which pick() passes on to its caller.
  desktop.pending(std::unexpected(std::string("picker_failed")));
  EXPECT_EQ(failed.get().error(), "picker_failed");
  EXPECT_FALSE(picker.is_open());
}

}  // namespace
}  // namespace tovarin
