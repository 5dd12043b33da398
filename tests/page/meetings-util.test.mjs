import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const m = await uiModule("meetings/meetings-util.js");
const { createPagePoll } = await uiModule("lib/page-poll.js");

const A = "0a1b2c3d-0000-4000-8000-000000000001";
const B = "0a1b2c3d-0000-4000-8000-000000000002";

test("a long caption shows its last 220 characters, from a word boundary when one is near", () => {
  const short = "x".repeat(220);
  assert.equal(m.captionTail(short), short);
  // The cut part begins with 10 letters and a space: that broken word goes.
  const text = "a".repeat(80) + "b".repeat(10) + " " + "c".repeat(209);
  assert.equal(text.length, 300);
  assert.equal(m.captionTail(text), "…" + "c".repeat(209));
  // No space within the first 40 characters of the cut: kept as cut.
  const far = "a".repeat(80) + "b".repeat(50) + " " + "c".repeat(169);
  assert.equal(m.captionTail(far), "…" + far.slice(-220));
});

test("transcript lines go before the first later line at the end; equal starts keep arrival order", () => {
  const cases = [
    [[], 5, 0],
    [[-1, 0, 100], 200, 3],
    [[-1, 0, 100, 300], 200, 3],
    [[-1, 0, 100, 300], 50, 2],
    [[-1, 100, 100], 100, 3],
    [[-1, 100], 0, 1],
  ];
  for (const [starts, start, want] of cases) assert.equal(m.insertIndex(starts, start), want, `${starts} ← ${start}`);
});

test("small texts: parts, elapsed time, cleaned messages and start errors", () => {
  assert.equal(m.partsLabel(1), "1 part");
  assert.equal(m.partsLabel(3), "3 parts");
  assert.equal(m.fmtTime(0), "0:00");
  assert.equal(m.fmtTime(65.9), "1:05");
  assert.equal(m.fmtTime(7325), "122:05");
  assert.equal(m.cleanMsg("  a \n\t b  "), "a b");
  assert.equal(m.cleanMsg("x".repeat(300)).length, 240);
  assert.equal(m.errText({ message: "boom" }), "boom");
  assert.equal(m.errText({ code: 1 }), '{"code":1}');
  assert.deepEqual(m.startErrorCopy("mic_unavailable: Device busy"), { text: "Tovarin could not open your microphone.", tip: "Device busy" });
  assert.deepEqual(m.startErrorCopy("mic_unavailable:"), { text: "Tovarin could not open your microphone.", tip: null });
  assert.deepEqual(m.startErrorCopy("meeting_busy"), { text: "Could not start recording. Try again.", tip: "meeting_busy" });
  assert.deepEqual(m.micHelpKindForStatus(9), { error: "Unexpected microphone status: 9." });
  assert.equal(m.sysLineCopy("failed", " no  monitor ").text, "Other people are not being captured. System audio didn't start. (no monitor)");
  assert.equal(m.sysLineCopy("off", ""), null);
});

test("meeting ids are version 4 UUIDs, also without the platform's generator", () => {
  const bytes = { getRandomValues: (a) => a.fill(0xff) };
  const id = m.newMeetingId(bytes);
  assert.equal(id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  assert.equal(m.meetingIdOf(` ${id.toUpperCase()} `), id);
  assert.equal(m.meetingIdOf("../../etc"), null);
});

function memoryStorage({ full = false } = {}) {
  const items = new Map();
  return {
    items,
    full,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem(k, v) {
      if (this.full) throw new DOMException("quota", "QuotaExceededError");
      items.set(k, String(v));
    },
    removeItem: (k) => items.delete(k),
  };
}

test("the owner ledger keeps only meeting ids, survives bad storage and uses the quota-aware write", () => {
  const storage = memoryStorage();
  const ledger = m.makeOwnerLedger({ storage: () => storage, storeWithRoom: () => null });
  assert.equal(ledger.rememberOwner(A.toUpperCase(), "u1"), true);
  assert.equal(ledger.rememberOwner("not-an-id", "u1"), false);
  assert.equal(ledger.rememberOwner(B, ""), false);
  assert.deepEqual(JSON.parse(storage.getItem(m.OWNERS_KEY)), { [A]: "u1" });
  assert.equal(ledger.ownerOf(A), "u1");

  // A stored value that is not an object, or holds junk keys, reads as what is valid in it.
  for (const raw of ["[1]", "null", "{bad", '"x"']) {
    storage.items.set(m.OWNERS_KEY, raw);
    assert.deepEqual(ledger.loadOwners(), {});
  }
  storage.items.set(m.OWNERS_KEY, JSON.stringify({ [A]: "u1", "../x": "u2", [B]: 5 }));
  assert.deepEqual(ledger.loadOwners(), { [A]: "u1" });
  assert.equal(ledger.forgetOwner(A), true);
  assert.deepEqual(ledger.loadOwners(), {});

  // Full storage: the write goes through the writer that makes room.
  storage.full = true;
  const made = [];
  const roomy = m.makeOwnerLedger({
    storage: () => storage,
    storeWithRoom: () => (k, v) => {
      made.push(k);
      storage.items.set(k, v);
      return true;
    },
  });
  assert.equal(roomy.rememberOwner(B, "u2"), true);
  assert.deepEqual(made, [m.OWNERS_KEY]);
  assert.equal(roomy.ownerOf(B), "u2");
  // Nothing can make room: the failure is an answer, never a throw.
  const stuck = m.makeOwnerLedger({ storage: () => storage, storeWithRoom: () => () => false });
  assert.equal(stuck.rememberOwner(A, "u3"), false);
  const broken = m.makeOwnerLedger({
    storage: () => {
      throw new Error("storage disabled");
    },
    storeWithRoom: () => null,
  });
  assert.equal(broken.ownerOf(A), null);
  assert.equal(broken.rememberOwner(A, "u"), false);
});

test("a save counts only for a 2xx JSON object that does not say ok false", () => {
  const cases = [
    [{ status: 200, body: { ok: true } }, true, null],
    [{ status: 201, body: {} }, true, null],
    [{ status: 200, body: { ok: false, error: "quota" } }, false, "quota"],
    [{ status: 200, body: "<html>Sign in</html>" }, false, "HTTP 200: the service did not confirm the save"],
    [{ status: 302, body: "" }, false, "HTTP 302"],
    [{ status: 500, body: { error_description: "db down", error: "x" } }, false, "db down"],
    [{ status: 0, body: {} }, false, "No connection"],
  ];
  for (const [answer, ok, reason] of cases) {
    assert.equal(m.saveConfirmed(answer), ok, JSON.stringify(answer));
    if (reason) assert.equal(m.saveFailureReason(answer), reason);
  }
});

test("the meeting save body", () => {
  const body = m.meetingSave(
    { meeting_id: A, started_at: "2025-03-03T09:00:00Z", ended_at: "", duration_sec: 61.8, transcript: "  You: hi \n", segments_pending: 2 },
    "Meeting · Mar 3",
  );
  assert.deepEqual(Object.keys(body), ["external_id", "title", "source", "started_at", "ended_at", "duration_sec", "transcript", "complete"]);
  assert.deepEqual(body, {
    external_id: A,
    title: "Meeting · Mar 3",
    source: "desktop",
    started_at: "2025-03-03T09:00:00Z",
    ended_at: null,
    duration_sec: 61,
    transcript: "You: hi",
    complete: false,
  });
  assert.equal(m.meetingSave({ meeting_id: A, duration_sec: "5" }, "t").duration_sec, null);
});

test("times and stored transcripts of past meetings", () => {
  assert.equal(m.fmtLocalWhen("2025-03-03T09:05:00Z", "en-US"), new Date("2025-03-03T09:05:00Z").toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }));
  assert.equal(m.fmtLocalWhen("nonsense"), "");
  assert.match(m.meetingTitleFor("nonsense"), /^Meeting · \S/);
  assert.match(m.fmtMeetingWhen({ created_at: "2025-03-03T09:05:00Z", duration_sec: 125 }, "en-US"), / · 2:05$/);
  assert.equal(m.fmtMeetingWhen({ duration_sec: 0 }), "");
  assert.deepEqual(m.transcriptLines("You: hi\n\n  Others:no space \nYouth: plain\nrest"), [
    { side: "You", text: "hi" },
    { side: "Others", text: "no space" },
    { side: null, text: "Youth: plain" },
    { side: null, text: "rest" },
  ]);
});

test("the page poll runs every job on each tick, once started, whatever another job does", async () => {
  let fire = null;
  let started = 0;
  const poll = createPagePoll({
    setTimer: (fn) => {
      started += 1;
      fire = fn;
      return 1;
    },
  });
  const ran = [];
  poll.add(() => ran.push("a"));
  poll.add(() => {
    throw new Error("boom");
  });
  poll.add(() => new Promise(() => {}));
  poll.add(() => ran.push("d"));
  assert.equal(poll.start(), true);
  assert.equal(poll.start(), false);
  assert.equal(started, 1);
  fire();
  await new Promise((r) => setTimeout(r, 0));
  fire();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(ran, ["a", "d", "a", "d"]);
});
