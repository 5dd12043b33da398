// The Tasks list's rules that need no page: the vocabularies of task types,
// reading a list answer into the list and the badge, the rows an empty chat
// shows, starters, and the ids a service redirect may name. Pure functions on
// untrusted JSON.

import { isObj, obj, clampCodePoints } from "../lib/guards.js";
import { parseParam } from "../chat/index.js";

export const EMPTY_TASKS_MAX = 3;
export const STARTERS_MAX = 5;
export const SOFTWARE_TASK_TYPES = ["swe_task", "seo_geo_idea"];
export const CHAT_TASK_TYPES = [
  "found_contacts_linkedin",
  "found_contacts_email",
  "competitor_engagers",
  "linkedin_cr_campaign",
  "linkedin_dm_campaign",
  "email_campaign",
  "multichannel_campaign",
  "seo_geo_idea",
  "connect_channel",
  "set_personality",
  "competitor_campaign",
];
export const CONTACT_TASK_TYPES = ["found_contacts_linkedin", "found_contacts_email"];
export const TASK_LOADER_ROWS = 4;
export const TASK_LOADER_LABEL = {
  contacts: "Finding 10 people who fit your ICP…",
  competitors: "Reading your competitors' recent LinkedIn posts…",
};
export const SNOOZE_HOURS = 24;

export const taskTitle = (task) => (typeof obj(task).title === "string" && obj(task).title.trim()) || "Task";

export const TASKS_PATH = "/api/tasks";
export const TASKS_LIST_PATH = "/api/tasks?action=list";
export const STARTERS_PATH = "/api/ai-agents-chat?action=starters";

// A chat id the service names (a task redirect, a check-in's chat) is used
// only in this shape: anything else could reach into storage keys or paths.
export const CONV_ID_RE = /^[A-Za-z0-9_-]{1,200}$/;

export const taskId = (task) => String(obj(task).id);
export const isSoftware = (task) => SOFTWARE_TASK_TYPES.includes(obj(task).type);

const hasId = (t) => isObj(t) && ((typeof t.id === "string" && t.id !== "") || (typeof t.id === "number" && Number.isFinite(t.id)));

// A list answer read against the tasks running here: the list to show, the
// open ids (null when the answer has none) and the badge count.
export function readTaskList(body, running) {
  const b = obj(body);
  const listed = (Array.isArray(b.tasks) ? b.tasks : []).filter(hasId);
  const isRunning = (t) => running.has(taskId(t));
  const count = typeof b.count === "number" && Number.isFinite(b.count) && b.count !== 0 ? b.count : listed.length;
  return {
    tasks: listed.filter((t) => !isRunning(t)),
    openIds: Array.isArray(b.open_ids) ? new Set(b.open_ids.map((v) => String(v))) : null,
    badge: Math.max(0, count - listed.filter(isRunning).length),
  };
}

export function badgeCount(value) {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function badgeLabel(n) {
  return n > 99 ? "99+" : String(n);
}

export function orbLabel(n, checkinNudge) {
  let label = n > 0 ? `Open Tovarin, ${n} ${n === 1 ? "task" : "tasks"}` : "Open Tovarin";
  if (checkinNudge) label += ". " + checkinNudge;
  return label;
}

// The first n tasks for the empty chat: software tasks take at most half of
// the rows (rounded down), unless too few other tasks fill the rest.
export function firstTasksBalanced(tasks, n) {
  const software = tasks.filter(isSoftware).length;
  const others = tasks.length - software;
  const softwareTake = Math.min(software, Math.max(Math.floor(n / 2), n - others));
  const otherTake = Math.min(others, n - softwareTake);
  const out = [];
  let s = 0;
  let o = 0;
  for (const t of tasks) {
    if (isSoftware(t)) {
      if (s < softwareTake) {
        out.push(t);
        s++;
      }
    } else if (o < otherTake) {
      out.push(t);
      o++;
    }
  }
  return out;
}

export function normStarters(actions) {
  const out = [];
  for (const raw of Array.isArray(actions) ? actions : []) {
    if (out.length >= STARTERS_MAX) break;
    if (!isObj(raw) || typeof raw.label !== "string" || typeof raw.text !== "string") continue;
    const label = clampCodePoints(raw.label.trim(), 80);
    const text = clampCodePoints(raw.text.trim(), 1200);
    if (label && text) out.push({ label, text });
  }
  return out;
}

// A trimmed service text cut to max characters, or "".
export function serviceLine(v, max) {
  return typeof v === "string" ? clampCodePoints(v.trim(), max) : "";
}

export function loaderKind(type) {
  if (CONTACT_TASK_TYPES.includes(type)) return "contacts";
  if (type === "competitor_campaign") return "competitors";
  return null;
}

// What an act answer asks the page to do next. The chat id counts only in
// the shape of a chat id; any other value names no chat.
export function readActAnswer(body) {
  const b = obj(body);
  const redirect = typeof b.redirect === "string" ? b.redirect.trim() : "";
  const prompt = (parseParam(redirect, "prompt") ?? "").trim();
  const id = parseParam(redirect, "id");
  return {
    redirect,
    prompt,
    chatId: typeof id === "string" && CONV_ID_RE.test(id) ? id : null,
    agents: redirect.includes("/ai-agents"),
    prUrl: typeof b.pr_url === "string" ? b.pr_url.trim() : "",
    already: b.already === true,
  };
}
