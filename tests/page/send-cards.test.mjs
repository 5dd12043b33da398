process.env.TZ = "UTC";
import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";
import { FakeDocument } from "./fake-dom.mjs";

const cards = await uiModule("lib/chat-send-cards.js");
const model = await uiModule("lib/send-outbox-model.js");
const { renderDraftsCard, renderOutboxCard, formatSendTime, outboxStatusLine, outboxSummaryLine, connectChannel, channelBadge } = cards;

const NOW = Date.parse("2025-03-03T15:00:00Z");
const flush = () => new Promise((r) => setImmediate(r));

test("send times read as the clock today, the day this year, the year before", () => {
  const cases = [
    ["2025-03-03T09:05:00Z", "9:05 AM"],
    ["2025-03-03T00:30:00Z", "12:30 AM"],
    ["2025-03-03T12:00:00Z", "12:00 PM"],
    ["2025-01-05T13:07:00Z", "Jan 5, 1:07 PM"],
    ["2024-12-31T23:59:00Z", "Dec 31, 2024, 11:59 PM"],
    [Date.parse("2025-03-03T10:00:00Z") / 1000, "10:00 AM"],
    [Date.parse("2025-03-03T10:00:00Z"), "10:00 AM"],
    [String(Date.parse("2025-02-01T10:00:00Z")), "Feb 1, 10:00 AM"],
    ["yesterday", ""],
    [9e15, ""],
    [null, ""],
  ];
  for (const [time, want] of cases) assert.equal(formatSendTime(time, NOW), want, String(time));
});

test("outbox status lines", () => {
  const cases = [
    [{ status: "sent", sent_at: "2025-03-03T14:10:00Z" }, "Sent 2:10 PM"],
    [{ status: "sent" }, "Sent"],
    [{ status: "queued", planned_at: "2025-03-03T15:20:00Z" }, "Queued, about 3:20 PM"],
    [{ status: "queued", planned_at: "2025-03-03T14:59:30Z" }, "Queued, about 2:59 PM"],
    [{ status: "queued", planned_at: "2025-03-03T14:58:00Z" }, "Queued"],
    [{ status: "queued" }, "Queued"],
    [{ status: "sending" }, "Sending now"],
    [{ status: "skipped", note: "Already replied" }, "Skipped: Already replied"],
    [{ status: "stopped" }, "Stopped"],
    [{ status: "unverified" }, "Delivery not confirmed"],
    [{ status: "failed", note: "Account limit" }, "Couldn't send: Account limit"],
    [{ status: "failed" }, "Couldn't send"],
    [{}, ""],
  ];
  for (const [item, want] of cases) assert.equal(outboxStatusLine(item, NOW), want, JSON.stringify(item));
});

test("outbox summary lines count by family and status", () => {
  const r = (channel, status) => ({ channel, status });
  const cases = [
    [[], "No messages"],
    [[r("linkedin", "sent")], "1 message sent"],
    [[r("linkedin", "sent"), r("gmail", "sent")], "All 2 sent"],
    [[r("linkedin", "queued")], "1 message: queued"],
    [[r("linkedin", null)], "1 message"],
    [[r("linkedin", "queued"), r("linkedin", "sending"), r("linkedin", "failed")], "3 messages: 1 sending now, 1 queued, 1 failed"],
    [
      [r("linkedin", "queued"), r("gmail", "sent"), r("linkedin", "queued"), r("outlook", "sent"), r("sms", "stopped"), r(null, "unverified")],
      "6 messages: 2 LinkedIn queued, 2 emails sent, 1 text stopped, 1 other not confirmed",
    ],
    [[r("gmail", "sent"), r("linkedin", null)], "2 messages: 1 sent"],
  ];
  for (const [items, want] of cases) assert.equal(outboxSummaryLine({ items }), want, want);
});

test("polling: 15 s for two minutes, then 30 s, never past 45 minutes", () => {
  const cases = [
    [0, 15000],
    [119999, 15000],
    [120000, 30000],
    [2670000, 30000], // 44:30 — one more refresh ends exactly at 45:00
    [2671000, null], // 44:31 — the next one would pass 45:00
  ];
  for (const [spent, want] of cases) assert.equal(model.pollDelay(spent), want, String(spent));
});

// A hand-driven clock and timer list.
function fakeTimers() {
  const t = { now: NOW, pending: [], delays: [] };
  t.setTimer = (fn, ms) => {
    const h = { fn, at: t.now + ms };
    t.pending.push(h);
    t.delays.push(ms);
    return h;
  };
  t.clearTimer = (h) => (t.pending = t.pending.filter((x) => x !== h));
  t.next = async () => {
    t.pending.sort((a, b) => a.at - b.at);
    const h = t.pending.shift();
    if (!h) return false;
    t.now = h.at;
    h.fn();
    await flush();
    return true;
  };
  return t;
}

const pendingRow = { name: "Ana", body: "Hi", channel: "linkedin", source: "paced", status: "queued", batch_id: "b1" };
const outboxBlock = { id: "outbox-1", sources: [{ source: "paced", id: "b1" }], items: [pendingRow] };

test("an outbox card polls while something is pending until 45 minutes are spent, and stops when inactive", async () => {
  const t = fakeTimers();
  let refreshes = 0;
  renderOutboxCard(outboxBlock, {
    doc: new FakeDocument(),
    now: () => t.now,
    refresh: async () => (refreshes++, { ok: true, items: [{ ...pendingRow, ref: "paced:b1-1", editable: true }] }),
    setTimer: t.setTimer,
    clearTimer: t.clearTimer,
  });
  while (await t.next());
  const polls = t.delays.filter((d) => d !== model.CALL_TIMEOUT_MS);
  assert.deepEqual(polls.slice(0, 9), [15000, 15000, 15000, 15000, 15000, 15000, 15000, 15000, 30000]);
  assert.equal(polls.reduce((a, b) => a + b, 0), 2700000);
  assert.equal(refreshes, polls.length);

  const u = fakeTimers();
  let active = true;
  let count = 0;
  renderOutboxCard(outboxBlock, {
    doc: new FakeDocument(),
    now: () => u.now,
    refresh: async () => (count++, { ok: true, items: [{ ...pendingRow, ref: "paced:b1-1", editable: true }] }),
    isActive: () => active,
    setTimer: u.setTimer,
    clearTimer: u.clearTimer,
  });
  await u.next();
  await u.next();
  assert.equal(count, 2);
  active = false;
  while (await u.next());
  assert.equal(count, 2, "the tick after the card left the chat refreshes nothing");
  assert.equal(u.pending.length, 0, "and schedules nothing more");
});

// ---- drafts card

const draft = (key, extra = {}) => ({ key, channel: "linkedin", name: "Ana Diaz", body: "Hi " + key, ...extra });

function drafts(items, opts = {}) {
  const doc = new FakeDocument();
  const sent = [];
  const card = renderDraftsCard({ items }, { doc, onSend: async (p) => (sent.push(p), opts.answer ? opts.answer(p) : { ok: true }), ...opts });
  const rows = () => card.querySelectorAll(".send-msg");
  const btn = (i, label) => rows()[i].querySelectorAll("button").find((b) => b.textContent === label);
  const state = () => rows().map((r) => r.querySelector(".send-state").textContent);
  const status = () => card.querySelector(".send-card-status").textContent;
  return { card, sent, rows, btn, state, status };
}

test("a drafts press and what each answer leaves", async () => {
  const cases = [
    { name: "ok without sent_keys", answer: { ok: true }, state: ["Queued", "Queued"], status: "" },
    { name: "sent_keys list", answer: { ok: true, sent_keys: ["b"] }, state: ["", "Queued"], status: "" },
    {
      name: "one failed",
      answer: { ok: false, message: "One didn't go.", failed: [{ key: "a", message: "Not connected\nyet" }], sent_keys: ["b"] },
      state: ["Couldn't send: Not connected yet", "Queued"],
      status: "One didn't go.",
    },
    { name: "partial without message", answer: { ok: false, failed: [{ key: "a" }], sent_keys: ["b"] }, state: ["Couldn't send. Try again.", "Queued"], status: "Some messages didn't send. See each one below." },
    { name: "refused", answer: { ok: false, message: "Still sending these. Give it a moment." }, state: ["", ""], status: "Still sending these. Give it a moment." },
    { name: "refused without words", answer: { ok: false }, state: ["", ""], status: "Couldn't send. Try again." },
    { name: "no answer", answer: null, state: ["Checking…", "Checking…"], status: "Couldn't confirm the send. Try again in a moment." },
    { name: "throw", answer: "throw", state: ["Checking…", "Checking…"], status: "Couldn't confirm the send. Try again in a moment." },
  ];
  for (const c of cases) {
    const d = drafts([draft("a"), draft("b")], {
      answer: () => {
        if (c.answer === "throw") throw new Error("gone");
        return c.answer;
      },
    });
    d.card.querySelector(".send-all").click();
    assert.deepEqual(d.state(), ["Sending…", "Sending…"], c.name);
    await flush();
    assert.deepEqual(d.sent[0].items, [{ key: "a", body: "Hi a" }, { key: "b", body: "Hi b" }], c.name);
    assert.deepEqual(d.state(), c.state, c.name);
    assert.equal(d.status(), c.status, c.name);
  }
});

test("held drafts are offered again only on release; a mark during a press lands when it settles", async () => {
  const d = drafts([draft("a"), draft("b")], { answer: () => null });
  d.btn(0, "Send").click();
  await flush();
  assert.equal(d.btn(0, "Send").hidden, true);
  assert.equal(d.btn(0, "Edit").hidden, true);
  assert.equal(d.card.querySelector(".send-all").hidden, true, "one draft left to offer");
  d.card.markSent(["b"]);
  d.card.release();
  assert.deepEqual(d.state(), ["", "Queued"]);
  assert.equal(d.btn(0, "Send").hidden, false);

  let answer;
  const e = drafts([draft("a"), draft("b")], { answer: () => new Promise((r) => (answer = r)) });
  e.btn(0, "Send").click();
  assert.equal(e.card.markSent(["a"]), 0, "a draft in flight takes the mark later");
  answer({ ok: false, message: "Busy" });
  await flush();
  assert.deepEqual(e.state(), ["Queued", ""]);
});

test("editing: checks, the edited flag, saved edits handed back, and the editor blocks presses", async () => {
  const saved = new Map([["b", "Kept edit for b"]]);
  const edits = { get: (k) => saved.get(k), set: (k, v) => saved.set(k, v) };
  const d = drafts([draft("a"), draft("b")], { edits, sentKeys: [] });
  assert.equal(d.rows()[1].querySelector(".send-bubble").textContent, "Kept edit for b");
  assert.equal(d.rows()[1].querySelector(".send-msg-flag").hidden, false);
  assert.equal(d.rows()[0].querySelector(".send-msg-flag").hidden, true);

  d.btn(0, "Edit").click();
  const input = d.rows()[0].querySelector("textarea");
  assert.equal(input.value, "Hi a");
  assert.equal(d.card.querySelector(".send-all").disabled, true);
  for (const [text, note] of [["   ", "Write a message first."], ["x".repeat(8001), "This message is too long."]]) {
    input.value = text;
    d.btn(0, "Save").click();
    assert.equal(d.rows()[0].querySelector(".send-edit-note").textContent, note);
  }
  input.value = "New words  ";
  d.btn(0, "Save").click();
  assert.equal(saved.get("a"), "New words  ");
  d.card.querySelector(".send-all").click();
  await flush();
  assert.deepEqual(d.sent[0].items, [{ key: "a", body: "New words  " }, { key: "b", body: "Kept edit for b" }]);
});

test("drafts group by person, a preview has no buttons, sent keys start sent", () => {
  const doc = new FakeDocument();
  const items = [
    draft("a", { chat_id: "c1" }),
    draft("b", { chat_id: "c1", name: "Other name" }),
    draft("c", { channel: "email", to: "ana@x.io", name: "Ana Diaz" }),
    draft("d", { channel: "email", to: "bo@x.io", name: "Ana Diaz" }),
    draft("e", { name: "<img src=x onerror=alert(1)>" }),
  ];
  const card = renderDraftsCard({ items, title: "Ready\nto go" }, { doc, sentKeys: ["a"] });
  assert.equal(card.querySelector(".send-card-title").textContent, "Ready to go");
  assert.deepEqual(card.querySelectorAll(".send-group").map((g) => g.querySelectorAll(".send-msg").length), [2, 1, 1, 1]);
  assert.equal(card.querySelectorAll("button").filter((b) => !b.hidden && b.parentNode.className !== "send-edit-actions").length, 0);
  assert.equal(card.querySelectorAll(".send-msg")[0].className, "send-msg is-sent");
  assert.equal(card.querySelectorAll(".send-person-name")[3].textContent, "<img src=x onerror=alert(1)>");
  assert.equal(card.querySelectorAll("img").length, 0);
  assert.throws(() => renderDraftsCard({ items }, {}), { name: "TypeError", message: "renderDraftsCard needs opts.doc" });
  assert.equal(renderDraftsCard({ items: [] }, { doc }).querySelector(".send-empty").textContent, "No drafts to show.");
});

// ---- outbox rows

test("an outbox row: stop and save answers and the states they leave", async () => {
  const queued = { ref: "paced:1", name: "Ana", body: "Hi", channel: "linkedin", source: "paced", status: "queued", editable: true };
  const cases = [
    { act: "stop", answer: { ok: true }, state: "Stopped", note: "", buttons: [] },
    { act: "stop", answer: { ok: false, error: "not_editable", message: "" }, state: "Queued", note: "This message already left the queue, so it can't change.", buttons: [] },
    { act: "stop", answer: { ok: false, message: "Try later." }, state: "Queued", note: "Try later.", buttons: ["Edit", "Don't send"] },
    { act: "stop", answer: "timeout", state: "Queued", note: "Couldn't stop it. Try again.", buttons: ["Edit", "Don't send"] },
    { act: "save", answer: { ok: true, item: { ...queued, body: "From service" } }, state: "Queued", note: "Saved.", body: "From service", buttons: ["Edit", "Don't send"] },
    { act: "save", answer: { ok: true }, state: "Queued", note: "Saved.", body: "Changed", buttons: ["Edit", "Don't send"] },
    { act: "save", answer: { ok: false }, editing: true, editorNote: "Couldn't save. Try again.", buttons: [] },
  ];
  for (const c of cases) {
    const t = fakeTimers();
    const doc = new FakeDocument();
    const card = renderOutboxCard(
      { items: [queued] },
      {
        doc,
        now: () => t.now,
        update: () => (c.answer === "timeout" ? new Promise(() => {}) : Promise.resolve(c.answer)),
        setTimer: t.setTimer,
        clearTimer: t.clearTimer,
      },
    );
    const row = card.querySelector(".outbox-row");
    const button = (label) => row.querySelectorAll("button").find((b) => b.textContent === label);
    if (c.act === "stop") {
      button("Don't send").click();
      button("Stop this one").click();
      assert.equal(row.querySelector(".outbox-note").textContent, "Stopping…");
    } else {
      button("Edit").click();
      row.querySelector("textarea").value = "Changed";
      button("Save").click();
    }
    await flush();
    if (c.answer === "timeout") await t.next();
    const label = JSON.stringify(c);
    if (c.editing) {
      assert.equal(row.querySelector(".send-edit").hidden, false, label);
      assert.equal(row.querySelector(".send-edit-note").textContent, c.editorNote, label);
    } else {
      assert.equal(row.querySelector(".send-state").textContent.split(",")[0], c.state, label);
      assert.equal(row.querySelector(".outbox-note").textContent, c.note, label);
      if (c.body) assert.equal(row.querySelector(".send-bubble").textContent, c.body, label);
    }
    const shown = row.querySelectorAll("button").filter((b) => !b.hidden && b.parentNode.className === "send-msg-actions").map((b) => b.textContent);
    assert.deepEqual(shown, c.buttons, label);
  }
});

test("badges and connect channels", () => {
  const doc = new FakeDocument();
  const b = channelBadge(doc, "agentmail");
  assert.equal(b.className, "chat-chan chat-chan--email");
  assert.equal(b.getAttribute("aria-label"), "Email");
  assert.equal(channelBadge(doc, "fax"), null);
  assert.throws(() => channelBadge(null, "gmail"), { message: "channelBadge needs a doc with createElement" });
  const cases = [
    [{ url: "/settings/channels?connect=Gmail_Read" }, { id: "gmail_read", label: "Gmail", cls: "gmail" }],
    [{ auth_url: "https://x.io/c?connect=nope", channel: " X " }, { id: "twitter", label: "X", cls: "x" }],
    [{ channel: "IMAP" }, { id: "email", label: "email", cls: "email" }],
    [{ channel: "fax" }, null],
  ];
  for (const [card, want] of cases) assert.deepEqual(connectChannel(card), want, JSON.stringify(card));
});
