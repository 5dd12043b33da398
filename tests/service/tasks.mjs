// The tasks of the stub service and the chat starters: a list a test sets,
// acts, dismissals, snoozes and overviews answered as the service would, or
// as a test scripts them.
//
// A task is {id, type, title, status, ...}; "open" (the default) tasks are
// listed unless `hidden` is true (the service keeps some out of the list but
// names them in open_ids). Acting on an open task makes it "done"; dismiss and
// snooze take it out of the list; on a task that is not open they answer
// {ok: true, gone: true} and act answers {ok: true, already: true}.
//
// Control:
//   POST /__control/tasks          [...] or {tasks, count}: the list (count overrides the answer's count)
//   POST /__control/task-acts      {id, status?, body?, delay_ms?, times?} or an array: the next
//                                  `times` (default 1; -1 always) acts on that task answer `body` with
//                                  `status` (default 200) after delay_ms (a 2xx body with ok true makes
//                                  the task "done"); without body the stub acts
//   POST /__control/task-overviews {id, status?, body} or an array: the overview answer of that task
//   POST /__control/starters       [...]: the `actions` of GET /api/ai-agents-chat?action=starters
//   GET  /__control/tasks          {tasks, acts: [{action, id, hours?}]}: the list and every POST received

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function send(res, status, body) {
  res.writeHead(status, { "content-type": "application/json", "access-control-allow-origin": "*" });
  res.end(JSON.stringify(body));
}

function tasksOf(state) {
  state.tasks ??= [];
  state.taskActs ??= [];
  state.taskOverviews ??= new Map();
  state.taskPosts ??= [];
  return state.tasks;
}

const isOpen = (t) => (t.status ?? "open") === "open";

function takeAct(state, id) {
  const i = state.taskActs.findIndex((s) => s.id === id);
  if (i < 0) return null;
  const script = state.taskActs[i];
  if (script.times > 0 && --script.times === 0) state.taskActs.splice(i, 1);
  return script;
}

const defaultOverview = (task) => ({
  ok: true,
  overview: {
    summary: `A pull request that ${task.title ?? "does the task"}.`,
    changes: ["Adds the change the task describes", "Updates the tests"],
    files: ["src/index.ts", "tests/index.test.ts"],
  },
});

export async function handleTasks(state, req, res, url, json) {
  const tasks = tasksOf(state);
  if (req.method === "GET") {
    if (url.searchParams.get("action") !== "list") return send(res, 400, { ok: false, error: "unknown action" });
    const open = tasks.filter(isOpen);
    const listed = open.filter((t) => t.hidden !== true).map(({ hidden, ...t }) => t);
    return send(res, 200, { ok: true, tasks: listed, count: state.taskCount ?? listed.length, open_ids: open.map((t) => t.id) });
  }
  if (req.method !== "POST" || !json || typeof json.action !== "string") return send(res, 400, { ok: false, error: "invalid request" });
  const id = String(json.id ?? "");
  state.taskPosts.push({ action: json.action, id, ...(json.hours !== undefined ? { hours: json.hours } : {}) });
  const task = tasks.find((t) => String(t.id) === id);
  if (json.action === "act") {
    const script = takeAct(state, id);
    if (script?.delay_ms) await sleep(script.delay_ms);
    if (script?.body !== undefined) {
      // A scripted success acts as the service would: the task leaves the list.
      const status = script.status ?? 200;
      if (task && status >= 200 && status < 300 && script.body?.ok === true) task.status = "done";
      return send(res, status, script.body);
    }
    if (!task || !isOpen(task)) return send(res, 200, { ok: true, already: true });
    task.status = "done";
    return send(res, 200, { ok: true });
  }
  if (json.action === "dismiss" || json.action === "snooze") {
    if (!task || !isOpen(task)) return send(res, 200, { ok: true, gone: true });
    task.status = json.action === "dismiss" ? "dismissed" : "snoozed";
    return send(res, 200, { ok: true });
  }
  if (json.action === "overview") {
    const scripted = state.taskOverviews.get(id);
    if (scripted) return send(res, scripted.status ?? 200, scripted.body);
    if (!task || !isOpen(task)) return send(res, 200, { ok: false, gone: true, error_description: "This task is not open anymore." });
    return send(res, 200, defaultOverview(task));
  }
  return send(res, 400, { ok: false, error: "unknown action" });
}

export function handleStarters(state, res) {
  return send(res, 200, { ok: true, actions: state.starters ?? [] });
}

// Answers true when the route was one of these.
export function handleTasksControl(state, route, req, res, json) {
  tasksOf(state);
  const list = Array.isArray(json) ? json : [json];
  if (route === "tasks" && req.method === "GET") {
    send(res, 200, { tasks: state.tasks, acts: state.taskPosts });
    return true;
  }
  if (route === "tasks" && req.method === "POST") {
    state.tasks = Array.isArray(json) ? json : Array.isArray(json?.tasks) ? json.tasks : [];
    state.taskCount = typeof json?.count === "number" ? json.count : undefined;
    send(res, 204);
    return true;
  }
  if (route === "task-acts" && req.method === "POST") {
    for (const s of list) if (s && s.id !== undefined) state.taskActs.push({ times: 1, ...s, id: String(s.id) });
    send(res, 204);
    return true;
  }
  if (route === "task-overviews" && req.method === "POST") {
    for (const s of list) if (s && s.id !== undefined) state.taskOverviews.set(String(s.id), s);
    send(res, 204);
    return true;
  }
  if (route === "starters" && req.method === "POST") {
    state.starters = Array.isArray(json) ? json : [];
    send(res, 204);
    return true;
  }
  return false;
}
