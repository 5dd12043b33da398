/*
 * Feeds a Bridge messages as plain text, as a page would send them, and checks both the script
 * handed back to settle each call and what reached the fake handlers. Harness records those side
 * effects, so a refusal shows up as an error text together with an empty command list. A message
 * has to pass the token and page checks before its command is run, and shell operations need a
 * grant as well. One test writes the generated scripts to disk and runs them in node to check the
 * page's half of the same exchange.
 */
#include "platform/bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tovarin::platform {
namespace {

// Fixed, so that the tests can spell out the exact name of the page's answer function. It has the
// form make_bridge_token gives: 32 lowercase hex digits.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
// Its scheme is the one the harness gives the bridge, which is what makes calls from this address
// acceptable.
constexpr const char* kPage = "tovarin-app://localhost/index.html";

// The bridge's callbacks capture `this` and push into the vectors, so the vectors are declared
// before the bridge and outlive it. A copied or moved Harness would still record into the first
// one, so each test makes its own and keeps it in place.
struct Harness {
  std::vector<std::string> commands;  // "window|command|args"
  std::vector<std::string> drags;
  // The grants pair a window, "main", with three shell operations. A call from another window, or
  // for an operation not listed, has to be turned down.
  Bridge bridge{"tovarin-app", kToken,
                PageGrants{{"main"}, {"event:listen", "window:start_dragging", "window:start_resize_dragging"}},
                [this](std::string command, Json args, std::string window, Reply reply) {
                  // The arguments are written out again from parsed JSON, so key order is that of
                  // the Json type and not the sender's: {"b":1,"a":[true]} is recorded as
                  // {"a":[true],"b":1}.
                  commands.push_back(window + "|" + command + "|" + to_compact_text(args));
                  // This one name takes the error path of the reply; other names are echoed back,
                  // so an answer can be matched to its command.
                  if (command == "fails") {
                    reply(std::unexpected("it failed"));
                  } else {
                    reply(Record{{"answered", command}});
                  }
                },
                ShellOperations{[this](const std::string& window, Reply reply) {
                                  // A plain drag leaves just the window's name, and a resize drag
                                  // adds the direction, as in "main North", so one list shows
                                  // which operation ran and in what order.
                                  drags.push_back(window);
                                  reply(Record(nullptr));
                                },
                                [this](const std::string& window, const std::string& direction, Reply reply) {
                                  drags.push_back(window + " " + direction);
                                  reply(Record(nullptr));
                                }}};

  // The answer text of call "c:1" sent as `message` (its id is put in front),
  // taken out of the script that would settle the call in the page.
  std::string call(const std::string& message, const std::string& uri = kPage, const std::string& window = "main") {
    // The whole prefix can be compared literally because both the token and the id "c:1" are
    // fixed. Only the JSON answer after it differs from call to call.
    const std::string head = R"(window["__tovarin_answer_)" + std::string(kToken) + R"("]("c:1",)";
    std::string out;
    int answers = 0;
    // The callback refers to locals of this function, so the answer has to come before
    // handle_message returns. The harness handlers meet this by replying at once.
    bridge.handle_message("c:1 " + message, uri, window, [&](std::string script) {
      ++answers;
      EXPECT_TRUE(script.starts_with(head) && script.ends_with(");")) << script;
      // Cuts off the prefix and the closing ");", two characters, which leaves the answer's JSON
      // text.
      out = script.substr(head.size(), script.size() - head.size() - 2);
    });
    // A missing answer would leave the page's call waiting, and a second one would overwrite `out`
    // unnoticed, so the number is checked as well as the text.
    EXPECT_EQ(answers, 1) << message;
    return out;
  }
  // The arguments are pasted in as raw JSON, which lets a test send nesting no Json value could be
  // built for. Nothing is escaped, so a command or token given here must not contain quotes.
  static std::string msg(const std::string& cmd, const std::string& args = "{}", const std::string& token = kToken) {
    return R"({"token":")" + token + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
  }
};

TEST(Bridge, ProgramCommandsReachTheHandlerWithTheirArgumentsAndWindow) {
  Harness h;
  EXPECT_EQ(h.call(Harness::msg("orb_state", R"({"b":1,"a":[true]})")),
            R"({"ok":true,"value":{"answered":"orb_state"}})");
  EXPECT_EQ(h.call(Harness::msg("fails")), R"({"ok":false,"error":"it failed"})");
  // Arguments are passed as sent; checking them is the dispatcher's work.
  EXPECT_EQ(h.call(R"({"token":")" + std::string(kToken) + R"(","cmd":"x"})"), R"({"ok":true,"value":{"answered":"x"}})");
  // The last call was sent without "args" and still reaches the handler with an empty object, so
  // handlers get an object in that case too.
  const std::vector<std::string> want = {R"(main|orb_state|{"a":[true],"b":1})", "main|fails|{}", "main|x|{}"};
  EXPECT_EQ(h.commands, want);
}

TEST(Bridge, CallsFromOutsideTheApplicationsPageAreRefused) {
  Harness h;
  const std::string refused = R"({"ok":false,"error":"call refused: not from the application's page"})";
  // The first three have the right page but a wrong, missing or non-text token. The other four
  // have the right token but a foreign address, a different scheme, the bare scheme name or no
  // address. Either check failing is enough to refuse, and the answer doesn't say which one it
  // was.
  const std::pair<std::string, std::string> cases[] = {
      {Harness::msg("orb_state", "{}", "ffffffffffffffffffffffffffffffff"), kPage},
      {R"({"cmd":"orb_state","args":{}})", kPage},
      {R"({"token":1,"cmd":"orb_state"})", kPage},
      {Harness::msg("orb_state"), "https://evil.example/index.html"},
      {Harness::msg("orb_state"), "tovarin://session#x"},
      {Harness::msg("orb_state"), "tovarin-app"},
      {Harness::msg("orb_state"), ""},
  };
  for (const auto& [message, uri] : cases) EXPECT_EQ(h.call(message, uri), refused) << message << " " << uri;
  // The id stands in front of the JSON, so a call whose JSON can't be parsed can still be answered
  // with an error.
  EXPECT_EQ(h.call("not json"), R"({"ok":false,"error":"malformed call"})");
  EXPECT_EQ(h.call("[1]"), R"({"ok":false,"error":"malformed call"})");
  // The token is right here, so the call gets past the refusal and fails on its numeric command
  // name instead.
  EXPECT_EQ(h.call(R"({"token":")" + std::string(kToken) + R"(","cmd":5})"), R"({"ok":false,"error":"malformed call"})");
  EXPECT_TRUE(h.commands.empty());
  // A message without an id the page could have made has no call to answer.
  for (const std::string& bad : std::vector<std::string>{"", " " + Harness::msg("orb_state"), "c\"1 " + Harness::msg("orb_state"),
                                std::string(65, 'c') + " " + Harness::msg("orb_state"), Harness::msg("orb_state")}) {
    // The cases are an empty message, an empty id, an id with a quote, one of 65 characters, and
    // JSON with no id before it. The id is copied into a script string, which a quote would end
    // early. Even an error answer would need an id, so a script of whatever kind fails the test.
    h.bridge.handle_message(bad, kPage, "main", [&](std::string script) { ADD_FAILURE() << bad << " " << script; });
  }
  EXPECT_TRUE(h.commands.empty());
  // The scheme is matched without regard to case, as URIs are.
  EXPECT_EQ(h.call(Harness::msg("orb_state"), "TOVARIN-APP://localhost/"),
            R"({"ok":true,"value":{"answered":"orb_state"}})");
}

TEST(Bridge, ArgumentsAreReadSafely) {
  Harness h;
  // Deep enough to take the main thread's stack with the first copy.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  // The token and command are valid, so it is the nesting alone that gets the call turned down,
  // and it must happen before the handler is given the arguments.
  EXPECT_EQ(h.call(Harness::msg("copy_text", deep)), R"({"ok":false,"error":"malformed call"})");
  EXPECT_TRUE(h.commands.empty());
  // What the page's JSON.stringify writes for a lone surrogate.
  EXPECT_EQ(h.call(Harness::msg("copy_text", R"({"text":"a\ud800"})")),
            R"({"ok":true,"value":{"answered":"copy_text"}})");
  // A lone surrogate has no UTF-8 form. It arrives as the three bytes EF BF BD, the replacement
  // character U+FFFD, and the call goes through.
  EXPECT_EQ(h.commands, std::vector<std::string>{"main|copy_text|{\"text\":\"a\xEF\xBF\xBD\"}"});
}

TEST(Bridge, ShellOperationsOnlyAsGranted) {
  Harness h;
  // The "shell:" prefix sends a call to the grants instead of the command handler. Listening needs
  // no native operation, so it is answered with null and leaves nothing in `drags`.
  EXPECT_EQ(h.call(Harness::msg("shell:event:listen", R"({"event":"x"})")), R"({"ok":true,"value":null})");
  EXPECT_EQ(h.call(Harness::msg("shell:window:start_dragging")), R"({"ok":true,"value":null})");
  EXPECT_EQ(h.call(Harness::msg("shell:window:start_resize_dragging", R"({"direction":"North"})")),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(h.drags, (std::vector<std::string>{"main", "main North"}));
  // The error names the operation without its "shell:" prefix, in the same form the grants use.
  EXPECT_EQ(h.call(Harness::msg("shell:window:set_size")), R"({"ok":false,"error":"window:set_size not allowed"})");
  EXPECT_EQ(h.call(Harness::msg("shell:global_shortcut:register")),
            R"({"ok":false,"error":"global_shortcut:register not allowed"})");
  // Not granted to another window.
  EXPECT_EQ(h.call(Harness::msg("shell:event:listen"), kPage, "other"),
            R"({"ok":false,"error":"event:listen not allowed"})");
  // Neither granted nor refused shell calls may fall through to the program's commands.
  EXPECT_TRUE(h.commands.empty());
}

// The injected script itself, run by node against a stand-in message channel
// that answers like the native side and a stand-in document.
TEST(Bridge, InjectedScriptInvokesListensAndDeliversInOrder) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  Harness h;
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tovarin-bridge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "bridge.js") << h.bridge.bridge_script("main");
  std::ofstream events(dir / "events.js");
  // The payload holds text that is awkward inside a script: a closing script tag, both kinds of
  // quote, and U+2028, which older JavaScript took as a line end within a string.
  events << h.bridge.event_script("news", Record{{"n", 1}, {"text", "</script>\"'\u2028"}});
  // Nobody listens for "other", so the 99 must not turn up among the payloads seen.
  events << h.bridge.event_script("other", Record{{"n", 99}});
  events << h.bridge.event_script("news", Record{{"n", 2}});
  events << h.bridge.event_script("news", Record(nullptr));
  // The stream lives on to the end of the test, so it is closed by hand; otherwise node could read
  // a file that is still partly buffered. The unnamed streams close at the end of their own
  // statements.
  events.close();
  // A failed assertion rejects the async function, whose catch prints it and exits with 1, and
  // that status is all the C++ side sees. One listener throws on each of the three "news" events:
  // three errors are logged while the other listener still gets all three payloads in order. After
  // off() the same events are run again and its count stays at three.
  const std::string test = R"JS(
const fs = require("fs"), assert = require("assert");
const dir = process.argv[2];
const sent = [];
const answers = {
  orb_state: { ok: true, value: { edge: null } },
  fails: { ok: false, error: "it failed" },
};
globalThis.window = globalThis;
const downs = [];
globalThis.document = { addEventListener: (type, fn) => downs.push(fn) };
// Answers go back as the native side sends them: later, by the call's id,
// to the page's answer function. "slow" calls wait until released.
const settle = (id, answer) => window["__tovarin_answer_)JS" + std::string(kToken) + R"JS("](id, answer);
const held = [];
window.webkit = { messageHandlers: { tovarin: { postMessage: (text) => {
  const space = text.indexOf(" ");
  const call = { id: text.slice(0, space), ...JSON.parse(text.slice(space + 1)) };
  sent.push(call);
  const answer = call.cmd.startsWith("shell:") ? { ok: true, value: null } : answers[call.cmd];
  if (call.cmd === "slow") held.push(() => settle(call.id, { ok: true, value: call.args.n }));
  else setTimeout(() => settle(call.id, answer), 0);
} } } };
eval(fs.readFileSync(dir + "/bridge.js", "utf8"));
(async () => {
  const api = window.__TOVARIN__;
  assert.deepEqual(await api.core.invoke("orb_state"), { edge: null });
  await assert.rejects(api.core.invoke("fails", { a: 1 }), (e) => e === "it failed");
  assert.equal(sent[0].token, ")JS" + std::string(kToken) + R"JS(");
  assert.match(sent[0].id, /^[a-z0-9]+:1$/);
  assert.deepEqual(sent[0].args, {});
  assert.deepEqual(sent[1].args, { a: 1 });
  // Late answers settle their own calls, in whatever order they come, once;
  // an answer to no call (another load's, or a second one) settles nothing.
  const first = api.core.invoke("slow", { n: 1 });
  const second = api.core.invoke("slow", { n: 2 });
  held[1]();
  held[1]();
  settle(sent.at(-1).id.replace(/^[a-z0-9]+/, "other"), { ok: true, value: 99 });
  held[0]();
  assert.deepEqual(await Promise.all([first, second]), [1, 2]);
  // Arguments JSON cannot write reject the call; nothing is sent.
  const sentBefore = sent.length;
  await assert.rejects(api.core.invoke("orb_state", { n: 1n }), TypeError);
  assert.equal(sent.length, sentBefore);
  const seen = [];
  const off = await api.event.listen("news", (e) => seen.push([e.event, e.payload]));
  await api.event.listen("news", () => { throw new Error("one bad listener"); });
  const errors = [];
  console.error = (e) => errors.push(String(e));
  eval(fs.readFileSync(dir + "/events.js", "utf8"));
  assert.deepEqual(seen, [["news", { n: 1, text: "</script>\"'\u2028" }], ["news", { n: 2 }], ["news", null]]);
  assert.equal(errors.length, 3);
  off();
  eval(fs.readFileSync(dir + "/events.js", "utf8"));
  assert.equal(seen.length, 3);
  assert.equal(api.window.getCurrentWindow().label, "main");
  await api.window.getCurrentWindow().startDragging();
  assert.equal(sent.at(-1).cmd, "shell:window:start_dragging");
  // A press in a drag region moves the window; a press on a control in it does not.
  const region = { closest: (sel) => (sel === "[data-drag-region]" ? {} : null) };
  const button = { closest: () => ({}) };
  globalThis.Element = function () {};
  Object.setPrototypeOf(region, Element.prototype);
  Object.setPrototypeOf(button, Element.prototype);
  const before = sent.length;
  downs[0]({ button: 0, detail: 1, target: button });
  downs[0]({ button: 2, detail: 1, target: region });
  downs[0]({ button: 0, detail: 2, target: region });
  assert.equal(sent.length, before);
  downs[0]({ button: 0, detail: 1, target: region });
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(sent.length, before + 1);
  assert.equal(sent.at(-1).cmd, "shell:window:start_dragging");
  // A second injection (a reloaded frame keeps the first) changes nothing.
  eval(fs.readFileSync(dir + "/bridge.js", "utf8"));
  assert.equal(window.__TOVARIN__, api);
})().catch((e) => { console.log(e); process.exit(1); });
)JS";
  std::ofstream(dir / "test.js") << test;
  const int status = std::system(("node " + (dir / "test.js").string() + " " + dir.string()).c_str());
  fs::remove_all(dir);
  EXPECT_EQ(status, 0);
}

TEST(Bridge, TokensAreFreshHexText) {
  const std::string a = make_bridge_token();
  const std::string b = make_bridge_token();
  // 32 hex digits stand for 16 bytes.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tovarin::platform
