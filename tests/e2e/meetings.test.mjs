// The Meetings tab in Chromium: recording against a fake recorder on the fake
// program interface, saving to the stub service, the kept meetings' sync, the
// menu and the detail view, and the quit while recording.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { startHarness, storageKeyFor } from "./harness.mjs";
import { fakeRecorder } from "./fake-recorder.mjs";
import { DEFAULT_USER } from "../service/stub.mjs";

const OWNERS_KEY = "tovarin.meetingOwners";
const OTHER = { email: "other@tovarin.test", password: "pw", id: "9b1f7c2e-0000-4000-8000-00000000beef" };

let h;
let key;
before(async () => {
  h = await startHarness();
  key = storageKeyFor(h.stub.url);
});
after(async () => {
  await h?.close();
});
beforeEach(async () => {
  await h.control("reset", {});
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

async function until(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(25);
  }
}

// A signed-in page on the Meetings tab with the fake recorder behind it.
async function openMeetings({ rec = fakeRecorder(), storage = {}, handlers = {}, email } = {}) {
  const session = await h.session(email);
  const p = await h.open({ handlers: { ...rec.handlers, ...handlers }, storage: { [key]: JSON.stringify(session), ...storage } });
  rec.attach(p);
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.click("#tabMeetings");
  return { p, rec, session };
}

const text = (p, selector) => p.page.textContent(selector);
const savedMeetings = async () => (await h.control("meetings")).meetings;
const saves = async () => (await h.control("meetings")).saves;

async function startRecording(p) {
  await p.page.click("#recToggle");
  await p.waitForAttr("data-recstate", "recording");
}

async function stopAndWaitIdle(p) {
  await p.page.click("#recToggle");
  await p.waitForAttr("data-recstate", "idle", 10000);
}

test("record with a live transcript, stop, and read the saved meeting in the detail view", async () => {
  const { p, rec } = await openMeetings();
  let ledgerAtStart = null;
  p.handlers.start_recording = async (args) => {
    ledgerAtStart = await p.page.evaluate((k) => localStorage.getItem(k), OWNERS_KEY);
    return rec.handlers.start_recording(args);
  };
  await startRecording(p);
  const [args] = p.callsOf("start_recording");
  assert.match(args.meetingId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(args.userId, DEFAULT_USER.id);
  assert.equal(args.captureSystem, true);
  assert.ok(args.token.length > 20);
  assert.deepEqual(JSON.parse(ledgerAtStart), { [args.meetingId]: DEFAULT_USER.id }, "the owner is on record before the start");
  assert.equal(await p.attr("data-rec"), "on");
  assert.equal(await text(p, "#recToggleLabel"), "Stop & save");

  // Out of order and repeated segments: one line each, in start order.
  await rec.say({ source: "others", text: "<b>Hi</b> there", start_ms: 2000, seq: 2 });
  await rec.say({ source: "you", text: "Hello", start_ms: 500, seq: 1 });
  await rec.say({ source: "you", text: "Hello", start_ms: 500, seq: 1 });
  await rec.say({ source: "you", text: "Bye", start_ms: 2000, seq: 3 });
  const lines = await p.page.$$eval("#transcript .live-line", (ps) => ps.map((x) => x.textContent));
  assert.deepEqual(lines, ["You Hello", "Others <b>Hi</b> there", "You Bye"]);
  assert.equal(await p.page.$$eval("#transcript b", (b) => b.length), 0, "markup stays text");

  await rec.emit("rec-level", { mic: 0.5, others: null });
  assert.equal(await p.page.getAttribute("#meterOthersRow", "data-off"), "1");
  await rec.emit("rec-level", { mic: 2, others: 0.25 });
  assert.equal(await p.page.getAttribute("#meterOthersRow", "data-off"), "0");
  assert.match(await p.page.getAttribute("#meterYou", "style"), /scaleX\(1\)/);

  await stopAndWaitIdle(p);
  await until(async () => (await text(p, "#recTime")) === "Saved to Meetings", "the save");
  const stored = await savedMeetings();
  assert.equal(stored.length, 1);
  assert.equal(stored[0].external_id, args.meetingId);
  assert.equal(stored[0].complete, true);
  assert.equal(stored[0].transcript, "You: Hello\nOthers: <b>Hi</b> there\nYou: Bye");
  assert.equal(rec.journals.size, 0, "the journal is marked synced");
  assert.equal(await p.page.evaluate((k) => localStorage.getItem(k), OWNERS_KEY), "{}");

  await p.page.click("#meetingsHistoryBtn");
  await p.page.waitForSelector("#meetingsHistoryMenu .history-item");
  await p.page.click("#meetingsHistoryMenu .history-item");
  await p.page.waitForSelector("#detailBody .tr-line");
  const detail = await p.page.$$eval("#detailBody .tr-line", (ps) => ps.map((x) => [x.className, x.textContent]));
  assert.deepEqual(detail, [
    ["tr-line you", "You Hello"],
    ["tr-line others", "Others <b>Hi</b> there"],
    ["tr-line you", "You Bye"],
  ]);
  assert.match(await text(p, "#detailTitle"), /^Meeting · /);
  assert.equal(await p.page.$$eval("#detailBody b", (b) => b.length), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});
