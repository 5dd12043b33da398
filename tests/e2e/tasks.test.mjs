// The Tasks tab, the empty chat's rows and starters, and task cards in chat
// answers, in Chromium against the stub service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./harness.mjs";
import { UID, task, taskUuid, until, pause, openSignedIn, received, bubbles, storedChat } from "./tasks-page.mjs";

let h;
let key;
useHarness((harness, storageKey) => {
  h = harness;
  key = storageKey;
});

const open = (options) => openSignedIn(h, key, options);
const acts = async () => (await h.control("tasks")).acts;
const cardTitles = (p) => p.page.$$eval("#tasksList .task-title", (els) => els.map((e) => e.textContent));
const listLoads = (p) => p.callsOf("tovarin_api").filter((a) => a.path === "/api/tasks?action=list").length;

test("the badge on the tab and the orb, the tab's cards, and 99+ above 99", async () => {
  await h.control("tasks", {
    tasks: [task(1, { credits_cost: 2 }), task(2, { type: "swe_task", title: "Fix the login bug", cta_label: "" }), task(3, { hidden: true })],
    count: 150,
  });
  const { p } = await open();
  await until(async () => (await p.page.textContent("#tasksBadge")) === "99+", "the badge");
  assert.equal(await p.page.textContent("#orbTasksBadge"), "99+");
  assert.equal(await p.page.getAttribute("#orb", "aria-label"), "Open Tovarin, 150 tasks");
  await p.page.click("#tabTasks");
  await until(async () => (await cardTitles(p)).length === 2, "the cards");
  assert.deepEqual(await cardTitles(p), ["Task 1", "Fix the login bug"]);
  assert.deepEqual(await p.page.$$eval("#tasksList .task-cta", (els) => els.map((e) => e.textContent)), ["Start", "Open"]);
  assert.equal(await p.page.textContent("#tasksList .task-credits"), "2 credits");
  assert.equal(await p.page.isVisible("#tasksEmpty"), false);

  // The overview of a software task, asked once.
  await p.page.click("#tasksList .task-more");
  await p.page.waitForSelector(".task-overview-summary");
  assert.equal(await p.page.getAttribute("#tasksList .task-more", "aria-expanded"), "true");
  assert.deepEqual(await p.page.$$eval(".task-overview-head", (els) => els.map((e) => e.textContent)), ["What the pull request changes", "Files"]);
  await p.page.click("#tasksList .task-more");
  await p.page.click("#tasksList .task-more");
  assert.equal((await acts()).filter((a) => a.action === "overview").length, 1);

  // A failed list keeps the cards and says so.
  await h.control("faults", { path: "/api/tasks?action=list", action: "status", status: 500 });
  await p.page.click("#tabChat");
  await p.page.click("#tabTasks");
  await until(async () => (await p.page.textContent("#tasksStatus")) === "Couldn't load tasks. Retrying.", "the status line");
  assert.equal((await cardTitles(p)).length, 2);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("one press sends one act, across redraws; a refused act keeps the card with its line", async () => {
  await h.control("tasks", [task(1, { type: "swe_task" }), task(2, { type: "swe_task" })]);
  await h.control("task-acts", [
    { id: taskUuid(1), delay_ms: 3000, status: 200, body: { ok: true, pr_url: "https://git.example.test/pr/1" } },
    { id: taskUuid(2), status: 302, body: { ok: true } },
    { id: taskUuid(2), status: 200, body: { error: "unauthorized" } },
  ]);
  const { p } = await open();
  await p.page.click("#tabTasks");
  await until(async () => (await cardTitles(p)).length === 2, "the cards");
  const first = "#tasksList .task-item:nth-child(1) .task-cta";
  await p.page.click(first);
  await p.page.click(first, { force: true });
  // A redraw while the act is out (the tab opened again) keeps it pressed.
  await p.page.click("#tabChat");
  await p.page.click("#tabTasks");
  assert.equal(await p.page.textContent(first), "Working…");
  assert.equal(await p.page.isDisabled(first), true);
  await p.page.click(first, { force: true });
  await until(async () => (await cardTitles(p)).length === 1, "the acted card leaves", 15000);
  assert.equal((await acts()).filter((a) => a.action === "act" && a.id === taskUuid(1)).length, 1);
  assert.deepEqual(p.callsOf("open_url").map((a) => a.url), ["https://git.example.test/pr/1"]);

  // 302 with ok true, then 200 with an error body: both failures.
  for (let i = 0; i < 2; i++) {
    await p.page.click("#tasksList .task-cta");
    await until(async () => (await p.page.textContent("#tasksList .task-error")) === "Couldn't start that just now. Try again.", "the error line");
    assert.deepEqual(await cardTitles(p), ["Task 2"]);
    assert.equal(await p.page.textContent("#tasksList .task-cta"), "Start");
  }
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a dismiss during a slow list keeps the card gone; Later snoozes for 24 hours", async () => {
  await h.control("tasks", [task(1), task(2), task(3)]);
  const { p } = await open();
  await p.page.click("#tabTasks");
  await until(async () => (await cardTitles(p)).length === 3, "the cards");
  // A list already on its way that still names task 1.
  await h.control("faults", {
    path: "/api/tasks?action=list",
    action: "status",
    status: 200,
    ms: 1200,
    body: { ok: true, tasks: [task(1), task(2), task(3)], count: 3 },
  });
  const loads = listLoads(p);
  await p.page.click("#tabChat");
  await p.page.click("#tabTasks");
  await until(() => listLoads(p) > loads, "the slow list");
  await p.page.click("#tasksList .task-item:nth-child(1) .task-dismiss");
  assert.deepEqual(await cardTitles(p), ["Task 2", "Task 3"]);
  await p.page.click("#tasksList .task-item:nth-child(1) .task-later");
  await pause(1500);
  assert.deepEqual(await cardTitles(p), ["Task 3"]);
  assert.equal(await p.page.textContent("#tasksBadge"), "1");
  assert.deepEqual(
    (await acts()).map((a) => [a.action, a.id, a.hours]),
    [["dismiss", taskUuid(1), undefined], ["snooze", taskUuid(2), 24]],
  );
  await p.close();
});

test("a chat task runs its prompt in a new chat behind its loader, once", async () => {
  await h.control("tasks", [task(1, { type: "found_contacts_linkedin", title: "Find people" }), task(2)]);
  await h.control("task-acts", { id: taskUuid(1), delay_ms: 600, body: { ok: true, redirect: "/ai-agents?prompt=Find%2010%20people%20who%20fit" } });
  await h.control("starters", [{ id: "s1", label: "Plan my week", text: "Help me plan my week" }, { id: "s2", label: "   ", text: "dropped" }]);
  const { p } = await open();
  await p.page.waitForSelector("#chatEmptyExtras .empty-task");
  assert.deepEqual(await p.page.$$eval("#chatEmptyExtras .empty-task-title", (els) => els.map((e) => e.textContent)), ["Find people", "Task 2"]);
  assert.deepEqual(await p.page.$$eval(".starter-chip", (els) => els.map((e) => e.textContent)), ["Plan my week"]);
  await p.page.click("#chatEmptyExtras .empty-task-go");
  await p.page.click("#chatEmptyExtras .empty-task-go", { force: true, timeout: 500 }).catch(() => {});
  await p.page.waitForSelector("#thread .task-loader");
  assert.equal(await p.page.textContent("#thread .task-loader-label"), "Finding 10 people who fit your ICP…");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: Find 10 people who fit"));
  assert.equal(await p.page.$("#thread .task-loader"), null);
  assert.deepEqual(await bubbles(p), ["Find 10 people who fit", "You said: Find 10 people who fit"]);
  const turns = await received(h, (r) => r.method === "POST" && r.path === "/api/ai-agents-chat" && r.body.message);
  assert.deepEqual(turns.map((t) => [t.body.message, t.body.message_origin]), [["Find 10 people who fit", "task"]]);
  assert.equal((await acts()).filter((a) => a.action === "act").length, 1);

  // A starter sends its text.
  await p.page.click("#historyBtn");
  await p.page.click("#historyMenu .history-new");
  await p.page.click(".starter-chip");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: Help me plan my week"));
  const starter = await received(h, (r) => r.method === "POST" && r.body?.message === "Help me plan my week");
  assert.equal(starter[0].body.message_origin, "starter");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("redirect chat ids: a bad one loads nothing, `already` opens the stored 80-message chat intact", async () => {
  const chatId = "held-chat-1";
  await h.control("tasks", [task(1), task(2), task(3, { type: "competitor_campaign" })]);
  await h.control("task-acts", [
    { id: taskUuid(1), body: { ok: true, redirect: "/ai-agents?id=..%2F..%2Fx" } },
    { id: taskUuid(2), body: { ok: true, already: true, redirect: `/ai-agents?id=${chatId}` } },
    { id: taskUuid(3), status: 200, body: { error: "unauthorized" } },
  ]);
  const { p } = await open({ storage: storedChat(chatId, 80) });
  await p.page.click("#tabTasks");
  await until(async () => (await cardTitles(p)).length === 3, "the cards");

  await p.page.click("#tasksList .task-item:nth-child(1) .task-cta");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("I opened it in your browser."));
  const loads = await received(h, (r) => r.path.includes("action=load"));
  assert.deepEqual(loads, [], "nothing is read under a malformed id");
  assert.deepEqual(p.callsOf("open_url").map((a) => a.url), [`${h.stub.url}/ai-agents?id=..%2F..%2Fx`]);

  await p.page.click("#tabTasks");
  await p.page.click("#tasksList .task-item:nth-child(1) .task-cta");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("answer 79"));
  assert.equal((await bubbles(p)).length, 80);
  const stored = await p.page.evaluate((k) => JSON.parse(localStorage.getItem(k)).length, `tovarin.msgs.${UID}.${chatId}`);
  assert.equal(stored, 80);

  // A refused chat task says so in its chat.
  await p.page.click("#tabTasks");
  await p.page.click("#tasksList .task-item:nth-child(1) .task-cta");
  await p.page.waitForFunction(() =>
    document.getElementById("thread").textContent.includes("I couldn't start that just now. It's still in Tasks, so you can try again."),
  );
  assert.equal(await p.page.$("#thread .task-loader"), null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a task card in a chat answer acts once, settles, and stays settled after a reload", async () => {
  const id = taskUuid(7);
  await h.control("tasks", [task(7, { type: "swe_task", title: "Add a sitemap" })]);
  await h.control("chat-script", {
    match: "what next",
    answer: {
      messages: [{ content: "Here is an idea.", card_ids: ["task-" + id] }],
      ui_blocks: [{ type: "task", id: "task-" + id, task: { id, title: "Add a sitemap", type: "swe_task", credits_cost: 3 } }],
    },
  });
  await h.control("task-acts", { id, delay_ms: 600, body: { ok: true, pr_url: "https://git.example.test/pr/7" } });
  const { p } = await open();
  await p.page.fill("#input", "what next");
  await p.page.press("#input", "Enter");
  await p.page.waitForSelector("#thread .task-card");
  assert.equal(await p.page.textContent("#thread .task-card-cost"), "Uses 3 credits");
  await p.page.click("#thread .task-card-act");
  assert.equal(await p.page.textContent("#thread .task-card-act"), "Working…");
  await p.page.waitForFunction(() => document.querySelector("#thread .task-card-status")?.textContent === "Started");
  assert.equal((await acts()).filter((a) => a.action === "act").length, 1);
  assert.deepEqual(p.callsOf("open_url").map((a) => a.url), ["https://git.example.test/pr/7"]);
  await p.page.reload();
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.page.waitForSelector("#thread .task-card");
  assert.equal(await p.page.textContent("#thread .task-card-status"), "Started");
  assert.deepEqual(p.errors, []);
  await p.close();
});
