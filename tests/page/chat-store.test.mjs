import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ChatStore, newThread, newChatId, convsKey, msgsKey, cleanServerConvs, mergedHistory, historyLabels, menuDay,
} from "../../ui/chat/chat-store.js";

import { MemStorage } from "./fake-storage.mjs";

process.env.TZ = "UTC";

const A = "acct-a";
const B = "acct-b";
const list = (ids, n = 100) => JSON.stringify(ids.map((id, i) => ({ id, title: id, ts: 1000 - i, n, srv: 0 })));
const seed = (s, uid, ids, size = 100) => {
  s.map.set(convsKey(uid), list(ids, size));
  for (const id of ids) s.map.set(msgsKey(uid, id), "x".repeat(size));
};

test("a refused write drops orphans, then other accounts' oldest, then this account's oldest", () => {
  const s = new MemStorage();
  seed(s, A, ["a1", "a2"]);
  seed(s, B, ["b1", "b2"]);
  s.map.set("tovarin.msgs.old-layout-chat", "x".repeat(100));
  s.map.set("tovarin.msgs.acct-a.unlisted", "x".repeat(100));
  s.map.set("sb-session", "keep me");
  const store = new ChatStore({ storage: s });
  store.chatUid = A;
  s.quota = s.used() + 50;
  s.removed = [];
  assert.equal(store.storeWithRoom("sb-session", "y".repeat(480)), true);
  assert.deepEqual(s.removed, ["tovarin.msgs.old-layout-chat", "tovarin.msgs.acct-a.unlisted", msgsKey(B, "b2"), msgsKey(B, "b1")]);
  assert.deepEqual(store.readConvs(B).map((e) => [e.id, e.n]), [["b1", 0], ["b2", 0]], "entries keep their place with n 0");

  s.quota = s.used() + 50;
  s.removed = [];
  assert.equal(store.storeWithRoom("sb-session", "y".repeat(580)), true, "one dropped copy is enough");
  assert.deepEqual(s.removed, [msgsKey(A, "a2")]);

  s.quota = 0;
  assert.equal(store.storeWithRoom("sb-session", "y"), false, "nothing left to drop");
  assert.equal(s.getItem("sb-session"), "y".repeat(580), "the session itself is never dropped");
  assert.throws(() => store.authStorage().setItem("sb-session", "z"), /Quota/, "the storage's own error reaches the client");
});

test("storage that cannot list its keys and throws on reads still answers", () => {
  const broken = { getItem() { throw new Error("x"); }, setItem() { throw new Error("full"); }, removeItem() { throw new Error("x"); }, get length() { throw new Error("x"); } };
  const store = new ChatStore({ storage: broken });
  store.chatUid = A;
  assert.equal(store.storeWithRoom("k", "v"), false);
  assert.deepEqual(store.readConvs(A), []);
  assert.equal(store.persistThread({ ...newThread("c", [{ role: "me", text: "hi" }], A) }), false);
});

test("malformed lists read as empty or skip bad entries; sizes measured once", () => {
  const s = new MemStorage();
  const store = new ChatStore({ storage: s });
  for (const bad of ["{", "{}", "5", "null"]) {
    s.map.set(convsKey(A), bad);
    assert.deepEqual(store.readConvs(A), [], bad);
  }
  s.map.set(convsKey(A), JSON.stringify([{ id: "" }, 7, null, { id: 5 }, { id: "ok", n: -1 }, { id: "ok2", n: "x", stale: "yes" }]));
  s.map.set(msgsKey(A, "ok"), "abc");
  const got = store.readConvs(A);
  assert.deepEqual(got.map((e) => [e.id, e.n, e.stale]), [["ok", null, false], ["ok2", null, false]]);
  assert.equal(store.copySize(A, got[0]), 3);
  assert.equal(store.copySize(A, got[1]), 0);
  s.map.set(msgsKey(A, "bad"), "not json");
  assert.deepEqual(store.readStoredThread("bad", A), []);
  assert.deepEqual(store.readConvs(null), [], "no account, no list");
});

test("saving chats: limits on copies, lists and the account's total", () => {
  let clock = 1000;
  const s = new MemStorage();
  const store = new ChatStore({ storage: s, now: () => ++clock });
  store.chatUid = A;

  const big = newThread("big", [], A);
  for (let i = 0; i < 12; i++) big.msgs.push({ role: "ai", text: String(i).padEnd(30000, "."), details: [], cards: [] });
  big.msgs.push({ role: "ai", text: "a note", note: true });
  big.msgs.push({ role: "me", text: "line", queued: true, unsent: false });
  store.persistThread(big);
  const saved = JSON.parse(s.getItem(msgsKey(A, "big")));
  assert.ok(JSON.stringify(saved).length <= 250000);
  assert.equal(saved.length, 9, "13 entries → 9: the oldest quarter dropped");
  assert.deepEqual(saved.at(-1), { role: "me", text: "line" }, "queued and notes are never saved");
  assert.equal(store.readConvs(A)[0].title, "line");

  const huge = newThread("huge", [{ role: "ai", text: "z".repeat(300000), details: [], cards: [] }], A);
  store.persistThread(huge);
  assert.equal(s.getItem(msgsKey(A, "huge")).length > 250000, true, "one entry left is saved as it is");

  // 51 chats: the least recently saved one leaves with its copy.
  const s2 = new MemStorage();
  const st2 = new ChatStore({ storage: s2, now: () => ++clock });
  for (let i = 0; i < 51; i++) st2.persistThread(newThread("c" + i, [{ role: "me", text: "hi " + i }], A));
  const ids = st2.readConvs(A).map((e) => e.id);
  assert.equal(ids.length, 50);
  assert.equal(ids[0], "c50");
  assert.ok(!ids.includes("c0"));
  assert.equal(s2.getItem(msgsKey(A, "c0")), null);

  // Copies above 1,000,000 lose the least recently used first, never the one being saved.
  const s3 = new MemStorage();
  const st3 = new ChatStore({ storage: s3, now: () => ++clock });
  for (let i = 0; i < 5; i++) st3.persistThread(newThread("k" + i, [{ role: "ai", text: "q".repeat(240000), details: [], cards: [] }], A));
  const l3 = st3.readConvs(A);
  assert.deepEqual(l3.map((e) => [e.id, e.n > 0]), [["k4", true], ["k3", true], ["k2", true], ["k1", true], ["k0", false]]);
  assert.equal(s3.getItem(msgsKey(A, "k0")), null);

  // A copy that cannot be written is removed, not left older than the chat.
  const s4 = new MemStorage();
  const st4 = new ChatStore({ storage: s4, now: () => ++clock });
  const t = newThread("t", [{ role: "me", text: "one" }], A);
  st4.persistThread(t);
  s4.quota = s4.used() + 10;
  t.msgs.push({ role: "ai", text: "a long answer that does not fit", details: [], cards: [] });
  st4.persistThread(t);
  assert.equal(s4.getItem(msgsKey(A, "t")), null);
});

test("persist keeps times, srv and marks as specified", () => {
  let clock = 5000;
  const s = new MemStorage();
  const store = new ChatStore({ storage: s, now: () => clock });
  const t = newThread("c", [{ role: "me", text: "", files: [{ name: "a.csv", kind: "csv" }, { name: "b.pdf", kind: "pdf" }] }], A);
  t.stale = true;
  store.persistThread(t);
  let e = store.readConvs(A)[0];
  assert.deepEqual([e.title, e.ts, e.stale], ["a.csv, b.pdf", 5000, true]);
  store.setOpened(A, "c", 7000);
  store.noteServerAt(t, 9000);
  clock = 6000;
  t.stale = false;
  t.at = 0;
  store.persistThread(t, { touch: false });
  e = store.readConvs(A)[0];
  assert.deepEqual([e.ts, e.srv, e.opened, e.stale], [5000, 9000, 7000, false], "touch false keeps the previous time");
  store.persistThread(t, { ts: 12345 });
  assert.equal(store.readConvs(A)[0].ts, 12345);
  assert.equal(store.persistThread(newThread(null, [{ role: "me", text: "x" }], A)), false, "no id: memory only");
  assert.equal(store.persistThread(newThread("x", [{ role: "me", text: "x" }], null)), false, "no account: memory only");
  const back = store.threadFromStore("c", A);
  assert.deepEqual([back.at, back.srv, back.msgs.length], [12345, 9000, 1]);
});

test("orphans are pruned at sign-in and forgotten chats leave nothing", () => {
  const s = new MemStorage();
  seed(s, A, ["a1"]);
  s.map.set(msgsKey(A, "ghost"), "[]");
  s.map.set(msgsKey(B, "ghost"), "[]");
  const store = new ChatStore({ storage: s });
  store.pruneOrphanCopies(A);
  assert.equal(s.getItem(msgsKey(A, "ghost")), null);
  assert.notEqual(s.getItem(msgsKey(B, "ghost")), null, "another account's copies are left alone");
  store.forgetLocalChat(A, "a1");
  assert.equal(s.getItem(msgsKey(A, "a1")), null);
  assert.deepEqual(store.readConvs(A), []);
});

test("ids, service rows, merged history and labels", () => {
  const id = newChatId({ getRandomValues: (b) => b.fill(0xff) });
  assert.equal(id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  assert.equal(newChatId({}), null);
  assert.match(newChatId(), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

  const rows = cleanServerConvs([{ id: " a " }, { id: "a" }, { id: "" }, { id: 3 }, { id: "b", title: "Agent chat", updated_at: "2026-11-18T20:12:00Z", turn_running: "true" }]);
  assert.deepEqual(rows, [{ id: "a", title: "", at: 0, running: false }, { id: "b", title: "Agent chat", at: Date.parse("2026-11-18T20:12:00Z"), running: false }]);
  assert.equal(cleanServerConvs("x").length, 0);

  const merged = mergedHistory(
    [{ id: "b", title: "typed line", ts: 10, opened: 0 }, { id: "c", title: "local", ts: 5, opened: 50 }, { id: "b", title: "dup", ts: 1 }],
    [{ id: "b", title: "Agent chat", at: 20, running: true }, { id: "c", title: "Named", at: 1, running: false }, { id: "d", title: "", at: 30, running: false }],
  );
  assert.deepEqual(merged.map((r) => [r.id, r.title, r.at, r.running]), [["c", "Named", 5, false], ["d", "", 30, false], ["b", "typed line", 20, true]]);

  const day = Date.parse("2026-11-18T20:12:00Z");
  assert.equal(menuDay(day, false), "Nov 18");
  assert.equal(menuDay(day, true), "Nov 18, 8:12 PM");
  assert.equal(menuDay(Date.parse("2026-11-18T00:05:00Z"), true), "Nov 18, 12:05 AM");
  assert.equal(menuDay(0, true), "");
  assert.deepEqual(
    historyLabels([
      { title: "Plan", at: day }, { title: "Plan", at: day - 86400000 }, { title: "", at: 0 },
      { title: "Same", at: day }, { title: "Same", at: day + 60000 }, { title: "Solo", at: day },
    ]),
    ["Plan · Nov 18", "Plan · Nov 17", "Chat", "Same · Nov 18, 8:12 PM", "Same · Nov 18, 8:13 PM", "Solo"],
  );
});
