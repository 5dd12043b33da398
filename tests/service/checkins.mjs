// Proactive messages of the stub service: check-ins, task recommendations
// and reply recommendations (POST /api/ai-agents-chat with action "checkin",
// "task_nudge" or "reply_nudge"). Without a script the service has nothing
// to say ({ok: true, skipped: "nothing_new"}). A scripted delivery is written
// into a chat the way the service saves it, so later reads of that chat carry
// it: into the chat named by deliver_to when the account has it (the answer
// says in_conversation true), else into a new chat of its own.
//
// Control: POST /__control/proactive {action, times?, delay_ms?, hold?, status?, body?, messages?,
// ui_blocks?, title?, task_ids?, new_chat?} or an array. The next `times` (default 1; -1 always)
// asks of that action take it: after delay_ms, `body` is answered as it is with `status`
// (default 200); without a body the ask is a delivery of `messages` and `ui_blocks`. With
// hold, the answer waits until POST /__control/proactive-release.
import { randomUUID } from "node:crypto";

export const PROACTIVE_ACTIONS = ["checkin", "task_nudge", "reply_nudge"];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function send(res, status, body) {
  res.writeHead(status, { "content-type": "application/json", "access-control-allow-origin": "*" });
  res.end(JSON.stringify(body));
}

function take(state, action) {
  const scripts = (state.proactiveScripts ??= []);
  const i = scripts.findIndex((s) => s.action === action);
  if (i < 0) return null;
  const s = scripts[i];
  if (s.times > 0 && --s.times === 0) scripts.splice(i, 1);
  return s;
}

export async function handleProactive(state, res, json, who) {
  const action = json.action;
  const script = take(state, action);
  if (script?.delay_ms) await sleep(script.delay_ms);
  if (script?.hold) await new Promise((resolve) => (state.proactiveHeld ??= []).push(resolve));
  if (!script) return send(res, 200, { ok: true, skipped: "nothing_new" });
  if (script.body !== undefined) return send(res, script.status ?? 200, script.body);
  const createdAt = new Date().toISOString();
  const target = typeof json.deliver_to === "string" ? state.conversations.get(json.deliver_to) : null;
  const into = !script.new_chat && target && target.userId === who.user.id ? target : null;
  let chat = into;
  if (!chat) {
    const id = randomUUID();
    chat = { id, userId: who.user.id, title: script.title ?? "Tovarin check-in", messages: [], blocks: [], updatedAt: createdAt, runningUntil: 0 };
    state.conversations.set(id, chat);
  }
  const messages = script.messages ?? [{ content: "Checking in: anything I can take off your plate?" }];
  const blocks = script.ui_blocks ?? [];
  for (const b of blocks) chat.blocks.push({ ...b, created_at: createdAt });
  const bubbles = messages.map((m) => ({ content: m.content ?? "", card_ids: m.card_ids ?? [] }));
  chat.messages.push({
    role: "assistant",
    content: bubbles.map((b) => b.content).join("\n[[next]]\n") + `\n\n[Tovarin proactive]\n${JSON.stringify({ kind: action })}`,
    bubbles,
    created_at: createdAt,
  });
  chat.updatedAt = createdAt;
  const answer = {
    ok: true,
    [action === "checkin" ? "checkin" : "nudge"]: true,
    in_conversation: !!into,
    conversation_id: chat.id,
    created_at: createdAt,
    messages,
    ui_blocks: blocks,
  };
  if (action === "checkin") answer.title = chat.title;
  if (action === "task_nudge") answer.task_ids = script.task_ids ?? [];
  return send(res, 200, answer);
}

// Lets every held answer go out.
export function releaseProactive(state) {
  for (const resolve of state.proactiveHeld?.splice(0) ?? []) resolve();
}

export function handleProactiveControl(state, json, res) {
  state.proactiveScripts ??= [];
  for (const s of Array.isArray(json) ? json : [json]) {
    if (s && PROACTIVE_ACTIONS.includes(s.action)) state.proactiveScripts.push({ times: 1, ...s });
  }
  send(res, 204);
}
