import { test } from "node:test";
import assert from "node:assert/strict";
import { ChatController, TEXT, settleWithin, cleanReplyTo, parseParam, FOLLOW_TURN_MS } from "../../ui/chat/chat-turns.js";
import { installChecks } from "./chat-checks.mjs";
import { MemStorage, tick, until } from "./fake-storage.mjs";

installChecks();


// A view that records what it was asked to draw.
function fakeView() {
  const log = [];
  const v = { log };
  for (const name of ["renderThread", "hideTyping", "showTyping", "updateEmpty", "refreshOpenHistory", "showChat", "forgetToggles", "forgetAllToggles", "moveToggleStates", "markUnsent", "closeHistory"]) {
    v[name] = (...a) => log.push([name, ...a]);
  }
  v.renderBubble = (role, text) => log.push(["bubble", role, text]);
  v.renderOwnEntry = (e) => log.push(["own", e.text]);
  v.renderAiEntry = (e) => log.push(["ai", e.text]);
  return v;
}

// The service: every request waits until the test answers it.
function fakeService() {
  const calls = [];
  const api = (method, path, body) => new Promise((resolve, reject) => calls.push({ method, path, body, resolve, reject }));
  return { calls, api };
}


function setup(extra = {}) {
  let epoch = 1;
  let clock = 1_000_000;
  let uuid = 0;
  const view = fakeView();
  const svc = fakeService();
  const sleeps = [];
  const c = new ChatController({
    storage: new MemStorage(),
    api: svc.api,
    epoch: () => epoch,
    now: () => clock,
    sleep: (ms) => { sleeps.push(ms); return Promise.resolve(); },
    view,
    crypto: { randomUUID: () => `00000000-0000-4000-8000-${String(++uuid).padStart(12, "0")}` },
    ...extra,
  });
  c.enterAccount("acct");
  c.setThread(c.newThread());
  return { c, view, svc, sleeps, bump: () => ++epoch, advance: (ms) => (clock += ms) };
}

const posts = (svc) => svc.calls.filter((x) => x.method === "POST");
const postOf = (svc, message) => posts(svc).find((x) => x.body.message === message);
const answer = (id, ...texts) => ({ status: 200, body: { conversation_id: id, messages: texts.map((t) => ({ content: t })) } });

test("turns of one chat go one after another, and the second carries the first answer's id", async () => {
  const { c, svc } = setup();
  const chat = c.thread;
  const first = c.sendMessage("one", { origin: "typed" });
  const second = c.sendMessage("two", { origin: "bogus" });
  await until(() => svc.calls.filter((x) => x.method === "POST").length === 1, "first post");
  const post1 = svc.calls.find((x) => x.method === "POST");
  assert.equal(post1.body.conversation_id, null);
  assert.equal(post1.body.new_conversation_id, chat.id);
  assert.deepEqual(Object.keys(post1.body), ["message", "conversation_id", "client_capabilities", "message_origin", "new_conversation_id"]);
  assert.equal(chat.msgs[1].queued, true, "the second line waits, marked queued");
  post1.resolve(answer("srv-1", "A1"));
  assert.equal(await first, true);
  await until(() => svc.calls.filter((x) => x.method === "POST").length === 2, "second post");
  const post2 = svc.calls.filter((x) => x.method === "POST")[1];
  assert.equal(post2.body.conversation_id, "srv-1");
  assert.equal(post2.body.new_conversation_id, undefined);
  assert.equal(post2.body.message_origin, "app");
  post2.resolve(answer("srv-1", "A2"));
  assert.equal(await second, true);
  assert.deepEqual(chat.msgs.map((e) => e.text), ["one", "two", "A1", "A2"], "lines show at once, answers follow");
  assert.deepEqual(c.store.readConvs("acct").map((e) => e.id), ["srv-1"], "no second history entry under the page-made id");
});

test("a slow answer lands in its own chat while another chat is on screen", async () => {
  const { c, svc, view, sleeps } = setup();
  const chatA = c.thread;
  const pA = c.sendMessage("in A");
  await until(() => postOf(svc, "in A"), "A posted");
  c.newChat();
  const chatB = c.thread;
  const pB = c.sendMessage("in B");
  await until(() => postOf(svc, "in B"), "B posted without waiting for A");
  postOf(svc, "in B").resolve(answer("b-id", "B answer"));
  assert.equal(await pB, true);
  view.log.length = 0;
  postOf(svc, "in A").resolve(answer("a-id", "A1", "A2", "A3"));
  assert.equal(await pA, true);
  assert.deepEqual(chatA.msgs.map((e) => e.text), ["in A", "A1", "A2", "A3"]);
  assert.deepEqual(chatB.msgs.map((e) => e.text), ["in B", "B answer"]);
  assert.ok(!view.log.some((x) => x[0] === "ai"), "nothing drawn for a chat off screen");
  assert.equal(c.store.readStoredThread("a-id").length, 4, "saved in its own chat");

  // On screen, three bubbles come 500 ms apart.
  c.loadConversation("a-id");
  sleeps.length = 0;
  const p = c.sendMessage("again");
  await until(() => postOf(svc, "again"), "third post");
  postOf(svc, "again").resolve(answer("a-id", "x", "y", "z"));
  await p;
  assert.deepEqual(sleeps, [500, 500]);
});

test("sign-out: queued turns are never sent and late answers are dropped", async () => {
  const { c, svc, bump } = setup();
  const chat = c.thread;
  const p1 = c.sendMessage("first");
  const p2 = c.sendMessage("second");
  await until(() => postOf(svc, "first"), "first posted");
  bump();
  postOf(svc, "first").resolve(answer("s", "late answer"));
  assert.equal(await p1, false);
  assert.equal(await p2, false);
  assert.equal(svc.calls.filter((x) => x.method === "POST").length, 1, "the queued turn was never posted");
  assert.ok(!chat.msgs.some((e) => e.text === "late answer"));
});

test("failures: unreachable, error statuses, expired sessions", async () => {
  const cases = [
    { res: "throw", said: TEXT.unreachable, unsent: true },
    { res: { status: 0, body: {} }, said: TEXT.unreachable, unsent: true },
    { res: { status: 429, body: { error_description: "Daily cap reached." } }, said: "Daily cap reached.", unsent: true },
    { res: { status: 200, body: { error: "x" } }, said: TEXT.wentWrong, unsent: false },
    { res: { status: 401, body: {}, sent: "t1" }, token: "t1", said: TEXT.expired, unsent: true, logout: true },
    { res: { status: 401, body: {}, sent: "t1" }, token: "t2", said: TEXT.unreachable, unsent: true },
    { res: { status: 401, body: {}, sent: "" }, token: "", stored: true, said: TEXT.unreachable, unsent: true },
    { res: { status: 401, body: {}, sent: "t1" }, token: "t1", recording: true, said: TEXT.recording401, unsent: true },
  ];
  for (const k of cases) {
    const logouts = [];
    const { c, svc, view } = setup({
      getToken: async () => k.token ?? "",
      storedSession: () => (k.stored ? {} : null),
      recordingActive: () => !!k.recording,
      logout: async (o) => logouts.push(o),
    });
    const chat = c.thread;
    const p = c.sendMessage("hello");
    await until(() => postOf(svc, "hello"), "posted");
    if (k.res === "throw") postOf(svc, "hello").reject(new Error("down"));
    else postOf(svc, "hello").resolve(k.res);
    assert.equal(await p, false);
    assert.ok(view.log.some((x) => x[0] === "bubble" && x[2] === k.said), JSON.stringify(k));
    assert.equal(!!chat.msgs[0].unsent, k.unsent, JSON.stringify(k));
    assert.deepEqual(logouts, k.logout ? [{ scope: "local", reason: TEXT.expired }] : []);
  }
});

test("reads: a failed read notes once and stays stale; following re-reads every 6 s up to 312 s", async () => {
  const timers = [];
  const fakeTimers = {
    setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimeout: (id) => { if (timers[id - 1]) timers[id - 1].fn = null; },
  };
  const { c, svc, advance } = setup({ timers: fakeTimers });
  const open = c.loadServerConversation("srv");
  await until(() => svc.calls.length === 1, "load");
  assert.match(svc.calls[0].path, /action=load&id=srv$/);
  svc.calls[0].resolve({ status: 200, body: { degraded: true, messages: [] } });
  await open;
  const chat = c.thread;
  assert.deepEqual(chat.msgs.map((e) => e.text), [TEXT.openFailed]);
  assert.equal(chat.stale, true);
  c.queueServerSync(chat);
  await until(() => svc.calls.length === 2, "retry");
  svc.calls[1].resolve({ status: 500, body: {} });
  await chat.chain;
  assert.equal(chat.msgs.filter((e) => e.note).length, 1, "the note is added once");

  c.queueServerSync(chat);
  await until(() => svc.calls.length === 3, "third read");
  svc.calls[2].resolve({ status: 200, body: { messages: [{ role: "user", content: "web line" }, { role: "assistant", content: "working" }], turn_running: true } });
  await chat.chain;
  assert.deepEqual(chat.msgs.map((e) => e.text), ["web line", "working"]);
  assert.equal(chat.following, true);
  const reads = () => svc.calls.filter((x) => x.path.includes("action=load")).length;
  for (let i = 0; i < 60 && chat.following; i++) {
    const t = timers.filter((x) => x.fn && x.ms === FOLLOW_TURN_MS).pop();
    assert.ok(t, "a re-read timer is armed");
    advance(FOLLOW_TURN_MS);
    const fn = t.fn;
    t.fn = null;
    fn();
    if (!chat.following) break;
    await until(() => svc.calls.length > 3 + i, "re-read " + i);
    svc.calls.at(-1).resolve({ status: 200, body: { messages: [{ role: "user", content: "web line" }, { role: "assistant", content: "working" }], turn_running: true } });
    await chat.chain;
  }
  assert.equal(chat.following, false, "stops after 312 s");
  assert.equal(reads(), 3 + 51, "one read per 6 s while under 312 s, none after");
});

test("the list marks chats stale by the service's clock, and drops late or degraded answers", async () => {
  const { c, svc } = setup();
  const chat = c.thread;
  c.sendMessage("hi");
  await until(() => posts(svc).length && svc.calls.length >= 2, "post and list");
  const post = posts(svc)[0];
  post.resolve(answer("s1", "hello"));
  await chat.chain;
  const list = svc.calls.find((x) => x.path.endsWith("action=list"));
  list.resolve({ status: 200, body: { conversations: [{ id: "s1", updated_at: 5000, turn_running: false }, { id: "other", updated_at: 1 }] } });
  await tick();
  await tick();
  assert.equal(chat.stale, true, "the service holds a newer copy than this one knows");
  await until(() => svc.calls.some((x) => x.path.includes("action=load")), "the chat on screen reads at once");

  const r2 = c.refreshServerConvs();
  const r3 = c.refreshServerConvs();
  const lists = svc.calls.filter((x) => x.path.endsWith("action=list"));
  lists.at(-2).resolve({ status: 200, body: { conversations: [{ id: "late", updated_at: 1 }] } });
  lists.at(-1).resolve({ status: 200, body: { degraded: true, conversations: [] } });
  await r2;
  await r3;
  assert.deepEqual(c.serverConvs.list.map((r) => r.id), ["s1", "other"], "a superseded or degraded list changes nothing");
});

test("small helpers", async () => {
  assert.deepEqual(cleanReplyTo({ channel: " LinkedIn ", id: "abc:1", account: "bad account" }), { channel: "linkedin", id: "abc:1", account: null });
  assert.equal(cleanReplyTo({ channel: "x1", id: "a" }), null);
  assert.equal(cleanReplyTo({ channel: "x", id: "a b" }), null);
  assert.equal(parseParam("https://a/b?x=1&task_id=a%20b#h", "task_id"), "a b");
  assert.equal(parseParam("https://a/b", "x"), null);
  const start = Date.now();
  await settleWithin(new Promise(() => {}), 20);
  assert.ok(Date.now() - start >= 15);
  await settleWithin(Promise.reject(new Error("x")), 10000);
});

test("a list asked for before a read that has since landed does not mark that chat stale again", async () => {
  const { c, svc } = setup();
  const open = c.loadServerConversation("x");
  await until(() => svc.calls.length === 1, "load");
  const list = c.refreshServerConvs();
  // The read was asked for before the list: it does not count as newer.
  svc.calls[0].resolve({ status: 200, body: { messages: [{ role: "assistant", content: "hello" }] } });
  await open;
  svc.calls[1].resolve({ status: 200, body: { conversations: [{ id: "x", updated_at: 9000 }] } });
  await list;
  assert.equal(c.thread.stale, true, "the list is newer than that read");
  await until(() => svc.calls.length === 3, "the chat on screen reads again at once");
  svc.calls[2].resolve({ status: 200, body: { messages: [{ role: "assistant", content: "hello" }] } });
  await c.thread.chain;
  assert.equal(c.thread.stale, false);

  const read = svc.calls.length;
  const list2 = c.refreshServerConvs();
  const sync = c.queueServerSync(Object.assign(c.thread, { stale: true }));
  await until(() => svc.calls.length === read + 2, "list then read");
  // The read started after the list was asked for and lands first.
  svc.calls[read + 1].resolve({ status: 200, body: { messages: [{ role: "assistant", content: "hello" }, { role: "assistant", content: "more" }] } });
  await sync;
  svc.calls[read].resolve({ status: 200, body: { conversations: [{ id: "x", updated_at: 20000 }] } });
  await list2;
  assert.equal(c.thread.stale, false);
  assert.equal(c.store.readConvs("acct")[0].srv, 20000, "its updated_at is recorded instead");
});
