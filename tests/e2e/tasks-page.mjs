// Helpers shared by the Tasks and check-in Chromium tests.
import { DEFAULT_USER } from "../service/stub.mjs";
import { pause, until } from "./harness.mjs";

export { until };
export const UID = DEFAULT_USER.id;

// The n-th task id (UUID text).
export const taskUuid = (n) => `0000${String(n).padStart(4, "0")}-aaaa-4bbb-8ccc-${String(n).padStart(12, "0")}`;

export const task = (n, extra = {}) => ({
  id: taskUuid(n),
  type: "email_campaign",
  title: `Task ${n}`,
  body: `What task ${n} is about.`,
  cta_label: "Start",
  status: "open",
  created_at: "2025-03-03T08:30:00Z",
  ...extra,
});


// Runs the page's clock a step at a time until check() holds, giving the asks
// of each step a moment to reach the service. One long run would race past
// every tick while an ask started early in it is still on its way, and those
// ticks would find it there.
export async function advanceUntil(p, check, what, step = 60000, limit = 300) {
  for (let i = 0; i <= limit; i++) {
    const end = Date.now() + (i === limit ? 3000 : 200);
    do {
      if (await check()) return;
      await pause(25);
    } while (Date.now() < end);
    if (i < limit) await p.page.clock.runFor(step);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// What a service call asks for: its body's action, when it has one.
export const actionOf = (args) => {
  try {
    return JSON.parse(args.body ?? "null")?.action ?? null;
  } catch {
    return null;
  }
};

export const TASKS_LIST = "/api/tasks?action=list";

// A signed-in page with the panel open on the Chat tab.
export async function openSignedIn(h, key, { storage = {}, handlers = {} } = {}) {
  const session = await h.session();
  const p = await h.open({ handlers, storage: { [key]: JSON.stringify(session), ...storage } });
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  return { p, session };
}

// Requests the stub received, as {method, path, body} with the body parsed.
export async function received(h, filter) {
  const all = await h.control("requests");
  return all
    .map((r) => ({ method: r.method, path: r.path, body: r.body ? JSON.parse(r.body) : null }))
    .filter(filter);
}

export const bubbles = (p) =>
  p.page.$$eval("#thread > .msg:not(.typing)", (els) => els.map((e) => e.textContent.replace("Not sent", "")));

// A stored chat of n entries for the seeded account, as the page keeps it.
export function storedChat(id, n, title = "Old chat") {
  const msgs = [];
  for (let i = 0; i < n; i++) msgs.push(i % 2 ? { role: "ai", text: `answer ${i}`, details: [], cards: [] } : { role: "me", text: `line ${i}` });
  return {
    [`tovarin.convs.${UID}`]: JSON.stringify([{ id, title, ts: Date.parse("2025-03-02T10:00:00Z"), n: 0, srv: 0 }]),
    [`tovarin.msgs.${UID}.${id}`]: JSON.stringify(msgs),
  };
}
