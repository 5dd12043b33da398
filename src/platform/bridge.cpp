/*
 * Carries calls from the page to the native side, and answers and events back. bridge_script fills
 * in the script that gives the page its API; that script posts each call as an id, a space and a
 * JSON object. handle_message checks the token, the page's address and, for shell operations, the
 * grants, then runs the operation or passes the command on. Answers and events return as lines of
 * script that call page functions whose names contain the token, so one Bridge's token must serve
 * for the injected script, the check and the replies.
 */
#include "platform/bridge.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace tovarin::platform {

namespace {

// Ids the injected script makes are far shorter; a longer one is not its.
constexpr size_t kMaxCallIdLength = 64;

// The page's view of the native side, `window.__TOVARIN__`:
//   core.invoke(command, args)   → Promise of the answer; rejects with the error text
//   event.listen(name, handler)  → Promise of an unlisten function; the handler
//                                  gets {event, id, payload}
//   window.getCurrentWindow()    → {label, startDragging(), startResizeDragging(direction)}:
//                                  Promises, startDragging settled when the move ends,
//                                  startResizeDragging once the resize has started
// A primary press on an element inside [data-drag-region] (but not on a
// control in it) moves the window, as a title bar would.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const TOKEN = "@TOKEN@";
  const LABEL = @LABEL@;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovarin;
  if (!channel || window.__TOVARIN__) return;
  const post = channel.postMessage.bind(channel);
  // Each call carries an id; its answer comes back later as a script that
  // settles the call of that id. Ids start with a random name of this load
  // of the page, so an answer to a call of an earlier load settles nothing.
  const load = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  const pending = new Map();
  let nextCall = 1;
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = load + ":" + nextCall++;
    const message = id + " " + JSON.stringify({ token: TOKEN, cmd, args });
    pending.set(id, { resolve, reject });
    post(message);
  });
  const answer = (id, reply) => {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (reply.ok) waiting.resolve(reply.value);
    else waiting.reject(reply.error);
  };
  Object.defineProperty(window, "__tovarin_answer_" + TOKEN, { value: answer });
  const listeners = new Map();
  let nextId = 1;
  const listen = async (event, handler) => {
    if (typeof handler !== "function") throw "listen needs a handler";
    const name = String(event);
    await call("shell:event:listen", { event: name });
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return () => {
      const group = listeners.get(name);
      if (group) group.delete(id);
    };
  };
  const deliver = (event, payload) => {
    const group = listeners.get(event);
    if (!group) return;
    for (const [id, handler] of [...group]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, "__tovarin_deliver_" + TOKEN, { value: deliver });
  const startDragging = () => call("shell:window:start_dragging", {});
  const current = Object.freeze({
    label: LABEL,
    startDragging,
    startResizeDragging: (direction) => call("shell:window:start_resize_dragging", { direction: String(direction) }),
  });
  const api = Object.freeze({
    core: Object.freeze({ invoke: (cmd, args = {}) => call(String(cmd), args) }),
    event: Object.freeze({ listen }),
    window: Object.freeze({ getCurrentWindow: () => current }),
  });
  Object.defineProperty(window, "__TOVARIN__", { value: api, enumerable: true });
  const CONTROLS = "button, a, input, textarea, select, label, [contenteditable], [role=button], [role=tab]";
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
    if (!e.target.closest("[data-drag-region]") || e.target.closest(CONTROLS)) return;
    startDragging().catch(() => {});
  }, true);
})();
)JS";

// The call's id that begins a message, up to its first space; empty when the
// message has none the injected script could have made.
std::string_view call_id(std::string_view message) {
  const size_t space = message.find(' ');
  // "k3x9:7 {...}" has its space at 6 and gives the id "k3x9:7". A message without a space, or
  // starting with one, has no id.
  if (space == std::string_view::npos || space == 0 || space > kMaxCallIdLength) return {};
  const std::string_view id = message.substr(0, space);
  // answer_script puts the id between quotes without escaping it, so a quote or backslash must not
  // get through. The cast is needed because isalnum is undefined for negative values.
  const auto allowed = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':'; };
  return std::all_of(id.begin(), id.end(), allowed) ? id : std::string_view{};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: it would match at every position and the loop would never
  // end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Bridge::Bridge(std::string scheme, std::string token, PageGrants grants, CommandHandler commands,
               ShellOperations operations)
    : scheme_(std::move(scheme)),
      token_(std::move(token)),
      grants_(std::move(grants)),
      commands_(std::move(commands)),
      operations_(std::move(operations)) {}

bool Bridge::uri_has_scheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char a = uri[i] >= 'A' && uri[i] <= 'Z' ? static_cast<char>(uri[i] - 'A' + 'a') : uri[i];
    if (a != scheme[i]) return false;
  }
  return true;
}

void Bridge::handle_message(std::string_view message, std::string_view page_uri, const std::string& window,
                            Answer answer) const {
  const std::string_view id = call_id(message);
  // Without an id the answer has nowhere to go; only a sender other than the
  // injected script sends such a message.
  if (id.empty()) return;
  // Owns copies of the script's beginning and of `answer` and uses nothing of the bridge, so an
  // operation may keep it and reply after this call has returned and `message` is gone. Every path
  // below replies or hands it on, else the page's promise would stay pending.
  Reply reply = [script = answer_script(id), answer = std::move(answer)](CallResult result) {
    answer(script + reply_text(result) + ");");
  };
  // call_id found a space right after the id, so this start is within the message.
  auto parsed = parse_json(message.substr(id.size() + 1));
  if (!parsed || !parsed->is_object()) {
    reply(std::unexpected("malformed call"));
    return;
  }
  const Json& call = *parsed;
  const auto token = call.find("token");
  const auto cmd = call.find("cmd");
  // Both are required: the token that was written into the injected script, and a page address
  // with the application's scheme. The test comes before the command is looked at, so a refused
  // call has no effect beyond its error.
  if (token == call.end() || !token->is_string() || token->get<std::string>() != token_ ||
      !uri_has_scheme(page_uri, scheme_)) {
    reply(std::unexpected("call refused: not from the application's page"));
    return;
  }
  if (cmd == call.end() || !cmd->is_string()) {
    reply(std::unexpected("malformed call"));
    return;
  }
  const std::string name = cmd->get<std::string>();
  // A call without arguments gets an empty object, so the lookups below and the command handler
  // need no case for a missing one.
  Json args = call.contains("args") ? call.at("args") : Json::object();

  if (name.starts_with(kShellCallPrefix)) {
    // The page sends "shell:event:listen"; without the prefix it is "event:listen", the form in
    // which grants name operations.
    const std::string operation = name.substr(kShellCallPrefix.size());
    if (!grants_.allows(window, operation)) {
      reply(std::unexpected(operation + " not allowed"));
      return;
    }
    // The page waits for this answer before it stores the handler, so a refused listen leaves no
    // listener behind.
    if (operation == "event:listen" || operation == "event:unlisten") {
      // Listeners live in the page; granting them is all the native side does.
      reply(Record(nullptr));
    } else if (operation == "window:start_dragging" && operations_.start_dragging) {
      // The reply moves to the operation, which decides when the promise settles. If no function
      // was supplied, the call falls through to the refusal at the end.
      operations_.start_dragging(window, std::move(reply));
    } else if (operation == "window:start_resize_dragging" && operations_.start_resize_dragging) {
      // A missing or non-text direction is passed on as an empty string, which the operation has
      // to handle.
      const auto direction = args.contains("direction") && args.at("direction").is_string()
                                 ? args.at("direction").get<std::string>()
                                 : std::string();
      operations_.start_resize_dragging(window, direction, std::move(reply));
    } else if (operation == "window:start_resize_dragging") {
      // The panel's edges are the page's: it sizes the window through the
      // program's own resize command, inside the rules of the work area.
      reply(std::unexpected("resize dragging is done by the page"));
    } else {
      // Reached when an operation is granted but nothing here carries it out.
      reply(std::unexpected(operation + " not allowed"));
    }
    return;
  }
  // Grants cover shell operations only. A program command is passed on with the window's label,
  // and whether it exists or suits that window is for the handler to decide.
  commands_(name, std::move(args), window, std::move(reply));
}

std::string Bridge::answer_script(std::string_view id) const {
  // Deliberately unfinished: the reply adds the result as JSON and the closing bracket. For the
  // token "ab" and the id "k3:7" it reads window["__tovarin_answer_ab"]("k3:7", up to and
  // including the comma.
  return "window[\"__tovarin_answer_" + token_ + "\"](\"" + std::string(id) + "\",";
}

std::string Bridge::event_script(std::string_view event, const Record& payload) const {
  // The event name goes through the JSON writer, which supplies the quotes and escapes what would
  // end the string early.
  return "window[\"__tovarin_deliver_" + token_ + "\"](" + to_compact_text(Json(std::string(event))) + "," +
         to_compact_text(payload) + ");";
}

std::string Bridge::bridge_script(const std::string& window_label) const {
  // The token lands inside quotes already in the script, so it must need no escaping; the hex
  // digits of make_bridge_token need none. It is filled in before the label, so a label that
  // contains the token's placeholder stays as it is.
  std::string script = replace_all(std::string(kScript), "@TOKEN@", token_);
  // The label's placeholder has no quotes around it, because the JSON text brings its own.
  return replace_all(std::move(script), "@LABEL@", to_compact_text(Json(window_label)));
}

std::string Bridge::reply_text(const CallResult& result) {
  // The injected script reads these fields: `ok` decides whether the promise resolves with `value`
  // or rejects with `error`.
  Record answer = Record::object();
  if (result) {
    answer["ok"] = true;
    answer["value"] = *result;
  } else {
    answer["ok"] = false;
    answer["error"] = result.error();
  }
  return to_compact_text(answer);
}

std::string make_bridge_token() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so each round requests only the rest.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // The fallback refills all 16 bytes, including those already received.
  if (got < sizeof bytes) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string out;
  // Two digits and the terminator. A byte of 10 becomes "0a", so 16 bytes always make 32
  // characters.
  char hex[3];
  for (const unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

}  // namespace tovarin::platform
