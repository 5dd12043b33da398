// The Meetings tab's recorder in Chromium, against a fake recorder on the fake
// program interface and the stub service: starting, the live transcript and
// captions, reloads, stop failures and the quit while recording.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./harness.mjs";
import { DEFAULT_USER } from "../service/stub.mjs";
import {
  OWNERS_KEY,
  ledger,
  openMeetings,
  startRecording,
  stopRecording,
  textOf,
  until,
  waitForTime,
} from "./meetings-page.mjs";

let h;
let key;
useHarness((harness, storageKey) => {
  h = harness;
  key = storageKey;
});

const open = (options) => openMeetings(h, key, options);
const savedMeetings = async () => (await h.control("meetings")).meetings;
const lines = (p) => p.page.$$eval("#transcript .live-line", (ps) => ps.map((x) => x.textContent));

test("record with a live transcript, stop, and read the saved meeting in the detail view", async () => {
  const { p, rec } = await open();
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
  assert.equal(await textOf(p, "#recToggleLabel"), "Stop & save");

  // Out of order and repeated segments: one line each, in start order.
  await rec.say({ source: "others", text: "<b>Hi</b> there", start_ms: 2000, seq: 2 });
  await rec.say({ source: "you", text: "Hello", start_ms: 500, seq: 1 });
  await rec.say({ source: "you", text: "Hello", start_ms: 500, seq: 1 });
  await rec.say({ source: "you", text: "Bye", start_ms: 2000, seq: 3 });
  await rec.emit("transcript-segment", { meeting_id: "00000000-0000-4000-8000-000000000009", seq: 4, source: "you", start_ms: 0, text: "other meeting" });
  assert.deepEqual(await lines(p), ["You Hello", "Others <b>Hi</b> there", "You Bye"]);
  assert.equal(await p.page.$$eval("#transcript b", (b) => b.length), 0, "markup stays text");

  // Levels are drawn together, a few times a second: the latest one wins.
  await rec.emit("rec-level", { mic: 0.5, others: null });
  await until(async () => (await p.page.getAttribute("#meterOthersRow", "data-off")) === "1", "the others row dimmed");
  await rec.emit("rec-level", { mic: 0.1, others: 0.1 });
  await rec.emit("rec-level", { mic: 2, others: 0.25 });
  // The middle level already lights the others row: wait for the last one drawn.
  const levels = () => p.page.$$eval("#meterYou, #meterOthers", (m) => m.map((e) => e.dataset.level).join(" "));
  await until(async () => (await levels()) === "1.000 0.250", "the last levels drawn");
  assert.equal(await p.page.getAttribute("#meterOthersRow", "data-off"), "0");

  await stopRecording(p);
  await waitForTime(p, "Saved to Meetings");
  const stored = await savedMeetings();
  assert.equal(stored.length, 1);
  assert.equal(stored[0].external_id, args.meetingId);
  assert.equal(stored[0].complete, true);
  assert.equal(stored[0].transcript, "You: Hello\nOthers: <b>Hi</b> there\nYou: Bye");
  assert.equal(rec.journals.size, 0, "the journal is marked synced");
  assert.deepEqual(await ledger(p), {});
  assert.equal(await p.attr("data-live"), "off");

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
  assert.match(await textOf(p, "#detailTitle"), /^Meeting · /);
  assert.equal(await textOf(p, "#detailBody .detail-heading"), "Summary");
  assert.equal(await p.page.$$eval("#detailBody b", (b) => b.length), 0);
  await p.page.click("#detailBack");
  assert.equal(await p.page.isHidden("#meetingDetail"), true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("live captions: the tail of the last two utterances, hidden by a pause, one note per problem", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  const meeting_id = rec.live.meetingId;
  // Captions are drawn a few times a second, on the page's timer: the page's
  // clock is run past the next paint, so a caption that must stay hidden has
  // had its chance to show.
  const caption = async () => {
    await p.page.clock.runFor(300);
    return (await p.page.isHidden("#liveCaption")) ? null : textOf(p, "#liveCaptionText");
  };
  await rec.emit("transcript-live", { meeting_id, utterance: 1, text: "hello", final: false });
  await rec.emit("transcript-live", { meeting_id, utterance: 1, text: "hello   world", final: true });
  await rec.emit("transcript-live", { meeting_id, utterance: 2, text: "next", final: false });
  await rec.emit("transcript-live", { meeting_id, utterance: 1, text: "late", final: true });
  assert.equal(await caption(), "hello world next");
  // "next " and this make 256 characters: the cut's first 29 are a broken word.
  const long = "w".repeat(60) + " " + "z".repeat(190);
  await rec.emit("transcript-live", { meeting_id, utterance: 3, text: long, final: false });
  assert.equal(await caption(), "…" + "z".repeat(190), "the broken word at the cut is dropped");

  await rec.emit("live-captions", { meeting_id, state: "paused", message: "Paused for an hour." });
  assert.equal(await caption(), null);
  await rec.emit("transcript-live", { meeting_id, utterance: 3, text: "more of the same", final: false });
  assert.equal(await caption(), null, "what was said before the pause stays hidden");
  await rec.emit("transcript-live", { meeting_id, utterance: 4, text: "again", final: false });
  assert.equal(await caption(), "again");

  await rec.emit("live-captions", { meeting_id, state: "unavailable", message: "No  speech model." });
  await rec.emit("live-captions", { meeting_id, state: "unavailable", message: "No speech model." });
  assert.deepEqual(await lines(p), ["No speech model."]);
  assert.equal(await p.page.isHidden("#liveCaption"), true);
  await p.close();
});

test("status lines: transcription, microphone and system audio", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  const meeting_id = rec.live.meetingId;
  const status = async () => [await textOf(p, "#recStatus"), await p.page.getAttribute("#recStatus", "class")];
  await rec.emit("transcribe-status", { meeting_id, state: "retrying", queued: 2, message: "" });
  assert.deepEqual(await status(), ["Connection trouble. 2 parts waiting, retrying.", "rec-status"]);
  await rec.emit("transcribe-status", { meeting_id: "00000000-0000-4000-8000-000000000009", state: "error", queued: 0, message: "x" });
  assert.deepEqual(await status(), ["Connection trouble. 2 parts waiting, retrying.", "rec-status"], "another meeting's status is not ours");
  await rec.emit("transcribe-status", { meeting_id, state: "error", queued: 0, message: "" });
  assert.deepEqual(await status(), ["Transcription error. Audio is kept on this computer.", "rec-status warn"]);
  await rec.emit("mic-status", { state: "ok", device: "", message: "" });
  assert.equal((await status())[0], "Transcription error. Audio is kept on this computer.", "a clear by the microphone leaves the transcription's line");
  await rec.emit("transcribe-status", { meeting_id, state: "ok", queued: 0, message: "" });
  assert.deepEqual(await status(), ["", "rec-status"]);
  await rec.emit("mic-status", { state: "switched", device: "USB  Headset", message: "" });
  assert.equal((await status())[0], "Now using USB Headset.");
  await rec.emit("mic-status", { state: "silent", device: "", message: "" });
  assert.equal(await textOf(p, "#micHelpText"), "Tovarin is getting silence from your microphone.");
  assert.equal(await p.page.isHidden("#openMicSettings"), true, "no settings screen to open on this system");
  assert.equal(await p.page.isHidden("#micAskAgain"), true, "nothing to ask again without a reset tool");
  await rec.emit("mic-status", { state: "ok", device: "", message: "" });
  assert.equal(await p.page.isHidden("#micHelp"), true);

  await rec.emit("system-audio-status", { state: "failed", message: "monitor  gone" });
  assert.equal(await textOf(p, "#sysAudioText"), "Other people are not being captured. System audio didn't start. (monitor gone)");
  assert.equal(await p.page.isHidden("#sysOpenSettings"), true);
  await rec.emit("system-audio-status", { state: "on", message: "" });
  assert.equal(await textOf(p, "#sysAudioText"), "Capturing both sides.");
  await rec.emit("system-audio-status", { state: "off", message: "" });
  assert.equal(await p.page.isHidden("#sysAudio"), true);
  await p.close();
});

test("without system audio the line says only the microphone is recorded", async () => {
  const { p, rec } = await open();
  rec.sysInfo = { supported: false, permission: "unknown", os_version: "6.1.0" };
  await startRecording(p);
  assert.equal(p.callsOf("start_recording")[0].captureSystem, false);
  assert.equal(await textOf(p, "#sysAudioText"), "Recording your mic only. Tovarin can't capture other people on this computer right now.");
  await p.close();
});

test("reloading the page during a recording re-attaches with the time, a note, the captions problem and a working Stop", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  await rec.say({ source: "mic", text: "before the reload", start_ms: 0 });
  rec.captions = { state: "denied", message: "Speech recognition is not allowed." };
  rec.live.startedMs -= 75000;
  await p.page.reload();
  await p.waitForAttr("data-recstate", "recording");
  assert.equal(await p.attr("data-rec"), "on");
  assert.deepEqual(await lines(p), ["Speech recognition is not allowed.", "Recording in progress. Earlier lines will be in the saved meeting."]);
  assert.match(await textOf(p, "#recTime"), /^1:1[5-9]$/);
  assert.ok(p.callsOf("set_transcribe_token").length >= 1, "the uploader gets the token again");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.click("#tabMeetings");
  await stopRecording(p);
  await waitForTime(p, "Saved to Meetings");
  assert.equal((await savedMeetings())[0].transcript, "before the reload");
  await p.close();
});

test("start refusals: a busy microphone, a recording already running, another sign-in needed", async () => {
  const { p, rec } = await open();
  rec.startError = "mic_unavailable: Device or resource busy";
  await p.page.click("#recToggle");
  await waitForTime(p, "Tovarin could not open your microphone.");
  assert.equal(await p.page.getAttribute("#recTime", "data-tip"), "Device or resource busy");
  assert.equal(await p.attr("data-recstate"), "idle");
  assert.deepEqual(await ledger(p), {}, "a failed start leaves no owner behind");

  // The program already records (another window of the page started it).
  rec.startError = null;
  rec.handlers.start_recording({ meetingId: "00000000-0000-4000-8000-0000000000aa", userId: DEFAULT_USER.id, captureSystem: false });
  await p.page.click("#recToggle");
  await p.waitForAttr("data-recstate", "recording");
  assert.deepEqual(await lines(p), ["Recording in progress. Earlier lines will be in the saved meeting."]);
  await p.close();
});

test("a stop that fails while the program still records asks to press Stop again", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  await rec.say({ text: "kept", start_ms: 0 });
  rec.stopError = "could not join the capture thread";
  await p.page.click("#recToggle");
  await until(async () => (await textOf(p, "#recStatus")).startsWith("Could not stop"), "the stop failure");
  assert.equal(await textOf(p, "#recStatus"), "Could not stop: could not join the capture thread. Press Stop again.");
  assert.equal(await p.attr("data-recstate"), "recording");
  rec.stopError = null;
  await stopRecording(p);
  await waitForTime(p, "Saved to Meetings");
  assert.equal(await textOf(p, "#recStatus"), "");
  await p.close();
});

test("a recording the program had already ended is looked for among the kept meetings", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  await rec.say({ text: "said before the end", start_ms: 0 });
  rec.live = null;
  await p.page.click("#recToggle");
  await waitForTime(p, "Recording had already stopped. Checking for unsaved parts.");
  await until(async () => (await savedMeetings()).length === 1, "the kept meeting's save");
  assert.equal((await savedMeetings())[0].transcript, "said before the end");
  await until(() => rec.journals.size === 0, "the journal marked synced");
  await p.close();
});

test("a recording with no speech leaves nothing behind", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  await stopRecording(p);
  await waitForTime(p, "No speech captured");
  assert.equal(rec.journals.size, 0);
  assert.deepEqual(await ledger(p), {});
  assert.equal((await savedMeetings()).length, 0);
  await p.close();
});

test("quitting while recording saves first; a stop that hangs still quits after 15 s", async () => {
  const { p, rec } = await open();
  await startRecording(p);
  await rec.say({ text: "before quitting", start_ms: 0 });
  await p.page.click("#tabChat");
  await rec.emit("quit-requested", { recording: true });
  await p.waitForCall("quit_now");
  assert.equal((await savedMeetings())[0].transcript, "before quitting", "saved before the quit");
  assert.equal(await p.attr("data-tab"), "meetings");
  assert.deepEqual(p.callsOf("set_collapsed").at(-1), { collapsed: false });
  await p.close();

  const second = await open();
  await startRecording(second.p);
  second.rec.stopHangs = true;
  await second.rec.emit("quit-requested", { recording: true });
  await second.p.waitForCall("stop_recording");
  await second.p.page.clock.runFor(14000);
  assert.equal(second.p.callsOf("quit_now").length, 0, "still waiting for the save");
  await second.p.page.clock.runFor(1500);
  await second.p.waitForCall("quit_now");
  await second.rec.emit("quit-requested", { recording: true });
  assert.equal(second.p.callsOf("quit_now").length, 1, "one quit at a time");
  await second.p.close();
});

test("quitting with nothing recorded quits at once", async () => {
  const { p, rec } = await open();
  await rec.emit("quit-requested", { recording: false });
  await p.waitForCall("quit_now");
  assert.equal(p.callsOf("stop_recording").length, 0);
  await p.close();
});

test("a full page storage still records the owner, making room with chat copies", async () => {
  const { p } = await open();
  const full = await p.page.evaluate(() => {
    let i = 0;
    for (const size of [1 << 20, 1 << 14, 1 << 8, 1]) {
      const chunk = "x".repeat(size);
      try {
        for (;;) localStorage.setItem(`tovarin.msgs.ghost.${i++}`, chunk);
      } catch {
        // this size no longer fits: try a smaller one
      }
    }
    try {
      localStorage.setItem("probe", "x".repeat(64));
      return false;
    } catch {
      return true;
    }
  });
  assert.ok(full, "the storage is full");
  await startRecording(p);
  const [args] = p.callsOf("start_recording");
  assert.deepEqual(await ledger(p), { [args.meetingId]: DEFAULT_USER.id });
  await p.close();
});

test("offline start with the stored sign-in; its stop keeps the meeting on this computer", async () => {
  const { p, rec, session } = await open();
  // The sign-in service goes away and the token runs out.
  p.handlers.supabase_auth = () => Promise.reject("could not connect");
  await p.page.clock.setSystemTime(new Date((session.expires_at + 10) * 1000));
  await startRecording(p);
  const [args] = p.callsOf("start_recording");
  assert.equal(args.token, session.access_token, "the stored token goes to the uploader");
  assert.equal(args.userId, DEFAULT_USER.id);
  assert.equal(await textOf(p, "#recStatus"), "Could not reach Tovarin. Recording anyway, audio is kept on this computer.");
  await rec.say({ text: "offline words", start_ms: 0 });
  // Every wait on the sign-in client is bounded by a minute.
  await p.page.click("#recToggle");
  // The save's waits on the sign-in client follow one another (a read, a
  // refresh, and after the save one more read for the status line) and each
  // starts only once the page gets to it, so the clock runs a minute at a
  // time until the outcome is shown, six minutes at most.
  await p.waitForAttr("data-recstate", "saving");
  const kept = "Not synced yet. Kept on this computer.";
  for (let minute = 0; minute < 6 && (await textOf(p, "#recTime")) !== kept; minute++) {
    await p.page.clock.runFor(61000);
    await waitForTime(p, kept, 1000).catch(() => {});
  }
  await waitForTime(p, kept);
  assert.equal(await p.page.getAttribute("html", "data-recstate"), "idle");
  assert.equal(await p.page.getAttribute("#recTime", "data-tip"), "No connection");
  assert.equal(await textOf(p, "#recStatus"), "Could not refresh your session. The meeting is kept on this computer and syncs later.");
  assert.equal((await savedMeetings()).length, 0);

  assert.equal(rec.journals.size, 1, "kept on this computer for a later pass");
  await p.close();
});

// The page as built where a permission reset tool is configured.
async function withResetTool(p) {
  await p.context.route("**/lib/settings.js", async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace("CAN_RESET_PERMISSIONS = false", "CAN_RESET_PERMISSIONS = true");
    await route.fulfill({ response: res, body });
  });
  await p.page.reload();
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.click("#tabMeetings");
  p.handlers.reset_mic_permission = () => null;
  p.handlers.reset_system_audio_permission = () => null;
}

test("permissions: Ask again for the microphone and for system audio, and a prompt given up", async () => {
  const { p, rec } = await open();
  await withResetTool(p);
  rec.micStatus = 2;
  await p.page.click("#recToggle");
  await until(() => p.page.isVisible("#micHelp"), "the microphone help");
  assert.equal(await textOf(p, "#micHelpText"), "Tovarin is blocked from your microphone.");
  assert.equal(await p.page.isVisible("#micAskAgain"), true);
  assert.equal(p.callsOf("start_recording").length, 0);
  rec.micStatus = 3;
  await p.page.click("#micAskAgain");
  await p.waitForAttr("data-recstate", "recording");
  assert.equal(p.callsOf("reset_mic_permission").length, 1);
  assert.equal(p.callsOf("request_mic_permission").length, 1);

  await rec.emit("system-audio-status", { state: "denied", message: "" });
  assert.equal(await textOf(p, "#sysAudioText"), "Other people are not being captured.");
  p.handlers.reset_system_audio_permission = () => {
    throw "reset tool failed:  exit 2";
  };
  await p.page.click("#sysAskAgain");
  await until(async () => (await textOf(p, "#sysAudioText")).startsWith("Could not reset"), "the reset failure");
  assert.equal(await textOf(p, "#sysAudioText"), "Could not reset the system audio permission: reset tool failed: exit 2");
  assert.equal(await p.page.isEnabled("#sysAskAgain"), true);
  p.handlers.reset_system_audio_permission = () => null;
  await p.page.click("#sysAskAgain");
  await until(async () => (await textOf(p, "#sysAudioText")) === "Done. If this computer asks, allow Tovarin.", "the reset");
  assert.equal(await p.page.isHidden("#sysAskAgain"), true);
  await stopRecording(p);
  assert.equal(await textOf(p, "#sysAudioText"), "Tovarin will ask for system audio the next time you press Start.");

  // A prompt that is never answered: the button reads Cancel and gives up.
  rec.micStatus = 0;
  p.handlers.request_mic_permission = () => new Promise(() => {});
  await p.page.click("#recToggle");
  await until(async () => (await textOf(p, "#recToggleLabel")) === "Cancel", "the Cancel button");
  assert.equal(await p.page.isEnabled("#recToggle"), true);
  await p.page.click("#recToggle");
  await p.waitForAttr("data-recstate", "idle");
  assert.equal(await textOf(p, "#recToggleLabel"), "Start recording");
  assert.equal(p.callsOf("start_recording").length, 1);
  await p.close();
});
