// The Tasks list of the signed-in account: its loads, the badge on the tab and
// the orb, acting on a task (in place, or as a job in a new chat), dismissing
// and snoozing, the overviews of software tasks, and the starters of an empty
// chat. Drawing is tasks-view.js's.
//
// Every answer is dropped when the sign-in changed meanwhile (epoch), and a
// list answer also when a newer request or a local removal came after it
// started (tasksSeq), so a removed card never comes back from a list that was
// already on its way. A chat task runs in its chat's own queue, after
// anything queued there before; while it runs its id is in `tasksRunning`,
// hidden from every list, and a second press does nothing.

import { answerOk } from "../lib/service-answer.js";
import { obj } from "../lib/guards.js";
import { mineEntry } from "../chat/index.js";
import { TASK_NOT_OPEN_LINE } from "./card-actions-tasks.js";
import {
  CHAT_TASK_TYPES,
  SNOOZE_HOURS,
  TASKS_PATH,
  TASKS_LIST_PATH,
  STARTERS_PATH,
  taskId,
  taskTitle,
  readTaskList,
  badgeCount,
  normStarters,
  serviceLine,
  loaderKind,
  readActAnswer,
} from "./task-rules.js";

export const TEXT = {
  chatFail: "I couldn't start that just now. It's still in Tasks, so you can try again.",
  openedPr: "I opened the pull request in your browser.",
  opened: "I opened it in your browser.",
  openFailed: "I couldn't open that link in your browser.",
  started: "Task started:",
  hiccup: "Network hiccup. Try again.",
  inPlaceFail: "Couldn't start that just now. Try again.",
  overviewSignIn: "Sign in again to see this.",
  overviewFail: "Couldn't load the overview. Try again in a moment.",
};

export function newTasksState() {
  return {
    tasksState: [],
    tasksRunning: new Set(),
    tasksLoaded: false,
    tasksError: false,
    tasksOpenIds: null,
    tasksSeq: 0,
    badge: 0,
    // In-place acts on their way: their buttons stay "Working…" across redraws.
    acting: new Set(),
    taskOverviews: new Map(),
    taskOverviewEpoch: 0,
    emptyTaskBusy: new Set(),
    emptyTaskErrors: new Map(),
    startersState: [],
    startersSeq: 0,
    // A chat task the service started without opening anything: its chat
    // stays empty, and its greeting says that the task runs.
    startedIn: null,
  };
}

// deps: api(method, path, body), epoch(), chat (the chat controller), view
// (the chat view), draw (tasks-view: renderTasks(), renderChatEmptyExtras(),
// drawTasksBadge(n), showCardError(id, text), loader(chat) → node,
// dropLoader(chat)),
// tabShown(), openLink(url) → promise of true once the browser was asked.
export function createTasks(deps) {
  const { api, epoch, chat: chats, view, draw, tabShown, openLink } = deps;
  const s = newTasksState();

  async function call(method, path, body) {
    try {
      return await api(method, path, body);
    } catch {
      return null;
    }
  }

  function rerender() {
    if (tabShown()) draw.renderTasks();
    draw.renderChatEmptyExtras();
  }

  function updateTasksBadge(n) {
    s.badge = badgeCount(n);
    draw.drawTasksBadge(s.badge);
  }

  async function loadTasks() {
    const seq = ++s.tasksSeq;
    const at = epoch();
    const res = await call("GET", TASKS_LIST_PATH);
    if (seq !== s.tasksSeq || at !== epoch()) return;
    if (res && answerOk(res.status, res.body)) {
      const list = readTaskList(res.body, s.tasksRunning);
      s.tasksState = list.tasks;
      s.tasksOpenIds = list.openIds;
      s.tasksLoaded = true;
      s.tasksError = false;
      updateTasksBadge(list.badge);
    } else {
      s.tasksError = true;
    }
    rerender();
  }

  function removeTaskCard(id) {
    s.tasksSeq++;
    s.tasksState = s.tasksState.filter((t) => taskId(t) !== id);
    updateTasksBadge(s.tasksState.length);
    rerender();
  }

  async function quickAction(task, body) {
    const id = taskId(task);
    removeTaskCard(id);
    await call("POST", TASKS_PATH, { ...body, id: obj(task).id });
    await loadTasks();
  }

  const taskDismiss = (task) => quickAction(task, { action: "dismiss" });
  const taskSnooze = (task) => quickAction(task, { action: "snooze", hours: SNOOZE_HOURS });

  function showTaskError(id, text) {
    draw.showCardError(id, text);
    if (s.emptyTaskBusy.has(id)) s.emptyTaskErrors.set(id, text);
  }

  // ---- acting on a task

  function taskAct(task) {
    if (!CHAT_TASK_TYPES.includes(obj(task).type)) return taskActInPlace(task);
    const id = taskId(task);
    if (s.tasksRunning.has(id)) return Promise.resolve(false);
    s.tasksRunning.add(id);
    removeTaskCard(id);
    chats.newChat();
    const chat = chats.thread;
    const at = epoch();
    chat.pending += 1;
    chat.taskAt = chat.msgs.length;
    chat.loading = loaderKind(obj(task).type) || false;
    renderTaskLoader(chat);
    view.updateEmpty();
    view.showTyping();
    const run = chat.chain.then(() => runTaskInThread(task, { chat, epoch: at }));
    chat.chain = run.then(
      () => {},
      () => {},
    );
    const end = () => {
      chat.pending = Math.max(0, chat.pending - 1);
      clearTaskLoader(chat);
      if (chats.onScreen(chat)) view.updateEmpty();
      if (chats.onScreen(chat) && !chat.pending && !chat.following) view.hideTyping();
      if (epoch() !== at) return;
      s.tasksRunning.delete(id);
      loadTasks();
    };
    return run.then(
      (ok) => {
        end();
        return ok;
      },
      () => {
        end();
        return false;
      },
    );
  }

  function say(chat, text) {
    clearTaskLoader(chat);
    const entry = { role: "ai", text, details: [], cards: [] };
    chat.msgs.push(entry);
    if (chats.onScreen(chat)) {
      view.renderAiEntry(entry, chat);
      view.updateEmpty();
    }
    chats.persist(chat);
  }

  async function openAndSay(chat, url, said) {
    const opened = await openLink(url);
    say(chat, opened ? said : TEXT.openFailed);
  }

  // The task's job, run in its chat's queue.
  async function runTaskInThread(task, { chat, epoch: at }) {
    if (epoch() !== at) return false;
    const res = await call("POST", TASKS_PATH, { action: "act", id: obj(task).id });
    if (epoch() !== at) return false;
    const body = obj(res && res.body);
    if (!res || !answerOk(res.status, body)) {
      say(chat, serviceLine(body.error_description, 240) || TEXT.chatFail);
      return false;
    }
    const next = readActAnswer(body);
    if (next.chatId && next.agents) {
      // A chat held here opens as it is: filling this new chat under its id
      // would overwrite the long copy with the service's short window.
      if (chats.hasLocalThread(next.chatId)) {
        clearTaskLoader(chat);
        if (chats.onScreen(chat)) chats.openHistoryChat(next.chatId);
        return true;
      }
      await chats.fillServerConversation(chat, next.chatId);
      clearTaskLoader(chat);
      return true;
    }
    clearTaskLoader(chat);
    if (next.already && next.agents) {
      say(chat, TASK_NOT_OPEN_LINE);
      return true;
    }
    if (next.prompt) {
      const entry = mineEntry(next.prompt);
      chat.msgs.splice(Math.min(chat.taskAt, chat.msgs.length), 0, entry);
      if (!chat.id) chats.nameNewChat(chat);
      if (chats.onScreen(chat)) view.renderThread();
      chats.persist(chat);
      // Already in this chat's queue: the turn runs here and now, never
      // queued behind the job that is running it.
      try {
        await chats.runTurn(next.prompt, { chat, epoch: at, entry, replyTo: null, origin: "task", quote: null, attachments: [] });
      } finally {
        chat.turnEndedAt = chats.d.now();
      }
      return true;
    }
    if (next.prUrl) await openAndSay(chat, next.prUrl, TEXT.openedPr);
    else if (next.redirect) await openAndSay(chat, next.redirect, TEXT.opened);
    else {
      s.startedIn = { chat, title: taskTitle(task) };
      draw.renderChatEmptyExtras();
    }
    return true;
  }

  // The line under an empty chat's greeting when a task started there opened
  // nothing to show; "" once another chat is on screen or this one has lines.
  function startedLine() {
    const started = s.startedIn;
    if (started && (started.chat !== chats.thread || started.chat.msgs.length > 0)) s.startedIn = null;
    return s.startedIn ? `${TEXT.started} ${s.startedIn.title}` : "";
  }

  async function taskActInPlace(task) {
    const id = taskId(task);
    if (s.acting.has(id)) return false;
    s.acting.add(id);
    rerender();
    const at = epoch();
    const res = await call("POST", TASKS_PATH, { action: "act", id: obj(task).id });
    if (epoch() !== at) return false;
    s.acting.delete(id);
    rerender();
    if (!res) {
      showTaskError(id, TEXT.hiccup);
      return false;
    }
    const body = obj(res.body);
    if (!answerOk(res.status, body)) {
      showTaskError(id, serviceLine(body.error_description, 240) || TEXT.inPlaceFail);
      return false;
    }
    removeTaskCard(id);
    const next = readActAnswer(body);
    if (next.already && next.agents && !next.chatId) {
      await loadTasks();
      return true;
    }
    if (next.prompt && !next.already) {
      chats.newChat();
      chats.sendMessage(next.prompt, { origin: "task" });
    } else if (next.chatId && next.agents) {
      chats.openHistoryChat(next.chatId);
    } else if (next.prUrl || next.redirect) {
      openLink(next.prUrl || next.redirect);
    }
    await loadTasks();
    return true;
  }

  // ---- the loader of a running chat task

  function renderTaskLoader(chat) {
    if (!chat.loading || !chats.onScreen(chat)) return;
    const node = draw.loader(chat);
    if (!node) return;
    view.threadAppend(node);
    view.scrollThread({ force: true });
  }

  function clearTaskLoader(chat) {
    if (!chat.loading) return;
    chat.loading = false;
    draw.dropLoader(chat);
    if (chats.onScreen(chat)) view.updateEmpty();
  }

  // ---- overviews of software tasks

  async function loadOverview(id, task) {
    const o = s.taskOverviews.get(id);
    const at = s.taskOverviewEpoch;
    o.loading = true;
    o.error = "";
    rerender();
    const res = await call("POST", TASKS_PATH, { action: "overview", id: obj(task).id });
    if (at !== s.taskOverviewEpoch) return;
    o.loading = false;
    const body = obj(res && res.body);
    const overview = obj(body.overview);
    if (res && answerOk(res.status, body) && typeof overview.summary === "string" && overview.summary.trim()) {
      o.data = overview;
    } else if (res && res.status === 401) {
      o.error = TEXT.overviewSignIn;
    } else {
      o.error = serviceLine(body.error_description, 240) || TEXT.overviewFail;
    }
    if (body.gone === true) o.gone = true;
    rerender();
  }

  function toggleOverview(task) {
    const id = taskId(task);
    let o = s.taskOverviews.get(id);
    if (!o) {
      o = { open: false, loading: false, data: null, error: "", gone: false };
      s.taskOverviews.set(id, o);
    }
    o.open = !o.open;
    if (!o.open && o.error && !o.gone) o.error = "";
    if (o.open && !o.data && !o.loading && !o.gone) loadOverview(id, task);
    else rerender();
  }

  // ---- the empty chat's rows and starters

  async function pressEmptyRow(task) {
    const id = taskId(task);
    if (s.emptyTaskBusy.has(id)) return;
    s.emptyTaskBusy.add(id);
    s.emptyTaskErrors.delete(id);
    draw.renderChatEmptyExtras();
    const at = epoch();
    try {
      await taskAct(task);
    } finally {
      if (epoch() === at) {
        s.emptyTaskBusy.delete(id);
        draw.renderChatEmptyExtras();
      }
    }
  }

  async function loadStarters() {
    const owner = chats.chatUid;
    if (!owner) return;
    const seq = ++s.startersSeq;
    const at = epoch();
    const res = await call("GET", STARTERS_PATH);
    if (seq !== s.startersSeq || at !== epoch() || owner !== chats.chatUid) return;
    const good = res && typeof res.status === "number" && res.status >= 200 && res.status < 300;
    s.startersState = good ? normStarters(obj(res.body).actions) : [];
    draw.renderChatEmptyExtras();
  }

  function resetStarters() {
    s.startersSeq++;
    s.startersState = [];
    draw.renderChatEmptyExtras();
  }

  function resetTasksForSignOut() {
    s.tasksSeq++;
    s.taskOverviewEpoch++;
    s.tasksState = [];
    s.tasksOpenIds = null;
    s.tasksLoaded = false;
    s.tasksError = false;
    s.tasksRunning.clear();
    s.acting.clear();
    s.taskOverviews.clear();
    s.emptyTaskBusy.clear();
    s.emptyTaskErrors.clear();
    s.startedIn = null;
    updateTasksBadge(0);
    rerender();
  }

  // Whether a task a chat card shows is known not to be open any more.
  function taskGone(id) {
    return (
      s.tasksLoaded &&
      !s.tasksError &&
      !s.tasksRunning.has(id) &&
      !s.tasksState.some((t) => taskId(t) === id) &&
      !(s.tasksOpenIds && s.tasksOpenIds.has(id))
    );
  }

  return {
    state: s,
    loadTasks,
    loadStarters,
    resetStarters,
    resetTasksForSignOut,
    removeTaskCard,
    updateTasksBadge,
    taskAct,
    taskDismiss,
    taskSnooze,
    showTaskError,
    toggleOverview,
    pressEmptyRow,
    renderTaskLoader,
    clearTaskLoader,
    taskGone,
    startedLine,
  };
}
