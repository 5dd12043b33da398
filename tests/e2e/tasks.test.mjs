// The Tasks tab, the empty chat's rows and starters, and task cards in chat
// answers, in Chromium against the stub service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { trackAnswers, useHarness } from "./harness.mjs";
import { UID, task, taskUuid, until, openSignedIn, received, bubbles, storedChat, actionOf, TASKS_LIST } from "./tasks-page.mjs";

let h;
let key;
useHarness((harness, storageKey) => {
  h = harness;
  key = storageKey;
});

const open = (options) => openSignedIn(h, key, options);
const acts = async () => (await h.control("tasks")).acts;
const cardTitles = (p) => p.page.$$eval("#tasksList .task-title", (els) => els.map((e) => e.textContent));
const listLoads = (p) => p.callsOf("tovarin_api").filter((a) => a.path === TASKS_LIST).length;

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

test("one press sends one act, across redraws; a refused or unanswered act keeps the card with its line", async () => {
  await h.control("tasks", [task(1, { type: "swe_task" }), task(2, { type: "swe_task" })]);
  await h.control("task-acts", [
    { id: taskUuid(1), delay_ms: 3000, status: 200, body: { ok: true, pr_url: "https://git.example.test/pr/1" } },
    { id: taskUuid(2), status: 302, body: { ok: true } },
    { id: taskUuid(2), status: 200, body: { error: "unauthorized" } },
    { id: taskUuid(2), status: 200, body: { ok: false, error_description: "  Connect GitHub first.  " } },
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

  // Refusals keep the card, its button and a line: 302 with ok true, 200
  // with an error body, the service's own words, and no answer at all.
  const refusals = [
    [null, "Couldn't start that just now. Try again."],
    [null, "Couldn't start that just now. Try again."],
    [null, "Connect GitHub first."],
    [{ path: "/api/tasks", method: "POST", action: "reset" }, "Network hiccup. Try again."],
  ];
  for (const [fault, line] of refusals) {
    if (fault) await h.control("faults", fault);
    await p.page.click("#tasksList .task-cta");
    await until(async () => (await p.page.textContent("#tasksList .task-error")) === line, line);
    assert.deepEqual(await cardTitles(p), ["Task 2"]);
    assert.equal(await p.page.textContent("#tasksList .task-cta"), "Start");
  }
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a dismiss during a slow list keeps the card gone; Later snoozes for 24 hours", async () => {
  await h.control("tasks", [task(1), task(2), task(3)]);
  const { p } = await open();
  const answers = trackAnswers(p);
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
  // The list read after the snooze is the page's last: once it, the slow one
  // and every other are back, the page has drawn what they brought.
  await until(() => {
    const snooze = answers.made().findIndex((a) => actionOf(a) === "snooze");
    return snooze >= 0 && answers.settled((a) => a.path === TASKS_LIST, snooze + 1);
  }, "the list read after the snooze");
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

test("overview failures say why; a gone task is never asked again, any other failure is asked again when reopened", async () => {
  const cases = [
    // [task, scripted answer, the line, asked again]
    [31, { status: 401, body: { ok: false } }, "Sign in again to see this.", true],
    [32, { status: 200, body: { ok: false, error_description: "The repository is archived." } }, "The repository is archived.", true],
    [33, { status: 200, body: { ok: false, gone: true, error_description: "This task is not open anymore." } }, "This task is not open anymore.", false],
    [34, { status: 302, body: { ok: true, overview: { summary: "Moved." } } }, "Couldn't load the overview. Try again in a moment.", true],
  ];
  await h.control("tasks", cases.map(([n]) => task(n, { type: "swe_task" })));
  await h.control("task-overviews", cases.map(([n, answer]) => ({ id: taskUuid(n), ...answer })));
  const { p } = await open();
  const answers = trackAnswers(p);
  await p.page.click("#tabTasks");
  await until(async () => (await cardTitles(p)).length === 4, "the cards");
  const asked = async (n) => (await acts()).filter((a) => a.action === "overview" && a.id === taskUuid(n)).length;
  for (const [n, , line, again] of cases) {
    const card = `#tasksList .task-item:has-text("Task ${n}")`;
    await p.page.click(`${card} .task-more`);
    await until(async () => (await p.page.textContent(`${card} .task-overview`)) === line, line);
    const first = await asked(n);
    await p.page.click(`${card} .task-more`);
    await p.page.click(`${card} .task-more`);
    if (again) await until(async () => (await asked(n)) === 2 * first, `task ${n} asked again`);
    else {
      // The tab shown again reads the list after any ask the reopening made;
      // once every answer is back, the service has seen them all.
      const since = answers.made().length;
      await p.page.click("#tabChat");
      await p.page.click("#tabTasks");
      await until(() => answers.settled(() => true, since), `the answers after task ${n} reopened`);
      assert.equal(await asked(n), first, `task ${n} is not asked again`);
      assert.equal(await p.page.textContent(`${card} .task-overview`), line);
    }
  }
  assert.equal(await p.attr("data-view"), "app");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a chat task says in its chat what came of it: links opened or refused, and a task not open anymore", async () => {
  const cases = [
    {
      n: 21,
      type: "competitor_campaign",
      act: { delay_ms: 800, body: { ok: true, pr_url: "https://git.example.test/pr/21" } },
      loader: "Reading your competitors' recent LinkedIn posts…",
      line: "I opened the pull request in your browser.",
      opened: ["https://git.example.test/pr/21"],
    },
    {
      n: 22,
      type: "seo_geo_idea",
      act: { body: { ok: true, pr_url: "https://git.example.test/pr/22" } },
      refused: true,
      line: "I couldn't open that link in your browser.",
      opened: ["https://git.example.test/pr/22"],
    },
    { n: 23, act: { body: { ok: true, redirect: "http://plain.example.test/x" } }, line: "I couldn't open that link in your browser.", opened: [] },
    { n: 24, act: { body: { ok: true, already: true, redirect: "/ai-agents" } }, line: "That task isn't open anymore, so I didn't run it again.", opened: [] },
  ];
  await h.control("tasks", cases.map((c) => task(c.n, { type: c.type ?? "email_campaign" })).concat(task(25, { type: "email_campaign" })));
  await h.control("task-acts", cases.map((c) => ({ id: taskUuid(c.n), ...c.act })).concat({ id: taskUuid(25), body: { ok: true } }));
  const { p } = await open();
  for (const c of cases) {
    p.handlers.open_url = c.refused
      ? () => {
          throw "the browser could not be started";
        }
      : () => null;
    const before = p.callsOf("open_url").length;
    await p.page.click("#tabTasks");
    await p.page.click(`#tasksList .task-item:has-text("Task ${c.n}") .task-cta`);
    if (c.loader) assert.equal(await (await p.page.waitForSelector("#thread .task-loader-label")).textContent(), c.loader);
    await p.page.waitForFunction((line) => document.getElementById("thread").textContent.includes(line), c.line);
    assert.deepEqual(await bubbles(p), [c.line], `task ${c.n}`);
    assert.equal(await p.page.$("#thread .task-loader"), null);
    assert.deepEqual(p.callsOf("open_url").slice(before).map((a) => a.url), c.opened, `task ${c.n}`);
  }
  // A task that opens nothing leaves its new chat on its greeting, which says it started.
  await p.page.click("#tabTasks");
  await p.page.click(`#tasksList .task-item:has-text("Task 25") .task-cta`);
  await p.page.waitForSelector("#chatEmpty:not([hidden]) .empty-started");
  assert.equal(await p.page.textContent("#chatEmpty .empty-started"), "Task started: Task 25");
  assert.deepEqual(await bubbles(p), []);
  await until(async () => !(await p.page.isVisible("#thread .typing")), "the typing dots go");
  await p.page.click("#historyBtn");
  await p.page.click("#historyMenu .history-new");
  await p.page.waitForSelector("#chatEmpty:not([hidden])");
  assert.equal(await p.page.$("#chatEmpty .empty-started"), null);
  assert.equal((await acts()).filter((a) => a.action === "act").length, cases.length + 1);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("task cards in a chat: Later, Not now, a task gone meanwhile, and a task already running; a failed starters answer shows no starters", async () => {
  const ids = [41, 42, 43, 44].map(taskUuid);
  const block = (id, n) => ({ type: "task", id: "task-" + id, task: { id, title: `Card ${n}`, type: n === 44 ? "found_contacts_linkedin" : "swe_task" } });
  await h.control("tasks", [41, 42, 43].map((n) => task(n, { type: "swe_task" })).concat(task(44, { type: "found_contacts_linkedin" })));
  await h.control("starters", [{ id: "s1", label: "Plan my week", text: "Help me plan my week" }]);
  await h.control("faults", { path: "/api/ai-agents-chat?action=starters", action: "status", status: 500, body: { actions: [{ id: "s1", label: "Plan my week", text: "x" }] } });
  await h.control("chat-script", {
    match: "what next",
    answer: { messages: [{ content: "Some ideas.", card_ids: ids.map((id) => "task-" + id) }], ui_blocks: ids.map((id, i) => block(id, 41 + i)) },
  });
  await h.control("task-acts", { id: ids[3], delay_ms: 5000, body: { ok: true } });
  const { p } = await open();
  await p.page.waitForSelector("#chatEmptyExtras .empty-task");
  assert.equal(await p.page.$(".starter-chip"), null, "a failed starters answer shows none");

  await p.page.fill("#input", "what next");
  await p.page.press("#input", "Enter");
  await p.page.waitForSelector("#thread .task-card");
  const card = (n) => `#thread .task-card:has-text("Card ${n}")`;
  const status = (n) => p.page.textContent(`${card(n)} .task-card-status`);
  await p.page.click(`${card(41)} .task-card-later`);
  await until(async () => (await status(41)) === "Snoozed until tomorrow", "snoozed");
  await p.page.click(`${card(42)} .task-card-dismiss`);
  await until(async () => (await status(42)) === "Dismissed", "dismissed");
  // Task 43 left the service's list after the card was drawn.
  await h.control("tasks", [task(43, { type: "swe_task", status: "dismissed" }), task(44, { type: "found_contacts_linkedin" })]);
  await p.page.click(`${card(43)} .task-card-dismiss`);
  await until(async () => (await status(43)) === "Not open anymore", "gone");

  // Task 44 runs from the Tasks tab in a chat of its own; its card here refuses a second start.
  await p.page.click("#tabTasks");
  await p.page.click(`#tasksList .task-item:has-text("Task 44") .task-cta`);
  await p.page.waitForSelector("#thread .task-loader");
  await p.page.click("#historyBtn");
  await p.page.click(`#historyMenu .history-item:has-text("what next")`);
  await p.page.click(`${card(44)} .task-card-act`);
  await until(async () => (await p.page.textContent(`${card(44)} .task-card-error`)) === "I'm already working on that task.", "already working");
  assert.equal(await p.page.isVisible(`${card(44)} .task-card-act`), true);
  assert.deepEqual(
    (await acts()).map((a) => [a.action, a.id, a.hours]),
    [["snooze", ids[0], 24], ["dismiss", ids[1], undefined], ["dismiss", ids[2], undefined], ["act", ids[3], undefined]],
  );
  assert.deepEqual(p.errors, []);
  await p.close();
});
