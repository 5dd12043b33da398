import { test } from "node:test";
import assert from "node:assert/strict";
import { createSendCardActions, plainSendText, STILL_SENDING, NOTHING_SENT, SESSION_EXPIRED } from "../../ui/cards/card-actions-send.js";
import { snapDrafts, snapOutbox } from "../../ui/cards/chat-cards.js";
import { FakeDocument } from "./fake-dom.mjs";
import { installChecks } from "./chat-checks.mjs";
import { uiModule } from "./ui.mjs";

installChecks();

const draftsCard = () =>
  snapDrafts(
    {
      items: [
        { key: "a", channel: "linkedin", name: "Ana", body: "Hi Ana" },
        { key: "b", channel: "email", to: "bo@x.io", body: "Hi Bo" },
      ],
    },
    "drafts-1",
  );

// A fake send-cards module: boxes record what the page tells them.
const fakeLib = {
  renderDraftsCard: (card, opts) => {
    const node = opts.doc.createElement("div");
    node.opts = opts;
    node.marked = [];
    node.released = 0;
    node.heldKeys = [];
    node.markSent = (keys) => node.marked.push(...keys);
    node.hold = (keys) => node.heldKeys.push(...keys);
    node.release = () => node.released++;
    return node;
  },
  renderOutboxCard: (card, opts) => {
    const node = opts.doc.createElement("div");
    node.opts = opts;
    return node;
  },
};

function setup({ answer, lib = fakeLib } = {}) {
  const doc = new FakeDocument();
  const thread = doc.createElement("div");
  const chat = { id: "chat-1", uid: "u1", msgs: [], chain: Promise.resolve() };
  const calls = [];
  const saved = [];
  const reads = [];
  let epoch = 1;
  const env = {
    chat,
    calls,
    saved,
    reads,
    thread,
    setEpoch: (e) => (epoch = e),
    drawn: [],
  };
  env.actions = createSendCardActions({
    lib,
    doc,
    api: async (method, path, body) => {
      calls.push({ method, path, body });
      const a = typeof answer === "function" ? await answer(body, path) : answer;
      if (a === "throw") throw new Error("network");
      return a;
    },
    epoch: () => epoch,
    chats: {
      persist: (c, opts) => saved.push(opts ?? null),
      onScreen: (c) => c === chat,
      queueServerSync: (c) => reads.push(c.id),
      syncSeq: 3,
    },
    view: {
      renderAiEntry: (e) => env.drawn.push(e),
      threadAppend: (n) => thread.appendChild(n),
      scrollThread: () => {},
      updateEmpty: () => {},
    },
    threadEl: () => thread,
  });
  return env;
}

function withCard(env, card = draftsCard()) {
  env.chat.msgs.push({ role: "ai", text: "", details: [], cards: [card] });
  const node = env.actions.buildDraftsCard(card, env.chat);
  env.thread.appendChild(node);
  return { card, node };
}

const flush = () => new Promise((r) => setImmediate(r));
const payload = { items: [{ key: "a", body: "Hi Ana, edited" }, { key: "b", body: "Hi Bo" }, { key: "zz", body: "x" }, { key: "a", body: "again" }] };

test("a drafts press: what each answer returns and marks sent", async () => {
  const cases = [
    { res: { status: 200, body: { ok: true } }, want: { ok: true, message: "", failed: [], outbox: null }, sent: ["a", "b"] },
    { res: { status: 200, body: { ok: true, sent_keys: ["b", "zz"] } }, want: { ok: true, message: "", failed: [], outbox: null, sent_keys: ["b"] }, sent: ["b"] },
    { res: { status: 200, body: { ok: true, failed: [{ key: "b", message: "Bounced" }] } }, want: { ok: true, message: "", failed: [{ key: "b", message: "Bounced" }], outbox: null }, sent: ["a"] },
    { res: { status: 200, body: { ok: false, message: "Not\nnow", failed: [{ key: "zz" }] } }, want: { ok: false, message: "Not now", failed: [], outbox: null }, sent: [] },
    { res: { status: 401, body: { ok: false, message: "x" } }, want: { ok: false, message: SESSION_EXPIRED }, sent: [] },
    { res: { status: 409, body: { ok: false, message: "Connect LinkedIn first." } }, want: { ok: false, message: "Connect LinkedIn first." }, sent: [] },
    { res: { status: 500, body: { ok: false, message: "boom" } }, want: null, sent: [], read: true },
    { res: { status: 302, body: "" }, want: null, sent: [], read: true },
    { res: { status: 409, body: { error: "conflict" } }, want: null, sent: [], read: true },
  ];
  for (const c of cases) {
    const env = setup({ answer: c.res });
    const { card, node } = withCard(env);
    const got = await env.actions.sendDrafts(card, env.chat, payload, node);
    const label = JSON.stringify(c.res);
    assert.deepEqual(got, c.want, label);
    assert.deepEqual(card.sent_keys, c.sent, label);
    assert.deepEqual(env.calls[0].body, {
      action: "send_drafts",
      conversation_id: "chat-1",
      block_id: "drafts-1",
      items: [{ key: "a", body: "Hi Ana, edited" }, { key: "b", body: "Hi Bo" }],
    }, label);
    assert.deepEqual(env.reads, c.read ? ["chat-1"] : [], label);
    assert.equal(env.actions.draftsInFlight.size, 0, label);
  }
});

test("a press that cannot go: one in flight, nothing sendable, no chat id, a sign-out meanwhile", async () => {
  let release;
  const env = setup({ answer: () => new Promise((r) => (release = r)) });
  const { card, node } = withCard(env);
  const first = env.actions.sendDrafts(card, env.chat, payload, node);
  // Another box of the same card, drawn while the press runs.
  const other = env.actions.buildDraftsCard(card, env.chat);
  env.thread.appendChild(other);
  assert.deepEqual(await env.actions.sendDrafts(card, env.chat, payload, other), { ok: false, message: STILL_SENDING });
  release({ status: 200, body: { ok: true, sent_keys: ["a"] } });
  await first;
  assert.deepEqual(other.marked, ["a"], "the other box shows the key sent");
  assert.deepEqual(node.marked, [], "the pressing box paints itself");
  assert.equal(env.calls.length, 1);

  assert.deepEqual(await env.actions.sendDrafts(card, env.chat, { items: [{ key: "zz", body: "x" }, { key: "b" }] }, node), { ok: false, message: NOTHING_SENT });
  env.chat.id = null;
  assert.deepEqual(await env.actions.sendDrafts(card, env.chat, payload, node), { ok: false, message: NOTHING_SENT });
  assert.equal(env.calls.length, 1);

  const late = setup({ answer: () => (late.setEpoch(2), { status: 200, body: { ok: true } }) });
  const x = withCard(late);
  assert.equal(await late.actions.sendDrafts(x.card, late.chat, payload, x.node), null);
  assert.deepEqual(x.card.sent_keys, [], "nothing of an earlier sign-in shows");

  const thrown = setup({ answer: "throw" });
  const y = withCard(thrown);
  await assert.rejects(thrown.actions.sendDrafts(y.card, thrown.chat, payload, y.node));
  assert.deepEqual(thrown.reads, ["chat-1"], "a throw is an unknown outcome too");
});

test("an unknown outcome holds the drafts until a read started after it lands, then the read decides", async () => {
  const env = setup({ answer: { status: 503, body: {} } });
  const { card, node } = withCard(env);
  assert.equal(await env.actions.sendDrafts(card, env.chat, payload, node), null);
  // A redraw before the read lands is built with the drafts held.
  const redrawn = env.actions.buildDraftsCard(card, env.chat);
  env.thread.appendChild(redrawn);
  assert.deepEqual(redrawn.opts.held, ["a", "b"]);
  // A read that was already running when the press ended, or one of another
  // chat, says nothing about the press; a failed read never reaches the hook.
  env.actions.chatRead(env.chat, 3);
  env.actions.chatRead({ ...env.chat, id: "chat-2" }, 9);
  assert.equal(redrawn.released, 0);
  assert.deepEqual(env.actions.buildDraftsCard(card, env.chat).opts.held, ["a", "b"], "still held after a failed read");
  // The read brought the service's word: "a" went out.
  card.sent_keys.push("a");
  env.actions.chatRead(env.chat, 4);
  assert.deepEqual(redrawn.marked, ["a"]);
  assert.equal(redrawn.released, 1);
  assert.deepEqual(env.actions.buildDraftsCard(card, env.chat).opts.held, [], "released for later drawings too");
});

test("real drafts boxes: one drawn during a press is held too when it ends unknown, and stays held until a read lands", async () => {
  const lib = await uiModule("lib/chat-send-cards.js");
  let answer;
  const env = setup({ lib, answer: () => new Promise((r) => (answer = r)) });
  const { card, node } = withCard(env);
  const rows = (box) => box.querySelectorAll(".send-msg");
  const states = (box) => rows(box).map((r) => r.querySelector(".send-state").textContent);
  const sendOf = (box, i) => rows(box)[i].querySelectorAll("button").find((b) => b.textContent === "Send");
  sendOf(node, 0).click();
  const other = env.actions.buildDraftsCard(card, env.chat);
  env.thread.appendChild(other);
  answer({ status: 500, body: {} });
  await flush();
  assert.deepEqual(states(node), ["Checking…", ""]);
  assert.deepEqual(states(other), ["Checking…", ""], "the box drawn during the press holds the pressed draft");
  assert.equal(sendOf(other, 0).hidden, true);
  sendOf(other, 0).click();
  await flush();
  assert.equal(env.calls.length, 1, "a press there sends nothing again");

  // The confirming read failed: a redraw still holds the draft.
  const redrawn = env.actions.buildDraftsCard(card, env.chat);
  env.thread.appendChild(redrawn);
  assert.deepEqual(states(redrawn), ["Checking…", ""]);
  // A later read finds it was not sent: it is offered again everywhere.
  env.actions.chatRead(env.chat, 4);
  for (const box of [node, other, redrawn]) {
    assert.deepEqual(states(box), ["", ""]);
    assert.equal(sendOf(box, 0).hidden, false);
  }
});

test("a reply and an outbox from the press land under the card, the outbox once per chat", async () => {
  const outbox = { id: "outbox-1", sources: [{ source: "paced", id: "b1" }], items: [{ name: "Ana", body: "Hi", status: "queued", source: "paced", batch_id: "b1" }] };
  const env = setup({ answer: { status: 200, body: { ok: true, reply: "Queued 1.", outbox } } });
  const { card, node } = withCard(env);
  const got = await env.actions.sendDrafts(card, env.chat, payload, node);
  assert.deepEqual(got.outbox, outbox);
  const reply = env.chat.msgs[1];
  assert.equal(reply.text, "Queued 1.");
  assert.deepEqual(reply.cards.map((c) => c.id), ["outbox-1"]);
  assert.deepEqual(env.drawn, [reply]);
  assert.equal(env.thread.childNodes.length, 2, "the outbox card is drawn under the reply");
  assert.equal(env.actions.placeOutbox(env.chat, outbox, null), false);
  assert.equal(env.actions.hasOutboxCard(env.chat, "outbox-1"), true);
  assert.equal(env.actions.placeOutbox(env.chat, { ...outbox, id: "outbox-2" }, null), true);
  assert.equal(env.chat.msgs.length, 3);
  assert.equal(env.actions.placeOutbox(env.chat, { id: "bad id", items: outbox.items }, null), false);
});

test("drafts results mark every copy of the card and the boxes on screen", () => {
  const env = setup();
  const a = withCard(env);
  const copy = draftsCard();
  env.chat.msgs.push({ role: "ai", text: "", details: [], cards: [copy] });
  const results = [{ type: "drafts_result", id: "drafts-1", sent_keys: ["b", "zz"] }, { type: "drafts_result", id: "drafts-9", sent_keys: ["a"] }];
  assert.equal(env.actions.applyDraftsResults(env.chat, results), true);
  assert.deepEqual(a.card.sent_keys, ["b"]);
  assert.deepEqual(copy.sent_keys, ["b"]);
  assert.deepEqual(a.node.marked, ["b", "zz"]);
  assert.equal(env.actions.applyDraftsResults(env.chat, results), false, "nothing new the second time");
  env.thread.removeChild(a.node);
  env.actions.applyDraftsResults(env.chat, [{ type: "drafts_result", id: "drafts-1", sent_keys: ["a"] }]);
  assert.deepEqual(a.node.marked, ["b", "zz", "b", "zz"], "a box no longer in the thread is let go");
});

const outboxCard = (items) =>
  snapOutbox({ sources: [{ source: "paced", id: "b1" }, { source: "queue", id: "q1" }], items }, "outbox-1");
const pending = (name, extra = {}) => ({ name, body: "Hi " + name, channel: "linkedin", source: "paced", status: "queued", batch_id: "b1", ...extra });
const withRef = (ref, name, extra = {}) => ({ ref, name, body: "Hi " + name, channel: "linkedin", source: "paced", status: "queued", editable: true, batch_id: "b1", ...extra });
const names = (card) => card.items.map((i) => i.name);

test("keeping outbox items: stand-ins replaced in place, references replaced, the limit, saved only on change", () => {
  const env = setup();
  const card = outboxCard([pending("A"), withRef("sent:e", "E", { source: "sent", status: "sent", batch_id: undefined }), pending("B"), pending("Q", { source: "queue", sequence_id: "Q1", batch_id: undefined })]);
  const items = [withRef("p:a", "A"), withRef("p:b", "B"), pending("no ref")];
  assert.equal(env.actions.keepOutboxItems(card, env.chat, items.map((i) => ({ ...i })), { source: "paced", id: "B1" }), true);
  assert.deepEqual(names(card), ["A", "B", "E", "Q"]);
  assert.equal(env.saved.length, 1);
  assert.deepEqual(env.saved[0], { touch: false });
  assert.equal(env.actions.keepOutboxItems(card, env.chat, [withRef("p:a", "A")], { source: "paced", id: "b1" }), false);
  assert.equal(env.saved.length, 1, "unchanged items are not saved again");
  env.actions.keepOutboxItems(card, env.chat, [withRef("p:a", "A2")], null);
  assert.deepEqual(names(card), ["A2", "B", "E", "Q"]);

  const full = outboxCard(Array.from({ length: 100 }, (_, i) => withRef("r" + i, "N" + i)));
  env.actions.keepOutboxItems(full, env.chat, [withRef("new", "New"), withRef("r5", "Five")], null);
  assert.equal(full.items.length, 100);
  assert.equal(full.items[5].name, "Five");
  assert.ok(!full.items.some((i) => i.ref === "new"));

  const big = outboxCard([withRef("x", "X", { body: "x".repeat(7000) })]);
  const many = Array.from({ length: 9 }, (_, i) => withRef("y" + i, "Y" + i, { body: "y".repeat(7000 + i) }));
  env.actions.keepOutboxItems(big, env.chat, many, null);
  assert.ok(big.items.reduce((n, i) => n + i.body.length, 0) <= 60000, "fitted to 60,000 characters");
  assert.equal(big.items.find((i) => i.ref === "y8").body_omitted, true, "the longest body is left out first");
});

test("refreshing an outbox source", async () => {
  const cases = [
    { source: { source: "sent", id: "b1" }, res: null, want: { ok: false } },
    { source: { source: "paced", id: "b 1" }, res: null, want: { ok: false } },
    { source: { source: "paced", id: "b1" }, res: { status: 200, body: { ok: true, outbox_items: [withRef("p:a", "A"), { junk: 1 }] } }, want: { ok: true, names: ["A"] } },
    { source: { source: "queue", id: "q1" }, res: { status: 200, body: { ok: true, items: [withRef("p:q", "Q")] } }, want: { ok: true, names: ["Q"] } },
    { source: { source: "paced", id: "b1" }, res: { status: 200, body: { items: [] } }, want: { ok: false } },
    { source: { source: "paced", id: "b1" }, res: { status: 503, body: { ok: true, items: [] } }, want: { ok: false } },
    { source: { source: "paced", id: "b1" }, res: "throw", want: { ok: false } },
  ];
  for (const c of cases) {
    const env = setup({ answer: c.res });
    const card = outboxCard([pending("A")]);
    const got = await env.actions.refreshOutbox(card, env.chat, c.source);
    const label = JSON.stringify(c);
    assert.equal(got.ok, c.want.ok, label);
    if (c.want.names) assert.deepEqual(got.items.map((i) => i.name), c.want.names, label);
    if (!c.res) assert.equal(env.calls.length, 0, label);
    else assert.equal(env.calls[0].path, `/api/ai-agents-chat?action=outbox_items&source=${c.source.source}&id=${c.source.id}`, label);
  }
});

test("updating an outbox row: the answer's item, a local change, not_editable, refusals", async () => {
  const item = withRef("paced:b1-a", "Ana");
  const cases = [
    { change: { body: "New" }, res: { status: 200, body: { ok: true, outbox_item: { ...item, body: "Svc" } } }, want: { ok: true }, kept: { body: "Svc", editable: true } },
    { change: { body: "New" }, res: { status: 200, body: { ok: true } }, want: { ok: true }, kept: { body: "New", editable: true } },
    { change: { cancel: true }, res: { status: 200, body: { ok: true, item: { ...item, ref: "other" } } }, want: { ok: true }, kept: { status: "stopped", planned_at: null, editable: false } },
    { change: { cancel: true }, res: { status: 409, body: { ok: false, error: "not_editable", message: "Gone." } }, want: { ok: false, error: "not_editable", message: "Gone." }, kept: { status: "queued", editable: false } },
    { change: { body: "New" }, res: { status: 400, body: { ok: false, error: "too_long", message: "Too long." } }, want: { ok: false, message: "Too long." }, kept: { body: "Hi Ana" } },
    { change: { body: "New" }, res: { status: 500, body: { message: "x" } }, want: { ok: false, message: "" }, kept: { body: "Hi Ana" } },
    { change: { body: "New" }, res: { status: 200, body: { error: "nope" } }, want: { ok: false, message: "" }, kept: { body: "Hi Ana" } },
    { change: { body: "New" }, res: "throw", want: { ok: false }, kept: { body: "Hi Ana" } },
    { change: {}, res: null, want: { ok: false }, kept: { body: "Hi Ana" } },
  ];
  for (const c of cases) {
    const env = setup({ answer: c.res });
    const card = outboxCard([{ ...item }]);
    const got = await env.actions.updateOutbox(card, env.chat, card.items[0], c.change);
    const label = JSON.stringify(c);
    for (const [k, v] of Object.entries(c.want)) assert.deepEqual(got[k], v, label + " " + k);
    for (const [k, v] of Object.entries(c.kept)) assert.deepEqual(card.items[0][k], v, label + " kept " + k);
    if (c.res) assert.deepEqual(env.calls[0].body, { action: "outbox_update", ref: "paced:b1-a", ...(c.change.cancel ? { cancel: true } : { body: "New" }) }, label);
  }
  const env = setup({ answer: { status: 200, body: { ok: true } } });
  assert.deepEqual(await env.actions.updateOutbox(outboxCard([item]), env.chat, { ref: "bad ref" }, { cancel: true }), { ok: false });
  assert.equal(env.calls.length, 0);
});

test("without the send-cards module the cards are plain text bubbles", () => {
  const env = setup({ lib: null });
  const node = env.actions.buildDraftsCard(draftsCard(), env.chat);
  assert.equal(node.className, "msg ai");
  assert.equal(node.textContent, "2 drafts\n\nAna: Hi Ana\n\nbo@x.io: Hi Bo");
  assert.equal(plainSendText({ type: "outbox", title: null, items: [{ name: null, to: null, body: "" }] }), "1 message\n\nMessage");
  assert.equal(plainSendText({ type: "drafts", title: "Mine", items: [] }), "Mine");
});

test("an outbox card is active only on screen, in the thread and under the same sign-in", () => {
  const env = setup();
  const card = outboxCard([pending("A")]);
  const node = env.actions.buildOutboxCard(card, env.chat);
  assert.equal(node.opts.isActive(), false, "not yet attached");
  env.thread.appendChild(node);
  assert.equal(node.opts.isActive(), true);
  env.setEpoch(2);
  assert.equal(node.opts.isActive(), false);
});
