// The chat actions of the stub service: turns with scripted answers and
// cards, the chat list, whole-chat reads and confirm calls. Conversations
// live in the stub's state (state.conversations); scripts in state.chatScripts.
//
// Control: POST /__control/chat-script {match, delay_ms?, hold?, times?, answer?, running_ms?}
// or an array of them. A turn whose message contains `match` takes the first
// such script: it waits delay_ms, with hold until POST /__control/chat-release
// (or a reset), then answers `answer` merged over the default answer
// ({conversation_id, messages: [{content: "You said: …"}]}).
// `answer.messages` may hold card_ids naming blocks of `answer.ui_blocks`.
// running_ms keeps the chat listed as turn_running for that long after the
// turn started (a turn "still running on the service").
import { randomUUID } from "node:crypto";
import { handleSendAction } from "./send-actions.mjs";
import { cardReadAction } from "./card-reads.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function send(res, status, body) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(body));
}

export function handleChatControl(state, json, res) {
  state.chatScripts ??= [];
  const list = Array.isArray(json) ? json : [json];
  for (const s of list) if (s && typeof s.match === "string") state.chatScripts.push({ times: 1, ...s });
  send(res, 200, { ok: true, scripts: state.chatScripts.length });
}

export function releaseChat(state) {
  for (const resolve of state.chatHeld?.splice(0) ?? []) resolve();
}

function takeScript(state, message) {
  const scripts = (state.chatScripts ??= []);
  const i = scripts.findIndex((s) => message.includes(s.match));
  if (i < 0) return null;
  const s = scripts[i];
  if (s.times > 0 && --s.times === 0) scripts.splice(i, 1);
  return s;
}

const isoNow = () => new Date().toISOString();

// What one message may carry in files, as the service enforces it.
const ATTACH_MAX_FILES = 5;
const ATTACH_TEXT_MAX_CHARS = 20000;

// A file of a user line as a read gives it back: what was read, not the text.
function storedFile(f) {
  const text = typeof f?.text === "string" ? f.text : "";
  const rowKind = ["csv", "tsv", "tab"].includes(f?.type);
  const rows = rowKind ? Math.max(0, text.split("\n").filter((l) => l.trim()).length - 1) : null;
  return {
    name: f?.name,
    type: f?.type,
    size: f?.size ?? null,
    rows_total: f?.rows_total ?? null,
    rows,
    chars: text.length,
    cut: text.length < (f?.chars_total ?? 0) || (rowKind && rows < (f?.rows_total ?? 0)),
  };
}

function listRow(c) {
  return {
    id: c.id,
    title: c.title,
    updated_at: c.updatedAt,
    turn_running: c.runningUntil > Date.now(),
  };
}

export async function handleChatAction(state, req, res, url, json, who) {
  state.chatTokens ??= new Map();
  const action = req.method === "GET" ? url.searchParams.get("action") : json?.action;
  const mine = [...state.conversations.values()].filter((c) => c.userId === who.user.id);
  if (handleSendAction(state, req, res, url, json, who, action)) return;
  const cardAnswer = cardReadAction(state, req, url, json, who);
  if (cardAnswer) return send(res, cardAnswer.status, cardAnswer.body);
  if (req.method === "GET") {
    if (action === "list") {
      const rows = mine.slice().sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt));
      return send(res, 200, { ok: true, conversations: rows.map(listRow) });
    }
    if (action === "load" || action === "thread") {
      const id = url.searchParams.get("id") ?? url.searchParams.get("conversation_id");
      const c = mine.find((x) => x.id === id);
      if (!c) return send(res, 404, { ok: false, error: "not found" });
      return send(res, 200, {
        ok: true,
        conversation_id: c.id,
        messages: c.messages.slice(-30),
        ui_blocks: c.blocks ?? [],
        turn_running: c.runningUntil > Date.now(),
      });
    }
    if (action === "outbox_items") return send(res, 200, { ok: true, items: [] });
    return send(res, 400, { ok: false, error: "unknown action" });
  }
  if (req.method !== "POST" || json === undefined || json === null) return send(res, 400, { ok: false, error: "invalid request" });
  if (action === "confirm") {
    const token = typeof json.confirm_token === "string" ? json.confirm_token : "";
    const known = state.chatTokens.get(token);
    if (!known || known.userId !== who.user.id) return send(res, 409, { ok: false, error: "confirmation_card_invalid", message: "This card could not be verified." });
    if (known.used) return send(res, 200, { ok: false, confirm_outcome: "already_used" });
    known.used = true;
    const c = state.conversations.get(json.conversation_id);
    if (c) {
      c.blocks.push({ type: "action_result", id: json.tool_call_id, status: "done", created_at: isoNow() });
      c.updatedAt = isoNow();
    }
    return send(res, 200, { ok: true, reply: known.reply ?? "Done. It went through." });
  }
  if (action) return send(res, 200, { ok: true });

  const message = typeof json.message === "string" ? json.message : "";
  const id = json.conversation_id ?? json.new_conversation_id ?? randomUUID();
  let c = state.conversations.get(id);
  if (c && c.userId !== who.user.id) return send(res, 403, { ok: false, error: "forbidden" });
  if (!c) {
    c = { id, userId: who.user.id, title: message.slice(0, 60) || "Agent chat", messages: [], blocks: [], updatedAt: isoNow(), runningUntil: 0 };
    state.conversations.set(id, c);
  }
  c.blocks ??= [];
  const files = Array.isArray(json.attachments) ? json.attachments : [];
  const fileChars = files.reduce((n, f) => n + (typeof f?.text === "string" ? f.text.length : 0), 0);
  if (files.length > ATTACH_MAX_FILES || fileChars > ATTACH_TEXT_MAX_CHARS) {
    return send(res, 400, { ok: false, error: "attachments_too_large", error_description: "Those files are too much for one message." });
  }
  const script = takeScript(state, message);
  const startedAt = isoNow();
  const line = { role: "user", content: message, created_at: startedAt };
  if (files.length) line.attachments = files.map(storedFile);
  if (typeof json.quoted_message?.text === "string") line.quote = { text: json.quoted_message.text };
  c.messages.push(line);
  if (script?.running_ms) c.runningUntil = Date.now() + script.running_ms;
  if (script?.delay_ms) await sleep(script.delay_ms);
  if (script?.hold) await new Promise((resolve) => (state.chatHeld ??= []).push(resolve));
  const answer = {
    conversation_id: id,
    messages: [{ content: `You said: ${message}` }],
    ui_blocks: [],
    ...(line.attachments ? { turn_extras: { files: line.attachments.map(({ name, rows, chars, cut }) => ({ name, rows, chars, cut })) } } : {}),
    ...(script?.answer ?? {}),
  };
  answer.conversation_id = id;
  const at = isoNow();
  for (const b of answer.ui_blocks ?? []) {
    c.blocks.push({ ...b, created_at: at });
    if (b.type === "confirm_action" && b.pa?.confirm_token) {
      state.chatTokens.set(b.pa.confirm_token, { userId: who.user.id, used: false, reply: script?.confirm_reply });
    }
  }
  const bubbles = (answer.messages ?? []).map((m) => ({ content: m.content ?? "", card_ids: m.card_ids ?? [] }));
  c.messages.push({
    role: "assistant",
    content: bubbles.map((b) => b.content).join("\n[[next]]\n"),
    bubbles,
    created_at: at,
  });
  c.updatedAt = at;
  return send(res, 200, answer);
}
