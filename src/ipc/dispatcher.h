// The IPC command dispatcher: the one handler of every command the page invokes.
//
// Thread affinity: `dispatch` and `handle` are called on the main thread; Main
// bodies run there inline. Task and Blocking bodies run on the runtime and
// answer through the invoke's resolver from that thread. A body registered as
// a reply body answers through its reply from whichever thread it ends on, so
// that a call that waits (on the network) holds no thread meanwhile.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "ipc/command_args.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tovarin {

using CommandResult = std::expected<Record, std::string>;

// What a command may take from the invoke besides its arguments: the label of
// the window it came from.
struct CallContext {
  std::string window;
};

using CommandBody = std::function<CommandResult(const CommandArgs&, const CallContext&)>;

// Called exactly once with the answer of a handled command, from any thread.
using Reply = std::function<void(CommandResult)>;

// A body that returns before it has answered and calls its reply later.
using ReplyBody = std::function<void(const CommandArgs&, const CallContext&, Reply)>;

struct Invoke {
  std::string command;
  Json args;
  CallContext context;
  Reply resolve;
};

class Dispatcher {
 public:
  explicit Dispatcher(Runtime& runtime) : runtime_(runtime) {}

  // Installs the body of a command of the table; the owner of each command
  // registers it. A name outside the table is a programming error and aborts.
  void register_body(std::string_view name, CommandBody body);
  void register_reply_body(std::string_view name, ReplyBody body);

  // True for a registered command (answered now or later through the
  // resolver); false, without answering, for any other name.
  bool dispatch(Invoke invoke);

  // As the shell answers: an unhandled name is rejected with
  // "Command {command} not found".
  void handle(Invoke invoke);

 private:
  Runtime& runtime_;
  std::map<std::string, ReplyBody, std::less<>> bodies_;
};

}  // namespace tovarin
