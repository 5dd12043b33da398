// The task card inside a chat answer: a checked view of a task block and its
// drawing. Every text goes in as plain text; nothing is parsed as markup. The
// card's three buttons call the handlers it is given; what a press does on
// the service is the page's business, the card only shows the outcome.

import { isObj, clampCodePoints } from "./guards.js";
import { isUuid } from "./guards.js";
import { creditsLabel, makeEl } from "./card-text.js";

export const SETTLED_WORDS = {
  done: "Started",
  snoozed: "Snoozed until tomorrow",
  dismissed: "Dismissed",
  gone: "Not open anymore",
};
export const CARD_FAIL_LINE = "Couldn't start that just now. It's still in Tasks, so you can try again.";
export const WORKING = "Working…";

function collapsed(v, max) {
  if (typeof v !== "string") return "";
  return clampCodePoints(v.replace(/\s+/g, " ").trim(), max);
}

export function taskCardView(block) {
  if (!isObj(block) || block.type !== "task" || !isObj(block.task)) return null;
  const raw = block.task;
  if (!isUuid(raw.id)) return null;
  const title = collapsed(raw.title, 160);
  if (!title) return null;
  const cost = typeof raw.credits_cost === "number" && Number.isFinite(raw.credits_cost) && raw.credits_cost > 0 ? Math.floor(raw.credits_cost) : 0;
  return {
    id: "task-" + raw.id,
    task: {
      id: raw.id,
      title,
      type: collapsed(raw.type, 40),
      body: collapsed(raw.body, 400),
      cta_label: collapsed(raw.cta_label, 40) || "Do it",
      icon: collapsed(raw.icon, 24) || "spark",
      credits_cost: cost,
    },
    chat_prompt: collapsed(block.chat_prompt, 600) || null,
  };
}

// options: doc, onAct, onLater, onDismiss (each → promise of {ok, label?,
// error?}), icon(name, doc) → element, settled (a key of SETTLED_WORDS), and
// pending {button: "act" | "later" | "dismiss", result: promise}: a press made
// on an earlier drawing of this card that has not answered yet, so the card
// is drawn as pressed and settles with that answer.
export function renderTaskCard(block, options = {}) {
  const view = taskCardView(block);
  const doc = options.doc;
  if (!view || !doc) return null;
  const el = (tag, cls, text) => makeEl(doc, tag, cls, text);
  const { task } = view;
  const card = el("div", "task-card");
  const head = el("div", "task-card-head");
  if (typeof options.icon === "function") {
    try {
      const icon = options.icon(task.icon, doc);
      if (icon) head.appendChild(icon);
    } catch {
      // a card without its picture still works
    }
  }
  head.appendChild(el("span", "task-card-title", task.title));
  card.appendChild(head);
  if (task.body) card.appendChild(el("p", "task-card-body", task.body));
  if (task.credits_cost > 0) card.appendChild(el("p", "task-card-cost", "Uses " + creditsLabel(task.credits_cost)));
  const actions = el("div", "task-card-actions");
  const buttons = {
    act: el("button", "primary-btn task-card-act", task.cta_label),
    later: el("button", "link-btn task-card-later", "Later"),
    dismiss: el("button", "link-btn task-card-dismiss", "Not now"),
  };
  const handlers = { act: options.onAct, later: options.onLater, dismiss: options.onDismiss };
  const settledOf = { act: "done", later: "snoozed", dismiss: "dismissed" };
  for (const b of Object.values(buttons)) {
    b.type = "button";
    actions.appendChild(b);
  }
  card.appendChild(actions);
  const status = el("p", "task-card-status");
  status.hidden = true;
  const error = el("p", "task-card-error");
  error.hidden = true;
  card.appendChild(status);
  card.appendChild(error);

  const settle = (text) => {
    actions.hidden = true;
    error.hidden = true;
    status.textContent = text;
    status.hidden = false;
  };
  const setBusy = (busy) => {
    for (const b of Object.values(buttons)) b.disabled = busy;
    buttons.act.textContent = busy ? WORKING : task.cta_label;
  };
  let busy = false;
  const await_ = async (which, result) => {
    busy = true;
    setBusy(true);
    error.hidden = true;
    let answer = null;
    try {
      answer = await result;
    } catch {
      answer = null;
    }
    busy = false;
    if (isObj(answer) && answer.ok === true) {
      settle(collapsed(answer.label, 120) || SETTLED_WORDS[settledOf[which]]);
      return;
    }
    setBusy(false);
    error.textContent = (isObj(answer) && collapsed(answer.error, 240)) || CARD_FAIL_LINE;
    error.hidden = false;
  };

  if (Object.prototype.hasOwnProperty.call(SETTLED_WORDS, options.settled)) {
    settle(SETTLED_WORDS[options.settled]);
    return card;
  }
  for (const [which, b] of Object.entries(buttons)) {
    b.addEventListener("click", () => {
      const handler = handlers[which];
      if (busy || typeof handler !== "function") return;
      let result;
      try {
        result = handler();
      } catch {
        result = null;
      }
      await_(which, result);
    });
  }
  const pending = options.pending;
  if (isObj(pending) && Object.prototype.hasOwnProperty.call(buttons, pending.button)) await_(pending.button, pending.result);
  return card;
}
