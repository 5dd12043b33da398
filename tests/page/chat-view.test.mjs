import { test } from "node:test";
import assert from "node:assert/strict";
import { createChatView, toggleKey } from "../../ui/chat/chat-view.js";
import { multiSendPeople, multiSendHead, invitationsOf, namesLine } from "../../ui/cards/chat-confirm-card.js";
import { CARD_REFUSED_COPY } from "../../ui/cards/chat-confirm.js";
import { ChatController } from "../../ui/chat/chat-turns.js";
import * as md from "../../ui/lib/chat-markdown.js";
import { newThread } from "../../ui/chat/chat-store.js";
import { FakeDocument } from "./fake-dom.mjs";
import { installChecks, webUrl } from "./chat-checks.mjs";

installChecks();

function setup(apiImpl, win) {
  const doc = new FakeDocument();
  const ids = {};
  for (const id of ["thread", "threadNew", "chatEmpty", "historyMenu", "meetingsHistoryMenu"]) ids[id] = doc.createElement("div");
  const calls = [];
  const saved = [];
  const opened = [];
  const thread = newThread("chat-1", [], "acct");
  const env = {
    doc, $: (id) => ids[id], now: () => 0,
    chatLib: { md },
    openExternal: (u) => opened.push(u),
    timers: { setTimeout: (fn) => { fn(); return 1; }, clearTimeout() {} },
    win,
  };
  const view = createChatView(env);
  const chat = new ChatController({
    storage: { getItem: () => null, setItem() {}, removeItem() {} },
    api: async (m, p, b) => { calls.push(b); return apiImpl(b); },
    epoch: () => 1,
    webUrl,
    openExternal: (u) => opened.push(u),
    view,
  });
  chat.thread = thread;
  chat.persist = (t) => saved.push(t);
  env.chat = chat;
  view.attach();
  return { view, ids, thread, calls, saved, opened, env };
}

const pa = (extra = {}) => ({ tool: "pel_update_profile", confirm_token: "tok", tool_call_id: "c1", ...extra });
const confirmEntry = (extra) => ({ role: "ai", text: "Ready?", details: [], cards: [{ type: "confirm_action", id: "c1", pa: pa(extra), state: "live" }] });
const button = (ids) => ids.thread.querySelector(".confirm-btn");

test("confirm card answers and the states they leave", async () => {
  const cases = [
    { res: { status: 200, body: { ok: true, dashboard_url: "/runs/1" } }, label: "Done ✓", open: true },
    { res: { status: 200, body: { ok: true, paced_batch_id: "b" } }, label: "Queued, not delivered" },
    { res: { status: 200, body: { confirm_outcome: "already_used" } }, label: "Already submitted" },
    { res: { status: 200, body: { confirm_outcome: "needs_connect" } }, label: "Connect first" },
    { res: { status: 200, body: { confirm_outcome: "weird" } }, label: "Failed" },
    { res: { status: 409, body: { error: "confirmation_card_invalid" } }, label: "Failed", said: CARD_REFUSED_COPY, refused: true },
    { res: { status: 409, body: { error: "confirmation_card_expired" } }, label: "Try again", said: "That did not go through. Try again in a moment." },
    { res: { status: 409, body: { error: "confirmation_card_unavailable", message: "Busy now." } }, label: "Try again", said: "Busy now." },
    { res: "throw", label: "Try again", said: "I could not confirm that it finished. Check before trying again." },
  ];
  for (const k of cases) {
    const { view, ids, thread, calls, env } = setup(async () => { if (k.res === "throw") throw new Error("x"); return k.res; });
    const entry = confirmEntry();
    thread.msgs.push(entry);
    view.renderThread();
    assert.equal(button(ids).textContent, "Launch");
    await env.chat.confirm(entry.cards[0], entry, thread);
    assert.deepEqual(calls[0], { action: "confirm", conversation_id: "chat-1", tool: "pel_update_profile", tool_call_id: "c1", confirm_token: "tok", tool_args: {} });
    assert.equal(button(ids).textContent, k.label, JSON.stringify(k.res));
    assert.equal(button(ids).disabled, k.label !== "Try again");
    assert.equal(!ids.thread.querySelector(".card-open").hidden, !!k.open);
    if (k.said) assert.ok(ids.thread.textContent.includes(k.said), k.said);
    if (k.refused) assert.equal(thread.msgs.at(-1).refused, true);
  }
});

test("a retried card posts the same token; two boxes of one card settle together; a replaced card leaves", async () => {
  let n = 0;
  const { view, ids, thread, calls, env } = setup(async () => (++n === 1 ? { status: 503, body: {} } : { status: 200, body: { ok: true } }));
  const a = confirmEntry();
  const b = confirmEntry();
  thread.msgs.push(a, b);
  view.renderThread();
  await env.chat.confirm(a.cards[0], a, thread);
  assert.equal(a.cards[0].state, "live");
  await env.chat.confirm(a.cards[0], a, thread);
  assert.deepEqual(calls.map((c) => c.confirm_token), ["tok", "tok"]);
  assert.deepEqual(ids.thread.querySelectorAll(".confirm-btn").map((x) => x.textContent), ["Done ✓", "Done ✓"]);
  assert.equal(b.cards[0].state, "done");

  const r = setup(async () => ({ status: 200, body: { proposed_action: pa({ confirm_token: "tok2", tool_call_id: "c2" }), confirm_outcome: "replaced", reply: "Here is the new one." } }));
  const e = confirmEntry();
  r.thread.msgs.push(e);
  r.view.renderThread();
  await r.env.chat.confirm(e.cards[0], e, r.thread);
  assert.equal(e.cards.length, 0, "the replaced card leaves its entry");
  assert.deepEqual(r.ids.thread.querySelectorAll(".confirm-btn").map((x) => x.textContent), ["Launch"]);
  assert.equal(r.thread.msgs.at(-1).text, "Here is the new one.");
});

test("send and invite lists", () => {
  const messages = Array.from({ length: 30 }, (_, i) => ({ name: "P" + i, body: i === 1 ? "same" : i === 2 ? "same" : "b" + i }));
  const people = multiSendPeople({ args: { messages } });
  assert.equal(multiSendHead(people), "30 people");
  assert.equal(multiSendHead(people.slice(2)), "28 people, each gets their own message");
  const { view, ids, thread } = setup(async () => ({}));
  thread.msgs.push({ role: "ai", text: "", details: [], cards: [{ type: "confirm_action", id: "m", state: "live", pa: { tool: "pel_schedule_emails", confirm_token: "t", tool_call_id: "m", args: { messages } } }] });
  view.renderThread();
  assert.equal(ids.thread.querySelectorAll(".confirm-person").length, 25);
  assert.equal(ids.thread.querySelector(".confirm-people-more").textContent, "and 5 more");

  const inv = invitationsOf({ args: { invitations: [
    { profile_url: "https://www.linkedin.com/in/Ann%20B/", note: "hi" },
    { provider_id: "ACoAAAbcdefghij12" },
    { name: "Zed" },
  ] } });
  assert.deepEqual(inv.map((i) => [i.name, i.to, i.note]), [["Ann B", "linkedin.com/in/Ann B", "hi"], ["LinkedIn member", "LinkedIn member ACoAAAbcdefghij1…", ""], ["Zed", "", ""]]);
  assert.equal(namesLine(["a", "b", "c", "d", "e"]), "a, b, c and 2 more");
  assert.equal(namesLine(["a", "b"]), "a and b");
});

test("rows keep their state across redraws, by key, and two equal rows keep their own", () => {
  const { view, ids, thread } = setup(async () => ({}));
  const d = { title: "Why", body: "**because**" };
  thread.msgs.push({ role: "ai", text: "x", details: [d, d], cards: [] }, { role: "ai", text: "x", details: [d], cards: [] });
  view.renderThread();
  let rows = ids.thread.querySelectorAll(".disclose");
  assert.equal(rows.length, 3);
  rows[1].click();
  view.renderThread();
  rows = ids.thread.querySelectorAll(".disclose");
  assert.deepEqual(rows.map((r) => r.getAttribute("aria-expanded")), ["false", "true", "false"]);
  assert.equal(ids.thread.querySelectorAll(".detail-text")[1].querySelector("strong").textContent, "because");
  assert.match(toggleKey("a", null, 1), /^4:[0-9a-z]+$/);
});

test("the thread keeps the reader's place while hidden and through resizes", () => {
  let resized;
  const win = { addEventListener() {}, ResizeObserver: class { constructor(cb) { resized = cb; } observe() {} disconnect() {} } };
  const { view, ids, thread } = setup(async () => ({}), win);
  const box = ids.thread;
  const show = (height, content) => { box.clientHeight = height; box.scrollHeight = content; box.scrollTop = Math.min(box.scrollTop, Math.max(0, content - height)); resized(); };
  const hide = () => { box.clientHeight = 0; box.scrollHeight = 0; box.scrollTop = 0; box.dispatch("scroll"); resized(); };

  // A chat restored while the panel is collapsed opens at its newest message.
  thread.msgs.push({ role: "ai", text: "one", details: [], cards: [] });
  view.renderThread();
  show(200, 1000);
  assert.equal(box.scrollTop, 1000);

  // Collapsing and expanding, and widening the panel (shorter content), keep it there.
  hide();
  show(200, 1000);
  assert.equal(box.scrollTop, 1000);
  show(300, 800);
  assert.equal(box.scrollTop, 800);
  assert.equal(ids.threadNew.hidden, true);

  // A reader above gets the place back after a collapse, also across a redraw while hidden.
  box.scrollTop = 120;
  box.dispatch("scroll");
  hide();
  view.renderThread();
  show(300, 800);
  assert.equal(box.scrollTop, 120);
});

// A chat of one answer drawn in a 200 px box of 1000 px content, at its newest message.
function atNewest() {
  const made = setup(async () => ({}));
  const { view, ids, thread } = made;
  const box = ids.thread;
  thread.msgs.push({ role: "ai", text: "one", details: [], cards: [] });
  box.scrollHeight = 1000;
  box.clientHeight = 200;
  view.renderThread();
  assert.equal(box.scrollTop, 1000);
  return { ...made, box };
}

test("the scroll to the newest message, reported after an entry grew below it, keeps the thread at its newest message", () => {
  const { ids, box } = atNewest();
  box.scrollHeight = 1300;
  box.dispatch("scroll");
  assert.equal(box.scrollTop, 1300);
  assert.equal(ids.threadNew.hidden, true);
  // The reader moving up leaves the bottom.
  box.scrollTop = 700;
  box.dispatch("scroll");
  box.scrollHeight = 1500;
  box.dispatch("scroll");
  assert.equal(box.scrollTop, 700);
});

test("a reader scrolled up is not moved and sees New message; a press delays a redraw", () => {
  const { view, ids, thread, env, box } = atNewest();
  box.scrollTop = 100;
  box.dispatch("scroll");
  view.renderAiEntry({ role: "ai", text: "two", details: [], cards: [] }, thread);
  assert.equal(box.scrollTop, 100, "an agent message never moves a reader who scrolled up");
  assert.equal(ids.threadNew.hidden, false);
  ids.threadNew.click();
  assert.equal(ids.threadNew.hidden, true);

  let held = true;
  env.timers = { setTimeout: (fn) => { if (!held) fn(); return 1; }, clearTimeout() {} };
  view.pressStart();
  thread.msgs.push({ role: "ai", text: "three", details: [], cards: [] });
  view.renderThread();
  assert.ok(!box.textContent.includes("three"), "held while pressed");
  held = false;
  view.pressEnd();
  assert.ok(box.textContent.includes("three"), "drawn after the release");
});

test("a redraw of the chat waits while a card's editor has the focus", () => {
  const { view, ids, thread, env } = setup(async () => ({}));
  thread.msgs.push({ role: "ai", text: "one", details: [], cards: [] });
  view.renderThread();
  const editor = env.doc.createElement("textarea");
  ids.thread.appendChild(editor);
  env.doc.activeElement = editor;
  thread.msgs.push({ role: "ai", text: "two", details: [], cards: [] });
  view.renderThread();
  assert.equal(editor.parentNode, ids.thread, "the editor is still there");
  assert.ok(!ids.thread.textContent.includes("two"));

  // Another chat on screen is drawn at once.
  env.chat.thread = newThread("chat-2", [{ role: "ai", text: "other", details: [], cards: [] }], "acct");
  view.renderThread();
  assert.ok(ids.thread.textContent.includes("other"));
  env.chat.thread = thread;
  view.renderThread();
  const again = env.doc.createElement("textarea");
  ids.thread.appendChild(again);
  env.doc.activeElement = again;
  thread.msgs.push({ role: "ai", text: "three", details: [], cards: [] });
  view.renderThread();
  assert.ok(!ids.thread.textContent.includes("three"));
  env.doc.activeElement = null;
  ids.thread.dispatch("focusout");
  assert.ok(ids.thread.textContent.includes("three"), "drawn once the focus left the editor");
});
