// Saving meetings in Chromium: failed saves and Retry, answers that only look
// like success, offline stops, parts still waiting, meetings kept on disk,
// the past-meetings menu and the detail view, and signing out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { trackAnswers, useHarness } from "./harness.mjs";
import { DEFAULT_USER } from "../service/stub.mjs";
import { fakeRecorder } from "./fake-recorder.mjs";
import {
  ledger,
  meetingId,
  openMeetings,
  startRecording,
  stopRecording,
  textOf,
  until,
  waitForTime,
} from "./meetings-page.mjs";

const OTHER = { email: "other@tovarin.test", password: "other-pw", id: "9b1f7c2e-0000-4000-8000-00000000beef" };

let h;
let key;
useHarness((harness, storageKey) => {
  h = harness;
  key = storageKey;
});

const open = (options) => openMeetings(h, key, options);
const stubMeetings = async () => (await h.control("meetings")).meetings;
const stubSaves = async () => (await h.control("meetings")).saves;
const menuRows = (p) =>
  p.page.$$eval("#meetingsHistoryMenu > *", (rows) =>
    rows.map((row) => ({ cls: row.className, text: row.textContent, title: row.dataset.tip || null })),
  );
const isListLoad = (c) => c.command === "tovarin_api" && c.args.method === "GET" && c.args.path.startsWith("/api/meetings?limit");
const postsOfMeetings = async () => (await h.control("requests")).filter((r) => r.method === "POST" && r.path === "/api/meetings");

const refuseListing = () => {
  throw "held by the test";
};

// Sync passes never overlap, and a pass asks for each native call only after
// the last one answered. So once a pass after the `listed`-th listing has
// begun, the pass before it has ended and all it did is in p.calls and at the
// stub. The pass started here is refused its listing, so it does nothing.
async function lastPassEnded(p, listed = p.callsOf("list_unsynced_meetings").length) {
  const list = p.handlers.list_unsynced_meetings;
  p.handlers.list_unsynced_meetings = refuseListing;
  try {
    await until(async () => {
      if (p.callsOf("list_unsynced_meetings").length > listed) return true;
      await p.page.clock.runFor(60000);
      return false;
    }, "a later sync pass");
  } finally {
    p.handlers.list_unsynced_meetings = list;
  }
}

async function recordLine(p, rec, text) {
  await startRecording(p);
  await rec.say({ source: "mic", text, start_ms: 0 });
  await stopRecording(p);
}

test("a refused save keeps the meeting for Retry; saving again updates the same meeting", async () => {
  const { p, rec } = await open();
  await h.control("faults", { path: "/api/meetings", method: "POST", action: "status", status: 500, body: { error_description: "database unavailable" }, times: 2 });
  await recordLine(p, rec, "first words");
  await waitForTime(p, "Not synced yet. Kept on this computer.");
  // The pass right after the stop meets the second refusal.
  await until(() => p.callsOf("list_unsynced_meetings").length >= 2, "the pass after the stop");
  await lastPassEnded(p);
  assert.equal(await p.page.getAttribute("#recTime", "data-tip"), "database unavailable");
  assert.equal(await p.page.isVisible("#saveRetry"), true);
  assert.equal(await p.attr("data-live"), "on", "the lines stay on screen");
  assert.equal(rec.journals.size, 1);

  // The Retry saves; then a failed mark leaves the journal, and the next pass saves it again.
  p.handlers.mark_meeting_synced = () => {
    throw "journal: meeting folder is gone";
  };
  await p.page.click("#saveRetry");
  await waitForTime(p, "Saved to Meetings");
  assert.equal(await p.page.isHidden("#saveRetry"), true);
  assert.equal(rec.journals.size, 1, "not marked");
  p.handlers.mark_meeting_synced = rec.handlers.mark_meeting_synced;
  await p.page.clock.runFor(60000);
  await until(() => rec.journals.size === 0, "the next pass marking it");
  const meetings = await stubMeetings();
  assert.equal(meetings.length, 1, "one meeting however often it is saved");
  assert.equal((await stubSaves()).length, 2);
  assert.equal(meetings[0].transcript, "first words");
  assert.deepEqual(await ledger(p), {});
  await p.close();
});

test("a sign-in portal's 200 HTML page is not a save", async () => {
  const { p, rec } = await open();
  await h.control("faults", {
    path: "/api/meetings",
    method: "POST",
    action: "status",
    status: 200,
    body: "<html><body>Sign in to the network</body></html>",
    headers: { "content-type": "text/html" },
    times: 2,
  });
  await recordLine(p, rec, "behind a portal");
  await waitForTime(p, "Not synced yet. Kept on this computer.");
  assert.match(await p.page.getAttribute("#recTime", "data-tip"), /^HTTP 200/);
  await until(() => p.callsOf("list_unsynced_meetings").length >= 2, "the pass after the stop");
  await lastPassEnded(p);
  assert.equal(p.callsOf("mark_meeting_synced").length, 0);
  assert.equal(rec.journals.size, 1, "the journal stays on disk");
  assert.equal((await stubMeetings()).length, 0);
  await p.close();
});

test("a meeting stopped offline is saved by the 60 s poll once the service answers", async () => {
  const { p, rec } = await open();
  const online = p.handlers.tovarin_api;
  p.handlers.tovarin_api = () => {
    throw "could not connect to the service";
  };
  await recordLine(p, rec, "said offline");
  await waitForTime(p, "Not synced yet. Kept on this computer.");
  assert.equal(await p.page.getAttribute("#recTime", "data-tip"), "could not connect to the service");
  p.handlers.tovarin_api = online;
  await p.page.clock.runFor(60000);
  await waitForTime(p, "Saved to Meetings");
  assert.equal((await stubMeetings())[0].transcript, "said offline");
  await until(() => rec.journals.size === 0, "the journal marked synced");
  await p.close();
});

test("parts still waiting: a partial save now, the complete one within a minute, one meeting", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  await rec.say({ source: "mic", text: "early part", start_ms: 0 });
  rec.journals.get(rec.live.meetingId).pending = 2;
  rec.resumeLeavesPending = true;
  await stopRecording(p);
  await waitForTime(p, "Saved to Meetings. 2 parts still waiting, kept on this computer.");
  await until(() => p.callsOf("resume_meeting").length >= 1, "the pass right after the stop");
  // The pass reloads the list once its part-save is done, so a second post
  // would already be at the stub.
  await until(() => p.calls.slice(p.calls.findIndex((c) => c.command === "resume_meeting")).some(isListLoad), "the pass's outcome");
  assert.deepEqual(await stubSaves(), [{ user_id: DEFAULT_USER.id, external_id: rec.journals.keys().next().value, complete: false }], "nothing new, nothing posted again");

  rec.resumeLeavesPending = false;
  await p.page.clock.runFor(6000);
  await until(() => rec.journals.size === 0, "the complete save");
  const meetings = await stubMeetings();
  assert.equal(meetings.length, 1);
  assert.equal(meetings[0].complete, true);
  assert.equal(meetings[0].transcript, "early part\nresumed part 1\nresumed part 2");
  assert.equal((await stubSaves()).length, 2);
  await p.close();
});

test("kept meetings: this account's are resumed and saved, another's untouched, an unowned one only by Retry, empty ones discarded", async () => {
  const rec = fakeRecorder();
  rec.seed({ id: meetingId(1), owner: DEFAULT_USER.id, segments: [{ source: "mic", text: "mine" }], pending: 1, crashed: true });
  rec.seed({ id: meetingId(2), owner: OTHER.id, segments: [{ source: "mic", text: "theirs" }] });
  rec.seed({ id: meetingId(3), owner: null, started_at: "2025-02-01T10:00:00Z", segments: [{ source: "mic", text: "nobody's" }] });
  rec.seed({ id: meetingId(4), owner: null });
  const { p } = await open({ rec });
  await until(async () => (await stubMeetings()).length === 1 && !rec.journals.has(meetingId(1)), "the automatic save");
  assert.equal((await stubMeetings())[0].transcript, "mine\nresumed part 1");
  assert.deepEqual(p.callsOf("resume_meeting"), [{ meetingId: meetingId(1), userId: DEFAULT_USER.id }]);
  assert.deepEqual([...rec.journals.keys()], [meetingId(2), meetingId(3)], "the empty one is discarded");

  await p.page.click("#meetingsHistoryBtn");
  await until(async () => (await menuRows(p)).some((r) => r.cls === "meeting-kept"), "the kept row");
  const kept = (await menuRows(p)).filter((r) => r.cls === "meeting-kept");
  assert.equal(kept.length, 1, "another account's meeting is not shown");
  assert.match(kept[0].text, /^Meeting · .*Not synced yetRetry$/);
  await p.page.click(".meeting-kept-retry");
  await until(() => !rec.journals.has(meetingId(3)), "the Retry's save");
  const saved = await stubMeetings();
  assert.deepEqual(saved.map((m) => [m.external_id, m.user_id]).sort(), [
    [meetingId(1), DEFAULT_USER.id],
    [meetingId(3), DEFAULT_USER.id],
  ]);
  assert.equal(rec.journals.get(meetingId(2)).segments[0].text, "theirs");
  assert.ok(!p.callsOf("discard_meeting").some((a) => a.meetingId === meetingId(2)));
  await until(async () => !(await menuRows(p)).some((r) => r.cls === "meeting-kept"), "the row gone");
  await p.close();
});

test("a kept meeting's change of state redraws its own row: the others and the service's list stay as drawn", async () => {
  const rec = fakeRecorder();
  for (const n of [1, 2, 3]) rec.seed({ id: meetingId(n), owner: null, started_at: `2025-02-0${n}T10:00:00Z`, segments: [{ source: "mic", text: `kept ${n}` }] });
  await h.control("meetings", [{ title: "Weekly sync", transcript: "hello" }]);
  const { p } = await open({ rec });
  await p.page.click("#meetingsHistoryBtn");
  await p.page.waitForSelector("#meetingsHistoryMenu .history-item");
  await until(async () => (await menuRows(p)).filter((r) => r.cls === "meeting-kept").length === 3, "the kept rows");
  // Every node drawn so far carries a mark that a redraw would lose.
  await p.page.$$eval("#meetingsHistoryMenu > *", (nodes) => nodes.forEach((node, i) => (node.__drawn = i)));
  const second = `.meeting-kept[data-meeting-id="${meetingId(2)}"]`;
  await p.page.focus(`${second} .meeting-kept-retry`);
  await p.page.keyboard.press("Enter");
  await until(() => !rec.journals.has(meetingId(2)), "the Retry's save");
  await until(async () => (await menuRows(p)).filter((r) => r.cls === "meeting-kept").length === 2, "its row gone");
  const marks = await p.page.$$eval("#meetingsHistoryMenu > *", (nodes) => nodes.map((node) => [node.className, node.__drawn ?? null]));
  assert.deepEqual(marks.slice(0, 2), [["meeting-kept", 0], ["meeting-kept", 2]], "the other kept rows are the same nodes");
  assert.ok(marks.slice(2).every(([cls]) => cls === "history-item"), "the service's list follows them");
  assert.ok(marks.length >= 3);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("the past-meetings menu and the meeting detail", async () => {
  const rec = fakeRecorder();
  rec.resumeLeavesPending = true;
  rec.seed({ id: meetingId(1), owner: DEFAULT_USER.id, started_at: "2025-03-01T08:00:00Z", pending: 1 });
  rec.seed({ id: meetingId(2), owner: DEFAULT_USER.id, started_at: "2025-03-02T08:00:00Z", pending: 3 });
  await h.control("users", OTHER);
  const { ids } = await h.control("meetings", [
    {
      title: "<img src=x onerror=alert(1)>Plan",
      started_at: "2025-03-02T10:00:00Z",
      duration_sec: 125,
      summary: "Point one\nPoint two",
      transcript: "You: a\nOthers:b\nNote: c",
    },
    { title: "", started_at: "2025-03-01T10:00:00Z", transcript: "" },
    { title: "Not yours", user_id: OTHER.id },
    { id: "", title: "A row without an id" },
  ]);
  const [a, b] = ids;
  const { p } = await open({ rec });
  await until(() => p.callsOf("resume_meeting").length === 2, "the sign-in pass");
  await p.page.click("#meetingsHistoryBtn");
  await until(async () => (await menuRows(p)).length === 4, "the whole menu");
  const rows = await menuRows(p);
  assert.deepEqual(
    rows.map((r) => [r.cls, r.text.replace(/^Meeting · [^N]*/, "Meeting · …")]),
    [
      ["meeting-kept", "Meeting · …Not synced yet. 3 parts waiting.Retry"],
      ["meeting-kept", "Meeting · …Not synced yet. 1 part waiting.Retry"],
      ["history-item", "<img src=x onerror=alert(1)>Plan"],
      ["history-item", "Meeting"],
    ],
  );
  assert.equal(rows[2].title, "Mar 2, 10:00 AM · 2:05");

  await p.page.click("#meetingsHistoryMenu .history-item");
  await until(async () => (await textOf(p, "#detailTitle")) !== "Loading…", "the detail");
  assert.equal(await textOf(p, "#detailTitle"), "<img src=x onerror=alert(1)>Plan");
  assert.equal(await textOf(p, ".detail-summary-text"), "Point one\nPoint two");
  assert.deepEqual(
    await p.page.$$eval("#detailBody .tr-line", (ps) => ps.map((x) => [x.className, x.textContent])),
    [
      ["tr-line you", "You a"],
      ["tr-line others", "Others b"],
      ["tr-line", "Note: c"],
    ],
  );
  assert.equal(await p.page.$$eval("img[src=x]", (i) => i.length), 0);

  // Opening one meeting and at once another: only the second is shown,
  // though the first one's answer comes last.
  const proxy = p.handlers.tovarin_api;
  let answerFirst;
  const firstHeld = new Promise((resolve) => {
    answerFirst = resolve;
  });
  p.handlers.tovarin_api = async (args, q) => {
    if (args.path === `/api/meetings?id=${a}`) await firstHeld;
    return proxy(args, q);
  };
  const answers = trackAnswers(p);
  await p.page.click("#detailBack");
  await p.page.click("#meetingsHistoryBtn");
  await p.page.click("#meetingsHistoryMenu .history-item >> nth=0");
  await p.page.click("#meetingsHistoryBtn");
  await p.page.click("#meetingsHistoryMenu .history-item >> nth=1");
  await until(async () => (await textOf(p, "#detailBody")) === "No transcript.", "the second meeting");
  answerFirst();
  await until(() => answers.settled((x) => x.path === `/api/meetings?id=${a}`), "the first meeting's answer");
  await p.settle();
  p.handlers.tovarin_api = proxy;
  assert.equal(await textOf(p, "#detailTitle"), "Meeting");
  assert.equal(await textOf(p, "#detailBody"), "No transcript.");
  assert.ok(p.calls.some((c) => c.command === "tovarin_api" && c.args.path === `/api/meetings?id=${b}`));

  // An answer without a meeting object is not drawn.
  await h.control("faults", { path: `/api/meetings?id=${b}`, action: "status", status: 200, body: { ok: true, meeting: "gone" } });
  await p.page.click("#meetingsHistoryBtn");
  await p.page.click("#meetingsHistoryMenu .history-item >> nth=1");
  await until(async () => (await textOf(p, "#detailBody")) === "Could not load this meeting.", "the failed detail");
  assert.equal(await textOf(p, "#detailTitle"), "Meeting");
  await p.page.click("#detailBack");

  // While recording, a kept meeting waits.
  await startRecording(p);
  await p.page.click("#meetingsHistoryBtn");
  const retry = p.page.locator(".meeting-kept-retry").first();
  assert.equal(await retry.isDisabled(), true);
  assert.equal(await retry.getAttribute("data-tip"), "Available after this recording");
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a menu opened while the service is unreachable offers Retry and never says there are no meetings", async () => {
  const { p } = await open();
  // The tab's own first load has reached the stub, so the fault meets the menu's.
  await until(async () => (await h.control("requests")).some((r) => r.method === "GET" && r.path.startsWith("/api/meetings?limit")), "the tab's load");
  await h.control("faults", { path: "/api/meetings?limit", action: "status", status: 503, times: 1 });
  await p.page.click("#meetingsHistoryBtn");
  await until(async () => (await menuRows(p)).some((r) => r.cls === "meetings-error"), "the error row");
  assert.deepEqual((await menuRows(p)).map((r) => r.text), ["Couldn't load meetingsRetry"]);
  await p.page.click(".meetings-error button");
  await until(async () => (await menuRows(p)).some((r) => r.text === "No meetings yet. Press Start recording."), "the empty list");
  assert.equal(await p.page.isVisible("#meetingsHistoryMenu"), true, "Retry keeps the menu open");
  await p.close();
});

test("signing out and in as another account leaves nothing of the first on screen", async () => {
  await h.control("users", OTHER);
  await h.control("meetings", [{ title: "First account's meeting" }, { title: "Second account's meeting", user_id: OTHER.id }]);
  const rec = fakeRecorder();
  rec.resumeLeavesPending = true;
  rec.seed({ id: meetingId(1), owner: DEFAULT_USER.id, pending: 1 });
  const { p } = await open({ rec });
  await p.page.click("#meetingsHistoryBtn");
  await until(async () => (await menuRows(p)).length === 2, "the first account's menu");
  await p.page.click("#meetingsHistoryMenu .history-item");
  await until(async () => (await textOf(p, "#detailTitle")) === "First account's meeting", "the detail");

  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  await p.page.fill("#email", OTHER.email);
  await p.page.fill("#password", OTHER.password);
  await p.page.click("#loginBtn");
  await p.waitForAttr("data-view", "app");
  await p.page.click("#tabMeetings");
  assert.equal(await p.page.isHidden("#meetingDetail"), true);
  await p.page.click("#meetingsHistoryBtn");
  await until(async () => (await menuRows(p)).some((r) => r.text === "Second account's meeting"), "the second account's list");
  assert.deepEqual((await menuRows(p)).map((r) => r.text), ["Second account's meeting"]);
  assert.ok(rec.journals.has(meetingId(1)), "the first account's kept meeting stays on disk");
  await p.close();
});

test("a login change while a kept meeting syncs ends the sync without posting", async () => {
  const rec = fakeRecorder();
  rec.seed({ id: meetingId(1), owner: DEFAULT_USER.id, segments: [{ source: "mic", text: "mine" }], pending: 1 });
  let release;
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  const resume = async (args) => {
    await gate;
    return rec.handlers.resume_meeting(args);
  };
  const { p } = await open({ rec, handlers: { resume_meeting: resume } });
  await p.waitForCall("resume_meeting");
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  const listed = p.callsOf("list_unsynced_meetings").length;
  p.handlers.list_unsynced_meetings = refuseListing;
  release();
  // Signing in again starts a pass, and it can only start once the cut-off one has ended.
  await p.page.fill("#email", DEFAULT_USER.email);
  await p.page.fill("#password", DEFAULT_USER.password);
  await p.page.click("#loginBtn");
  await p.waitForAttr("data-view", "app");
  await lastPassEnded(p, listed);
  assert.deepEqual(await postsOfMeetings(), []);
  assert.ok(rec.journals.has(meetingId(1)));
  assert.deepEqual(p.callsOf("mark_meeting_synced"), []);
  await p.close();
});

test("failing kept-meeting commands keep every journal and show no error", async () => {
  const rec = fakeRecorder();
  rec.seed({ id: meetingId(1), owner: DEFAULT_USER.id, segments: [{ source: "mic", text: "mine" }], pending: 1 });
  rec.seed({ id: meetingId(2), owner: null });
  const refuse = (text) => () => {
    throw text;
  };
  const { p } = await open({
    rec,
    handlers: { resume_meeting: refuse("wrong_account"), discard_meeting: refuse("busy"), list_unsynced_meetings: refuse("app data folder: unreadable") },
  });
  await p.waitForCall("list_unsynced_meetings");
  await lastPassEnded(p);
  assert.deepEqual(p.callsOf("resume_meeting"), [], "a failed listing ends the pass");

  p.handlers.list_unsynced_meetings = rec.handlers.list_unsynced_meetings;
  await p.page.clock.runFor(60000);
  await p.waitForCall("resume_meeting");
  await lastPassEnded(p);
  assert.deepEqual(p.callsOf("discard_meeting"), [{ meetingId: meetingId(2) }]);
  assert.deepEqual([...rec.journals.keys()], [meetingId(1), meetingId(2)]);
  assert.deepEqual(await postsOfMeetings(), []);
  await p.page.click("#meetingsHistoryBtn");
  await until(async () => (await menuRows(p)).some((r) => r.cls === "meeting-kept"), "the kept row");
  assert.match((await menuRows(p)).find((r) => r.cls === "meeting-kept").text, /Not synced yet. 1 part waiting.Retry$/);
  assert.deepEqual(p.errors, []);
  await p.close();
});
