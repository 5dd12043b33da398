// The script bridge between the page and the native side, apart from the web
// engine: what a call message must look like, who may make it, where it goes,
// and the text of replies and event deliveries.
//
// The page's script interface (bridge_script()) is injected into the top
// frame of our own scheme only. It sends one text message per call:
//   <call id> {"token": <run token>, "cmd": <name>, "args": <object>}
// (the id is letters, digits and colons, so a call whose JSON cannot be read
// is still answered)
// and is answered, once, by a script the backend evaluates in the page, which
// settles the call of that id with {"ok": true, "value": <JSON>} or
// {"ok": false, "error": <text>}. Nothing of the message's engine values is
// kept while a command works: an answer may come many seconds later. The
// token is made fresh for each run and written only into that injected
// script, so a frame without the script (another origin, a subframe) cannot
// make calls.
//
// Thread affinity: `handle_message` is called on the main thread; its answer
// callback may be called from any thread (commands answered on the runtime);
// the backend carries the answer back to the main thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/app_context.h"
#include "util/json.h"

namespace tovarin::platform {

using CallResult = std::expected<Record, std::string>;
using Reply = std::function<void(CallResult)>;

// The program's commands: the dispatcher. Called with the command name, its
// arguments and the calling window's label; answers exactly once.
using CommandHandler = std::function<void(std::string command, Json args, std::string window, Reply reply)>;

// Shell operations the page may be granted, carried out by the backend.
struct ShellOperations {
  // Moves the window with the pointer press in progress; answers when the
  // move ends, or at once with an error when no press is held.
  std::function<void(const std::string& window, Reply reply)> start_dragging;
  // Resizes the window by the edge or corner `direction` names, following the
  // pointer press in progress until its release; answers at once, with an
  // error when no press is held. Without it the page resizes the window.
  std::function<void(const std::string& window, const std::string& direction, Reply reply)> start_resize_dragging;
};

// Prefix of shell operations in call messages; no program command has it.
inline constexpr std::string_view kShellCallPrefix = "shell:";

// Takes the script that answers one call, to evaluate in the calling page.
using Answer = std::function<void(std::string script)>;

class Bridge {
 public:
  Bridge(std::string scheme, std::string token, PageGrants grants, CommandHandler commands,
         ShellOperations operations);

  const std::string& token() const { return token_; }
  const std::string& scheme() const { return scheme_; }

  // One call message from the page of `window`, whose web view shows
  // `page_uri`. Messages without the run's token, or from a page that is not
  // of our scheme, are refused; a message without a call id is dropped, as
  // there is no call to answer.
  void handle_message(std::string_view message, std::string_view page_uri, const std::string& window,
                      Answer answer) const;

  // The script that delivers `event` with `payload` to the page's listeners.
  std::string event_script(std::string_view event, const Record& payload) const;

  // The script interface injected at document start.
  std::string bridge_script(const std::string& window_label) const;

  static std::string reply_text(const CallResult& result);
  // True for a URI of `scheme` ("scheme:" prefix, case-insensitive).
  static bool uri_has_scheme(std::string_view uri, std::string_view scheme);

 private:
  // The start of the script answering call `id`, up to its answer text.
  std::string answer_script(std::string_view id) const;

  std::string scheme_;
  std::string token_;
  PageGrants grants_;
  CommandHandler commands_;
  ShellOperations operations_;
};

// A fresh token of 32 hexadecimal digits from the system's random source.
std::string make_bridge_token();

}  // namespace tovarin::platform
