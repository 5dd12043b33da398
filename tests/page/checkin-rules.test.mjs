import { test } from "node:test";
import assert from "node:assert/strict";
import {
  checkinDue,
  readCheckinRecord,
  readNudgedRecord,
  serverNextAfter,
  nudgeCandidates,
  skippedIds,
  chatIdle,
} from "../../ui/tasks/checkin-rules.js";
import { newThread } from "../../ui/chat/chat-store.js";

// Local times on one day; the suite runs with the machine's own zone.
const at = (h, m = 0, day = 10) => new Date(2026, 2, day, h, m).getTime();
const HOUR = 3600000;
const record = (r = {}) => ({ tried_at: 0, next_after: 0, delivered: [], unread: [], ...r });

test("when a check-in is due: the local hours, the gaps, deliveries per day and next_after", () => {
  const cases = [
    ["before 9", record(), at(8, 59), false],
    ["at 9", record(), at(9, 0), true],
    ["18:59:30", record(), at(18, 59) + 30000, true],
    ["at 19", record(), at(19, 0), false],
    ["tried 10 minutes ago", record({ tried_at: at(10, 50) }), at(11), false],
    ["tried 30 minutes ago", record({ tried_at: at(10, 30) }), at(11), true],
    ["tried in the future (clock went back)", record({ tried_at: at(15) }), at(11), true],
    ["delivered at 10, now 13:59", record({ delivered: [at(10)] }), at(13, 59), false],
    ["delivered at 10, now 14:00", record({ delivered: [at(10)] }), at(14), true],
    ["two delivered today", record({ delivered: [at(10), at(14, 5)] }), at(18, 10), false],
    ["two delivered, one yesterday", record({ delivered: [at(17, 0, 9), at(10)] }), at(14, 5), true],
    ["next_after in 2 hours", record({ next_after: at(12) }), at(10), false],
    ["next_after past", record({ next_after: at(9, 30) }), at(10), true],
    ["next_after 3 days ahead is ignored", record({ next_after: at(10) + 72 * HOUR }), at(10), true],
  ];
  for (const [name, rec, now, want] of cases) assert.equal(checkinDue(rec, now), want, name);
});

test("records read from storage drop what is malformed", () => {
  const uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const bad of [null, "", "{", "[]", "7", '"text"']) assert.deepEqual(readCheckinRecord(bad), record(), String(bad));
  const r = readCheckinRecord(
    JSON.stringify({
      tried_at: -5,
      next_after: "soon",
      delivered: [1, "2", Infinity, 3, ...Array.from({ length: 12 }, (_, i) => 100 + i)],
      unread: ["a", "a b", "b", "a", 7, "x".repeat(201)],
    }),
  );
  assert.equal(r.tried_at, 0);
  assert.equal(r.next_after, 0);
  assert.equal(r.delivered.length, 10);
  assert.equal(r.delivered.at(-1), 111);
  assert.deepEqual(r.unread, ["b", "a"]);
  assert.deepEqual(readNudgedRecord(JSON.stringify({ ids: [uuid, "nope", uuid] })).ids, [uuid]);
});

test("the service's next_after: only in the future, at most 24 hours ahead", () => {
  const now = at(10);
  assert.equal(serverNextAfter(now + 2 * HOUR, now), now + 2 * HOUR);
  assert.equal(serverNextAfter(new Date(now + HOUR).toISOString(), now), now + HOUR);
  assert.equal(serverNextAfter(now + 72 * HOUR, now), now + 24 * HOUR);
  for (const v of [now - 1, now, "yesterday", null, undefined]) assert.equal(serverNextAfter(v, now), 0);
});

const uuid = (n) => `0000000${n}-0000-4000-8000-000000000000`;
const openTask = (n, hoursAgo, extra = {}) => ({ id: uuid(n), status: "open", created_at: new Date(at(12) - hoursAgo * HOUR).toISOString(), ...extra });

test("recommendation candidates and the ids a skipped answer settles", () => {
  const now = at(12);
  const tasks = [
    openTask(1, 1),
    openTask(2, 47),
    openTask(3, 49),
    openTask(4, 1, { status: "done" }),
    { ...openTask(5, 1), id: "5" },
    openTask(6, -0.5),
    openTask(7, 2),
    openTask(8, 3),
  ];
  const candidates = nudgeCandidates(tasks, [uuid(7)], now);
  assert.deepEqual(candidates.map((t) => t.id), [uuid(1), uuid(2), uuid(8)]);
  assert.deepEqual(skippedIds("none_new", candidates, []), [uuid(1), uuid(2), uuid(8)]);
  assert.deepEqual(skippedIds("already_announced", candidates, [uuid(2), uuid(7)]), [uuid(2)]);
  assert.deepEqual(skippedIds("already_announced", candidates, [uuid(7)]), [uuid(1), uuid(8), uuid(2)], "newest three");
  assert.deepEqual(skippedIds("disabled", candidates, [uuid(1)]), []);
});

test("a chat is idle when nothing runs in it and its last answer waits for no press", () => {
  const now = at(12);
  const chat = (extra = {}, msgs = []) => ({ ...newThread("c1", msgs, "u1"), at: now - 60000, ...extra });
  const live = { type: "confirm_action", id: "k", state: "live", pa: {} };
  const ctx = { uid: "u1", now, followingLive: false, serverList: null };
  const listRunning = { uid: "u1", askedAt: now - 10000, sent: 5, list: [{ id: "c1", running: true }] };
  const cases = [
    ["plain", chat(), ctx, true],
    ["another account", chat({ uid: "u2" }), ctx, false],
    ["no id", chat({ id: null }), ctx, false],
    ["turn pending", chat({ pending: 1 }), ctx, false],
    ["asking", chat({ asking: true }), ctx, false],
    ["following a service turn", chat(), { ...ctx, followingLive: true }, false],
    ["the list says running", chat(), { ...ctx, serverList: listRunning }, false],
    ["a turn ended after that list", chat({ turnEndedAt: now - 5000 }), { ...ctx, serverList: listRunning }, true],
    ["the list is old", chat(), { ...ctx, serverList: { ...listRunning, askedAt: now - 400000 } }, true],
    ["a live confirm card", chat({}, [{ role: "ai", text: "x", cards: [live] }]), ctx, false],
    ["a live confirm card 3 hours old", chat({ at: now - 3 * HOUR }, [{ role: "ai", text: "x", cards: [live] }]), ctx, true],
    ["drafts not all sent", chat({}, [{ role: "ai", text: "", cards: [{ type: "drafts", items: [{}, {}], sent_keys: ["a"] }] }]), ctx, false],
    ["an older live card", chat({}, [{ role: "ai", text: "x", cards: [live] }, { role: "ai", text: "later" }]), ctx, true],
  ];
  for (const [name, c, context, want] of cases) assert.equal(chatIdle(c, context), want, name);
});
