/*
 * Routes a page call to its registered body and sees that the outcome reaches the call's resolver.
 * Plain bodies are wrapped as reply bodies, so one map and one path serve both kinds. A body has
 * to be registered before its command arrives, otherwise dispatch answers false and handle rejects
 * the call.
 */
#include "ipc/dispatcher.h"

#include <cstdlib>
#include <memory>

#include "util/log.h"

namespace tovarin {

namespace {
// Arguments that fail to decode are answered here with the decoder's error, and the body does not
// run.
void run(const CommandSpec& spec, const ReplyBody& body, Invoke& invoke) {
  auto args = decode_command_args(spec, invoke.args);
  if (!args) {
    invoke.resolve(std::unexpected(args.error()));
    return;
  }
  body(*args, invoke.context, std::move(invoke.resolve));
}
}  // namespace

void Dispatcher::register_body(std::string_view name, CommandBody body) {
  register_reply_body(name, [body = std::move(body)](const CommandArgs& args, const CallContext& context,
                                                     Reply reply) { reply(body(args, context)); });
}

void Dispatcher::register_reply_body(std::string_view name, ReplyBody body) {
  if (!find_command(name)) {
    log_line("register_body: " + std::string(name) + " is not a command");
    std::abort();
  }
  // Registering a name again replaces its earlier body.
  bodies_[std::string(name)] = std::move(body);
}

bool Dispatcher::dispatch(Invoke invoke) {
  const auto spec = find_command(invoke.command);
  if (!spec) return false;
  const auto found = bodies_.find(spec->name);
  if (found == bodies_.end()) return false;  // its subsystem is not part of this build
  const ReplyBody& body = found->second;

  switch (spec->mode) {
    case CommandMode::Main:
      run(*spec, body, invoke);
      break;
    case CommandMode::Task:
      // The task may outlive this call, so it owns copies of the row and body and takes over the
      // invoke.
      runtime_.spawn([spec = *spec, body, invoke = std::move(invoke)]() mutable { run(spec, body, invoke); });
      break;
    case CommandMode::Blocking:
      runtime_.spawn_blocking(
          [spec = *spec, body, invoke = std::move(invoke)]() mutable { run(spec, body, invoke); });
      break;
  }
  return true;
}

void Dispatcher::handle(Invoke invoke) {
  // Copied first because dispatch consumes the invoke, even when it returns false.
  auto resolve = invoke.resolve;
  const std::string name = invoke.command;
  if (!dispatch(std::move(invoke))) resolve(std::unexpected("Command " + name + " not found"));
}

}  // namespace tovarin
