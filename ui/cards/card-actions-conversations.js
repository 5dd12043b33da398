// The conversations card's page side: reading one conversation's messages
// from the service, and turning "Draft a reply" into the chat's next line.
import { obj, clampUnits } from "../lib/guards.js";

const CHAT_PATH = "/api/ai-agents-chat";

const param = (v) => encodeURIComponent(typeof v === "string" ? v : "");

// What a thread read answered, in the card's terms.
export function threadAnswer(res) {
  if (!res) return { ok: false, message: "" };
  const body = obj(res.body);
  if (res.status >= 200 && res.status < 300 && body.ok === true && Array.isArray(body.messages)) {
    const out = { ok: true, messages: body.messages };
    if (body.partial && typeof body.partial === "object") out.partial = body.partial;
    if (body.reply_status_unknown === true) out.reply_status_unknown = true;
    if (body.body_truncated === true) out.body_truncated = true;
    if (Number.isInteger(body.total) && body.total > 0) out.total = body.total;
    return out;
  }
  // Only the service's own refusal carries a sentence worth showing.
  const said = body.ok === false && typeof body.error === "string" && typeof body.message === "string";
  return { ok: false, message: said ? clampUnits(body.message.trim(), 200) : "" };
}

// env: api(method, path) → {status, body}, epoch(), doc, chatLib (its `conv`
// entry is the card module), openExternal(link), chat() → the controller,
// now().
export function createConversationActions(env) {
  async function fetchConversationThread(item) {
    const row = obj(item);
    let path = `${CHAT_PATH}?action=thread&channel=${param(row.channel)}&id=${param(row.id)}&account=${param(row.account_ref)}`;
    if (typeof row.channel === "string" && row.channel.trim().toLowerCase() === "gmail") path += "&view=display";
    const epoch = env.epoch();
    let res;
    try {
      res = await env.api("GET", path);
    } catch {
      res = null;
    }
    if (env.epoch() !== epoch) return { ok: false };
    return threadAnswer(res);
  }

  function buildConversationsCard(card) {
    const conv = env.chatLib && env.chatLib.conv;
    if (!conv) return null;
    return conv.renderConversationsCard(card, {
      doc: env.doc,
      compact: true,
      fetchThread: fetchConversationThread,
      openUrl: (link) => env.openExternal(link),
      onAsk: ({ text, reply_to }) => env.chat().sendMessage(text, { replyTo: reply_to, origin: "card" }),
      now: env.now,
    });
  }

  return { fetchConversationThread, buildConversationsCard };
}
