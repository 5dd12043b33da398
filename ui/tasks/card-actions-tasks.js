// The buttons of task cards inside chat answers: Do it, Later and Not now
// call the service, and the card's settled state is kept with the chat so a
// reopened chat draws it the same. A press still waiting for its answer is
// remembered by task id, so a card drawn again meanwhile (the chat was
// redrawn) shows it as pressed and cannot send a second act.

import { answerOk } from "../lib/service-answer.js";
import { obj } from "../lib/guards.js";
import { taskIcon } from "./task-icons.js";
import { TASKS_PATH, SNOOZE_HOURS, serviceLine, readActAnswer } from "./task-rules.js";

// Said when a task acted on before is asked to run again.
export const TASK_NOT_OPEN_LINE = "That task isn't open anymore, so I didn't run it again.";

export const TEXT = {
  running: "I'm already working on that task.",
  changeFail: "Couldn't do that just now. Try again.",
  goneLabel: "Not open anymore",
};

// deps: api, epoch(), chat (the controller), tasks (the Tasks list's
// controller), taskLib (the task-card module, or null), doc, openLink(url).
export function createTaskCardActions({ api, epoch, chat: chats, tasks, taskLib, doc, openLink }) {
  // task id → {button, result} of a press not answered yet
  const presses = new Map();

  async function call(body) {
    try {
      return await api("POST", TASKS_PATH, body);
    } catch {
      return null;
    }
  }

  function settle(card, chat, state) {
    card.settled = state;
    if (chat) chats.persist(chat, { touch: false });
  }

  function settleTaskGone(card, chat) {
    settle(card, chat, "gone");
    tasks.loadTasks();
    return { ok: true, label: TEXT.goneLabel };
  }

  function runTaskPromptHere(chat, prompt) {
    const words = typeof prompt === "string" ? prompt.trim() : "";
    if (!words || !chat) return;
    const entry = chats.showOwnMessage(chat, words);
    chats.enqueueTurn(chat, words, { entry, origin: "task" });
  }

  async function taskCardAct(card, chat) {
    const id = card.task.id;
    if (tasks.state.tasksRunning.has(id)) return { ok: false, error: TEXT.running };
    tasks.state.tasksRunning.add(id);
    const at = epoch();
    const res = await call({ action: "act", id });
    tasks.state.tasksRunning.delete(id);
    if (epoch() !== at) return { ok: false };
    const body = obj(res && res.body);
    if (!res || !answerOk(res.status, body)) return { ok: false, error: serviceLine(body.error_description, 240) || undefined };
    const next = readActAnswer(body);
    if (next.already) {
      const gone = settleTaskGone(card, chat);
      if (next.agents && next.chatId) chats.openHistoryChat(next.chatId);
      return gone;
    }
    settle(card, chat, "done");
    const prompt = card.chat_prompt || next.prompt;
    if (prompt) runTaskPromptHere(chat, prompt);
    else if (next.agents && next.chatId) chats.openHistoryChat(next.chatId);
    else if (next.prUrl || next.redirect) openLink(next.prUrl || next.redirect);
    tasks.loadTasks();
    return { ok: true };
  }

  async function taskCardChange(card, chat, action) {
    const id = card.task.id;
    const at = epoch();
    const res = await call(action === "snooze" ? { action, id, hours: SNOOZE_HOURS } : { action: "dismiss", id });
    if (epoch() !== at) return { ok: false };
    const body = obj(res && res.body);
    if (res && res.status >= 200 && res.status < 300 && body.gone === true) return settleTaskGone(card, chat);
    if (!res || !answerOk(res.status, body)) return { ok: false, error: TEXT.changeFail };
    settle(card, chat, action === "snooze" ? "snoozed" : "dismissed");
    tasks.loadTasks();
    return { ok: true };
  }

  function press(id, button, run) {
    const result = run().finally(() => {
      if (presses.get(id)?.result === result) presses.delete(id);
    });
    presses.set(id, { button, result });
    return result;
  }

  function buildTaskCard(card, _entry, chat) {
    if (!taskLib) return null;
    const id = card.task.id;
    const block = { v: 1, type: "task", id: card.id, task: card.task };
    if (card.chat_prompt) block.chat_prompt = card.chat_prompt;
    const options = {
      doc,
      icon: taskIcon,
      onAct: () => press(id, "act", () => taskCardAct(card, chat)),
      onLater: () => press(id, "later", () => taskCardChange(card, chat, "snooze")),
      onDismiss: () => press(id, "dismiss", () => taskCardChange(card, chat, "dismiss")),
    };
    const settled = card.settled || (tasks.taskGone(id) ? "gone" : null);
    if (settled) options.settled = settled;
    else if (presses.has(id)) options.pending = presses.get(id);
    return taskLib.renderTaskCard(block, options);
  }

  return { buildTaskCard, taskCardAct, taskCardChange, settleTaskGone, runTaskPromptHere, taskGone: (id) => tasks.taskGone(id) };
}
