import { test } from "node:test";
import assert from "node:assert/strict";
import { mergeWindow, keepProactivePlaces, carryCardStates, carrySendCards, sameEntries } from "../../ui/chat/chat-merge.js";
import { entryKey } from "../../ui/chat/chat-entries.js";

const me = (text, extra = {}) => ({ role: "me", text, ...extra });
const ai = (text, cards = [], extra = {}) => ({ role: "ai", text, details: [], cards, ...extra });
const card = (id, extra = {}) => ({ type: "confirm_action", id, pa: { tool: "t", confirm_token: "tok-" + id, tool_call_id: id }, state: "live", ...extra });
const flat = (list) => list.map((e) => (e.role === "me" ? "> " : "") + e.text + ((e.cards ?? []).length ? " [" + e.cards.map((c) => c.id).join(",") + "]" : ""));
const conversation = (n) => Array.from({ length: n }, (_, i) => (i % 2 ? ai("answer " + i) : me("line " + i)));

test("window merge cases", () => {
  const long = conversation(80);
  const window = long.slice(50).map((e) => ({ ...e }));
  assert.deepEqual(flat(mergeWindow(long, window)), flat(long), "the window replaces the matching tail; older entries stay");

  const unsentHeld = [me("a"), ai("A"), me("b", { unsent: true })];
  const held = mergeWindow(unsentHeld, [me("a"), ai("A"), me("b"), ai("B")]);
  assert.deepEqual(flat(held), ["> a", "A", "> b", "B"]);
  assert.equal(held[2].unsent, undefined, "the window's line stands for the unsent one");

  const unsentLost = mergeWindow([me("a"), ai("A"), me("b", { unsent: true }), me("c"), ai("C")], [me("a"), ai("A"), me("c"), ai("C")]);
  assert.deepEqual(flat(unsentLost), ["> a", "A", "> b", "> c", "C"], "an unsent line stays where it was typed");

  const split = mergeWindow([me("a"), ai("one"), ai("two"), ai("three")], [me("a"), ai("one two three")]);
  assert.deepEqual(flat(split), ["> a", "one two three"]);

  const lacking = mergeWindow([me("a"), ai("A"), ai("note here"), me("b"), ai("B")], [me("a"), ai("A"), me("b"), ai("B")]);
  assert.deepEqual(flat(lacking), ["> a", "A", "note here", "> b", "B"], "a local agent line the window lacks stays after its answer");

  const webTurn = mergeWindow([me("a"), ai("A"), me("c"), ai("C")], [me("a"), ai("A"), me("web"), ai("W"), me("c"), ai("C")]);
  assert.deepEqual(flat(webTurn), ["> a", "A", "> web", "W", "> c", "C"]);

  const none = mergeWindow([me("x"), ai("X")], [me("y"), ai("Y")]);
  assert.deepEqual(flat(none), ["> x", "X", "> y", "Y"], "no common line: a visible seam");

  const twice = mergeWindow([me("a"), ai("A", [card("c1")])], [me("a"), ai("A", [card("c1")])]);
  assert.deepEqual(flat(twice), ["> a", "A [c1]"], "a card in both shows once");

  const leadCard = mergeWindow([me("a"), ai("A", [card("c0")]), me("b"), ai("B")], [ai("", [card("c0")]), me("b"), ai("B")]);
  assert.deepEqual(flat(leadCard), ["> a", "A [c0]", "> b", "B"], "a lead card keeps its place once");

  const extras = mergeWindow([me("a", { quote: { text: "q" }, files: [{ name: "f" }] }), ai("A")], [me("a"), ai("A")]);
  assert.deepEqual([extras[0].quote, extras[0].files], [{ text: "q" }, [{ name: "f" }]]);

  assert.deepEqual(mergeWindow([], [me("a")]), [me("a")]);
});

test("merging never loses a sent local line nor shows a card twice (random chats)", () => {
  let seed = 7;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  for (let round = 0; round < 300; round++) {
    const full = [];
    const n = 4 + rnd(30);
    for (let i = 0; i < n; i++) {
      if (rnd(3) === 0) full.push(me("u" + rnd(6)));
      else full.push(ai(rnd(5) ? "a" + rnd(8) : "", rnd(4) ? [] : [card("k" + i)]));
    }
    // The service holds a tail of the chat, perhaps with turns typed elsewhere.
    const start = rnd(full.length);
    const fresh = full.slice(start).map((e) => ({ ...e }));
    if (rnd(2)) fresh.splice(rnd(fresh.length + 1), 0, me("web" + round), ai("W" + round));
    const local = full.map((e, i) => (e.role === "me" && rnd(5) === 0 && i >= start ? { ...e, unsent: true } : e));
    const merged = mergeWindow(local, fresh);
    // Every local line with words is still there, in order, at least once.
    const keys = merged.map(entryKey);
    let at = 0;
    for (const e of local) {
      if (e.role !== "me") continue;
      const k = entryKey(e);
      const i = keys.indexOf(k, at);
      assert.ok(i >= 0, `round ${round}: lost ${k}`);
      at = i + 1;
    }
    for (const e of fresh) assert.ok(merged.some((m) => m === e || (m.role === e.role && m.text === e.text)), `round ${round}: window entry lost`);
    const seen = new Set();
    for (const e of merged) {
      for (const c of e.cards ?? []) {
        assert.ok(!seen.has(c.id), `round ${round}: card ${c.id} twice`);
        seen.add(c.id);
      }
    }
  }
});

test("proactive messages keep their place after the turn", () => {
  const local = [me("a"), ai("A"), ai("check-in", [], { proactive: "p1" }), me("b"), ai("B")];
  const fresh = [me("a"), ai("check-in"), ai("A"), me("b"), ai("B")];
  const placed = keepProactivePlaces(local, fresh);
  assert.deepEqual(flat(placed), ["> a", "A", "check-in", "> b", "B"]);
  assert.equal(placed[2].proactive, "p1");
  assert.deepEqual(flat(mergeWindow(local, placed)), flat(local));
  assert.equal(keepProactivePlaces([me("a")], fresh), fresh);
});

test("card states and send progress carry over a read", () => {
  const old = [ai("x", [
    card("c", { state: "done", dashboard_url: "https://a.test/d" }),
    { type: "task", id: "t", settled: "done" },
    { type: "drafts", id: "drafts-1", items: [{ key: "k" }, { key: "j" }], sent_keys: ["k", "zz"] },
    { type: "outbox", id: "outbox-1", items: [{ ref: "r", body: "b", status: "sent" }] },
  ])];
  const fresh = [ai("x", [
    card("c"),
    { type: "task", id: "t" },
    { type: "drafts", id: "drafts-1", items: [{ key: "k" }], sent_keys: [] },
    { type: "outbox", id: "outbox-1", items: [{ ref: "r", body: "b", status: "queued" }, { ref: null, body: "n" }] },
  ])];
  carryCardStates(old, fresh);
  carrySendCards(old, fresh);
  const [c, t, d, o] = fresh[0].cards;
  assert.deepEqual([c.state, c.dashboard_url, t.settled, d.sent_keys, o.items.map((i) => i.status)],
    ["done", "https://a.test/d", "done", ["k"], ["sent", undefined]]);
});

test("sameEntries compares what is drawn", () => {
  const a = [me("x", { queued: true }), ai("y", [card("c")])];
  assert.equal(sameEntries(a, [me("x", { queued: true }), ai("y", [card("c")])]), true);
  assert.equal(sameEntries(a, [me("x"), ai("y", [card("c")])]), false);
  assert.equal(sameEntries(a, [me("x", { queued: true }), ai("y", [card("c", { state: "done" })])]), false);
  assert.equal(sameEntries(a, a.slice(0, 1)), false);
});
