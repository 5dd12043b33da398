// Check-ins and recommendations in Chromium against the stub service, on the
// page's clock: when they are asked for, where they land, the unread marks,
// and what holds them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./harness.mjs";
import { UID, task, until, pause, openSignedIn, received, bubbles } from "./tasks-page.mjs";

let h;
let key;
useHarness((harness, storageKey) => {
  h = harness;
  key = storageKey;
});

const open = (options) => openSignedIn(h, key, options);
const asks = (action) => received(h, (r) => r.method === "POST" && r.path === "/api/ai-agents-chat" && r.body?.action === action);
const stored = (p, name) => p.page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), `tovarin.${name}.${UID}`);
const CHECKIN_LINE = "Checking in: anything I can take off your plate?";

async function send(p, text) {
  await p.page.fill("#input", text);
  await p.page.press("#input", "Enter");
}

test("a check-in is asked for 90 s after sign-in and lands as a new chat marked New", async () => {
  await h.control("proactive", { action: "checkin", title: "Your Monday check-in" });
  const { p } = await open();
  await p.page.clock.runFor(75000);
  // The poll at 60 s asked for a reply recommendation; one ask at a time.
  await until(async () => (await asks("reply_nudge")).length === 1, "the reply recommendation");
  await pause(300);
  assert.equal((await asks("checkin")).length, 0, "not before the sixth tick");
  await p.page.clock.runFor(15000);
  await until(async () => (await asks("checkin")).length === 1, "the check-in ask");
  const [ask] = await asks("checkin");
  assert.deepEqual(Object.keys(ask.body), ["action", "client_capabilities", "timezone", "task_nudges"]);
  assert.equal(ask.body.timezone, "UTC");
  assert.equal(ask.body.task_nudges, true);
  await p.page.waitForSelector("#checkinNudge:not([hidden]) .checkin-nudge-btn");
  assert.equal(await p.page.textContent(".checkin-nudge-btn"), "Tovarin has an idea for you");
  assert.equal(await p.page.isVisible("#historyBadge"), true);
  assert.equal(await p.page.getAttribute("#orb", "aria-label"), "Open Tovarin. Tovarin has an idea for you");
  await p.page.click("#historyBtn");
  assert.deepEqual(await p.page.$$eval("#historyMenu .history-item.is-new", (els) => els.map((e) => e.textContent)), ["Your Monday check-inNew"]);
  await p.page.click("#historyBtn");

  // Opening it in the panel marks it seen.
  await p.page.click(".checkin-nudge-btn");
  await p.page.waitForFunction((line) => document.getElementById("thread").textContent.includes(line), CHECKIN_LINE);
  await until(async () => !(await p.page.isVisible("#historyBadge")), "the dot to go");
  assert.deepEqual((await stored(p, "checkin")).unread, []);
  assert.equal((await stored(p, "checkin")).delivered.length, 1);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a check-in saved while a turn runs lands after that turn's answer, once, also after a reload", async () => {
  await h.control("chat-script", { match: "slow question", delay_ms: 2500 });
  const { p } = await open();
  await send(p, "first line");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: first line"));
  await h.control("proactive", { action: "checkin", delay_ms: 1200 });
  await p.page.clock.runFor(90000);
  await until(async () => (await asks("checkin")).length === 1, "the check-in ask");
  const [ask] = await asks("checkin");
  assert.deepEqual(Object.keys(ask.body), ["action", "client_capabilities", "timezone", "task_nudges", "deliver_to"]);
  await send(p, "slow question");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: slow question"), null, { timeout: 8000 });
  await p.page.waitForFunction((line) => document.getElementById("thread").textContent.includes(line), CHECKIN_LINE);
  const expected = ["first line", "You said: first line", "slow question", "You said: slow question", CHECKIN_LINE];
  assert.deepEqual(await bubbles(p), expected);

  await p.page.reload();
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.page.waitForFunction((line) => document.getElementById("thread").textContent.includes(line), CHECKIN_LINE);
  // The chat is read from the service after the reload: the check-in is not doubled.
  await until(async () => (await received(h, (r) => r.path.includes("action=load"))).length > 0, "a read of the chat");
  await pause(500);
  assert.deepEqual(await bubbles(p), expected);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a refused task recommendation holds for 6 hours; none goes out while a meeting records", async () => {
  await h.control("tasks", [task(1)]);
  await h.control("proactive", { action: "task_nudge", status: 500, body: { error: "boom" } });
  const { p } = await open();
  await p.page.clock.runFor(60000);
  await until(async () => (await asks("task_nudge")).length === 1, "the task recommendation");
  const [ask] = await asks("task_nudge");
  assert.deepEqual(Object.keys(ask.body), ["action", "client_capabilities", "timezone"]);
  await until(async () => (await stored(p, "nudged"))?.next_after > 0, "the hold");
  const record = await stored(p, "nudged");
  assert.ok(Math.abs(record.next_after - record.tried_at - 6 * 3600000) < 1000, "held 6 hours from the answer");
  await p.page.clock.runFor(15 * 60000);
  await pause(300);
  assert.equal((await asks("task_nudge")).length, 1);
  assert.ok((await asks("reply_nudge")).length >= 1, "the reply recommendation is not held by it");

  // A meeting records: nothing is asked for.
  await p.page.evaluate(async () => {
    const { hooks } = await import("/lib/page-state.js");
    hooks.recordingActive = () => true;
  });
  const before = (await received(h, (r) => ["checkin", "task_nudge", "reply_nudge"].includes(r.body?.action))).length;
  await p.page.clock.runFor(3 * 3600000);
  await pause(300);
  const afterwards = (await received(h, (r) => ["checkin", "task_nudge", "reply_nudge"].includes(r.body?.action))).length;
  assert.equal(afterwards, before);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a sign-out while a check-in is asked for stores nothing of its answer", async () => {
  await h.control("proactive", { action: "checkin", delay_ms: 1500 });
  const { p } = await open();
  await p.page.clock.runFor(90000);
  await until(async () => (await asks("checkin")).length === 1, "the check-in ask");
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  await pause(2000);
  const keys = await p.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tovarin.")));
  assert.deepEqual(keys.filter((k) => k.startsWith("tovarin.msgs.") || k.startsWith("tovarin.convs.")), []);
  const record = await stored(p, "checkin");
  assert.equal(record.delivered?.length ?? 0, 0);
  assert.deepEqual(record.unread ?? [], []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a check-in naming a malformed chat id places nothing; an offline recommendation retries after 10 minutes", async () => {
  await h.control("proactive", {
    action: "checkin",
    body: { ok: true, checkin: true, in_conversation: false, conversation_id: "../../x", messages: [{ content: "Stray" }] },
  });
  await h.control("tasks", [task(1)]);
  await h.control("faults", { path: "/api/ai-agents-chat", method: "POST", action: "reset" });
  const { p } = await open();
  await p.page.clock.runFor(60000);
  await until(async () => (await stored(p, "nudged"))?.tried_at > 0, "the first try");
  await pause(300);
  assert.equal((await stored(p, "nudged")).next_after, 0, "no answer, no hold");
  await p.page.clock.runFor(30000);
  await until(async () => (await asks("checkin")).length === 1, "the check-in ask");
  await pause(500);
  const keys = await p.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tovarin.msgs.") || k.startsWith("tovarin.convs.")));
  assert.deepEqual(keys, []);
  assert.equal(await p.page.isVisible("#historyBadge"), false);
  // The recommendation that got no answer goes out again 10 minutes later.
  const before = (await asks("task_nudge")).length;
  await p.page.clock.runFor(10 * 60000);
  await until(async () => (await asks("task_nudge")).length > before, "the retry");
  assert.deepEqual(p.errors, []);
  await p.close();
});
