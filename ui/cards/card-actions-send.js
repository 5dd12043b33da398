// The wiring between the drafts and outbox cards and the service: a press on
// a drafts card becomes one send_drafts call, an outbox card's refresh and
// its Save and Stop become outbox calls, and the card copies inside the chat
// (and so in this machine's history) follow what the service answered.
// Nothing is sent on its own: drafts go only on a press, an outbox row
// changes only on its own Save or Stop. Every call remembers the sign-in it
// was made under and an answer that comes back after a sign-out or account
// switch changes nothing and shows nothing.
//
// What the page keeps for the cards, in memory only:
// - Saved edits, per account, chat, card and draft key, so a redraw of a
//   drafts card (a read, a follow tick, another card placed) never loses a
//   text the user saved, and Send sends the edited text.
// - The text of an editor still open (a draft's or an outbox row's), so a
//   redraw draws the editor open again with what was typed.
// - Held drafts: a press that got no answer, or a 5xx, may still have gone
//   out. Those drafts are not offered again, in any box of the card, until a
//   read of the chat that started after the press has landed: the service's
//   sent marks then decide. A read that fails keeps them held.

import { isObj, obj, list, opaqueId, shortId } from "../lib/guards.js";
import { txt, snapOutbox, snapOutboxItem, standsInFor, fitOutbox, draftKeysOn } from "./chat-cards.js";
import { answerOk, is2xx } from "../lib/service-answer.js";
import { createCardKeeper } from "./card-keeper.js";

export const CHAT_PATH = "/api/ai-agents-chat";
export const STILL_SENDING = "Still sending these. Give it a moment.";
export const NOTHING_SENT = "Nothing was sent. Try again in a moment.";
export const SESSION_EXPIRED = "Your session expired, so nothing was sent. Log in again to send.";
export const DRAFTS_MAX = 25;
export const OUTBOX_MAX = 100;

const line = (v, max) => txt(typeof v === "string" ? v.replace(/\s+/g, " ") : v, max);

// Without the send-cards module a drafts or outbox card is one agent bubble
// of plain text.
export function plainSendText(card) {
  const items = list(card.items);
  const n = items.length;
  const head =
    txt(card.title, 120) ||
    (card.type === "outbox" ? (n === 1 ? "1 message" : `${n} messages`) : n === 1 ? "1 draft" : `${n} drafts`);
  const rows = items.map((it) => (it.name || it.to || "Message") + (it.body ? ": " + it.body : ""));
  return [head, ...rows].join("\n\n");
}

// deps: lib (the send-cards module or null), doc, now(), timers {setTimeout,
// clearTimeout}, api(method, path, body), epoch(), chats (the chat
// controller: persist, onScreen, queueServerSync, syncSeq), view
// (renderAiEntry, threadAppend, scrollThread, updateEmpty), threadEl().
export function createSendCardActions(deps) {
  const { doc, api, epoch, chats, view } = deps;
  const lib = deps.lib ?? null;
  const now = deps.now ?? (() => Date.now());
  const timers = deps.timers ?? globalThis;
  const threadEl = deps.threadEl ?? (() => null);

  // drafts card id → the boxes built this session: {card, chat, node}.
  const draftsViews = new Map();
  // Ids of drafts cards whose press has not answered.
  const draftsInFlight = new Set();
  const edits = createCardKeeper();
  const typing = createCardKeeper();
  // chatKey → {uid, chatId, cardId, keys, since}: held drafts, waiting for a
  // read of the chat numbered above `since` (the controller's read counter).
  const held = new Map();

  const inThread = (node) => {
    const t = threadEl();
    return !!(t && node && t.contains(node));
  };
  const chatKey = (chat, cardId) => [chat.uid ?? "", chat.id ?? "", cardId].join("\u0001");

  function boxesOf(cardId) {
    for (const [id, boxes] of draftsViews) {
      const live = boxes.filter((b) => inThread(b.node));
      if (live.length) draftsViews.set(id, live);
      else draftsViews.delete(id);
    }
    return draftsViews.get(cardId) ?? [];
  }

  function plainSendCard(card) {
    const node = doc.createElement("div");
    node.className = "msg ai";
    node.textContent = plainSendText(card);
    return node;
  }

  // ---- drafts

  function buildDraftsCard(card, chat) {
    if (!lib) return plainSendCard(card);
    let node = null;
    node = lib.renderDraftsCard(card, {
      doc,
      now,
      sentKeys: card.sent_keys,
      held: [...(held.get(chatKey(chat, card.id))?.keys ?? [])],
      edits: edits.forCard(chat, card.id),
      typing: typing.forCard(chat, card.id),
      onSend: (payload) => sendDrafts(card, chat, payload, node),
      onOutbox: (raw) => {
        if (placeOutbox(chat, raw, null)) chats.persist(chat);
      },
    });
    const boxes = boxesOf(card.id);
    boxes.push({ card, chat, node });
    draftsViews.set(card.id, boxes);
    return node;
  }

  // Adds keys to every drafts card of that id in the chat (and to `also`,
  // a copy that may have left it). Answers true when a card gained keys.
  function addSentKeys(chat, cardId, keys, also = null) {
    const cards = [];
    for (const e of chat.msgs) for (const c of e.cards ?? []) if (c.type === "drafts" && c.id === cardId) cards.push(c);
    if (also && !cards.includes(also)) cards.push(also);
    let changed = false;
    for (const c of cards) {
      const before = c.sent_keys.length;
      for (const k of draftKeysOn(c.items, keys)) if (!c.sent_keys.includes(k)) c.sent_keys.push(k);
      if (c.sent_keys.length > before) changed = true;
    }
    return changed;
  }

  function showSent(chat, cardId, keys, except = null) {
    if (!chats.onScreen(chat)) return;
    for (const box of boxesOf(cardId)) if (box.node !== except && box.chat.id === chat.id) box.node.markSent(keys);
  }

  // The outcome of a press is unknown: hold its drafts, read the chat, and
  // let the service's sent marks decide before they are offered again.
  function confirmByRead(card, chat, keys) {
    const k = chatKey(chat, card.id);
    const entry = held.get(k) ?? { uid: chat.uid, chatId: chat.id, cardId: card.id, keys: new Set() };
    for (const key of keys) entry.keys.add(key);
    entry.since = chats.syncSeq ?? 0;
    held.set(k, entry);
    // Boxes drawn while the press ran would otherwise offer them again.
    if (chats.onScreen(chat)) for (const box of boxesOf(card.id)) if (box.chat.id === chat.id) box.node.hold(keys);
    chat.stale = true;
    chats.queueServerSync(chat);
  }

  // A read of the chat landed (the controller's hook). Drafts held before it
  // started take the service's sent marks; the rest are offered again.
  function chatRead(chat, seq) {
    for (const [k, entry] of held) {
      if (entry.uid !== chat.uid || entry.chatId !== chat.id || !(seq > entry.since)) continue;
      held.delete(k);
      const sent = [];
      for (const e of chat.msgs) for (const c of e.cards ?? []) if (c.type === "drafts" && c.id === entry.cardId) sent.push(...c.sent_keys);
      if (!chats.onScreen(chat)) continue;
      for (const box of boxesOf(entry.cardId)) {
        if (box.chat.id !== chat.id) continue;
        box.node.markSent(sent);
        box.node.release();
      }
    }
  }

  async function sendDrafts(card, chat, payload, node) {
    if (draftsInFlight.has(card.id)) return { ok: false, message: STILL_SENDING };
    const keys = new Set(card.items.map((d) => d.key));
    const items = [];
    for (const it of list(obj(payload).items)) {
      const p = obj(it);
      if (typeof p.key !== "string" || !keys.has(p.key) || typeof p.body !== "string") continue;
      if (items.some((x) => x.key === p.key)) continue;
      items.push({ key: p.key, body: p.body });
    }
    if (!items.length || !chat.id) return { ok: false, message: NOTHING_SENT };
    const asked = epoch();
    draftsInFlight.add(card.id);
    let res;
    try {
      res = await api("POST", CHAT_PATH, { action: "send_drafts", conversation_id: chat.id, block_id: card.id, items });
    } catch (error) {
      if (epoch() === asked) confirmByRead(card, chat, items.map((x) => x.key));
      throw error;
    } finally {
      draftsInFlight.delete(card.id);
    }
    if (epoch() !== asked) return null;
    const body = obj(res && res.body);
    if (!res || !is2xx(res.status)) {
      if (res && res.status === 401) return { ok: false, message: SESSION_EXPIRED };
      if (res && res.status >= 400 && res.status < 500 && body.ok === false && typeof body.message === "string" && body.message.trim()) {
        return { ok: false, message: line(body.message, 200) };
      }
      confirmByRead(card, chat, items.map((x) => x.key));
      return null;
    }
    const failed = [];
    for (const f of list(body.failed)) {
      if (failed.length >= DRAFTS_MAX) break;
      const e = obj(f);
      if (typeof e.key === "string" && keys.has(e.key)) failed.push({ key: e.key, message: line(e.message, 200) });
    }
    const listed = Array.isArray(body.sent_keys);
    let sent;
    if (listed) sent = draftKeysOn(card.items, body.sent_keys);
    else if (body.ok === true) sent = items.map((x) => x.key).filter((k) => !failed.some((f) => f.key === k));
    else sent = [];
    if (sent.length) {
      addSentKeys(chat, card.id, sent, card);
      showSent(chat, card.id, sent, node);
    }
    const reply = txt(body.reply, 4000);
    let entry = null;
    if (reply) {
      entry = { role: "ai", text: reply, details: [], cards: [] };
      chat.msgs.push(entry);
      if (chats.onScreen(chat)) {
        view.renderAiEntry(entry, chat);
        view.updateEmpty();
      }
    }
    if (isObj(body.outbox)) placeOutbox(chat, body.outbox, entry);
    chats.persist(chat);
    const result = {
      ok: body.ok === true,
      message: body.ok === true ? "" : line(body.message, 200),
      failed,
      outbox: isObj(body.outbox) ? body.outbox : null,
    };
    if (listed) result.sent_keys = sent;
    return result;
  }

  function applyDraftsResults(chat, blocks) {
    let changed = false;
    for (const b of list(blocks)) {
      if (!isObj(b) || b.type !== "drafts_result" || !list(b.sent_keys).length) continue;
      if (addSentKeys(chat, b.id, b.sent_keys)) changed = true;
      showSent(chat, b.id, b.sent_keys);
    }
    return changed;
  }

  // ---- outbox

  function hasOutboxCard(chat, id) {
    return chat.msgs.some((e) => (e.cards ?? []).some((c) => c.type === "outbox" && c.id === id));
  }

  // Places an outbox the service sent under `entry` (a bubble just added) or
  // in a new bubble of its own; once per chat and id.
  function placeOutbox(chat, raw, entry) {
    const card = isObj(raw) ? snapOutbox(raw, raw.id) : null;
    if (!card || hasOutboxCard(chat, card.id)) return false;
    const onScreen = chats.onScreen(chat);
    if (entry) {
      entry.cards = entry.cards ?? [];
      entry.cards.push(card);
      if (onScreen) {
        const node = buildOutboxCard(card, chat);
        if (node) view.threadAppend(node);
        view.scrollThread();
      }
    } else {
      const e = { role: "ai", text: "", details: [], cards: [card] };
      chat.msgs.push(e);
      if (onScreen) {
        view.renderAiEntry(e, chat);
        view.updateEmpty();
      }
    }
    return true;
  }

  function buildOutboxCard(card, chat) {
    if (!lib) return plainSendCard(card);
    const builtUnder = epoch();
    let node = null;
    node = lib.renderOutboxCard(card, {
      doc,
      now,
      refresh: (source) => refreshOutbox(card, chat, source),
      update: (item, change) => updateOutbox(card, chat, item, change),
      typing: typing.forCard(chat, card.id),
      // Polling stops once the chat is left, redrawn or signed out of.
      isActive: () => !!node && chats.onScreen(chat) && epoch() === builtUnder && inThread(node),
      setTimer: (fn, ms) => timers.setTimeout(fn, ms),
      clearTimer: (handle) => timers.clearTimeout(handle),
    });
    return node;
  }

  function keepOutboxItems(card, chat, items, source) {
    const before = JSON.stringify(card.items);
    let at = -1;
    if (source) {
      const kept = [];
      for (const it of card.items) {
        if (standsInFor(it, source)) {
          if (at < 0) at = kept.length;
        } else kept.push(it);
      }
      card.items = kept;
    }
    for (const it of list(items)) {
      if (!isObj(it) || !it.ref) continue;
      const i = card.items.findIndex((x) => x.ref === it.ref);
      if (i >= 0) card.items[i] = it;
      else if (card.items.length < OUTBOX_MAX) {
        if (at >= 0) card.items.splice(at++, 0, it);
        else card.items.push(it);
      }
    }
    fitOutbox(card);
    const changed = JSON.stringify(card.items) !== before;
    if (changed) chats.persist(chat, { touch: false });
    return changed;
  }

  async function refreshOutbox(card, chat, s) {
    const source = obj(s).source;
    const id = obj(s).id;
    if ((source !== "paced" && source !== "queue") || typeof id !== "string" || shortId(id) !== id) return { ok: false };
    const asked = epoch();
    let res;
    try {
      res = await api("GET", `${CHAT_PATH}?action=outbox_items&source=${encodeURIComponent(source)}&id=${encodeURIComponent(id)}`);
    } catch {
      res = null;
    }
    if (epoch() !== asked || !res) return { ok: false };
    const body = obj(res.body);
    const raw = body.outbox_items !== undefined ? body.outbox_items : body.items;
    if (!answerOk(res.status, body) || !Array.isArray(raw)) return { ok: false };
    const items = raw.slice(0, OUTBOX_MAX).map(snapOutboxItem).filter(Boolean);
    keepOutboxItems(card, chat, items, { source, id });
    return { ok: true, items };
  }

  async function updateOutbox(card, chat, item, change) {
    const ref = opaqueId(obj(item).ref);
    const c = obj(change);
    const cancel = c.cancel === true;
    if (!ref || (!cancel && typeof c.body !== "string")) return { ok: false };
    const request = cancel ? { action: "outbox_update", ref, cancel: true } : { action: "outbox_update", ref, body: c.body };
    const asked = epoch();
    let res;
    try {
      res = await api("POST", CHAT_PATH, request);
    } catch {
      res = null;
    }
    if (epoch() !== asked || !res) return { ok: false };
    const body = obj(res.body);
    const raw = body.outbox_item !== undefined ? body.outbox_item : body.item;
    const got = isObj(raw) ? snapOutboxItem(raw) : null;
    const answered = got && got.ref === ref ? got : null;
    const previous = card.items.find((x) => x.ref === ref) ?? null;
    if (answerOk(res.status, body)) {
      const local = cancel ? { status: "stopped", planned_at: null, editable: false } : { body: c.body };
      const next = answered ?? (previous ? { ...previous, ...local } : null);
      if (next) keepOutboxItems(card, chat, [next], null);
      return answered ? { ok: true, item: answered } : { ok: true };
    }
    if (body.error === "not_editable") {
      const base = answered ?? previous;
      if (base) keepOutboxItems(card, chat, [{ ...base, editable: false }], null);
      return { ok: false, error: "not_editable", message: line(body.message, 200), item: answered };
    }
    return { ok: false, message: body.ok === false && body.error ? line(body.message, 200) : "" };
  }

  // Signing out forgets what the page kept for the cards of that login.
  function reset() {
    edits.clear();
    typing.clear();
    held.clear();
    draftsViews.clear();
  }

  return {
    draftsViews,
    draftsInFlight,
    plainSendCard,
    buildDraftsCard,
    buildOutboxCard,
    sendDrafts,
    placeOutbox,
    hasOutboxCard,
    applyDraftsResults,
    chatRead,
    refreshOutbox,
    updateOutbox,
    keepOutboxItems,
    reset,
  };
}
