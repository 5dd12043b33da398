// Puts the Tasks list, the task cards of chat answers and the proactive
// messages into the page: their drawing, their part in the page's lifecycle
// (signing in and out, the panel and tab changes), and their share of the
// page's one poll. main.js calls installTasks once, after the chat.

import { authEpoch } from "../lib/page-state.js";
import { ask, joinLifecycle } from "../lib/lifecycle.js";
import { pagePoll } from "../lib/page-poll.js";
import { openExternal } from "../lib/page-util.js";
import { createTasks } from "./tasks-app.js";
import { createTasksView } from "./tasks-view.js";
import { createTaskCardActions } from "./card-actions-tasks.js";
import { createCheckins } from "./checkins.js";
import { CHECKIN_NUDGE } from "./checkin-rules.js";

export function installTasks({ api, chatApp, root, $ }) {
  const { chat, view: chatView, env } = chatApp;
  const epoch = () => authEpoch;
  const chatOnScreen = () => root.dataset.mode === "panel" && root.dataset.view === "app" && root.dataset.tab === "chat";

  let checkins = null;
  let tasks = null;
  const draw = createTasksView({
    doc: document,
    $,
    tasks: () => tasks,
    sendStarter: (text) => chat.sendMessage(text, { origin: "starter" }),
    checkinNudge: () => (checkins && checkins.checkinUnread().length ? CHECKIN_NUDGE : ""),
  });
  tasks = createTasks({
    api,
    epoch,
    chat,
    view: chatView,
    draw,
    tabShown: () => root.dataset.view === "app" && root.dataset.tab === "tasks",
    openLink: openExternal,
  });
  const cards = createTaskCardActions({
    api,
    epoch,
    chat,
    tasks,
    taskLib: chatApp.env.chatLib.task,
    doc: document,
    openLink: openExternal,
  });
  checkins = createCheckins({
    api,
    epoch,
    chat,
    view: chatView,
    storeWithRoom: (key, text) => ask.storeWithRoom(key, text),
    recordingActive: () => ask.recordingActive(),
    appShown: () => root.dataset.view === "app",
    chatOnScreen,
    caps: () => chat.d.caps(),
    timezone: () => chat.d.timezone(),
    tasks: tasks.state,
    paintOrb: () => draw.paintOrbLabel(),
    doc: document,
    $,
  });

  env.cardBuilders.task = (card, entry, thread) => cards.buildTaskCard(card, entry, thread);
  env.taskLoadingCard = (thread) => draw.loader(thread);
  env.unreadCheckins = () => new Set(checkins.checkinUnread());
  env.checkinSeen = () => {
    checkins.noteCheckinSeen();
    // Another chat on screen takes away the line of a task started in an empty one.
    if (tasks.state.startedIn) draw.renderChatEmptyExtras();
  };

  const resetAll = () => {
    checkins.resetForSignOut();
    tasks.resetTasksForSignOut();
    tasks.resetStarters();
  };

  let shownAccount = null;
  joinLifecycle("tasks", {
    signIn: (account) => {
      // Whatever way another account came in, nothing of the last one stays.
      if (shownAccount !== null && shownAccount !== (account || null)) resetAll();
      shownAccount = account || null;
    },
    appLoading: () => {
      tasks.loadTasks();
      tasks.loadStarters();
      checkins.startCheckins();
    },
    signOut: () => {
      resetAll();
      shownAccount = null;
    },
    accountSwitch: resetAll,
    panelOpened: () => tasks.loadTasks(),
    tabShown: (tab) => {
      if (tab !== "tasks") return;
      draw.renderTasks();
      tasks.loadTasks();
    },
    chatShown: () => checkins.noteCheckinSeen(),
  });

  // The list first, so the recommendations read what it just brought.
  pagePoll.add(async () => {
    if (root.dataset.view !== "app") return;
    await tasks.loadTasks();
    await checkins.maybeNudge();
    await checkins.maybeReplyNudge();
  });

  tasks.updateTasksBadge(0);
  draw.renderChatEmptyExtras();
  return { tasks, cards, checkins, draw };
}
