// The chats of the signed-in account kept in the web view's local storage,
// the in-memory record of each chat (ChatThread), and the history menu's data.
//
// Every copy kept here is only a cache of a chat the service also holds, and
// the same small storage holds the sign-in session. So writes go through
// storeWithRoom, which drops chat copies (orphans first, then other accounts'
// least recently used, then this account's) until the write fits; the
// session is never dropped. Whether the service holds turns a copy lacks is
// decided on the service's clock (updated_at), never on this machine's.

import { isObj, clampUnits, MONTHS } from "../lib/guards.js";
import { normStored, mineTitle } from "./chat-entries.js";

export const HISTORY_MAX = 50;
export const CHAT_STORE_MAX = 1000000;
export const CHAT_COPY_MAX = 250000;
export const COPY_ENTRIES_MAX = 200;
export const TITLE_MAX = 60;
export const SERVER_CONVS_TTL_MS = 30000;
export const SERVER_DEFAULT_TITLE = "Agent chat";
export const UNNAMED_TITLES = ["Agent chat", "New chat"];
export const OPEN_CHECK_WAIT_MS = 5000;
export const ATTENDED_INPUT_MS = 120000;

export const convsKey = (uid) => "tovarin.convs." + uid;
export const msgsKey = (uid, id) => "tovarin.msgs." + uid + "." + id;

const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// A chat in memory. Turn and read bookkeeping fields belong to the turn queue.
export function newThread(id = null, msgs = [], uid = null) {
  return {
    id,
    msgs,
    pending: 0,
    uid,
    at: 0,
    srv: 0,
    stale: false,
    named: false,
    firstSent: false,
    chain: Promise.resolve(),
    inflight: 0,
    syncQueued: false,
    fetching: false,
    following: false,
    followSince: 0,
    followTimer: null,
    loadingSeq: 0,
    loadedSeq: 0,
    turnEndedAt: 0,
    title: null,
    loading: false,
    taskAt: 0,
    asking: false,
  };
}

export function newChatId(cryptoApi = globalThis.crypto) {
  try {
    if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID().toLowerCase();
    if (cryptoApi && typeof cryptoApi.getRandomValues === "function") {
      const b = cryptoApi.getRandomValues(new Uint8Array(16));
      b[6] = (b[6] & 0x0f) | 0x40;
      b[8] = (b[8] & 0x3f) | 0x80;
      const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
      return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
    }
  } catch {
    // no random source
  }
  return null;
}

// The stored shape of an entry: user lines keep only what the service and
// a reload need; in-memory marks (queued, notes) are never saved.
export function storedEntry(e) {
  if (e.role !== "me") return e;
  const out = { role: "me", text: e.text };
  if (e.unsent === true) out.unsent = true;
  if (e.quote) out.quote = e.quote;
  if (e.files && e.files.length) out.files = e.files;
  return out;
}

function listEntry(e) {
  const out = { id: e.id, title: e.title, ts: e.ts, n: e.n, srv: e.srv };
  if (e.stale === true) out.stale = true;
  if (num(e.opened) > 0) out.opened = e.opened;
  return out;
}

export function threadTitle(t, prev) {
  const first = t.msgs.find((e) => e.role === "me" && mineTitle(e));
  const title = (first && mineTitle(first)) || t.title || (prev && prev.title) || "New chat";
  return clampUnits(title, TITLE_MAX);
}

export class ChatStore {
  constructor({ storage, now = () => Date.now() }) {
    this.storage = storage;
    this.now = now;
    this.chatUid = null;
  }

  get(key) {
    try {
      return this.storage.getItem(key);
    } catch {
      return null;
    }
  }

  remove(key) {
    try {
      this.storage.removeItem(key);
    } catch {
      // a failed removal leaves the key; nothing else to do
    }
  }

  keys() {
    try {
      const out = [];
      const n = this.storage.length;
      for (let i = 0; i < n; i++) {
        const k = this.storage.key(i);
        if (typeof k === "string") out.push(k);
      }
      return out;
    } catch {
      return null;
    }
  }

  // Copies that may be dropped to make room, best first.
  droppable(key) {
    const keys = this.keys();
    const accounts = [];
    if (keys) for (const k of keys) if (k.startsWith("tovarin.convs.")) accounts.push(k.slice("tovarin.convs.".length));
    if (this.chatUid && !accounts.includes(this.chatUid)) accounts.push(this.chatUid);
    const listed = new Set();
    const mine = [];
    const others = [];
    for (const uid of accounts) {
      const list = this.readConvs(uid);
      for (let i = list.length - 1; i >= 0; i--) {
        const k = msgsKey(uid, list[i].id);
        listed.add(k);
        if (k === key) continue;
        (uid === this.chatUid ? mine : others).push({ key: k, uid, id: list[i].id });
      }
    }
    const orphans = [];
    if (keys) for (const k of keys) if (k.startsWith("tovarin.msgs.") && !listed.has(k) && k !== key) orphans.push({ key: k });
    return [...orphans, ...others, ...mine];
  }

  storeWithRoom(key, value) {
    let drops = null;
    for (;;) {
      try {
        this.storage.setItem(key, value);
        return true;
      } catch {
        // refused: make room below
      }
      if (!drops) {
        try {
          drops = this.droppable(key);
        } catch {
          drops = [];
        }
      }
      let removed = null;
      while (drops.length && !removed) {
        const d = drops.shift();
        try {
          if (this.storage.getItem(d.key) === null) continue;
          this.storage.removeItem(d.key);
          removed = d;
        } catch {
          continue;
        }
      }
      if (!removed) return false;
      if (removed.uid) {
        const list = this.readConvs(removed.uid);
        const entry = list.find((e) => e.id === removed.id);
        if (entry) {
          entry.n = 0;
          try {
            this.storage.setItem(convsKey(removed.uid), JSON.stringify(list.map(listEntry)));
          } catch {
            // the list keeps an outdated size; the next save measures again
          }
        }
      }
    }
  }

  // The sign-in session's storage adapter for the authentication client.
  authStorage() {
    return {
      getItem: (k) => this.get(k),
      removeItem: (k) => this.remove(k),
      setItem: (k, v) => {
        if (!this.storeWithRoom(k, v)) this.storage.setItem(k, v);
      },
    };
  }

  readConvs(uid) {
    if (!uid) return [];
    let parsed;
    try {
      parsed = JSON.parse(this.get(convsKey(uid)));
    } catch {
      return [];
    }
    if (!Array.isArray(parsed)) return [];
    const out = [];
    for (const e of parsed) {
      if (!isObj(e) || typeof e.id !== "string" || !e.id) continue;
      out.push({
        id: e.id,
        title: typeof e.title === "string" ? e.title : "",
        ts: num(e.ts),
        n: typeof e.n === "number" && Number.isFinite(e.n) && e.n >= 0 ? e.n : null,
        srv: num(e.srv),
        stale: e.stale === true,
        opened: num(e.opened),
      });
    }
    return out;
  }

  loadConvs(uid = this.chatUid) {
    return this.readConvs(uid);
  }

  copySize(uid, entry) {
    if (typeof entry.n === "number" && Number.isFinite(entry.n) && entry.n >= 0) return entry.n;
    const text = this.get(msgsKey(uid, entry.id));
    entry.n = typeof text === "string" ? text.length : 0;
    return entry.n;
  }

  dropCopy(uid, id) {
    this.remove(msgsKey(uid, id));
  }

  saveConvs(uid, list, keepId) {
    if (!uid) return false;
    const kept = list.slice(0, HISTORY_MAX);
    for (const e of list.slice(HISTORY_MAX)) this.dropCopy(uid, e.id);
    let sum = 0;
    for (const e of kept) sum += this.copySize(uid, e);
    for (let i = kept.length - 1; i >= 0 && sum > CHAT_STORE_MAX; i--) {
      const e = kept[i];
      if (e.id === keepId || !(e.n > 0)) continue;
      this.dropCopy(uid, e.id);
      sum -= e.n;
      e.n = 0;
    }
    return this.storeWithRoom(convsKey(uid), JSON.stringify(kept.map(listEntry)));
  }

  forgetLocalChat(uid, id) {
    if (!uid || !id) return;
    this.dropCopy(uid, id);
    const list = this.readConvs(uid);
    if (list.some((e) => e.id === id)) this.saveConvs(uid, list.filter((e) => e.id !== id));
  }

  pruneOrphanCopies(uid) {
    const keys = this.keys();
    if (!uid || !keys) return;
    const prefix = "tovarin.msgs." + uid + ".";
    const named = new Set(this.readConvs(uid).map((e) => prefix + e.id));
    for (const k of keys) if (k.startsWith(prefix) && !named.has(k)) this.remove(k);
  }

  persistThread(t, { touch = true, ts = null } = {}) {
    const uid = t.uid;
    if (!t.id || !uid) return false;
    let entries = t.msgs.filter((e) => !e.note).slice(-COPY_ENTRIES_MAX).map(storedEntry);
    if (!entries.length) return false;
    let text = JSON.stringify(entries);
    while (text.length > CHAT_COPY_MAX && entries.length > 1) {
      entries = entries.slice(Math.ceil(entries.length / 4));
      text = JSON.stringify(entries);
    }
    const key = msgsKey(uid, t.id);
    const saved = this.storeWithRoom(key, text);
    // A copy that does not fit is removed, so an older one never stands in.
    if (!saved) this.remove(key);
    const list = this.readConvs(uid);
    const prev = list.find((e) => e.id === t.id) ?? null;
    let time;
    if (typeof ts === "number" && ts > 0) time = ts;
    else if (!touch && (t.at > 0 || (prev && prev.ts > 0))) time = t.at > 0 ? t.at : prev.ts;
    else time = this.now();
    t.at = time;
    t.srv = Math.max(num(t.srv), prev ? prev.srv : 0);
    const entry = { id: t.id, title: threadTitle(t, prev), ts: time, n: saved ? text.length : 0, srv: t.srv };
    if (t.stale) entry.stale = true;
    if (prev && prev.opened > 0) entry.opened = prev.opened;
    const next = [entry, ...list.filter((e) => e.id !== t.id)];
    this.saveConvs(uid, next, t.id);
    return saved;
  }

  readStoredThread(id, uid = this.chatUid) {
    if (!uid || !id) return [];
    try {
      return normStored(JSON.parse(this.get(msgsKey(uid, id))));
    } catch {
      return [];
    }
  }

  hasStoredCopy(id, uid = this.chatUid) {
    return !!uid && !!id && this.get(msgsKey(uid, id)) !== null;
  }

  threadFromStore(id, uid = this.chatUid) {
    const t = newThread(id, this.readStoredThread(id, uid), uid);
    const entry = this.readConvs(uid).find((e) => e.id === id);
    if (entry) {
      if (entry.ts > 0) t.at = entry.ts;
      if (entry.srv > 0) t.srv = entry.srv;
      t.stale = entry.stale;
    }
    return t;
  }

  // Raises the srv mark of a chat (the thread and its list entry) to at.
  noteServerAt(t, at) {
    if (!(at > 0)) return;
    if (at > t.srv) t.srv = at;
    if (!t.uid || !t.id) return;
    const list = this.readConvs(t.uid);
    const entry = list.find((e) => e.id === t.id);
    if (entry && entry.srv < at) {
      entry.srv = at;
      this.saveConvs(t.uid, list, t.id);
    }
  }

  // Sets the stale mark on list entries; answers the ids it marked.
  markStaleEntries(uid, ids) {
    const list = this.readConvs(uid);
    let changed = false;
    for (const e of list) {
      if (ids.includes(e.id) && !e.stale) {
        e.stale = true;
        changed = true;
      }
    }
    if (changed) this.saveConvs(uid, list);
  }

  setOpened(uid, id, at) {
    const list = this.readConvs(uid);
    const e = list.find((x) => x.id === id);
    if (!e) return;
    e.opened = at;
    this.storeWithRoom(convsKey(uid), JSON.stringify(list.map(listEntry)));
  }
}

// ---- the service's chat list

export function cleanServerConvs(list) {
  const out = [];
  const seen = new Set();
  for (const raw of Array.isArray(list) ? list : []) {
    if (out.length >= HISTORY_MAX) break;
    if (!isObj(raw) || typeof raw.id !== "string") continue;
    const id = clampUnits(raw.id.trim(), 200);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    const at = typeof raw.updated_at === "number" ? raw.updated_at : Date.parse(raw.updated_at);
    out.push({
      id,
      title: typeof raw.title === "string" ? clampUnits(raw.title.trim(), 120) : "",
      at: Number.isFinite(at) ? at : 0,
      running: raw.turn_running === true,
    });
  }
  return out;
}

// ---- the history menu

const named = (title) => !!title && !UNNAMED_TITLES.includes(title);

export function mergedHistory(localList, serverRows) {
  const byId = new Map();
  for (const e of localList) {
    if (byId.has(e.id)) continue;
    byId.set(e.id, { id: e.id, title: clampUnits(e.title || "", 120), at: e.ts, opened: e.opened || 0, running: false });
  }
  for (const row of serverRows || []) {
    const have = byId.get(row.id);
    if (have) {
      if (named(row.title) || !have.title) have.title = row.title;
      have.at = Math.max(have.at, row.at);
      have.running = row.running;
    } else byId.set(row.id, { id: row.id, title: row.title, at: row.at, opened: 0, running: row.running });
  }
  return [...byId.values()]
    .sort((a, b) => Math.max(b.at, b.opened) - Math.max(a.at, a.opened))
    .slice(0, HISTORY_MAX);
}

export function menuDay(ms, withTime) {
  if (typeof ms !== "number" || !(ms > 0)) return "";
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "";
  let out = MONTHS[d.getMonth()] + " " + d.getDate();
  if (withTime) {
    const h = d.getHours();
    out += ", " + (h % 12 === 0 ? 12 : h % 12) + ":" + String(d.getMinutes()).padStart(2, "0") + (h < 12 ? " AM" : " PM");
  }
  return out;
}

export function historyLabels(list) {
  const base = list.map((r) => r.title || "Chat");
  const count = (arr) => arr.reduce((m, x) => m.set(x, (m.get(x) || 0) + 1), new Map());
  const titles = count(base);
  const withDay = base.map((label, i) => {
    if (titles.get(label) < 2) return label;
    const day = menuDay(list[i].at, false);
    return day ? label + " · " + day : label;
  });
  const days = count(withDay);
  return withDay.map((label, i) => {
    if (days.get(label) < 2 || titles.get(base[i]) < 2) return label;
    const day = menuDay(list[i].at, true);
    return day ? base[i] + " · " + day : label;
  });
}
