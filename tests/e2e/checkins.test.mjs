// Check-ins and recommendations in Chromium against the stub service, on the
// page's clock: when they are asked for, where they land, the unread marks,
// and what holds them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { trackAnswers, useHarness } from "./harness.mjs";
import { UID, task, taskUuid, until, advanceUntil, openSignedIn, received, bubbles, actionOf, TASKS_LIST } from "./tasks-page.mjs";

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
const isAsk = (action) => (args) => actionOf(args) === action;
const isList = (args) => args.path === TASKS_LIST;

async function send(p, text) {
  await p.page.fill("#input", text);
  await p.page.press("#input", "Enter");
}

// Each 60 s poll reads the tasks list and decides on its recommendations as
// soon as that read is back; a check-in tick decides as it fires. Once every
// list read of the polls is back, a later read (the Tasks tab's, answered
// with a count the badge does not show yet) reaches the badge only after the
// page handled all of them, and an ask any of them made went out before that
// read did: once every answer is back, the service has seen it.
async function pollsDecided(p, answers, tasks) {
  // Hours on the clock make hundreds of polls, each with its read.
  await until(() => answers.settled(isList), "the polls' list reads", 60000);
  const count = (await p.page.textContent("#tasksBadge")) === "7" ? 8 : 7;
  await h.control("tasks", { tasks, count });
  const since = answers.made().length;
  await p.page.click("#tabTasks");
  await until(async () => (await p.page.textContent("#tasksBadge")) === String(count), "the Tasks tab's list read");
  await p.page.click("#tabChat");
  await until(() => answers.settled(() => true, since), "every answer back", 30000);
}

test("a check-in is asked for 90 s after sign-in and lands as a new chat marked New", async () => {
  await h.control("proactive", { action: "checkin", title: "Your Monday check-in" });
  const { p } = await open();
  const answers = trackAnswers(p);
  await p.page.clock.runFor(75000);
  // The poll at 60 s asked for a reply recommendation; one ask at a time, so
  // the sixth tick is run once its answer is back.
  await until(async () => (await asks("reply_nudge")).length === 1, "the reply recommendation");
  await until(() => answers.settled(isAsk("reply_nudge")), "the reply recommendation's answer");
  // A tick that asks saves its try before the ask goes out: none has yet.
  assert.equal((await stored(p, "checkin"))?.tried_at ?? 0, 0, "no try before the sixth tick");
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
  // A chat whose turn is still settling is busy, and a check-in asked then
  // goes to a chat of its own.
  await p.page.waitForSelector("#thread .typing", { state: "detached" });
  // The check-in's answer is held until the next turn has reached the
  // service, so it arrives while that turn runs however slow the machine.
  await h.control("proactive", { action: "checkin", hold: true });
  // A tick that finds the 60 s poll's recommendation still asked skips its
  // turn: the clock runs a tick at a time until the check-in is asked.
  await advanceUntil(p, async () => (await asks("checkin")).length === 1, "the check-in ask", 15000);
  const [ask] = await asks("checkin");
  assert.deepEqual(Object.keys(ask.body), ["action", "client_capabilities", "timezone", "task_nudges", "deliver_to"]);
  await send(p, "slow question");
  await until(async () => (await received(h, (r) => r.body?.message === "slow question")).length === 1, "the slow turn");
  await h.control("proactive-release", {});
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
  // A line sent now is answered only after the reads of the chat queued
  // before it have landed.
  await send(p, "after the reload");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: after the reload"));
  assert.deepEqual(await bubbles(p), [...expected, "after the reload", "You said: after the reload"]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("recommendations land in the chat on screen or in a chat of their own; a landing holds the other kind 10 minutes", async () => {
  await h.control("tasks", [task(1)]);
  await h.control("proactive", [
    { action: "task_nudge", messages: [{ content: "Task 1 looks worth doing today." }], task_ids: [taskUuid(1), "not-a-task-id"] },
    { action: "reply_nudge", new_chat: true, messages: [{ content: "Dana replied. Want a draft?" }] },
  ]);
  const { p } = await open();
  const answers = trackAnswers(p);
  await send(p, "hello");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: hello"));
  // The first poll may find the chat being read after its turn: a later one asks.
  await advanceUntil(p, async () => (await asks("task_nudge")).length === 1, "the task recommendation");
  assert.deepEqual(Object.keys((await asks("task_nudge"))[0].body), ["action", "client_capabilities", "timezone", "deliver_to"]);
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("Task 1 looks worth doing today."));
  const onScreen = ["hello", "You said: hello", "Task 1 looks worth doing today."];
  assert.deepEqual(await bubbles(p), onScreen);
  const taskLanded = await stored(p, "nudged");
  assert.deepEqual(taskLanded.ids, [taskUuid(1)]);

  // A reply recommendation waits 10 minutes after the task one landed, and
  // lands in a chat of its own, marked New; the chat on screen keeps its lines.
  await advanceUntil(p, async () => (await asks("reply_nudge")).length === 1, "the reply recommendation");
  const replyLanded = await stored(p, "replynudge");
  assert.ok(replyLanded.tried_at - taskLanded.tried_at >= 10 * 60000, "held 10 minutes");
  await until(() => p.page.isVisible("#historyBadge"), "the New mark");
  assert.deepEqual(await bubbles(p), onScreen);
  await p.page.click("#historyBtn");
  assert.deepEqual(await p.page.$$eval("#historyMenu .history-item.is-new", (els) => els.map((e) => e.textContent)), ["Tovarin check-inNew"]);
  await p.page.click("#historyBtn");

  // A new task waits 10 minutes after the reply recommendation landed; a
  // skipped answer settles the candidates, so none is asked about again.
  const listed = [task(1), task(2, { created_at: "2025-03-03T09:05:00Z" })];
  await h.control("tasks", listed);
  await h.control("proactive", { action: "task_nudge", body: { ok: true, skipped: "none_new" } });
  await advanceUntil(p, async () => (await asks("task_nudge")).length === 2, "the second task recommendation");
  await until(async () => (await stored(p, "nudged")).ids.length === 2, "the settled candidate");
  const settled = await stored(p, "nudged");
  assert.ok(settled.tried_at - replyLanded.tried_at >= 10 * 60000, "held 10 minutes");
  assert.deepEqual(settled.ids, [taskUuid(1), taskUuid(2)]);
  for (let i = 0; i < 20; i++) await p.page.clock.runFor(60000);
  await pollsDecided(p, answers, listed);
  assert.equal((await asks("task_nudge")).length, 2);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("nothing is asked while a meeting records; refused or switched-off recommendations hold 6 hours, then asks resume", async () => {
  await h.control("tasks", [task(1)]);
  const proactiveAsks = async () => (await received(h, (r) => ["checkin", "task_nudge", "reply_nudge"].includes(r.body?.action))).length;
  const { p } = await open();
  const answers = trackAnswers(p);
  const recording = (on) =>
    p.page.evaluate(async (value) => {
      const { answerFor } = await import("/lib/lifecycle.js");
      answerFor("meetings", { recordingActive: () => value });
    }, on);
  await recording(true);
  await p.page.clock.runFor(5 * 60000);
  await pollsDecided(p, answers, [task(1)]);
  assert.equal(await proactiveAsks(), 0, "a meeting records");
  await recording(false);

  // Each stage: what the service answers, then a hold of 6 hours for both
  // kinds, after which both ask again.
  const stages = [
    [
      { action: "task_nudge", status: 500, body: { error: "boom" } },
      { action: "reply_nudge", body: { ok: true, skipped: "unsupported_client" } },
    ],
    [
      { action: "task_nudge", body: { ok: true, skipped: "disabled" } },
      { action: "reply_nudge", body: { ok: true, skipped: "disabled" } },
    ],
  ];
  const triedBefore = {};
  for (let i = 0; i < stages.length; i++) {
    await h.control("proactive", stages[i]);
    await advanceUntil(p, async () => (await asks("task_nudge")).length === i + 1 && (await asks("reply_nudge")).length === i + 1, `stage ${i}: both kinds asked`, 60000, 5);
    await until(() => answers.settled(isAsk("task_nudge")) && answers.settled(isAsk("reply_nudge")), `stage ${i}: both answers back`);
    await p.settle();
    const handled = await p.page.evaluate(() => Date.now());
    let heldUntil = Infinity;
    for (const name of ["nudged", "replynudge"]) {
      // This stage's try, not the last stage's record, held for 6 hours from
      // its answer, which the page had between the try and `handled`.
      const record = await stored(p, name);
      assert.ok(record?.tried_at > (triedBefore[name] ?? 0), `stage ${i}: ${name} tried`);
      const holdFrom = record.next_after - 6 * 3600000;
      assert.ok(holdFrom >= record.tried_at && holdFrom <= handled, `stage ${i}: ${name} held 6 hours`);
      triedBefore[name] = record.tried_at;
      heldUntil = Math.min(heldUntil, record.next_after);
    }
    // Up to a minute before the hold ends, nothing more is asked.
    await p.page.clock.runFor(heldUntil - (await p.page.evaluate(() => Date.now())) - 60000);
    await pollsDecided(p, answers, [task(1)]);
    assert.equal((await asks("task_nudge")).length, i + 1, `stage ${i}: held`);
    assert.equal((await asks("reply_nudge")).length, i + 1, `stage ${i}: held`);
  }
  await advanceUntil(p, async () => (await asks("task_nudge")).length === 3 && (await asks("reply_nudge")).length === 3, "asks resume after 6 hours", 60000, 5);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a sign-out while a check-in is asked for stores nothing of its answer", async () => {
  await h.control("proactive", { action: "checkin", hold: true });
  const { p } = await open();
  const answers = trackAnswers(p);
  await advanceUntil(p, async () => (await asks("checkin")).length === 1, "the check-in ask", 15000);
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  // The answer arrives after the sign-out, however slow the machine.
  await h.control("proactive-release", {});
  await until(() => answers.settled(isAsk("checkin")), "the check-in's answer back");
  // A refused sign-in, answered after it, shows its line only once the page
  // has handled that answer.
  await p.page.fill("#email", "user@tovarin.test");
  await p.page.fill("#password", "wrong");
  await p.page.click("#loginBtn");
  await p.page.waitForFunction(() => document.getElementById("loginError").textContent === "Invalid login credentials");
  const keys = await p.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tovarin.")));
  assert.deepEqual(keys.filter((k) => k.startsWith("tovarin.msgs.") || k.startsWith("tovarin.convs.")), []);
  const record = await stored(p, "checkin");
  assert.equal(record.delivered?.length ?? 0, 0);
  assert.deepEqual(record.unread ?? [], []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("check-ins naming a malformed chat id or another chat place nothing; an offline recommendation retries after 10 minutes", async () => {
  await h.control("proactive", {
    action: "checkin",
    body: { ok: true, checkin: true, in_conversation: false, conversation_id: "../../x", messages: [{ content: "Stray" }] },
  });
  await h.control("tasks", [task(1)]);
  await h.control("faults", { path: "/api/ai-agents-chat", method: "POST", action: "reset" });
  const { p } = await open();
  await p.page.clock.runFor(60000);
  await until(async () => (await stored(p, "nudged"))?.tried_at > 0, "the first try");
  // A check-in waits until no recommendation is being asked: once it is
  // asked, the try that got no answer has been settled.
  await advanceUntil(p, async () => (await asks("checkin")).length === 1, "the check-in ask", 15000);
  assert.equal((await stored(p, "nudged")).next_after, 0, "no answer, no hold");
  // The check-in is counted in the same step that would place it.
  await until(async () => (await stored(p, "checkin"))?.delivered.length === 1, "the first delivery counted");
  const keys = await p.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tovarin.msgs.") || k.startsWith("tovarin.convs.")));
  assert.deepEqual(keys, []);
  assert.equal(await p.page.isVisible("#historyBadge"), false);
  // The recommendation that got no answer goes out again 10 minutes later.
  const before = (await asks("task_nudge")).length;
  await p.page.clock.runFor(10 * 60000);
  await until(async () => (await asks("task_nudge")).length > before, "the retry");

  // The next check-in (4 hours after the first delivery) is aimed at the
  // chat on screen but names another chat: it counts, and places nothing.
  await send(p, "hello");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: hello"));
  await h.control("proactive", {
    action: "checkin",
    body: { ok: true, checkin: true, in_conversation: true, conversation_id: "another-chat", messages: [{ content: "Stray" }] },
  });
  await p.page.clock.runFor(4 * 3600000 - 10 * 60000);
  await advanceUntil(p, async () => (await asks("checkin")).length === 2, "the second check-in ask", 15000);
  const [, second] = await asks("checkin");
  assert.equal(typeof second.body.deliver_to, "string");
  assert.notEqual(second.body.deliver_to, "another-chat");
  // Counted in the same step that would place it.
  await until(async () => (await stored(p, "checkin")).delivered.length === 2, "the delivery counted");
  assert.deepEqual(await bubbles(p), ["hello", "You said: hello"]);
  assert.equal(await p.page.evaluate(() => Object.keys(localStorage).some((k) => k.includes("another-chat"))), false);
  assert.equal(await p.page.isVisible("#historyBadge"), false);
  assert.deepEqual(p.errors, []);
  await p.close();
});
