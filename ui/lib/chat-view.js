// Drawing the chat on screen: user lines, agent bubbles with their details
// rows, the typing dots, the confirm card, the history menu, and keeping the
// reader's place (the thread follows the newest message only while the reader
// is at the bottom; otherwise a "New message" button shows). Service text is
// drawn as text nodes or through the safe Markdown subset, never as markup.

import { txt, linkedinHandle, LINKEDIN_DOMAIN } from "./chat-cards.js";
import { isObj, obj } from "./guards.js";
import { KIND_LABELS } from "./chat-entries.js";
import { mergedHistory, historyLabels } from "./chat-store.js";

export const FOLLOW_BOTTOM_PX = 48;
export const OPEN_TOGGLES_MAX = 300;
export const MULTI_SEND_SHOWN = 25;
export const INVITES_SHOWN = 25;
export const CR_NOTE_MAX = 280;
export const PRESS_FALLBACK_MS = 1500;

export const CARD_STATE_LABEL = {
  done: "Done ✓",
  queued: "Queued, not delivered",
  used: "Already submitted",
  connect: "Connect first",
  failed: "Failed",
  closed: "Closed",
};
export const MULTI_SEND_TOOLS = ["pel_send_paced_dm_batch", "pel_schedule_messages", "pel_schedule_emails"];
export const CR_TOOL = "pel_linkedin_send_connection_request";

const list = (v) => (Array.isArray(v) ? v : []);

export function confirmSkipKey(key) {
  const k = String(key).toLowerCase();
  return k === "id" || k.endsWith("_id") || k.endsWith("_token") || k === "idempotency_key" || k === "confirmation_token";
}

export function toggleKey(...parts) {
  const joined = parts.map((p) => (p === undefined || p === null ? "" : String(p))).join("\u0001");
  let h = 0;
  for (let i = 0; i < joined.length; i++) h = (Math.imul(h, 31) + joined.charCodeAt(i)) | 0;
  return joined.length + ":" + (h >>> 0).toString(36);
}

// The people of a send to several recipients.
export function multiSendPeople(pa) {
  const args = obj(pa.args);
  return list(args.messages)
    .filter(isObj)
    .map((m) => ({
      name: txt(m.recipient_name, 120) || txt(m.name, 120) || txt(m.to_email, 200) || "Someone",
      subject: txt(m.subject, 200),
      body: txt(typeof m.body === "string" ? m.body : m.message, 2000),
    }));
}

export function multiSendHead(people) {
  const bodies = people.map((p) => p.body);
  const own = bodies.every((b) => b) && new Set(bodies).size === bodies.length;
  return people.length + (own ? " people, each gets their own message" : " people");
}

const MEMBER_RE = /^ACo[A-Za-z0-9_-]{10,}$/;

export function invitationsOf(pa) {
  const args = obj(pa.args);
  return list(args.invitations)
    .filter(isObj)
    .map((inv) => {
      const target = ["profile_url", "provider_id", "linkedin_url", "public_identifier"]
        .map((k) => (typeof inv[k] === "string" ? inv[k].trim() : ""))
        .find((v) => v) || "";
      const shown = linkedinHandle(target, true);
      const member = !shown && MEMBER_RE.test(target);
      const name = txt(inv.recipient_name, 120) || txt(inv.name, 120) || shown || (member ? "LinkedIn member" : "Someone");
      const to = shown
        ? (LINKEDIN_DOMAIN + "/in/" + shown).slice(0, 120)
        : member
          ? "LinkedIn member " + target.slice(0, 16) + "…"
          : "";
      const noteRaw = typeof inv.note === "string" ? inv.note : typeof inv.message === "string" ? inv.message : "";
      return { name, to, handle: shown.toLowerCase(), note: noteRaw.trim().slice(0, CR_NOTE_MAX) };
    });
}

export function namesLine(names) {
  if (names.length <= 1) return names.join("");
  if (names.length <= 3) return names.slice(0, -1).join(", ") + " and " + names[names.length - 1];
  return names.slice(0, 3).join(", ") + " and " + (names.length - 3) + " more";
}

export function confirmTitle(pa) {
  const view = obj(pa.view);
  const summary = pa.summary;
  const s = obj(summary);
  const options = [view.title, obj(pa.campaign).display_name, s.action, typeof summary === "string" ? summary : null];
  for (const o of options) {
    const t = txt(o, 160);
    if (t) return t;
  }
  return "Approve this action?";
}

export function confirmRows(pa, skipTo) {
  const view = obj(pa.view);
  if (isObj(pa.view) && Array.isArray(view.details)) {
    const rows = [];
    for (const d of view.details) {
      if (rows.length >= 12) break;
      const label = txt(obj(d).label, 60);
      const v = obj(d).value;
      const value = typeof v === "number" && Number.isFinite(v) ? String(v) : txt(v, 400);
      if (label && value && !(skipTo && label === "To")) rows.push([label, value]);
    }
    return rows;
  }
  const rows = [];
  for (const [k, v] of Object.entries(obj(pa.args))) {
    if (rows.length >= 6) break;
    if (confirmSkipKey(k) || v === null || v === undefined || v === "") continue;
    let value;
    if (Array.isArray(v)) value = v.length + (v.length === 1 ? " item" : " items");
    else if (typeof v === "object") continue;
    else value = String(v).slice(0, 400);
    const label = k.replace(/_/g, " ").slice(0, 60);
    if (skipTo && label === "To") continue;
    rows.push([label, value]);
  }
  return rows;
}

export function createChatView(env) {
  // env: doc, win, $ (id → element), chat (the controller, set later; it
  // runs confirm cards), openExternal(url), chatLib,
  // cardBuilders {type: (card, entry, chat) → node|null}, bubbleActions(node, entry, chat),
  // fillOwnBubble(node, entry) (the content of a user line's bubble),
  // taskLoadingCard(chat), unreadCheckins(), checkinSeen(), showChat(opts), now(), timers.
  const doc = env.doc;
  const timers = {
    setTimeout: (fn, ms) => (env.timers || globalThis).setTimeout(fn, ms),
    clearTimeout: (id) => (env.timers || globalThis).clearTimeout(id),
  };
  const $ = env.$;
  const state = {
    renderedThreadId: null,
    followBottom: true,
    // Where the reader was while the thread was last shown: a thread that is
    // hidden (the panel collapsed) loses its scroll position.
    shownTop: 0,
    openToggles: new Map(),
    toggleSeen: new Map(),
    confirmViews: new Map(),
    ownBubbles: new Map(),
    typing: null,
    pressed: false,
    redrawAfterPress: false,
    pressTimer: null,
  };

  const el = (tag, cls, text) => {
    const n = doc.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  };
  const threadEl = () => $("thread");
  const chat = () => env.chat;
  const current = () => env.chat && env.chat.thread;

  // ---- scrolling

  function atThreadBottom(box = threadEl()) {
    if (!box) return true;
    return box.scrollHeight - box.scrollTop - box.clientHeight < FOLLOW_BOTTOM_PX;
  }

  function showNewBelow(show) {
    const b = $("threadNew");
    if (b) b.hidden = !show;
  }

  function scrollThread({ force = false } = {}) {
    const box = threadEl();
    if (!box) return;
    if (force || state.followBottom) {
      box.scrollTop = box.scrollHeight;
      state.followBottom = true;
      showNewBelow(false);
    } else showNewBelow(true);
  }

  // A hidden thread has no size: whether it follows the bottom is what it was
  // when last shown, not what its empty box says.
  const isShown = (box) => box.clientHeight > 0;

  function onThreadScroll() {
    const box = threadEl();
    if (!box || !isShown(box)) return;
    state.followBottom = atThreadBottom(box);
    state.shownTop = box.scrollTop;
    if (state.followBottom) showNewBelow(false);
  }

  // The thread changed size: shown again (expanding the panel), or the panel
  // was resized. A reader at the bottom stays there; one reading above gets
  // back the place they left.
  function onThreadResize() {
    const box = threadEl();
    if (!box || !isShown(box)) return;
    if (state.followBottom) {
      box.scrollTop = box.scrollHeight;
      showNewBelow(false);
    } else if (box.scrollTop === 0 && state.shownTop > 0) {
      box.scrollTop = state.shownTop;
    }
  }

  function threadAppend(node) {
    const box = threadEl();
    if (!box) return;
    if (state.typing && state.typing.parentNode === box) box.insertBefore(node, state.typing);
    else box.appendChild(node);
  }

  // ---- text

  function textInto(node, text) {
    const md = env.chatLib && env.chatLib.md;
    if (md && md.hasChatMarkdown(text)) {
      try {
        node.appendChild(md.renderChatMarkdown(text, doc));
        return;
      } catch {
        // fall back to plain text
      }
    }
    node.appendChild(doc.createTextNode(text));
  }

  function mdInto(node, text) {
    const md = env.chatLib && env.chatLib.md;
    if (md) {
      try {
        node.appendChild(md.renderChatMarkdown(text, doc));
        return;
      } catch {
        // fall back to plain text
      }
    }
    node.appendChild(doc.createTextNode(text));
  }

  function renderBubble(role, text, scroll = true) {
    if (!threadEl()) return null;
    const b = el("div", role === "me" ? "msg me" : "msg ai");
    if (role === "me") b.appendChild(doc.createTextNode(text));
    else textInto(b, text);
    threadAppend(b);
    if (scroll) scrollThread({ force: role === "me" });
    return b;
  }

  function buildOwnBubble(entry) {
    const b = el("div", "msg me" + (entry.unsent ? " unsent" : ""));
    if (env.fillOwnBubble) env.fillOwnBubble(b, entry);
    else {
      if (entry.quote && entry.quote.text) b.appendChild(el("div", "msg-quote", entry.quote.text));
      if (entry.files && entry.files.length) {
        const files = el("div", "msg-files");
        for (const f of entry.files) {
          const chip = el("span", "msg-file");
          chip.appendChild(el("span", "msg-file-name", f.name));
          chip.appendChild(el("span", "msg-file-kind", KIND_LABELS[f.kind] || ""));
          files.appendChild(chip);
        }
        b.appendChild(files);
      }
      if (entry.text) b.appendChild(el("div", "msg-text", entry.text));
    }
    b.appendChild(el("span", "msg-unsent-mark", "Not sent"));
    state.ownBubbles.set(entry, b);
    return b;
  }

  function renderOwnEntry(entry, scroll = true) {
    if (!threadEl()) return null;
    const b = buildOwnBubble(entry);
    threadAppend(b);
    if (scroll) scrollThread({ force: true });
    return b;
  }

  // Draws a user line again in its place (its quote or files changed).
  function repaintOwn(entry) {
    const old = state.ownBubbles.get(entry);
    if (!old || !old.parentNode) return;
    old.parentNode.replaceChild(buildOwnBubble(entry), old);
  }

  function markUnsent(entry) {
    const b = state.ownBubbles.get(entry);
    if (b) b.classList.add("unsent");
  }

  // ---- typing dots

  function showTyping() {
    const box = threadEl();
    if (!box) return;
    if (!state.typing) {
      const t = el("div", "msg ai typing");
      t.setAttribute("aria-label", "Tovarin is typing");
      t.setAttribute("role", "status");
      for (let i = 0; i < 3; i++) t.appendChild(el("span"));
      state.typing = t;
    }
    box.appendChild(state.typing);
    scrollThread();
  }

  function hideTyping() {
    if (state.typing && state.typing.parentNode) state.typing.parentNode.removeChild(state.typing);
  }

  // ---- rows that open and close

  function chatKey(id) {
    const c = chat();
    return ((c && c.chatUid) || "") + ":" + (id || "new");
  }

  function togglesOf(id, create) {
    const k = chatKey(id);
    if (!state.openToggles.has(k) && create) state.openToggles.set(k, new Map());
    return state.openToggles.get(k) || null;
  }

  function recordToggle(id, key, open) {
    const m = togglesOf(id, true);
    m.delete(key);
    m.set(key, open);
    while (m.size > OPEN_TOGGLES_MAX) m.delete(m.keys().next().value);
  }

  function revealInThread(panel, row) {
    const box = threadEl();
    if (!box || !panel.getBoundingClientRect) return;
    const tb = box.getBoundingClientRect();
    const pb = panel.getBoundingClientRect();
    const rb = row.getBoundingClientRect();
    const below = pb.bottom - (tb.bottom - 8);
    if (below <= 0) return;
    const room = rb.top - (tb.top + 8);
    box.scrollTop += Math.max(0, Math.min(below, room));
  }

  function makeToggle(label, panel, classes, key, defaultOpen) {
    const seen = (state.toggleSeen.get(key) || 0) + 1;
    state.toggleSeen.set(key, seen);
    const rowKey = seen > 1 ? key + "#" + seen : key;
    const owner = current();
    const ownerId = owner ? owner.id : null;
    const recorded = togglesOf(ownerId, false);
    const open = recorded && recorded.has(rowKey) ? recorded.get(rowKey) : !!defaultOpen;
    const btn = el("button", "disclose" + (classes ? " " + classes : ""));
    btn.type = "button";
    btn.appendChild(el("span", "chev"));
    btn.appendChild(el("span", "disclose-label", label));
    btn.setAttribute("aria-expanded", open ? "true" : "false");
    panel.hidden = !open;
    btn.addEventListener("click", (ev) => {
      if (ev && ev.stopPropagation) ev.stopPropagation();
      const now = panel.hidden;
      panel.hidden = !now;
      btn.setAttribute("aria-expanded", now ? "true" : "false");
      recordToggle(owner ? owner.id : ownerId, rowKey, now);
      if (now) revealInThread(panel, btn);
    });
    return btn;
  }

  function moveToggleStates(toId, fromId = "new") {
    const from = state.openToggles.get(chatKey(fromId));
    if (!from) return;
    const to = togglesOf(toId, true);
    for (const [k, v] of from) to.set(k, v);
    state.openToggles.delete(chatKey(fromId));
  }

  function forgetToggles(id) {
    state.openToggles.delete(chatKey(id));
  }

  function forgetAllToggles() {
    state.openToggles.clear();
  }

  // ---- agent entries

  function renderAiEntry(entry, thread, scroll = true) {
    if (!threadEl()) return null;
    let box = null;
    if (entry.details && entry.details.length) {
      box = el("div", "msg ai has-details");
      if (entry.text) {
        const t = el("div", "msg-text");
        textInto(t, entry.text);
        box.appendChild(t);
      }
      const ds = el("div", "msg-details");
      entry.details.forEach((d, i) => {
        const body = el("div", "detail-text");
        mdInto(body, d.body);
        const key = toggleKey("details", entry.text, d.title, d.body, i);
        ds.appendChild(makeToggle(d.title || "Details", body, "", key, false));
        ds.appendChild(body);
      });
      box.appendChild(ds);
      threadAppend(box);
    } else if (entry.text) {
      box = renderBubble("ai", entry.text, false);
    }
    if (box && entry.text && !entry.note && env.bubbleActions) env.bubbleActions(box, entry, thread);
    for (const card of entry.cards || []) {
      let node = null;
      if (card.type === "confirm_action") node = buildConfirmCard(card, entry, thread);
      else if (env.cardBuilders && env.cardBuilders[card.type]) {
        try {
          node = env.cardBuilders[card.type](card, entry, thread);
        } catch {
          node = null;
        }
      }
      if (node) threadAppend(node);
    }
    if (scroll) scrollThread();
    return box;
  }

  // ---- drawing the whole chat

  function pressEnd() {
    if (!state.pressed) return;
    state.pressed = false;
    if (state.pressTimer) timers.clearTimeout(state.pressTimer);
    state.pressTimer = null;
    if (state.redrawAfterPress) {
      state.redrawAfterPress = false;
      // After the click that belongs to this press.
      timers.setTimeout(() => renderThread(), 0);
    }
  }

  function pressStart() {
    state.pressed = true;
    if (state.pressTimer) timers.clearTimeout(state.pressTimer);
    state.pressTimer = timers.setTimeout(pressEnd, PRESS_FALLBACK_MS);
  }

  function renderThread() {
    const box = threadEl();
    if (!box) return;
    if (state.pressed) {
      state.redrawAfterPress = true;
      return;
    }
    const t = current();
    state.toggleSeen = new Map();
    const shown = isShown(box);
    const keep = t && t.id && t.id === state.renderedThreadId && !(shown ? atThreadBottom(box) : state.followBottom);
    const top = shown ? box.scrollTop : state.shownTop;
    const heightBefore = box.scrollHeight;
    hideTyping();
    box.textContent = "";
    state.ownBubbles = new Map();
    if (t) {
      for (const e of t.msgs) {
        if (e.role === "me") renderOwnEntry(e, false);
        else renderAiEntry(e, t, false);
      }
      if (t.loading && env.taskLoadingCard) {
        const n = env.taskLoadingCard(t);
        if (n) threadAppend(n);
      }
      if (t.pending > 0 || t.following) {
        showTypingQuiet();
      }
    }
    if (!keep) {
      box.scrollTop = box.scrollHeight;
      state.followBottom = true;
      showNewBelow(false);
    } else if (shown) {
      box.scrollTop = top;
      state.followBottom = atThreadBottom(box);
      if (!state.followBottom && box.scrollHeight > heightBefore) showNewBelow(true);
    }
    state.renderedThreadId = t ? t.id : null;
    pruneConfirmViews();
    updateEmpty();
    if (env.checkinSeen) env.checkinSeen();
  }

  function showTypingQuiet() {
    const box = threadEl();
    if (!state.typing) {
      showTyping();
      return;
    }
    box.appendChild(state.typing);
  }

  function updateEmpty() {
    const empty = $("chatEmpty");
    if (!empty) return;
    const t = current();
    const busy = t && (t.msgs.length > 0 || t.loading || t.fetching || t.pending > 0);
    empty.hidden = !!busy;
  }

  // ---- the confirm card

  function registerView(token, view) {
    if (!state.confirmViews.has(token)) state.confirmViews.set(token, new Set());
    state.confirmViews.get(token).add(view);
  }

  function pruneConfirmViews() {
    const box = threadEl();
    for (const [token, views] of state.confirmViews) {
      for (const v of views) if (!box || !box.contains(v.box)) views.delete(v);
      if (!views.size) state.confirmViews.delete(token);
    }
  }

  function repaintConfirm(token) {
    for (const v of state.confirmViews.get(token) || []) v.paint();
  }

  // The cards of a token drawn in the thread, with the entries they are in.
  const confirmsShown = (token) => [...(state.confirmViews.get(token) || [])].map((v) => ({ card: v.card, entry: v.entry }));

  // A replaced card's boxes leave the thread.
  function dropConfirm(token) {
    for (const v of state.confirmViews.get(token) || []) if (v.box.parentNode) v.box.parentNode.removeChild(v.box);
    state.confirmViews.delete(token);
  }

  function peopleFacts(thread) {
    const byHandle = new Map();
    const byName = new Map();
    for (const e of thread ? thread.msgs : []) {
      for (const c of e.cards || []) {
        if (c.type !== "contacts_table") continue;
        for (const p of c.people) {
          const h = p.linkedin_url ? linkedinHandle(p.linkedin_url) : p.handle || "";
          if (h && !byHandle.has(h)) byHandle.set(h, p);
          if (p.name) {
            const n = p.name.toLowerCase();
            if (!byName.has(n)) byName.set(n, p);
            else if (byName.get(n) !== p && byName.get(n) !== null) {
              const other = byName.get(n);
              if (other.name !== p.name || other.linkedin_url !== p.linkedin_url || other.handle !== p.handle) byName.set(n, null);
            }
          }
        }
      }
    }
    return (inv) => {
      if (inv.handle && byHandle.has(inv.handle)) return byHandle.get(inv.handle);
      const p = byName.get(inv.name.toLowerCase());
      if (!p) return null;
      const ph = p.linkedin_url ? linkedinHandle(p.linkedin_url) : p.handle || "";
      if (ph && inv.handle && ph !== inv.handle) return null;
      return p;
    };
  }

  function buildConfirmCard(card, entry, thread) {
    const pa = obj(card.pa);
    const box = el("div", "confirm-card");
    box.appendChild(el("div", "confirm-text confirm-title", confirmTitle(pa)));
    const sub = txt(obj(pa.view).subtitle, 200);
    if (sub) box.appendChild(el("div", "confirm-sub", sub));
    let invites = [];
    if (MULTI_SEND_TOOLS.includes(pa.tool)) {
      const people = multiSendPeople(pa);
      if (people.length > 1) {
        const wrap = el("div", "confirm-people");
        wrap.appendChild(el("div", "confirm-people-head", multiSendHead(people)));
        for (const p of people.slice(0, MULTI_SEND_SHOWN)) {
          const row = el("div", "confirm-person");
          row.appendChild(el("div", "confirm-person-name", p.name));
          if (p.subject) row.appendChild(el("div", "confirm-person-subject", p.subject));
          if (p.body) row.appendChild(el("div", "confirm-person-body", p.body));
          wrap.appendChild(row);
        }
        if (people.length > MULTI_SEND_SHOWN) wrap.appendChild(el("div", "confirm-people-more", "and " + (people.length - MULTI_SEND_SHOWN) + " more"));
        box.appendChild(wrap);
      }
    }
    if (pa.tool === CR_TOOL) {
      invites = invitationsOf(pa);
      if (invites.length > 1) {
        const facts = peopleFacts(thread);
        const wrap = el("div", "confirm-invites");
        const notes = invites.map((i) => i.note);
        let head = invites.length + " people";
        if (notes.every((n) => n) && new Set(notes).size === notes.length) head += ", each with their own note";
        else if (notes.every((n) => !n)) head += ", no note";
        wrap.appendChild(el("div", "confirm-people-head", head));
        wrap.appendChild(el("div", "confirm-people-names", namesLine(invites.map((i) => i.name))));
        const panel = el("div", "confirm-people");
        for (const inv of invites.slice(0, INVITES_SHOWN)) {
          const row = el("div", "confirm-person");
          row.appendChild(el("div", "confirm-person-name", inv.name));
          if (inv.to) row.appendChild(el("div", "confirm-person-to", inv.to));
          const p = facts(inv);
          if (p) {
            const role = p.title && p.company ? p.title + " at " + p.company : p.title || p.company;
            if (role) row.appendChild(el("div", "confirm-person-subject", role));
            if (p.engagement) row.appendChild(el("div", "confirm-person-subject", p.engagement));
          }
          row.appendChild(el("div", "confirm-person-body" + (inv.note ? "" : " is-empty"), inv.note || "No note"));
          panel.appendChild(row);
        }
        if (invites.length > INVITES_SHOWN) panel.appendChild(el("div", "confirm-people-more", "and " + (invites.length - INVITES_SHOWN) + " more"));
        if (invites.some((i) => i.note)) {
          panel.appendChild(el("div", "confirm-people-more", "If your LinkedIn account has used its weekly note budget, a request goes out without its note."));
        }
        const key = toggleKey("invites", thread && thread.id, invites.map((i) => i.handle || i.name).join(","));
        wrap.appendChild(makeToggle("Review the " + invites.length + " people and notes", panel, "card-toggle invites-toggle", key, false));
        wrap.appendChild(panel);
        box.appendChild(wrap);
      }
    }
    const rows = confirmRows(pa, invites.length > 1);
    if (rows.length) {
      const panel = el("div", "card-details");
      for (const [k, v] of rows) {
        const kv = el("div", "kv");
        kv.appendChild(el("span", "kv-label", k));
        kv.appendChild(el("span", "kv-value", v));
        panel.appendChild(kv);
      }
      box.appendChild(makeToggle("Details", panel, "card-toggle", toggleKey("confirm", pa.confirm_token), false));
      box.appendChild(panel);
    }
    const actions = el("div", "confirm-actions");
    const btn = el("button", "primary-btn confirm-btn");
    btn.type = "button";
    const open = el("button", "ghost-link card-open", "Open in Tovarin");
    open.type = "button";
    actions.appendChild(btn);
    actions.appendChild(open);
    box.appendChild(actions);
    const token = pa.confirm_token;
    const view = { card, entry, box, paint: null };
    view.paint = () => {
      const working = card.state === "live" && !!chat() && chat().isConfirming(token);
      const live = card.state === "live" && !working;
      if (working) btn.textContent = "Working…";
      else if (live) {
        if (card.retry) btn.textContent = "Try again";
        else if (invites.length > 1) btn.textContent = "Send all " + invites.length;
        else btn.textContent = txt(obj(pa.view).action_label, 40) || "Launch";
      } else btn.textContent = CARD_STATE_LABEL[card.state] || "Closed";
      btn.disabled = !live;
      box.classList.toggle("settled", !live && !working);
      open.hidden = !((card.state === "done" || card.state === "queued") && card.dashboard_url);
    };
    btn.addEventListener("click", () => chat() && chat().confirm(card, entry, thread));
    open.addEventListener("click", () => env.openExternal(card.dashboard_url));
    registerView(token, view);
    view.paint();
    return box;
  }

  // ---- the history menu

  function closeHistory() {
    const a = $("historyMenu");
    const b = $("meetingsHistoryMenu");
    if (a) a.hidden = true;
    if (b) b.hidden = true;
  }

  function renderHistoryMenu(menu) {
    const c = chat();
    if (!menu || !c) return;
    menu.textContent = "";
    const fresh = el("button", "history-item history-new");
    fresh.type = "button";
    fresh.appendChild(el("span", "history-plus", "+"));
    fresh.appendChild(doc.createTextNode("New chat"));
    fresh.addEventListener("click", () => c.newChat());
    menu.appendChild(fresh);
    const sc = c.serverConvs;
    const rows = mergedHistory(c.store.loadConvs(), sc && sc.uid === c.chatUid ? sc.list : []);
    if (!rows.length) {
      menu.appendChild(el("div", "history-empty", "No past chats yet."));
      return;
    }
    const labels = historyLabels(rows);
    const unread = env.unreadCheckins ? env.unreadCheckins() : new Set();
    rows.forEach((row, i) => {
      const b = el("button", "history-item");
      b.type = "button";
      b.setAttribute("role", "menuitem");
      if (c.thread && c.thread.id === row.id) {
        b.classList.add("active");
        b.setAttribute("aria-current", "true");
      }
      if (c.historyWorking(row)) {
        b.classList.add("working");
        b.setAttribute("aria-busy", "true");
      }
      // The title is an element of its own: only an element cuts its text with an ellipsis.
      b.appendChild(el("span", "history-title", labels[i]));
      if (unread.has(row.id)) {
        b.classList.add("is-new");
        b.appendChild(el("span", "history-new-mark", "New"));
      }
      b.addEventListener("click", () => {
        closeHistory();
        c.openFromHistoryMenu(row.id);
      });
      menu.appendChild(b);
    });
  }

  function refreshOpenHistory() {
    const menu = $("historyMenu");
    if (menu && !menu.hidden) renderHistoryMenu(menu);
  }

  function toggleHistory() {
    const menu = $("historyMenu");
    if (!menu) return;
    const wasOpen = !menu.hidden;
    closeHistory();
    if (wasOpen) return;
    renderHistoryMenu(menu);
    menu.hidden = false;
    const c = chat();
    if (c && c.chatUid && (c.serverConvsTriedUid !== c.chatUid || env.now() - c.serverConvsTriedAt > 30000)) {
      c.refreshServerConvs().catch(() => {});
    }
  }

  function attach() {
    const box = threadEl();
    if (box) {
      box.addEventListener("scroll", onThreadScroll);
      box.addEventListener("pointerdown", pressStart, true);
      const Observer = env.win && env.win.ResizeObserver;
      if (Observer) new Observer(onThreadResize).observe(box);
    }
    if (env.win) {
      for (const type of ["pointerup", "pointercancel", "blur"]) env.win.addEventListener(type, pressEnd, true);
    }
    const nb = $("threadNew");
    if (nb) nb.addEventListener("click", () => scrollThread({ force: true }));
  }

  return {
    state,
    attach,
    renderThread,
    threadAppend,
    scrollThread,
    atThreadBottom,
    showNewBelow,
    textInto,
    renderBubble,
    renderOwnEntry,
    repaintOwn,
    renderAiEntry,
    markUnsent,
    showTyping,
    hideTyping,
    makeToggle,
    moveToggleStates,
    forgetToggles,
    forgetAllToggles,
    revealInThread,
    buildConfirmCard,
    confirmsShown,
    dropConfirm,
    pruneConfirmViews,
    repaintConfirm,
    updateEmpty,
    renderHistoryMenu,
    refreshOpenHistory,
    toggleHistory,
    closeHistory,
    showChat: (opts) => env.showChat && env.showChat(opts),
    pressStart,
    pressEnd,
  };
}
