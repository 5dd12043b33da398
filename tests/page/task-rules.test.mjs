import { test } from "node:test";
import assert from "node:assert/strict";
import { answerOk } from "../../ui/lib/service-answer.js";
import {
  readTaskList,
  badgeLabel,
  badgeCount,
  orbLabel,
  firstTasksBalanced,
  normStarters,
  readActAnswer,
} from "../../ui/tasks/task-rules.js";
import { answerChatId } from "../../ui/tasks/checkin-rules.js";

const task = (id, type = "email_campaign", extra = {}) => ({ id, type, title: "T" + id, ...extra });

test("a service answer succeeds only with a 2xx status and ok true", () => {
  const cases = [
    [200, { ok: true }, true],
    [204, { ok: true }, true],
    [200, { ok: false }, false],
    [200, { error: "unauthorized" }, false],
    [200, "ok", false],
    [200, null, false],
    [302, { ok: true }, false],
    [401, { ok: true }, false],
    [500, { ok: true }, false],
    [undefined, { ok: true }, false],
  ];
  for (const [status, body, want] of cases) assert.equal(answerOk(status, body), want, JSON.stringify([status, body]));
});

test("the badge: the service's count less the tasks running here, the list's length when the count says nothing", () => {
  const three = [task("a"), task("b"), task("c")];
  const cases = [
    // [body, running ids, badge, listed ids]
    [{ tasks: three, count: 7 }, [], 7, ["a", "b", "c"]],
    [{ tasks: three, count: 0 }, [], 3, ["a", "b", "c"]],
    [{ tasks: three, count: "9" }, [], 3, ["a", "b", "c"]],
    [{ tasks: three, count: 7 }, ["b"], 6, ["a", "c"]],
    [{ tasks: three }, ["a", "b", "c"], 0, []],
    [{ tasks: [task(1), "x", null, { title: "no id" }, task("")], count: 5 }, ["1"], 4, []],
    [{ tasks: [task(1), task("")], count: 5 }, [], 5, [1]],
    [{ tasks: "not a list", count: 2 }, [], 2, []],
    [{ tasks: Array.from({ length: 150 }, (_, i) => task("t" + i)) }, [], 150, null],
  ];
  for (const [body, running, badge, ids] of cases) {
    const out = readTaskList(body, new Set(running));
    assert.equal(out.badge, badge, JSON.stringify(body).slice(0, 80));
    if (ids) assert.deepEqual(out.tasks.map((t) => t.id), ids);
  }
  assert.deepEqual([...readTaskList({ tasks: [], open_ids: ["a", 5] }, new Set()).openIds], ["a", "5"]);
  assert.equal(readTaskList({ tasks: [] }, new Set()).openIds, null);
});

test("badge labels, counts and the orb's accessible name", () => {
  assert.deepEqual([0, 1, 99, 100, 150].map(badgeLabel), ["0", "1", "99", "99+", "99+"]);
  assert.deepEqual([-3, 2.9, "4", NaN, null].map(badgeCount), [0, 2, 4, 0, 0]);
  assert.equal(orbLabel(0, ""), "Open Tovarin");
  assert.equal(orbLabel(1, ""), "Open Tovarin, 1 task");
  assert.equal(orbLabel(150, "Tovarin has an idea for you"), "Open Tovarin, 150 tasks. Tovarin has an idea for you");
});

test("the empty chat gives software tasks at most half its rows unless others run out", () => {
  const sw = (id) => task(id, "swe_task");
  const seo = (id) => task(id, "seo_geo_idea");
  const other = (id) => task(id, "email_campaign");
  const cases = [
    [[sw("s1"), seo("s2"), other("o1"), other("o2")], ["s1", "o1", "o2"]],
    [[sw("s1"), sw("s2"), sw("s3"), sw("s4")], ["s1", "s2", "s3"]],
    [[other("o1"), sw("s1"), other("o2"), other("o3"), other("o4")], ["o1", "s1", "o2"]],
    [[sw("s1"), sw("s2"), other("o1")], ["s1", "s2", "o1"]],
    [[other("o1")], ["o1"]],
    [[], []],
  ];
  for (const [tasks, want] of cases) assert.deepEqual(firstTasksBalanced(tasks, 3).map((t) => t.id), want);
});

test("starters: trimmed, cut, empty ones dropped, five at most", () => {
  const seven = Array.from({ length: 7 }, (_, i) => ({ id: i, label: "L" + i, text: "T" + i }));
  assert.equal(normStarters(seven).length, 5);
  const out = normStarters([
    { label: "   ", text: "spaces only" },
    { label: " Ok ", text: "  go  " },
    { label: "x".repeat(90), text: "y".repeat(1300) },
    { label: 5, text: "not text" },
    "nothing",
  ]);
  assert.deepEqual(out[0], { label: "Ok", text: "go" });
  assert.equal(out[1].label.length, 80);
  assert.equal(out[1].text.length, 1200);
  assert.equal(out.length, 2);
  assert.deepEqual(normStarters(undefined), []);
});

test("a chat id from the service (task redirects, proactive answers) counts only in the shape of a chat id", () => {
  const ids = [
    ["abc_DEF-123", "abc_DEF-123"],
    ["../../etc", null],
    ["a b", null],
    ["x".repeat(201), null],
    ["x".repeat(200), "x".repeat(200)],
    ["", null],
  ];
  for (const [id, want] of ids) {
    const read = readActAnswer({ redirect: "/ai-agents?id=" + encodeURIComponent(id) + "&prompt=Find%20people" });
    assert.equal(read.chatId, want, id.slice(0, 20));
    assert.equal(read.prompt, "Find people");
    assert.equal(read.agents, true);
    assert.equal(answerChatId({ conversation_id: id }), want, "proactive " + id.slice(0, 20));
  }
  assert.equal(answerChatId({ conversation_id: 42 }), null);
  const other = readActAnswer({ redirect: 5, pr_url: " https://git.example/pr/1 ", already: "true" });
  assert.deepEqual(other, { redirect: "", prompt: "", chatId: null, agents: false, prUrl: "https://git.example/pr/1", already: false });
});
