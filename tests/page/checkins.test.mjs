// The proactive asks on the real chat controller, with a service the test
// answers by hand and a storage the test can make refuse writes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ChatController } from "../../ui/chat/chat-turns.js";
import { createCheckins } from "../../ui/tasks/checkins.js";
import { FakeDocument } from "./fake-dom.mjs";
import { installChecks } from "./chat-checks.mjs";
import { MemStorage, until } from "./fake-storage.mjs";

installChecks();


const view = new Proxy({}, { get: () => () => {} });

const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const START = Date.parse("2025-03-03T10:00:00");

// A signed-in page whose chat on screen ("c1") holds one exchange.
function setup() {
  let clock = START;
  const calls = [];
  const api = (method, path, body) => new Promise((resolve) => calls.push({ method, path, body, resolve }));
  const storage = new MemStorage();
  const chat = new ChatController({ storage, api, epoch: () => 1, now: () => clock, view });
  chat.enterAccount("acct");
  const t = chat.newThread("c1", [
    { role: "me", text: "hi" },
    { role: "ai", text: "hello", details: [], cards: [] },
  ]);
  t.at = clock - 60000;
  chat.setThread(t);
  const doc = new FakeDocument();
  const nodes = { historyBadge: doc.createElement("span"), checkinNudge: doc.createElement("div") };
  const tasks = { tasksLoaded: true, tasksError: false, tasksState: [{ id: UUID, status: "open", created_at: new Date(START - 3600000).toISOString() }] };
  const checkins = createCheckins({
    api,
    epoch: () => 1,
    chat,
    view,
    storeWithRoom: (key, text) => chat.store.storeWithRoom(key, text),
    recordingActive: () => false,
    appShown: () => true,
    chatOnScreen: () => true,
    caps: () => ["bubbles.v1"],
    timezone: () => "UTC",
    tasks,
    paintOrb: () => {},
    doc,
    $: (id) => nodes[id],
    now: () => clock,
  });
  return { chat, t, calls, storage, checkins, advance: (ms) => (clock += ms) };
}

const asks = (calls, action) => calls.filter((c) => c.method === "POST" && c.body && c.body.action === action);

test("a recommendation that a read of its chat brought in during the ask shows once", async () => {
  for (const [kind, run] of [
    ["task_nudge", (c) => c.maybeNudge()],
    ["reply_nudge", (c) => c.maybeReplyNudge()],
  ]) {
    const { chat, t, calls, checkins } = setup();
    const line = "Dana replied about the pilot. Want a draft?";
    const done = run(checkins);
    await until(() => asks(calls, kind).length === 1, kind);
    assert.equal(asks(calls, kind)[0].body.deliver_to, "c1");
    // The service saved the message; a read of the chat brings it in first.
    const read = chat.fillServerConversation(t, "c1");
    await until(() => calls.some((c) => c.path.includes("action=load")), "the read");
    calls.find((c) => c.path.includes("action=load")).resolve({
      status: 200,
      body: {
        messages: [
          { role: "user", content: "hi" },
          { role: "assistant", content: "hello" },
          { role: "assistant", content: line },
        ],
      },
    });
    await read;
    assert.equal(t.msgs.filter((e) => e.text === line).length, 1, "the read brought it in");
    asks(calls, kind)[0].resolve({
      status: 200,
      body: { ok: true, nudge: true, in_conversation: true, conversation_id: "c1", task_ids: [UUID], created_at: new Date(START).toISOString(), messages: [{ content: line }] },
    });
    await done;
    await t.chain;
    assert.deepEqual(t.msgs.map((e) => e.text), ["hi", "hello", line], kind);
  }
});

test("a check-in try that storage refuses to keep still holds the next ask for 30 minutes", async () => {
  const { calls, storage, checkins, advance } = setup();
  storage.refuse = (key) => key.startsWith("tovarin.checkin.");
  for (let i = 0; i < 4; i++) {
    const ask = checkins.askCheckin();
    if (asks(calls, "checkin").length > i) asks(calls, "checkin")[i].resolve({ status: 200, body: { ok: true, skipped: "nothing_new" } });
    await ask;
    advance(15000);
  }
  assert.equal(asks(calls, "checkin").length, 1, "one ask in a minute");
  assert.equal(storage.getItem("tovarin.checkin.acct"), null, "storage kept nothing");
  advance(30 * 60000);
  const ask = checkins.askCheckin();
  await until(() => asks(calls, "checkin").length === 2, "the next ask after 30 minutes");
  asks(calls, "checkin")[1].resolve({ status: 200, body: { ok: true, skipped: "nothing_new" } });
  await ask;
});
