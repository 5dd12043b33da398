// Drawing of the Tasks list: the tab's cards with their overviews, the rows
// and starter chips of an empty chat, the count on the tab and the orb, the
// orb's accessible name, and the loading card of a chat task. Every text from
// the service goes in as text.

import { obj } from "../lib/guards.js";
import { creditsLabel, makeEl } from "../lib/card-text.js";
import { taskIcon } from "./task-icons.js";
import {
  EMPTY_TASKS_MAX,
  TASK_LOADER_LABEL,
  TASK_LOADER_ROWS,
  taskId,
  taskTitle,
  isSoftware,
  badgeLabel,
  orbLabel,
  firstTasksBalanced,
} from "./task-rules.js";

const cost = (task) => {
  const n = Number(obj(task).credits_cost);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};
const text = (v) => (typeof v === "string" ? v.trim() : "");

// deps: doc, $, tasks() (the controller, made after this view),
// sendStarter(text), checkinNudge() → the nudge text while a check-in is
// unread, else "".
export function createTasksView({ doc, $, tasks, sendStarter, checkinNudge }) {
  const el = (tag, cls, content) => makeEl(doc, tag, cls, content);
  const button = (cls, content) => {
    const b = el("button", cls, content);
    b.type = "button";
    return b;
  };
  // task id → the error line of its card on screen
  let taskCards = new Map();
  const loaders = new Map();

  function overviewBox(task, o) {
    const box = el("div", "task-overview");
    if (o.loading) {
      box.appendChild(el("p", "task-overview-note", "Writing the overview of what this will build…"));
      return box;
    }
    if (o.error) {
      box.appendChild(el("p", "task-overview-error", o.error));
      return box;
    }
    if (!o.data) return box;
    box.appendChild(el("p", "task-overview-summary", text(o.data.summary)));
    const section = (title, items, cls) => {
      const list = (Array.isArray(items) ? items : []).map(text).filter(Boolean);
      if (!list.length) return;
      box.appendChild(el("p", "task-overview-head", title));
      const ul = el("ul", cls);
      for (const item of list) ul.appendChild(el("li", "", item));
      box.appendChild(ul);
    };
    section("What the pull request changes", o.data.changes, "task-overview-list");
    section("Files", o.data.files, "task-overview-list task-overview-files");
    return box;
  }

  function tabCard(task) {
    const t = tasks();
    const s = t.state;
    const id = taskId(task);
    const card = el("div", "task-item");
    const dismiss = button("task-dismiss icon-btn", "×");
    dismiss.setAttribute("aria-label", "Dismiss");
    dismiss.title = "Dismiss";
    dismiss.addEventListener("click", () => t.taskDismiss(task));
    card.appendChild(dismiss);
    const head = el("div", "task-head");
    head.appendChild(taskIcon(obj(task).icon, doc));
    head.appendChild(el("span", "task-title", taskTitle(task)));
    card.appendChild(head);
    if (text(obj(task).body)) card.appendChild(el("p", "task-body", text(obj(task).body)));
    if (isSoftware(task)) {
      const o = s.taskOverviews.get(id) || { open: false };
      const more = button("link-btn task-more", o.open ? "Show less" : "Show more");
      more.setAttribute("aria-expanded", o.open ? "true" : "false");
      more.addEventListener("click", () => t.toggleOverview(task));
      card.appendChild(more);
      if (o.open) card.appendChild(overviewBox(task, o));
    }
    const actions = el("div", "task-actions");
    const working = s.acting.has(id);
    const cta = button("btn btn-primary task-cta", working ? "Working…" : text(obj(task).cta_label) || "Open");
    cta.disabled = working;
    cta.addEventListener("click", () => {
      if (!cta.disabled) t.taskAct(task);
    });
    actions.appendChild(cta);
    const later = button("link-btn task-later", "Later");
    later.addEventListener("click", () => t.taskSnooze(task));
    actions.appendChild(later);
    if (cost(task) > 0) actions.appendChild(el("span", "task-credits", creditsLabel(cost(task))));
    card.appendChild(actions);
    const error = el("p", "task-error");
    error.hidden = true;
    card.appendChild(error);
    taskCards.set(id, error);
    return card;
  }

  function renderTasks() {
    const s = tasks().state;
    const list = $("tasksList");
    const status = $("tasksStatus");
    list.textContent = "";
    taskCards = new Map();
    if (s.tasksError) status.textContent = "Couldn't load tasks. Retrying.";
    else if (!s.tasksLoaded && !s.tasksState.length) status.textContent = "Loading tasks…";
    else status.textContent = "";
    status.hidden = status.textContent === "";
    $("tasksEmpty").hidden = !(s.tasksLoaded && !s.tasksError && !s.tasksState.length);
    for (const task of s.tasksState) list.appendChild(tabCard(task));
  }

  function showCardError(id, message) {
    const line = taskCards.get(id);
    if (!line || !line.isConnected) return;
    line.textContent = message;
    line.hidden = false;
  }

  function renderChatEmptyExtras() {
    const t = tasks();
    const s = t.state;
    const box = $("chatEmptyExtras");
    box.textContent = "";
    const rows = firstTasksBalanced(s.tasksState, EMPTY_TASKS_MAX);
    const shown = new Set(rows.map(taskId));
    for (const id of [...s.emptyTaskErrors.keys()]) if (!shown.has(id)) s.emptyTaskErrors.delete(id);
    const started = t.startedLine();
    if (started) {
      const line = el("p", "empty-started", started);
      line.setAttribute("role", "status");
      box.appendChild(line);
    }
    if (rows.length) {
      const section = el("div", "empty-tasks");
      section.appendChild(el("p", "empty-label", "Your tasks"));
      for (const task of rows) {
        const id = taskId(task);
        const busy = s.emptyTaskBusy.has(id);
        const row = el("div", "empty-task");
        row.appendChild(el("span", "empty-task-title", taskTitle(task)));
        const go = button("btn empty-task-go", busy ? "Working…" : text(obj(task).cta_label) || "Open");
        go.disabled = busy;
        go.addEventListener("click", () => t.pressEmptyRow(task));
        row.appendChild(go);
        section.appendChild(row);
        if (s.emptyTaskErrors.has(id)) section.appendChild(el("p", "empty-task-error", s.emptyTaskErrors.get(id)));
      }
      box.appendChild(section);
    }
    if (s.startersState.length) {
      const chips = el("div", "starters");
      for (const starter of s.startersState) {
        const chip = button("starter-chip", starter.label);
        chip.title = starter.label;
        chip.addEventListener("click", () => sendStarter(starter.text));
        chips.appendChild(chip);
      }
      box.appendChild(chips);
    }
    const content = box.childNodes.length > 0;
    box.hidden = !content;
    $("chatEmpty").classList.toggle("compact", content);
  }

  function paintOrbLabel() {
    const s = tasks().state;
    $("orb").setAttribute("aria-label", orbLabel(s.badge, checkinNudge()));
  }

  function drawTasksBadge(n) {
    for (const id of ["tasksBadge", "orbTasksBadge"]) {
      const node = $(id);
      node.textContent = n > 0 ? badgeLabel(n) : "";
      node.hidden = n === 0;
    }
    paintOrbLabel();
  }

  function loader(chat) {
    const label = TASK_LOADER_LABEL[chat.loading];
    if (!label) return null;
    const card = el("div", "task-loader");
    card.setAttribute("role", "status");
    card.appendChild(el("p", "task-loader-label", label));
    for (let i = 0; i < TASK_LOADER_ROWS; i++) {
      const row = el("div", "task-loader-row");
      row.appendChild(el("span", "skeleton skeleton-avatar"));
      row.appendChild(el("span", "skeleton skeleton-line"));
      card.appendChild(row);
    }
    const old = loaders.get(chat);
    if (old) old.remove();
    loaders.set(chat, card);
    return card;
  }

  function dropLoader(chat) {
    const node = loaders.get(chat);
    if (node) node.remove();
    loaders.delete(chat);
  }

  return { renderTasks, renderChatEmptyExtras, drawTasksBadge, paintOrbLabel, showCardError, loader, dropLoader };
}
