import { test } from "node:test";
import assert from "node:assert/strict";
import { taskCardView, renderTaskCard } from "../../ui/lib/chat-task-card.js";
import { FakeDocument } from "./fake-dom.mjs";

const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const block = (task = {}, extra = {}) => ({ type: "task", task: { id: ID, title: "Find people", ...task }, ...extra });

test("a task block is a card only with a UUID id and a title", () => {
  const dropped = [
    null,
    { type: "other", task: { id: ID, title: "x" } },
    { type: "task", task: "x" },
    block({ id: "not-a-uuid" }),
    block({ id: 12 }),
    block({ title: "   \n " }),
  ];
  for (const b of dropped) assert.equal(taskCardView(b), null, JSON.stringify(b));
  const v = taskCardView(block({ id: ID.toUpperCase(), title: "  A \n\t title ", credits_cost: 2.7, body: "b".repeat(500), type: "t".repeat(50) }, { chat_prompt: "  go  now " }));
  assert.equal(v.id, "task-" + ID.toUpperCase());
  assert.equal(v.task.title, "A title");
  assert.equal(v.task.credits_cost, 2);
  assert.equal(v.task.body.length, 400);
  assert.equal(v.task.type.length, 40);
  assert.equal(v.task.cta_label, "Do it");
  assert.equal(v.task.icon, "spark");
  assert.equal(v.chat_prompt, "go now");
  for (const cost of [-1, 0, Infinity, "3", NaN]) assert.equal(taskCardView(block({ credits_cost: cost })).task.credits_cost, 0);
  assert.equal(taskCardView(block()).chat_prompt, null);
});

const texts = (card, cls) => card.querySelectorAll("." + cls).map((n) => n.textContent);
const visible = (n) => !n.hidden;

test("the card draws its texts as text, the cost line, and a settled card without actions", () => {
  const doc = new FakeDocument();
  const card = renderTaskCard(block({ title: "<b>x</b>", credits_cost: 1, cta_label: "Run" }), { doc });
  assert.deepEqual(texts(card, "task-card-title"), ["<b>x</b>"]);
  assert.deepEqual(texts(card, "task-card-cost"), ["Uses 1 credit"]);
  assert.deepEqual(card.querySelectorAll("button").map((b) => b.textContent), ["Run", "Later", "Not now"]);
  assert.equal(renderTaskCard(block(), {}), null, "no document, no card");
  const words = { done: "Started", snoozed: "Snoozed until tomorrow", dismissed: "Dismissed", gone: "Not open anymore" };
  for (const [settled, word] of Object.entries(words)) {
    const c = renderTaskCard(block(), { doc, settled });
    assert.equal(c.querySelector(".task-card-actions").hidden, true);
    assert.equal(c.querySelector(".task-card-status").textContent, word);
  }
});

test("a press disables the card until its handler answers; failures restore it with a line", async () => {
  const doc = new FakeDocument();
  const answers = [];
  const calls = [];
  const handler = (name) => () => {
    calls.push(name);
    return new Promise((resolve) => answers.push(resolve));
  };
  const card = renderTaskCard(block({ cta_label: "Run" }), { doc, onAct: handler("act"), onLater: handler("later"), onDismiss: handler("dismiss") });
  const [act, later] = card.querySelectorAll("button");
  act.click();
  act.click();
  later.click();
  assert.deepEqual(calls, ["act"], "one press at a time");
  assert.equal(act.textContent, "Working…");
  assert.ok(card.querySelectorAll("button").every((b) => b.disabled));
  answers[0]({ ok: false, error: "  Out of credits " });
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(act.textContent, "Run");
  assert.ok(card.querySelectorAll("button").every((b) => !b.disabled));
  assert.equal(card.querySelector(".task-card-error").textContent, "Out of credits");
  later.click();
  answers[1](null);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(card.querySelector(".task-card-error").textContent, "Couldn't start that just now. It's still in Tasks, so you can try again.");
  later.click();
  answers[2]({ ok: true });
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(card.querySelector(".task-card-status").textContent, "Snoozed until tomorrow");
  assert.ok(visible(card.querySelector(".task-card-status")));
});

test("a card drawn while an earlier press runs shows it pressed and settles with its answer", async () => {
  const doc = new FakeDocument();
  let resolve;
  const result = new Promise((r) => (resolve = r));
  let pressed = 0;
  const card = renderTaskCard(block(), { doc, onAct: () => pressed++, pending: { button: "act", result } });
  const act = card.querySelector(".task-card-act");
  assert.equal(act.textContent, "Working…");
  act.click();
  assert.equal(pressed, 0, "no second act");
  resolve({ ok: true, label: "Not open   anymore" });
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(card.querySelector(".task-card-status").textContent, "Not open anymore");
});
