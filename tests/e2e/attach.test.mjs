// Reply, copy and attachments in Chromium against the stub: seven dropped
// files, the message budget, the picker's errors, Reply and Copy, and a drop
// from an earlier login.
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

async function signIn(p) {
  await p.page.fill("#email", "user@tovarin.test");
  await p.page.fill("#password", "password");
  await p.page.click("#loginBtn");
  await p.waitForAttr("data-view", "app");
}

async function signedInPanel(handlers) {
  const p = await h.open({ handlers });
  await p.waitForAttr("data-view", "connect");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await signIn(p);
  return p;
}

const textFile = (name, text, extra = {}) => ({
  name,
  kind: name.split(".").pop(),
  bytes: text.length,
  text,
  chars_total: text.length,
  rows_total: null,
  cut: false,
  ...extra,
});
const prose = (n, seed = "a") => (`${seed}lpha beta gamma `.repeat(Math.ceil(n / 17))).slice(0, n - 1) + "z";

const chips = (p) => p.page.$$eval("#attachChips .attach-chip", (els) => els.map((e) => ({ text: e.textContent, waits: e.classList.contains("waits") })));
const note = (p) => p.page.$eval("#attachNote", (e) => (e.hidden ? null : e.textContent));
const turns = async () =>
  (await h.control("requests")).filter((r) => r.method === "POST" && r.path === "/api/ai-agents-chat").map((r) => JSON.parse(r.body));

// Sends a line and waits for its answer (`answer`, else the stub's echo).
async function send(p, text, answer = `You said: ${text}`) {
  await p.page.fill("#input", text);
  await p.page.press("#input", "Enter");
  await p.page.waitForFunction((t) => document.getElementById("thread").textContent.includes(t), answer);
}

test("seven dropped files give five chips and one note line, and all five go with the next message", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await p.emit("attach-drag", { over: true });
  assert.equal(await p.page.isVisible("#dropOverlay"), true);
  await p.emit("attach-drag", { drop: 1, over: false });
  assert.equal(await p.page.isVisible("#dropOverlay"), false);

  const files = [1, 2, 3, 4, 5].map((i) => textFile(`f${i}.txt`, `file number ${i}`));
  const errors = [{ name: "f6.txt", reason: "too_many" }, { name: "f7.txt", reason: "too_many" }];
  await p.emit("attachments-dropped", { drop: 1, files, errors });
  assert.equal((await chips(p)).length, 5);
  assert.equal(await note(p), "Up to 5 files at a time.");
  assert.equal(await p.page.evaluate(() => document.activeElement.id), "input");

  // The same files again: already waiting, so nothing joins and no line.
  await p.emit("attach-drag", { drop: 2, over: false });
  await p.emit("attachments-dropped", { drop: 2, files: files.slice(0, 1), errors: [] });
  assert.equal((await chips(p)).length, 5);

  await send(p, "read these");
  assert.equal((await chips(p)).length, 0);
  const turn = (await turns()).at(-1);
  assert.deepEqual(turn.attachments.map((a) => [a.name, a.type, a.text, a.size]), files.map((f) => [f.name, "txt", f.text, f.text.length]));
  const line = await p.page.$eval("#thread .msg.me", (e) => e.textContent);
  assert.match(line, /f1\.txt.*Text, 13 bytes.*f5\.txt.*read these/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("the message budget: a shared 20,000, a share under 200 waits, the per-file cap", async () => {
  await h.control("reset", {});
  const batches = [];
  const p = await signedInPanel({ pick_attachments: () => batches.shift() });

  batches.push({ files: [textFile("one.txt", prose(15000)), textFile("two.txt", prose(15000, "b"))], errors: [] });
  await p.page.click("#attachBtn");
  await p.page.waitForFunction(() => document.querySelectorAll("#attachChips .attach-chip").length === 2);
  assert.match((await chips(p))[1].text, /two\.txtText, 15 KB, Tovarin reads the first 4,9\d\d characters/);
  await send(p, "two halves");

  batches.push({ files: [textFile("big.md", prose(19900)), textFile("late.md", prose(5000))], errors: [] });
  await p.page.click("#attachBtn");
  await p.page.waitForFunction(() => document.querySelectorAll("#attachChips .attach-chip").length === 2);
  const waiting = await chips(p);
  assert.equal(waiting[1].waits, true);
  assert.match(waiting[1].text, /No room left in this message\. It goes with your next one\./);
  await send(p, "first part");
  assert.deepEqual((await chips(p)).map((c) => c.waits), [false], "the waiting file stays and now fits");
  await send(p, "second part");

  batches.push({ files: [textFile("huge.log", prose(130000), { chars_total: 130000, cut: true })], errors: [] });
  await p.page.click("#attachBtn");
  await p.page.waitForSelector("#attachChips .attach-chip");
  assert.match((await chips(p))[0].text, /Log, 130 KB, Tovarin reads the first 19,9\d\d characters/);
  await send(p, "the log");

  const sent = (await turns()).slice(-4).map((t) => (t.attachments ?? []).map((a) => [a.name, a.text.length, a.chars_total]));
  assert.equal(sent[0][0][1], 15000);
  assert.ok(sent[0][1][1] <= 5000 && sent[0][1][1] > 4800);
  assert.deepEqual(sent[1].map((a) => a[0]), ["big.md"]);
  assert.deepEqual(sent[2].map((a) => a[0]), ["late.md"], "a waiting file goes once, with the next message");
  assert.equal(sent[3][0][2], 130000);
  for (const t of sent) assert.ok(t.reduce((n, a) => n + a[1], 0) <= 20000);
  assert.equal(await p.page.$$eval("#thread .msg.me.unsent", (els) => els.length), 0, "the service refused no turn");

  // The picker's failures: "busy" is silent, anything else says so.
  p.handlers.pick_attachments = () => {
    throw "busy";
  };
  await p.page.click("#attachBtn");
  await p.waitForCall("pick_attachments", 4);
  for (let i = 0; i < 3; i++) await p.page.evaluate(() => Promise.resolve());
  assert.equal(await note(p), null);
  p.handlers.pick_attachments = () => {
    throw "picker_failed";
  };
  await p.page.click("#attachBtn");
  await p.page.waitForFunction(() => !document.getElementById("attachNote").hidden);
  assert.equal(await note(p), "Tovarin could not open the file picker. Try again.");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("Reply quotes the newest answer as shown; Copy puts its plain text on the clipboard", async () => {
  await h.control("reset", {});
  await h.control("chat-script", { match: "plan", answer: { messages: [{ content: "## The plan\nSend **two** drafts today." }] } });
  const p = await signedInPanel({ copy_text: () => null });
  await send(p, "what is the plan", "Send two drafts");

  const answer = "#thread .msg.ai >> nth=-1";
  await p.page.hover(answer);
  await p.page.click(".msg-copy");
  assert.deepEqual(p.callsOf("copy_text"), [{ text: "The plan\nSend two drafts today." }]);
  assert.equal(await p.page.getAttribute(".msg-copy", "data-tip"), "Copied");
  assert.equal(await p.page.textContent("#chatAnnounce"), "Copied");
  await p.page.clock.runFor(1000);
  await p.page.click(".msg-copy");
  await p.page.clock.runFor(1000);
  assert.equal(await p.page.getAttribute(".msg-copy", "data-tip"), "Copied", "a second press restarts the feedback");
  await p.page.clock.runFor(600);
  assert.equal(await p.page.getAttribute(".msg-copy", "data-tip"), "Copy");
  assert.equal(await p.page.textContent("#chatAnnounce"), "");

  await p.page.click(".msg-reply");
  assert.equal(await p.page.isVisible("#replyBar"), true);
  assert.equal(await p.page.textContent("#replySnippet"), "The plan Send two drafts today.", "the quote is the text as shown");
  await send(p, "do it");
  assert.equal(await p.page.isVisible("#replyBar"), false);
  const last = (await turns()).at(-1);
  assert.deepEqual(last.quoted_message, { text: "The plan\nSend two drafts today.", latest: true });
  const quote = "#thread .msg.me >> nth=-1 >> .msg-quote";
  assert.equal(await p.page.getAttribute(quote, "data-tip"), "Show this message");
  assert.match(await p.page.textContent(quote), /^TovarinThe plan\s*Send two drafts today\.$/);
  await p.page.click(quote);
  await p.page.waitForSelector("#thread .msg.ai.flash");
  assert.match(await p.page.textContent("#thread .msg.ai.flash"), /Send two drafts/, "the quote jumps to its answer");

  // Only the newest answer is a Tab stop; the arrows walk the answers.
  const stops = await p.page.$$eval("#thread .msg.ai", (els) => els.map((e) => e.tabIndex));
  assert.deepEqual(stops, [-1, 0]);
  await p.page.focus("#thread .msg.ai >> nth=-1");
  await p.page.keyboard.press("ArrowUp");
  assert.match(await p.page.evaluate(() => document.activeElement.textContent), /Send two drafts/);
  await p.page.keyboard.press("ArrowUp");
  assert.match(await p.page.evaluate(() => document.activeElement.textContent), /Send two drafts/, "nothing before the oldest");
  await p.page.keyboard.press("ArrowDown");
  assert.match(await p.page.evaluate(() => document.activeElement.textContent), /You said: do it/);

  // Escape ends a reply without sending it.
  await p.page.hover(answer);
  await p.page.click(`${answer} >> .msg-reply`);
  await p.page.press("#input", "Escape");
  assert.equal(await p.page.isVisible("#replyBar"), false);

  p.handlers.copy_text = () => {
    throw "pasteboard_refused";
  };
  await p.page.hover(answer);
  await p.page.click(`${answer} >> .msg-copy`);
  await p.page.waitForFunction(() => document.getElementById("chatAnnounce").textContent === "Could not copy");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("files of a drop made before a sign-out never join the next login", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await p.emit("attach-drag", { drop: 7, over: false });
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  await signIn(p);
  await p.emit("attachments-dropped", { drop: 7, files: [textFile("old.txt", "from before")], errors: [] });
  await p.emit("attachments-dropped", { drop: 99, files: [textFile("unknown.txt", "never announced")], errors: [] });
  assert.equal((await chips(p)).length, 0);
  assert.equal(await note(p), null);

  // A drop on the collapsed orb opens the panel on Chat with its chips.
  await p.page.click("#collapseBtn");
  await p.waitForAttr("data-mode", "circle");
  await p.emit("attach-drag", { drop: 8, over: false });
  await p.emit("attachments-dropped", { drop: 8, files: [textFile("new.csv", "a,b\n1,2\n3,4", { rows_total: 2 })], errors: [] });
  await p.waitForAttr("data-mode", "panel");
  assert.equal(await p.attr("data-tab"), "chat");
  assert.match((await chips(p))[0].text, /new\.csvCSV, 2 rows/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a drop of nothing but refused links says what was not attached", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await p.emit("attach-drag", { drop: 3, over: false });
  const errors = [{ name: "Q3 plan.pdf", reason: "unreadable" }, { name: "a%2Fb.txt", reason: "unreadable" }];
  await p.emit("attachments-dropped", { drop: 3, files: [], errors });
  assert.equal((await chips(p)).length, 0);
  assert.equal(await note(p), "Tovarin could not read Q3 plan.pdf. Tovarin could not read a%2Fb.txt.");
  assert.deepEqual(p.errors, []);
  await p.close();
});
