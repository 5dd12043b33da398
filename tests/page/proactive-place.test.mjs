import { test } from "node:test";
import assert from "node:assert/strict";
import { placeProactiveEntries, answerCounts, proactiveKey } from "../../ui/tasks/proactive-place.js";

const me = (text, extra = {}) => ({ role: "me", text, ...extra });
const ai = (text, cards = [], extra = {}) => ({ role: "ai", text, details: [], cards, ...extra });
const texts = (msgs) => msgs.map((e) => (e.role === "me" ? "> " : "") + e.text + (e.proactive ? " [" + e.proactive + "]" : ""));

test("a new message goes at the end, or before the first line still queued", () => {
  const msgs = [me("hi"), ai("hello")];
  const out = placeProactiveEntries(msgs, [ai("Checking in")], answerCounts(msgs), "p5");
  assert.deepEqual(texts(out.msgs), ["> hi", "hello", "Checking in [p5]"]);
  assert.equal(out.redraw, false);
  assert.equal(out.added.length, 1);

  const queued = [me("hi"), ai("hello"), me("next", { queued: true })];
  const q = placeProactiveEntries(queued, [ai("Checking in")], answerCounts(queued), "p5");
  assert.deepEqual(texts(q.msgs), ["> hi", "hello", "Checking in [p5]", "> next"]);
  assert.equal(q.redraw, true);
});

test("lines a read already brought in are not added twice, and move after the turn they landed in", () => {
  const before = [me("hi"), ai("hello")];
  const bases = answerCounts(before);
  // A read during the ask: the check-in saved on the service sits inside the next turn's answer.
  const now = [me("hi"), ai("hello"), me("question"), ai("Checking in"), ai("the answer")];
  const out = placeProactiveEntries(now, [ai("Checking in")], bases, "p9");
  assert.deepEqual(texts(out.msgs), ["> hi", "hello", "> question", "the answer", "Checking in [p9]"]);
  assert.equal(out.redraw, true);

  // Already at the end: nothing changes.
  const tail = [me("hi"), ai("hello"), ai("Checking in")];
  const same = placeProactiveEntries(tail, [ai("Checking in\n\n\n")], bases, "p9");
  assert.equal(same.changed, false);
  assert.equal(same.msgs.length, 3);

  // The same words said before the ask do not count as here.
  const repeat = [me("hi"), ai("Checking in")];
  const again = placeProactiveEntries(repeat, [ai("Checking in")], answerCounts(repeat), "p9");
  assert.deepEqual(texts(again.msgs), ["> hi", "Checking in", "Checking in [p9]"]);
});

test("cards the chat already holds are not drawn twice", () => {
  const card = { type: "task", id: "task-1" };
  const other = { type: "task", id: "task-2" };
  const msgs = [me("hi"), ai("here", [card])];
  const out = placeProactiveEntries(msgs, [ai("", [card]), ai("New idea", [card, other])], answerCounts(msgs), "p1");
  assert.deepEqual(
    out.msgs.map((e) => [e.text, (e.cards || []).map((c) => c.id)]),
    [["hi", []], ["here", ["task-1"]], ["New idea", ["task-2"]]],
  );
});

test("keys are unique within the chat", () => {
  assert.equal(proactiveKey([{ proactive: "p100" }, { proactive: "p101" }], 100), "p102");
  assert.equal(proactiveKey([], 7.9), "p7");
});
