// The chat's traffic with the service: turns, reads of a chat's service copy
// and the service's chat list.
//
// Each chat has its own first-in, first-out queue (a promise chain): a line
// shows at once and its turn runs after the turns already queued there, so
// the conversation id from one answer is the one the next turn sends. Reads
// of the service copy run in the same queue, so they never overlap a turn of
// that chat. Different chats never wait for each other, and an answer always
// lands in the chat it belongs to, whichever chat is on screen by then.
// Everything asynchronous remembers the sign-in it started under (authEpoch)
// and drops its result when that changed. List requests and reads are ordered
// by counters (syncSeq), never by clocks.

import { entriesFromTurn, draftsResultsOf, mineEntry } from "./chat-entries.js";
import { snapConnect, txt, confirmOutcome, confirmRequest, SIGNATURE_TOOLS } from "../cards/index.js";
import { isObj, obj, opaqueId } from "../lib/guards.js";
import { is2xx } from "../lib/service-answer.js";
import { keepProactivePlaces, carryCardStates, carrySendCards, mergeWindow, sameEntries } from "./chat-merge.js";
import { entriesFromLoad } from "./chat-entries.js";
import {
  ChatStore,
  newThread,
  newChatId,
  cleanServerConvs,
  SERVER_CONVS_TTL_MS,
  OPEN_CHECK_WAIT_MS,
} from "./chat-store.js";

export const FOLLOW_TURN_MS = 6000;
export const FOLLOW_TURN_LIMIT_MS = 312000;
export const BUBBLE_GAP_MS = 500;
export const MESSAGE_ORIGINS = ["typed", "voice", "task", "starter", "card", "app"];
export const CHAT_PATH = "/api/ai-agents-chat";

export const TEXT = {
  unreachable: "I could not reach the server. Check your connection and try again.",
  recording401: "Your session could not be checked. Recording continues. Try again after you stop.",
  expired: "Your session expired. Please log in again.",
  wentWrong: "Something went wrong. Try again in a moment.",
  loadNewest: "I could not load the newest messages of this chat. Open it again in a moment to retry.",
  openFailed: "I could not open that chat. Try again in a moment.",
};

// Resolves when the promise settles or after ms, whichever comes first;
// never rejects and leaves no timer behind.
export function settleWithin(promise, ms, timers = globalThis) {
  return new Promise((resolve) => {
    const t = timers.setTimeout(resolve, ms);
    Promise.resolve(promise).then(
      () => {
        timers.clearTimeout(t);
        resolve();
      },
      () => {
        timers.clearTimeout(t);
        resolve();
      },
    );
  });
}

export function parseParam(link, name) {
  if (typeof link !== "string") return null;
  const q = link.indexOf("?");
  if (q < 0) return null;
  for (const part of link.slice(q + 1).split("#")[0].split("&")) {
    const eq = part.indexOf("=");
    const k = eq < 0 ? part : part.slice(0, eq);
    if (k !== name) continue;
    try {
      return decodeURIComponent((eq < 0 ? "" : part.slice(eq + 1)).replace(/\+/g, " "));
    } catch {
      return null;
    }
  }
  return null;
}

export function cleanReplyTo(t) {
  if (!isObj(t)) return null;
  const channel = typeof t.channel === "string" ? t.channel.trim().toLowerCase() : "";
  const id = opaqueId(t.id);
  if (!/^[a-z]{1,24}$/.test(channel) || !id) return null;
  const account = opaqueId(t.account);
  return { channel, id, account };
}

// The newest agent message with words: what a quote counts as "latest" against.
export function latestAgentEntry(chat) {
  for (let i = chat.msgs.length - 1; i >= 0; i--) {
    const e = chat.msgs[i];
    if (e.role === "ai" && !e.note && e.text) return e;
  }
  return null;
}

export class ChatController {
  // deps: storage, api(method, path, body), epoch(), now(), sleep(ms),
  // timers {setTimeout, clearTimeout}, view (drawing; see chat-view.js),
  // caps(), timezone(), recordingActive(), getToken(), storedSession(),
  // logout(options), openExternal(url), signedIn(), panelMode(), crypto,
  // applyDraftsResults(chat, results), applyTurnExtras(entry, extras),
  // threadChanged() (another chat is on screen), signedOut() (the reset below),
  // webUrl(url) (the page's link check), signaturesReread() (after a card
  // that changed signatures ran), chatRead(chat, seq) (a read of the chat's
  // service copy landed; `seq` orders it against `syncSeq`).
  constructor(deps) {
    this.d = {
      now: () => Date.now(),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      timers: globalThis,
      caps: () => ["bubbles.v1", "cards.v1"],
      timezone: () => null,
      recordingActive: () => false,
      getToken: async () => "",
      storedSession: () => null,
      logout: async () => {},
      openExternal: () => {},
      signedIn: () => true,
      panelMode: () => true,
      crypto: globalThis.crypto,
      applyDraftsResults: null,
      applyTurnExtras: () => {},
      threadChanged: () => {},
      signedOut: () => {},
      webUrl: null,
      signaturesReread: () => {},
      chatRead: () => {},
      ...deps,
    };
    this.store = new ChatStore({ storage: deps.storage, now: () => this.d.now() });
    this.view = deps.view;
    this.liveThreads = new Map();
    this.thread = newThread();
    this.serverConvs = null;
    this.serverConvsSeq = 0;
    this.serverConvsTriedAt = 0;
    this.serverConvsTriedUid = null;
    this.serverConvsPending = null;
    this.syncSeq = 0;
    // Tokens of confirm cards whose run is on its way to the service.
    this.confirming = new Set();
  }

  get chatUid() {
    return this.store.chatUid;
  }

  epoch() {
    return this.d.epoch();
  }

  onScreen(chat) {
    return chat === this.thread;
  }

  // ---- chats in memory

  newThread(id = null, msgs = []) {
    return newThread(id, msgs, this.chatUid);
  }

  nameNewChat(chat) {
    if (chat.id) return;
    const id = newChatId(this.d.crypto);
    if (!id) return;
    chat.id = id;
    chat.named = true;
    this.liveThreads.set(id, chat);
    if (this.onScreen(chat)) this.view.moveToggleStates(id, "new");
  }

  setThread(chat) {
    const other = chat !== this.thread;
    this.thread = chat;
    if (chat.id) this.liveThreads.set(chat.id, chat);
    this.view.hideTyping();
    if (other) this.d.threadChanged();
    return other;
  }

  persist(chat, opts) {
    return this.store.persistThread(chat, opts);
  }

  hasLocalThread(id) {
    return this.liveThreads.has(id) || this.store.hasStoredCopy(id);
  }

  newChat() {
    this.persist(this.thread, { touch: false });
    this.view.forgetToggles("new");
    this.setThread(this.newThread());
    this.view.renderThread();
    this.view.closeHistory();
    this.view.showChat({ focus: true });
  }

  loadConversation(id) {
    if (!this.thread || this.thread.id !== id) {
      this.persist(this.thread, { touch: false });
      const live = this.liveThreads.get(id);
      this.setThread(live && live.uid === this.chatUid ? live : this.store.threadFromStore(id));
    }
    const chat = this.thread;
    this.view.renderThread();
    this.view.closeHistory();
    this.view.showChat();
    if (chat.following) {
      chat.followSince = this.d.now();
      chat.stale = true;
    }
    if (chat.stale) this.queueServerSync(chat);
  }

  openHistoryChat(id) {
    if ((this.thread && this.thread.id === id) || this.hasLocalThread(id)) this.loadConversation(id);
    else {
      this.view.closeHistory();
      this.loadServerConversation(id);
    }
  }

  openFromHistoryMenu(id) {
    this.openHistoryChat(id);
    if (this.chatUid) this.store.setOpened(this.chatUid, id, this.d.now());
  }

  addNote(chat, text) {
    const last = chat.msgs[chat.msgs.length - 1];
    if (last && last.note && last.text === text) return;
    const e = { role: "ai", text, details: [], cards: [], note: true };
    chat.msgs.push(e);
    if (this.onScreen(chat)) {
      this.view.renderAiEntry(e, chat);
      this.view.updateEmpty();
    }
  }

  // A message about a turn: drawn in the chat on screen, a note elsewhere.
  say(chat, text) {
    if (this.onScreen(chat)) this.view.renderBubble("ai", text);
    else this.addNote(chat, text);
  }

  markUnsent(chat, entry) {
    if (!entry || entry.unsent) return;
    entry.unsent = true;
    this.view.markUnsent(entry);
    this.persist(chat, { touch: false });
  }

  // ---- the queue

  runInThread(chat, job) {
    const run = chat.chain.then(() => job());
    chat.chain = run.then(
      () => {},
      () => {},
    );
    return run;
  }

  showOwnMessage(chat, text, { quote = null, files = null } = {}) {
    if (!chat.id) this.nameNewChat(chat);
    const entry = mineEntry(text, { quote, files: (files || []).map((f) => f.entry) });
    entry.queued = true;
    chat.msgs.push(entry);
    if (this.onScreen(chat)) {
      this.view.renderOwnEntry(entry);
      this.view.updateEmpty();
    }
    this.persist(chat);
    return entry;
  }

  async sendMessage(text, { replyTo = null, origin = "app", quote = null, files = [] } = {}) {
    const words = typeof text === "string" ? text.trim() : "";
    const sendable = (Array.isArray(files) ? files : []).filter((f) => f && f.payload && f.entry);
    if (!words && !sendable.length) return false;
    this.view.showChat();
    const chat = this.thread;
    const entry = this.showOwnMessage(chat, words, { quote: quote ? { text: quote.text } : null, files: sendable });
    this.noteInput();
    this.checkOnOpen();
    return this.enqueueTurn(chat, words, {
      entry,
      replyTo,
      origin,
      quote,
      attachments: sendable.map((f) => f.payload),
    });
  }

  enqueueTurn(chat, text, { entry = null, replyTo = null, origin = "app", quote = null, attachments = [] } = {}) {
    if (!chat.id) this.nameNewChat(chat);
    const ctx = { chat, epoch: this.epoch(), entry, replyTo, origin, quote, attachments };
    chat.pending += 1;
    if (this.onScreen(chat)) this.view.showTyping();
    this.view.refreshOpenHistory();
    const run = this.runInThread(chat, () => this.runTurn(text, ctx));
    const end = () => {
      chat.pending = Math.max(0, chat.pending - 1);
      chat.turnEndedAt = this.d.now();
      if (this.onScreen(chat) && !chat.pending && !chat.following) this.view.hideTyping();
      this.view.refreshOpenHistory();
    };
    return run.then(
      (r) => {
        end();
        return r;
      },
      () => {
        end();
        return false;
      },
    );
  }

  // A turn counted as in flight while it runs, so a proactive message for the
  // chat is placed after its answer.
  async runTurn(text, ctx) {
    ctx.chat.inflight += 1;
    try {
      return await this.sendTurn(text, ctx);
    } finally {
      ctx.chat.inflight -= 1;
    }
  }

  turnBody(text, ctx) {
    const chat = ctx.chat;
    const body = {
      message: text,
      conversation_id: chat.named ? null : chat.id,
      client_capabilities: this.d.caps(),
      message_origin: MESSAGE_ORIGINS.includes(ctx.origin) ? ctx.origin : "app",
    };
    const tz = txt(this.d.timezone(), 64);
    if (tz) body.timezone = tz;
    if (chat.named && chat.id) body.new_conversation_id = chat.id;
    const reply = cleanReplyTo(ctx.replyTo);
    if (reply) body.reply_to = reply;
    if (ctx.quote && typeof ctx.quote.text === "string" && ctx.quote.text) {
      // A line queued behind a turn in flight may no longer quote the newest
      // message once that answer is in, so "latest" is checked again now.
      const latest = ctx.quote.latest === true && !!ctx.quote.picked && latestAgentEntry(chat) === ctx.quote.picked;
      body.quoted_message = { text: ctx.quote.text, latest };
    }
    if (ctx.attachments && ctx.attachments.length) body.attachments = ctx.attachments;
    return body;
  }

  async sendTurn(text, ctx) {
    const chat = ctx.chat;
    if (this.epoch() !== ctx.epoch) return false;
    if (ctx.entry) delete ctx.entry.queued;
    const body = this.turnBody(text, ctx);
    chat.firstSent = true;
    let res;
    try {
      res = await this.d.api("POST", CHAT_PATH, body);
    } catch {
      res = null;
    }
    if (!res || !res.status) {
      if (this.epoch() === ctx.epoch) {
        this.markUnsent(chat, ctx.entry);
        this.say(chat, TEXT.unreachable);
      }
      return false;
    }
    if (this.epoch() !== ctx.epoch) return false;
    const answer = obj(res.body);
    const good = is2xx(res.status);
    if (!good) this.markUnsent(chat, ctx.entry);
    if (res.status === 401) {
      if (this.d.recordingActive()) {
        this.say(chat, TEXT.recording401);
        return false;
      }
      const token = await this.d.getToken();
      if ((!token && this.d.storedSession()) || (token && token !== res.sent)) {
        this.say(chat, TEXT.unreachable);
        return false;
      }
      this.say(chat, TEXT.expired);
      await this.d.logout({ scope: "local", reason: TEXT.expired });
      return false;
    }
    const newId = txt(answer.conversation_id, 200);
    if (newId && newId !== chat.id) {
      const old = chat.id;
      if (old) {
        this.liveThreads.delete(old);
        this.store.forgetLocalChat(chat.uid, old);
      }
      if (this.onScreen(chat)) this.view.moveToggleStates(newId, old || "new");
      chat.id = newId;
      this.liveThreads.set(newId, chat);
    }
    if (good && chat.id && newId) chat.named = false;
    if (good && ctx.entry) this.d.applyTurnExtras(ctx.entry, answer.turn_extras);
    const entries = entriesFromTurn(answer);
    if (!entries.length) {
      this.say(chat, txt(answer.error_description, 300) || TEXT.wentWrong);
      this.persist(chat);
      return false;
    }
    for (let i = 0; i < entries.length; i++) {
      if (this.onScreen(chat) && i > 0) {
        this.view.showTyping();
        await this.d.sleep(BUBBLE_GAP_MS);
        if (this.epoch() !== ctx.epoch) return false;
      }
      chat.msgs.push(entries[i]);
      if (this.onScreen(chat)) {
        this.view.renderAiEntry(entries[i], chat);
        this.view.updateEmpty();
      }
    }
    this.applyDraftsResults(chat, draftsResultsOf(answer));
    this.persist(chat);
    const cc = isObj(answer.requiresChannelConnect) ? snapConnect(answer.requiresChannelConnect) : null;
    if (cc && this.onScreen(chat)) this.d.openExternal(cc.url);
    return good;
  }

  applyDraftsResults(chat, results) {
    if (!results.length) return;
    if (this.d.applyDraftsResults) return this.d.applyDraftsResults(chat, results);
    for (const r of results) {
      for (const e of chat.msgs) {
        for (const c of e.cards ?? []) {
          if (c.type !== "drafts" || c.id !== r.id) continue;
          for (const k of r.sent_keys) if (c.items.some((d) => d.key === k) && !c.sent_keys.includes(k)) c.sent_keys.push(k);
        }
      }
    }
  }

  // ---- reads of a chat's service copy

  loadServerConversation(id) {
    this.persist(this.thread, { touch: false });
    const live = this.liveThreads.get(id);
    const chat = live && live.uid === this.chatUid ? live : this.newThread(id);
    chat.fetching = true;
    chat.stale = true;
    this.setThread(chat);
    this.view.showChat();
    this.view.renderThread();
    const p = this.runInThread(chat, () => this.fillServerConversation(chat, id));
    return p.finally(() => {
      chat.fetching = false;
      this.view.updateEmpty();
    });
  }

  queueServerSync(chat, list = null) {
    if (!chat || !chat.id || chat.syncQueued) return null;
    if (!list && !chat.stale) return null;
    chat.syncQueued = true;
    const epoch = this.epoch();
    return this.runInThread(chat, async () => {
      if (list) await settleWithin(list, OPEN_CHECK_WAIT_MS, this.d.timers);
      chat.syncQueued = false;
      if (this.epoch() !== epoch || !chat.stale || !chat.id) return false;
      return this.fillServerConversation(chat, chat.id);
    });
  }

  serverAtOf(id) {
    const sc = this.serverConvs;
    if (!sc || sc.uid !== this.chatUid) return 0;
    const row = sc.list.find((r) => r.id === id);
    return row ? row.at : 0;
  }

  async fillServerConversation(chat, id) {
    if (chat.id !== id) {
      const old = chat.id;
      if (old) this.liveThreads.delete(old);
      if (old && chat.named) {
        this.store.forgetLocalChat(chat.uid, old);
        if (this.onScreen(chat)) this.view.moveToggleStates(id, old);
      }
      chat.id = id;
      this.liveThreads.set(id, chat);
    }
    chat.named = false;
    const before = chat.msgs.length;
    const seq = ++this.syncSeq;
    chat.loadingSeq = seq;
    const noted = this.serverAtOf(id);
    const epoch = this.epoch();
    let res;
    try {
      res = await this.d.api("GET", CHAT_PATH + "?action=load&id=" + encodeURIComponent(id));
    } catch {
      res = null;
    }
    if (chat.loadingSeq === seq) chat.loadingSeq = 0;
    if (this.epoch() !== epoch) return false;
    const body = obj(res && res.body);
    const good =
      res && is2xx(res.status) && Array.isArray(body.messages) && !body.degraded && !body.empty_visible_history && !body.error;
    if (!good) {
      chat.stale = true;
      const hasContent = chat.msgs.some((e) => !e.note && !e.queued);
      this.addNote(chat, hasContent ? TEXT.loadNewest : TEXT.openFailed);
      this.persist(chat, { touch: false });
      if (chat.following) this.followServerTurn(chat, true);
      return false;
    }
    const keptAfter = chat.msgs.filter((e, i) => i >= before || e.queued);
    const local = chat.msgs.slice(0, before).filter((e) => !e.queued && !e.note);
    let fresh = entriesFromLoad(body);
    fresh = keepProactivePlaces(local, fresh);
    carryCardStates(chat.msgs, fresh);
    carrySendCards(chat.msgs, fresh);
    const next = mergeWindow(local, fresh).concat(keptAfter);
    const changed = !sameEntries(chat.msgs, next);
    if (changed) chat.msgs = next;
    chat.stale = false;
    const sc = this.serverConvs;
    const listAt = sc && sc.uid === chat.uid && sc.sent < seq ? this.serverAtOf(id) : noted;
    chat.srv = Math.max(chat.srv, listAt);
    chat.loadedSeq = seq;
    this.d.chatRead(chat, seq);
    if (changed && this.onScreen(chat)) this.view.renderThread();
    this.persist(chat, { ts: Math.max(this.d.now(), listAt) });
    this.followServerTurn(chat, body.turn_running === true);
    return true;
  }

  followServerTurn(chat, running) {
    if (!running || chat.pending > 0) {
      this.stopFollowing(chat);
      return;
    }
    const now = this.d.now();
    if (!chat.following) {
      chat.following = true;
      chat.followSince = now;
      this.view.refreshOpenHistory();
    }
    if (now - chat.followSince > FOLLOW_TURN_LIMIT_MS) {
      this.stopFollowing(chat);
      return;
    }
    if (this.onScreen(chat)) this.view.showTyping();
    if (chat.followTimer) this.d.timers.clearTimeout(chat.followTimer);
    const epoch = this.epoch();
    chat.followTimer = this.d.timers.setTimeout(() => {
      chat.followTimer = null;
      if (this.epoch() !== epoch || !chat.following || !this.onScreen(chat)) return;
      if (!this.followingLive(chat)) {
        this.stopFollowing(chat);
        return;
      }
      chat.stale = true;
      this.queueServerSync(chat);
    }, FOLLOW_TURN_MS);
  }

  stopFollowing(chat) {
    if (chat.followTimer) this.d.timers.clearTimeout(chat.followTimer);
    chat.followTimer = null;
    if (!chat.following) return;
    chat.following = false;
    if (this.onScreen(chat) && !chat.pending) this.view.hideTyping();
    this.view.refreshOpenHistory();
  }

  followingLive(chat) {
    return chat.following && this.d.now() - chat.followSince < FOLLOW_TURN_LIMIT_MS;
  }

  // ---- the service's chat list

  resetServerConvs() {
    this.serverConvsSeq += 1;
    this.serverConvs = null;
    this.serverConvsTriedAt = 0;
    this.serverConvsTriedUid = null;
  }

  async refreshServerConvs() {
    const uid = this.chatUid;
    const epoch = this.epoch();
    const mySeq = ++this.serverConvsSeq;
    if (!uid) return;
    this.serverConvsTriedAt = this.d.now();
    this.serverConvsTriedUid = uid;
    const sent = ++this.syncSeq;
    const askedAt = this.d.now();
    let res;
    try {
      res = await this.d.api("GET", CHAT_PATH + "?action=list");
    } catch {
      res = null;
    }
    if (mySeq !== this.serverConvsSeq || this.epoch() !== epoch || this.chatUid !== uid) return;
    const body = obj(res && res.body);
    if (!res || !is2xx(res.status) || !Array.isArray(body.conversations) || body.degraded || body.error) return;
    const rows = cleanServerConvs(body.conversations);
    this.serverConvs = { uid, list: rows, sent, askedAt };
    const stored = this.store.readConvs(uid);
    const stale = [];
    for (const row of rows) {
      const live = this.liveThreads.get(row.id);
      const t = live && live.uid === uid ? live : null;
      const entry = stored.find((e) => e.id === row.id);
      if (t && t.following && !this.onScreen(t) && !t.pending && !row.running && t.loadedSeq < sent) {
        this.stopFollowing(t);
        stale.push(row.id);
        continue;
      }
      if (row.running && !(t && t.pending)) {
        if ((t || entry) && !(t && t.following)) {
          stale.push(row.id);
          continue;
        }
      }
      if (t && t.loadedSeq > sent) {
        this.store.noteServerAt(t, row.at);
        continue;
      }
      if (t && t.loadingSeq > sent) continue;
      if (!t && !entry) continue;
      const listMark = entry ? entry.srv : 0;
      const known = t && t.msgs.some((e) => !e.note) ? Math.max(t.srv, listMark) : listMark;
      if (row.at > known) stale.push(row.id);
    }
    this.markStale(uid, stale);
    this.view.refreshOpenHistory();
  }

  markStale(uid, ids) {
    if (!ids.length) return;
    this.store.markStaleEntries(uid, ids);
    for (const id of ids) {
      const t = this.liveThreads.get(id);
      if (t && t.uid === uid) t.stale = true;
    }
    const cur = this.thread;
    if (cur && cur.id && ids.includes(cur.id) && cur.uid === uid) {
      cur.stale = true;
      this.queueServerSync(cur);
    }
  }

  checkOnOpen() {
    const uid = this.chatUid;
    if (!uid || !this.d.signedIn()) return null;
    if (this.serverConvsTriedUid === uid && this.d.now() - this.serverConvsTriedAt <= SERVER_CONVS_TTL_MS) return null;
    const list = this.refreshServerConvs().catch(() => {});
    const cur = this.thread;
    if (cur && cur.id && cur.uid === uid && !(cur.named && !cur.firstSent)) this.queueServerSync(cur, list);
    return list;
  }

  checkOnReturn() {
    if (this.d.panelMode()) return this.checkOnOpen();
    return null;
  }

  // Someone is here: the page has focus, or input came less than 2 minutes ago.
  noteInput() {
    this.lastInputAt = this.d.now();
  }

  someoneHere(hasFocus) {
    if (hasFocus) return true;
    const since = this.d.now() - (this.lastInputAt || 0);
    return since >= 0 && since < 120000;
  }

  historyWorking(row) {
    const t = this.liveThreads.get(row.id);
    if (t && t.uid === this.chatUid) {
      if (t.pending > 0 || t.following) return true;
      if (!row.running) return false;
      const sc = this.serverConvs;
      const askedAt = sc ? sc.askedAt : 0;
      const sent = sc ? sc.sent : 0;
      return !(t.turnEndedAt > askedAt || t.loadedSeq > sent);
    }
    return row.running;
  }

  // ---- confirm cards

  isConfirming(token) {
    return this.confirming.has(token);
  }

  // Runs a live card once at a time per token. Every card of the token (its
  // other boxes on screen, its copies in the chat) settles with it.
  async confirm(card, entry, chat) {
    const pa = obj(card.pa);
    const token = pa.confirm_token;
    if (card.state !== "live" || this.confirming.has(token)) return;
    this.confirming.add(token);
    this.view.repaintConfirm(token);
    const epoch = this.epoch();
    let res = null;
    try {
      res = await this.d.api("POST", CHAT_PATH, confirmRequest(pa, chat));
    } catch {
      res = null;
    }
    this.confirming.delete(token);
    if (this.epoch() !== epoch) {
      this.view.repaintConfirm(token);
      return;
    }
    const out = confirmOutcome(res, { thread: chat, webUrl: this.d.webUrl });
    if (out.retry) {
      if (this.onScreen(chat)) this.view.renderBubble("ai", out.say);
      card.retry = true;
      this.view.repaintConfirm(token);
      return;
    }
    const settle = (c) => {
      c.state = out.next;
      delete c.retry;
      if (out.dash) c.dashboard_url = out.dash;
    };
    settle(card);
    const shown = this.view.confirmsShown(token);
    for (const v of shown) if (v.card !== card && v.card.state === "live") settle(v.card);
    if (chat) {
      for (const e of chat.msgs) for (const c of e.cards || []) if (c !== card && c.type === "confirm_action" && c.pa && c.pa.confirm_token === token && c.state === "live") settle(c);
    }
    if (out.next === "replaced") {
      for (const v of shown) v.entry.cards = (v.entry.cards || []).filter((c) => c !== v.card);
      entry.cards = (entry.cards || []).filter((c) => c !== card);
      this.view.dropConfirm(token);
    } else this.view.repaintConfirm(token);
    if (out.ran) {
      if (SIGNATURE_TOOLS.includes(pa.tool)) this.d.signaturesReread();
      if (chat) {
        this.applyDraftsResults(chat, out.draftsResults);
        this.persist(chat, { touch: false });
      }
    }
    if (chat && (out.reply || out.cards.length)) {
      const e = { role: "ai", text: out.reply, details: [], cards: out.cards };
      if (out.refused) e.refused = true;
      chat.msgs.push(e);
      if (this.onScreen(chat)) {
        this.view.renderAiEntry(e, chat);
        this.view.updateEmpty();
      }
    }
    if (chat) this.persist(chat);
    if (out.connect && this.onScreen(chat)) this.d.openExternal(out.connect.url);
  }

  // ---- sign-in and sign-out

  enterAccount(uid) {
    if (this.chatUid && this.chatUid !== uid) this.resetForSignOut();
    this.store.chatUid = uid || null;
    if (!uid) return;
    this.store.pruneOrphanCopies(uid);
    this.thread.uid = uid;
  }

  appEntered(uid) {
    if (!uid) {
      this.view.renderThread();
      return;
    }
    const newest = this.store.readConvs(uid)[0];
    if (newest) this.openHistoryChat(newest.id);
    else {
      this.setThread(this.newThread());
      this.view.renderThread();
    }
  }

  // The epoch is raised by the page before this runs.
  resetForSignOut() {
    for (const t of this.liveThreads.values()) {
      if (t.followTimer) this.d.timers.clearTimeout(t.followTimer);
      t.followTimer = null;
    }
    this.liveThreads.clear();
    this.view.forgetAllToggles();
    this.store.chatUid = null;
    this.resetServerConvs();
    this.thread = newThread();
    this.d.signedOut();
    this.view.hideTyping();
    this.view.renderThread();
  }
}
