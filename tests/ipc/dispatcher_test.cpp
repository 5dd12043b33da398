/*
 * Runs a dispatcher on a real runtime and checks which names it handles, which pool a body runs
 * on, and how results, argument errors and body failures get back to the caller. Most tests go
 * through `call`, which turns the callback answer into a return value by waiting on a future. The
 * concurrency tests use `dispatch` directly, since they need several calls open at once.
 * `dispatch` reports an unhandled name by returning false, while `handle` answers it with an
 * error.
 */
#include "ipc/dispatcher.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

using namespace std::chrono_literals;

// `pool` is None for a failed result too, so it says where a body ran only when `result` holds a
// value.
struct Answer {
  CommandResult result;
  Runtime::Pool pool;
};

class DispatcherTest : public ::testing::Test {
 protected:
  Runtime runtime_{2, 2, 8, 1s};
  // Built from `runtime_`, so it must stay declared after it: members are constructed in this
  // order and destroyed in reverse.
  Dispatcher dispatcher_{runtime_};

  // Registers every command of the table (but `taken`) with a body that
  // reports the pool it ran on.
  void register_all_but(std::string_view taken = {}) {
    for (const CommandSpec& spec : command_table()) {
      if (spec.name == taken) continue;
      // The pool travels back as a plain integer, which `call` casts to the enum again. A body
      // that succeeds under `call` must therefore return an integer.
      dispatcher_.register_body(spec.name, [](const CommandArgs&, const CallContext&) -> CommandResult {
        return Record(static_cast<int>(Runtime::current_pool()));
      });
    }
  }

  // Dispatches and waits for the answer; nullopt when the name was not handled.
  std::optional<Answer> call(const std::string& name, Json args = Json::object()) {
    // Shared because the callback needs to own the promise, and a promise can't be copied, whereas
    // a lambda holding a shared pointer can.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answered = promise->get_future();
    const bool handled = dispatcher_.dispatch(
        Invoke{name, std::move(args), {"main"}, [promise](CommandResult r) { promise->set_value(std::move(r)); }});
    // Has to come before the wait: for an unhandled name no answer is expected, and the future
    // would not become ready.
    if (!handled) return std::nullopt;
    EXPECT_EQ(answered.wait_for(5s), std::future_status::ready);
    CommandResult result = answered.get();
    Runtime::Pool pool = result ? static_cast<Runtime::Pool>(result->get<int>()) : Runtime::Pool::None;
    return Answer{std::move(result), pool};
  }
};

// Builds arguments that pass decoding for a given spec, filling the nullable texts as well. An
// empty array is enough for pairs, since a list without entries is valid.
Json valid_args(const CommandSpec& spec) {
  Json args = Json::object();
  for (const ArgSpec& arg : spec.args) {
    switch (arg.type) {
      case ArgType::Text:
      case ArgType::TextOrNull:
        args[std::string(arg.key)] = "v";
        break;
      case ArgType::Number:
        args[std::string(arg.key)] = 1;
        break;
      case ArgType::Bool:
        args[std::string(arg.key)] = true;
        break;
      case ArgType::TextPairs:
        args[std::string(arg.key)] = Json::array();
        break;
    }
  }
  return args;
}

TEST_F(DispatcherTest, EveryCommandRunsInItsExecutionClass) {
  register_all_but();
  std::set<std::string> main_commands, task_commands, blocking_commands;
  for (const CommandSpec& spec : command_table()) {
    auto answer = call(std::string(spec.name), valid_args(spec));
    ASSERT_TRUE(answer.has_value()) << spec.name;
    ASSERT_TRUE(answer->result.has_value()) << spec.name << ": " << answer->result.error();
    // Main commands are expected to report None because their bodies run on a thread that belongs
    // to neither pool.
    const Runtime::Pool expected = spec.mode == CommandMode::Main   ? Runtime::Pool::None
                                   : spec.mode == CommandMode::Task ? Runtime::Pool::Worker
                                                                    : Runtime::Pool::Blocking;
    EXPECT_EQ(answer->pool, expected) << spec.name;
    if (spec.mode == CommandMode::Main) main_commands.insert(std::string(spec.name));
    if (spec.mode == CommandMode::Task) task_commands.insert(std::string(spec.name));
    if (spec.mode == CommandMode::Blocking) blocking_commands.insert(std::string(spec.name));
  }
  // The loop above takes the expected pool from the table itself, so a changed mode would still
  // pass there. These literal sets pin the modes by name; blocking commands are pinned by count
  // only.
  EXPECT_EQ(task_commands, (std::set<std::string>{"tovarin_api", "supabase_auth", "request_mic_permission"}));
  EXPECT_EQ(main_commands, (std::set<std::string>{"open_url", "quit_now", "orb_state", "copy_text", "panel_frame",
                                                  "resize_panel", "set_collapsed", "release_focus", "recording_state",
                                                  "take_pending_session", "set_transcribe_token",
                                                  "mic_permission_status"}));
  EXPECT_EQ(blocking_commands.size(), 10u);
}

TEST_F(DispatcherTest, NamesMatchByteForByte) {
  register_all_but();
  // Every table command has a body here, so a refusal can only come from the name. The `quit_now`
  // entry is nine bytes long, its eight letters plus a NUL, and would match if the comparison
  // stopped at the NUL.
  for (const std::string& name : {std::string("Open_url"), std::string("open_url "), std::string(" open_url"),
                                  std::string("open_ur"), std::string("OPEN_URL"), std::string(),
                                  std::string("quit_now\0", 9), std::string("reset_system_audio_permissions"),
                                  std::string("unknown_command")}) {
    EXPECT_FALSE(call(name, Json::object()).has_value()) << name;
  }
}

TEST_F(DispatcherTest, UnregisteredAndUnknownCommandsAreNotFound) {
  dispatcher_.register_body("orb_state", [](const CommandArgs&, const CallContext&) -> CommandResult {
    return Record{{"edge", nullptr}};
  });
  std::vector<CommandResult> answers;
  // `start_recording` is in the table but has no body, and `no_such` is not in the table; both get
  // the same kind of message. The empty arguments would also fail decoding for `start_recording`,
  // so the missing body is reported first.
  for (const char* name : {"orb_state", "start_recording", "no_such"}) {
    dispatcher_.handle(Invoke{name, Json::object(), {"main"}, [&](CommandResult r) { answers.push_back(r); }});
  }
  // Nothing waits before this check, so all three answers, including the one from the main
  // command's body, must arrive before `handle` returns.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].value().dump(), R"({"edge":null})");
  EXPECT_EQ(answers[1].error(), "Command start_recording not found");
  EXPECT_EQ(answers[2].error(), "Command no_such not found");
}

TEST_F(DispatcherTest, BadArgumentsNeverReachTheBody) {
  bool ran = false;
  dispatcher_.register_body("start_recording", [&](const CommandArgs&, const CallContext&) -> CommandResult {
    ran = true;
    return Record();
  });
  // The empty token is acceptable text; the refusal comes from `captureSystem`, where the string
  // "true" is not converted to a boolean.
  auto answer = call("start_recording", Json{{"meetingId", "m"}, {"token", ""}, {"captureSystem", "true"}});
  // Bad arguments still count as handled: the error arrives through the reply, not as a false
  // return from `dispatch`.
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->result.error(),
            "invalid args `captureSystem` for command `start_recording`: invalid type: string \"true\", expected a "
            "boolean");
  EXPECT_FALSE(ran);
}

TEST_F(DispatcherTest, BodyFailuresAndContextReachTheAnswer) {
  std::string window;
  dispatcher_.register_body("panel_frame", [&](const CommandArgs&, const CallContext& context) -> CommandResult {
    window = context.window;
    return std::unexpected("no screen");
  });
  auto answer = call("panel_frame");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->result.error(), "no screen");
  EXPECT_EQ(window, "main");
}

TEST_F(DispatcherTest, TasksRunConcurrently) {
  // Two calls of the same task command that each wait for the other.
  std::latch both(2);
  // Each body counts down and then blocks until the other has done so too. Run one after the
  // other, the first would never get past the wait and neither future would become ready.
  dispatcher_.register_body("tovarin_api", [&](const CommandArgs&, const CallContext&) -> CommandResult {
    both.count_down();
    both.wait();
    return Record();
  });
  std::promise<void> first, second;
  const Json args{{"method", "GET"}, {"path", "/"}};
  dispatcher_.dispatch(Invoke{"tovarin_api", args, {}, [&](CommandResult) { first.set_value(); }});
  dispatcher_.dispatch(Invoke{"tovarin_api", args, {}, [&](CommandResult) { second.set_value(); }});
  EXPECT_EQ(first.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(DispatcherTest, ReplyBodiesHoldNoWorkerWhileTheyWait) {
  // Far more waiting calls than the runtime has workers; each answers only
  // when released, from a thread of its own.
  std::vector<Reply> waiting;
  // Guards `waiting`, which bodies on worker threads append to while the test thread polls its
  // size.
  std::mutex mutex;
  // The body returns without answering and keeps the reply by moving it out, so the call stays
  // open while its worker is free again.
  dispatcher_.register_reply_body("tovarin_api", [&](const CommandArgs&, const CallContext&, Reply reply) {
    std::lock_guard lock(mutex);
    waiting.push_back(std::move(reply));
  });
  // Leaves out `tovarin_api` so that the reply body registered above stays in place.
  register_all_but("tovarin_api");
  std::atomic<int> answered{0};
  const Json args{{"method", "GET"}, {"path", "/"}};
  for (int i = 0; i < 50; ++i) {
    dispatcher_.dispatch(Invoke{"tovarin_api", args, {}, [&](CommandResult r) { answered += r.has_value(); }});
  }
  // With the 50 calls unanswered, the other two task commands must still complete. If waiting
  // calls held their workers, these would find none free.
  for (const char* name : {"supabase_auth", "request_mic_permission"}) {
    ASSERT_TRUE(call(name, valid_args(*find_command(name))).has_value()) << name;
  }
  const auto all_waiting = [&] {
    std::lock_guard lock(mutex);
    return waiting.size() == 50;
  };
  // Bodies run after `dispatch` has returned, so some replies may not be stored yet; releasing too
  // early would leave those calls unanswered.
  for (auto until = std::chrono::steady_clock::now() + 5s; !all_waiting() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  std::thread([&] {
    std::lock_guard lock(mutex);
    for (Reply& reply : waiting) reply(Record());
  }).join();
  // Read straight after the join, so each reply has to run its callback before it returns. Only
  // successful results add to the count.
  EXPECT_EQ(answered, 50);
}

}  // namespace
}  // namespace tovarin
