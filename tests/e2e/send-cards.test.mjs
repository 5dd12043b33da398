// The drafts and outbox cards in Chromium against the stub: edits that
// survive redraws, presses that hang or fail, the outbox following its paced
// batch, and a row that already left the queue.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "./harness.mjs";

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const draftsBlock = (id, items) => ({ type: "drafts", id, title: null, items });
const linkedinDraft = (key, name, body) => ({ key, channel: "linkedin", name, headline: "Head of Sales", body });
const emailDraft = (key, name, to, body) => ({ key, channel: "email", email_channel: "gmail", name, to, subject: "Quick question", body });

const signedInPanel = () => h.signedInPanel();

async function say(p, text) {
  await p.page.fill("#input", text);
  await p.page.press("#input", "Enter");
}

// A chat whose answer carries one drafts card.
async function chatWithDrafts(p, match, block) {
  await h.control("chat-script", { match, answer: { messages: [{ content: "Here are your drafts.", card_ids: [block.id] }], ui_blocks: [block] } });
  await say(p, match);
  await p.page.waitForSelector(".drafts-card .send-msg");
}

const sendRequests = async () =>
  (await h.control("requests"))
    .filter((r) => r.method === "POST" && r.path === "/api/ai-agents-chat")
    .map((r) => JSON.parse(r.body))
    .filter((b) => b.action === "send_drafts");

const draft = (p, i) => p.page.locator(".drafts-card .send-msg").nth(i);

test("an edited draft survives a redraw and Send sends the edited text", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await chatWithDrafts(p, "draft two notes", draftsBlock("drafts-e1", [linkedinDraft("a", "Ana Diaz", "Hi Ana, {{first_name}} here."), linkedinDraft("b", "Ben Okafor", "Hi Ben")]));
  assert.equal(await p.page.textContent(".drafts-card .send-all"), "Send all 2");
  assert.equal(await draft(p, 0).locator(".send-chip--gap").textContent(), "{{first_name}}");

  await draft(p, 0).locator("button:has-text('Edit')").click();
  assert.equal(await p.page.isDisabled(".drafts-card .send-all"), true, "Send all waits for the open editor");
  await draft(p, 0).locator("textarea").fill("Hi Ana, edited by me.");
  await draft(p, 0).locator("button:has-text('Save')").click();
  assert.equal(await draft(p, 0).locator(".send-msg-flag").isVisible(), true);

  // Leaving the chat and opening it again draws it anew.
  await p.page.click("#historyBtn");
  await p.page.click("#historyMenu .history-new");
  await p.page.click("#historyBtn");
  await p.page.click("#historyMenu .history-item:has-text('draft two notes')");
  await p.page.waitForSelector(".drafts-card .send-msg");
  assert.equal(await draft(p, 0).locator(".send-bubble").textContent(), "Hi Ana, edited by me.");

  await draft(p, 0).locator("button:has-text('Send')").click();
  await p.page.waitForFunction(() => document.querySelector(".drafts-card .send-msg .send-state").textContent === "Queued");
  const sends = await sendRequests();
  assert.equal(sends.length, 1);
  assert.deepEqual(sends[0].items, [{ key: "a", body: "Hi Ana, edited by me." }]);
  assert.equal(sends[0].block_id, "drafts-e1");
  // The press's reply and its outbox land under the card.
  await p.page.waitForSelector(".outbox-card");
  assert.match(await p.page.textContent(".outbox-card .outbox-summary"), /1 message: queued/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("an edited draft and an open editor survive a redraw by a service read, and Send sends the edited text", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await chatWithDrafts(
    p,
    "draft for a read",
    draftsBlock("drafts-r1", [linkedinDraft("a", "Ana Diaz", "Hi Ana"), emailDraft("b", "Ben Okafor", "ben@example.com", "Hi Ben"), linkedinDraft("c", "Cy Park", "Hi Cy")]),
  );
  await draft(p, 0).locator("button:has-text('Edit')").click();
  await draft(p, 0).locator("textarea").fill("Hi Ana, edited before the read.");
  await draft(p, 0).locator("button:has-text('Save')").click();
  await draft(p, 2).locator("button:has-text('Edit')").click();
  await draft(p, 2).locator("textarea").fill("Hi Cy, typed and not saved yet.");
  await p.page.evaluate(() => (document.querySelector(".drafts-card").drawnBefore = true));

  // The service records Ben's send but its answer is lost: the page reads the
  // chat, whose copy now carries the sent mark, and draws the cards afresh.
  await h.control("send-drafts", { answer_status: 502 });
  await draft(p, 1).locator("button:has-text('Send')").click();
  await p.page.waitForFunction(() => {
    const card = document.querySelector(".drafts-card");
    return card && !card.drawnBefore && card.querySelectorAll(".send-state")[1].textContent === "Sent";
  }, null, { timeout: 8000 });
  assert.equal(await draft(p, 0).locator(".send-bubble").textContent(), "Hi Ana, edited before the read.");
  assert.equal(await draft(p, 0).locator(".send-msg-flag").isVisible(), true);
  assert.equal(await draft(p, 2).locator("textarea").inputValue(), "Hi Cy, typed and not saved yet.");
  assert.equal(await draft(p, 2).locator("textarea").isVisible(), true);

  await draft(p, 2).locator("button:has-text('Save')").click();
  await p.page.click(".drafts-card .send-all");
  await p.page.waitForFunction(() => [...document.querySelectorAll(".drafts-card .send-state")].every((s) => s.textContent === "Queued" || s.textContent === "Sent"));
  const sends = await sendRequests();
  assert.deepEqual(sends.at(-1).items, [
    { key: "a", body: "Hi Ana, edited before the read." },
    { key: "c", body: "Hi Cy, typed and not saved yet." },
  ]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a hanging send, then a press on the redrawn card, sends each key once", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await chatWithDrafts(p, "draft for hang", draftsBlock("drafts-h1", [emailDraft("m1", "Mia Chen", "mia@example.com", "Hello Mia")]));
  await h.control("action-script", { path: "/api/ai-agents-chat", action: "send_drafts", delay_ms: 2500 });
  await draft(p, 0).locator("button:has-text('Send')").click();
  await p.page.waitForFunction(() => document.querySelector(".drafts-card .send-state").textContent === "Sending…");

  // The chat is drawn again while the press runs: the new box cannot send again.
  await p.page.evaluate(() => document.getElementById("historyBtn").click());
  await p.page.click("#historyMenu .history-item:has-text('draft for hang')");
  await p.page.waitForSelector(".drafts-card .send-msg button:has-text('Send'):visible");
  await draft(p, 0).locator("button:has-text('Send')").click();
  await p.page.waitForFunction(() => document.querySelector(".drafts-card .send-card-status").textContent.includes("Still sending"));
  await p.page.waitForFunction(() => [...document.querySelectorAll(".drafts-card .send-state")].some((s) => s.textContent === "Sent"), null, { timeout: 8000 });
  const sends = (await h.control("sends")).sends;
  assert.deepEqual(sends.map((s) => s.key), ["m1"]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a 500 send marks nothing sent and offers nothing again until the chat is read", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await chatWithDrafts(p, "draft for 500", draftsBlock("drafts-f1", [linkedinDraft("x", "Xia Lo", "Hi Xia"), linkedinDraft("y", "Yan Ma", "Hi Yan")]));
  // The first press fails before anything is recorded.
  await h.control("action-script", { path: "/api/ai-agents-chat", action: "send_drafts", status: 500 });
  // Hold the read that follows, so the held state can be seen.
  await h.control("action-script", { path: "/api/ai-agents-chat", action: "load", delay_ms: 800 });
  await p.page.click(".drafts-card .send-all");
  await p.page.waitForFunction(() => document.querySelector(".drafts-card .send-card-status").textContent === "Couldn't confirm the send. Try again in a moment.");
  const states = await p.page.$$eval(".drafts-card .send-state", (els) => els.map((e) => e.textContent));
  assert.deepEqual(states, ["Checking…", "Checking…"]);
  assert.equal(await p.page.locator(".drafts-card .send-msg button:has-text('Send'):visible").count(), 0);
  assert.equal(await p.page.isVisible(".drafts-card .send-all"), false);
  // After the read, which shows nothing sent, both are offered again.
  await p.page.waitForSelector(".drafts-card .send-all:visible", { timeout: 5000 });
  assert.deepEqual(await p.page.$$eval(".drafts-card .send-state", (els) => els.map((e) => e.textContent)), ["", ""]);

  // A send the service recorded, whose answer was lost: the read marks it sent.
  await h.control("send-drafts", { answer_status: 502 });
  await draft(p, 1).locator("button:has-text('Send')").click();
  await p.page.waitForFunction(() => document.querySelectorAll(".drafts-card .send-msg")[1].querySelector(".send-state").textContent === "Queued", null, { timeout: 5000 });
  assert.equal(await draft(p, 0).locator(".send-state").textContent(), "");
  assert.deepEqual((await h.control("sends")).sends.map((s) => s.key), ["y"]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// A chat whose answer carries an outbox following the paced batch "b1".
async function chatWithOutbox(p, match, items) {
  const block = { type: "outbox", id: "outbox-t1", title: "Outbox", sources: [{ source: "paced", id: "b1" }], items };
  await h.control("chat-script", { match, answer: { messages: [{ content: "Queued them.", card_ids: [block.id] }], ui_blocks: [block] } });
  await say(p, match);
  await p.page.waitForSelector(".outbox-card");
}

const queuedRef = (ref, name, body, extra = {}) => ({ ref, name, body, channel: "linkedin", source: "paced", status: "queued", editable: true, batch_id: "b1", ...extra });
const pendingRow = (name, body) => ({ name, body, channel: "linkedin", source: "paced", status: "queued", batch_id: "b1" });
const rowNames = (p) => p.page.$$eval(".outbox-row .outbox-name", (els) => els.map((e) => e.textContent));
const outboxReads = async () => (await h.control("requests")).filter((r) => r.path.includes("action=outbox_items")).length;

test("paced items replace their pending rows in place, and a row can be edited and stopped", async () => {
  await h.control("reset", {});
  await h.control("outbox", { source: "paced", id: "b1", steps: [[queuedRef("paced:b1-a", "Ana Diaz", "Hi Ana"), queuedRef("paced:b1-b", "Ben Okafor", "Hi Ben")]] });
  const p = await signedInPanel();
  await chatWithOutbox(p, "queue two", [
    pendingRow("Ana Diaz", "Hi Ana"),
    { ref: "sent:e1", name: "Eve Stone", to: "eve@example.com", body: "Hello Eve", channel: "gmail", source: "sent", status: "sent" },
    pendingRow("Ben Okafor", "Hi Ben"),
  ]);
  assert.equal(await p.page.textContent(".outbox-summary"), "3 messages: 2 LinkedIn queued, 1 email sent");
  await p.page.click(".outbox-head");
  await p.page.waitForFunction(() => document.querySelectorAll(".outbox-row button:not([hidden])").length >= 4);
  assert.deepEqual(await rowNames(p), ["Ana Diaz", "Ben Okafor", "Eve Stone"]);

  const ana = p.page.locator(".outbox-row").nth(0);
  await ana.locator("button:has-text('Edit')").click();
  await ana.locator("textarea").fill("Hi Ana, changed.");
  await ana.locator("button:has-text('Save')").click();
  await p.page.waitForFunction(() => document.querySelector(".outbox-row .outbox-note").textContent === "Saved.");
  assert.equal(await ana.locator(".send-bubble").textContent(), "Hi Ana, changed.");

  const ben = p.page.locator(".outbox-row").nth(1);
  await ben.locator("button:has-text(\"Don't send\")").click();
  await ben.locator("button:has-text('Stop this one')").click();
  await p.page.waitForFunction(() => document.querySelectorAll(".outbox-row")[1].querySelector(".send-state").textContent === "Stopped");
  const updates = (await h.control("sends")).updates;
  assert.deepEqual(updates, [
    { ref: "paced:b1-a", cancel: false, body: "Hi Ana, changed." },
    { ref: "paced:b1-b", cancel: true, body: null },
  ]);

  // After a reload the card follows the batch again: the stop and the edit stick.
  await p.page.reload();
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.page.waitForSelector(".outbox-card");
  await p.page.click(".outbox-head");
  await p.page.waitForFunction(() => document.querySelector(".outbox-summary").textContent.includes("stopped"));
  assert.deepEqual(await rowNames(p), ["Ana Diaz", "Ben Okafor", "Eve Stone"]);
  assert.equal(await p.page.textContent(".outbox-row .send-bubble"), "Hi Ana, changed.");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("opening the outbox at the bottom of the thread shows the card from its head, and it stays there as its rows come in", async () => {
  await h.control("reset", {});
  const rows = Array.from({ length: 7 }, (_, i) => queuedRef(`paced:b1-${i}`, `Person ${i}`, `Hello number ${i}, a message long enough to take a few lines in the card.`));
  await h.control("outbox", { source: "paced", id: "b1", steps: [rows] });
  const p = await signedInPanel();
  for (let i = 0; i < 4; i++) {
    await say(p, `line ${i}`);
    await p.page.waitForFunction((t) => document.getElementById("thread").textContent.includes(t), `You said: line ${i}`);
  }
  await chatWithOutbox(p, "queue seven", rows.map((r) => pendingRow(r.name, r.body)));
  await p.page.click(".outbox-head");
  await p.page.waitForFunction(() => document.querySelectorAll(".outbox-row").length === 7);
  // Past the frames in which the grown card and the scroll are reported.
  await p.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50)))));
  const place = await p.page.evaluate(() => {
    const box = document.getElementById("thread");
    const thread = box.getBoundingClientRect();
    const head = document.querySelector(".outbox-head").getBoundingClientRect();
    return { headFromTop: head.top - thread.top, atEnd: box.scrollHeight - box.scrollTop - box.clientHeight < 2 };
  });
  assert.ok(place.headFromTop >= 0 && place.headFromTop <= 10, `head ${place.headFromTop} px from the thread's top`);
  assert.equal(place.atEnd, false);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a row the service says already left the queue becomes read-only", async () => {
  await h.control("reset", {});
  await h.control("outbox", { source: "paced", id: "b1", steps: [[queuedRef("paced:b1-a", "Ana Diaz", "Hi Ana")]] });
  const p = await signedInPanel();
  await chatWithOutbox(p, "queue one", [pendingRow("Ana Diaz", "Hi Ana")]);
  await p.page.click(".outbox-head");
  await p.page.waitForSelector(".outbox-row button:has-text('Edit'):visible");
  await h.control("action-script", {
    path: "/api/ai-agents-chat",
    action: "outbox_update",
    status: 409,
    body: { ok: false, error: "not_editable", message: "It went out a moment ago.", outbox_item: { ...queuedRef("paced:b1-a", "Ana Diaz", "Hi Ana"), status: "sending", editable: false } },
  });
  await p.page.click(".outbox-row button:has-text('Edit')");
  await p.page.fill(".outbox-row textarea", "Too late");
  await p.page.click(".outbox-row button:has-text('Save')");
  await p.page.waitForFunction(() => document.querySelector(".outbox-row .outbox-note").textContent === "It went out a moment ago.");
  assert.equal(await p.page.textContent(".outbox-row .send-state"), "Sending now");
  assert.equal(await p.page.locator(".outbox-row button:visible").count(), 0, "no Edit or Don't send any more");
  assert.equal(await p.page.textContent(".outbox-row .send-bubble"), "Hi Ana");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("outbox polling stops once the chat is left", async () => {
  await h.control("reset", {});
  await h.control("outbox", { source: "paced", id: "b1", steps: [[queuedRef("paced:b1-a", "Ana Diaz", "Hi Ana")]] });
  const p = await signedInPanel();
  await chatWithOutbox(p, "queue polled", [pendingRow("Ana Diaz", "Hi Ana")]);
  await p.page.clock.runFor(15500);
  await p.page.waitForFunction(() => document.querySelector(".outbox-row .send-state").textContent.startsWith("Queued"));
  // The pending row already reads "Queued": the poll's answer shows as the
  // message it brings in, which can be edited.
  await p.page.waitForFunction(() => [...document.querySelectorAll(".outbox-row button")].some((b) => b.textContent === "Edit" && !b.hidden));
  const whileHere = await outboxReads();
  assert.equal(whileHere, 1, "one poll after 15 s");

  await p.page.click("#historyBtn");
  await p.page.click("#historyMenu .history-new");
  await p.page.clock.runFor(15500);
  await p.page.clock.runFor(30500);
  // A poll those timers started would be on its way before this chat's
  // message: once its answer is shown, such a poll has reached the stub.
  await say(p, "after the outbox");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: after the outbox"));
  assert.equal(await outboxReads(), whileHere, "no poll after the chat was left");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("markup in drafts and outbox names shows as text", async () => {
  await h.control("reset", {});
  const XSS = "<img src=x onerror=window.__xss=1>";
  const p = await signedInPanel();
  await chatWithDrafts(p, "draft for markup", draftsBlock("drafts-x1", [emailDraft("a", XSS, "ana@example.com", "Hi"), linkedinDraft("b", `<b>${XSS}</b>`, "Hi")]));
  await chatWithOutbox(p, "outbox for markup", [queuedRef("paced:b1-x", XSS, "Hi there")]);
  await p.page.click(".outbox-card .outbox-head");
  assert.deepEqual(await p.page.$$eval(".drafts-card .send-person-name", (els) => els.map((e) => e.textContent)), [XSS, `<b>${XSS}</b>`]);
  assert.equal(await p.page.textContent(".drafts-card .send-mail-name"), XSS);
  assert.equal(await p.page.textContent(".outbox-card .outbox-name"), XSS);
  assert.equal(await p.page.locator(".drafts-card img, .drafts-card b, .outbox-card img, .outbox-card b").count(), 0);
  assert.equal(await p.page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(p.errors, []);
  await p.close();
});
