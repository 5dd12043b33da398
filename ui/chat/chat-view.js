// Drawing the chat on screen: user lines, agent bubbles with their details
// rows and cards, the typing dots, and keeping the reader's place (the thread
// follows the newest message only while the reader is at the bottom;
// otherwise a "New message" button shows). Service text is drawn as text
// nodes or through the safe Markdown subset, never as markup. The confirm
// card and the history menu are drawn by their own modules; other card kinds
// come in through env.cardBuilders.

import { KIND_LABELS } from "./chat-entries.js";
import { createConfirmCards } from "../cards/index.js";
import { createHistoryMenu } from "./chat-history-menu.js";

export const FOLLOW_BOTTOM_PX = 48;
export const OPEN_TOGGLES_MAX = 300;
export const PRESS_FALLBACK_MS = 1500;

export function toggleKey(...parts) {
  const joined = parts.map((p) => (p === undefined || p === null ? "" : String(p))).join("\u0001");
  let h = 0;
  for (let i = 0; i < joined.length; i++) h = (Math.imul(h, 31) + joined.charCodeAt(i)) | 0;
  return joined.length + ":" + (h >>> 0).toString(36);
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
    newestTop: 0,
    // Where the reader was while the thread was last shown: a thread that is
    // hidden (the panel collapsed) loses its scroll position.
    shownTop: 0,
    openToggles: new Map(),
    toggleSeen: new Map(),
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
  const confirms = createConfirmCards({ env, el, threadEl, chat, makeToggle, toggleKey });
  const history = createHistoryMenu({ env, el, chat });

  // ---- scrolling

  function atThreadBottom(box = threadEl()) {
    if (!box) return true;
    return box.scrollHeight - box.scrollTop - box.clientHeight < FOLLOW_BOTTOM_PX;
  }

  function showNewBelow(show) {
    const b = $("threadNew");
    if (b) b.hidden = !show;
  }

  // Scrolls to the newest message, remembering where that put the thread: the
  // scroll event comes a frame later, after the content may have grown below.
  function toNewest(box) {
    box.scrollTop = box.scrollHeight;
    state.newestTop = box.scrollTop;
  }

  function scrollThread({ force = false } = {}) {
    const box = threadEl();
    if (!box) return;
    if (force || state.followBottom) {
      toNewest(box);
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
    // Not moved above where the thread was put at its newest message: that
    // scroll, reported after an entry grew (its actions or a card drawn), not
    // the reader leaving the bottom.
    if (state.followBottom && box.scrollTop >= state.newestTop && !atThreadBottom(box)) toNewest(box);
    state.followBottom = atThreadBottom(box);
    state.shownTop = box.scrollTop;
    if (state.followBottom) showNewBelow(false);
  }

  // The thread changed size: shown again (expanding the panel), or the panel
  // was resized; or an entry in it grew after it was drawn (a card filled in,
  // fonts or the card library arriving late on a busy machine). A reader at
  // the bottom stays there; one reading above gets back the place they left.
  let sizeObserver = null;
  function onThreadResize() {
    const box = threadEl();
    if (!box || !isShown(box)) return;
    if (state.followBottom) {
      toNewest(box);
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
    if (sizeObserver) sizeObserver.observe(node, { box: "border-box" });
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

  // Scrolls what the reader opened into view, never its head out of it. The
  // reader's place is now that card: a thread that followed its newest
  // message stops following, or the grown card would be scrolled to its end.
  function revealInThread(panel, row) {
    const box = threadEl();
    if (!box || !panel.getBoundingClientRect) return;
    const tb = box.getBoundingClientRect();
    const pb = panel.getBoundingClientRect();
    const rb = row.getBoundingClientRect();
    const below = pb.bottom - (tb.bottom - 8);
    const room = rb.top - (tb.top + 8);
    if (below > 0) box.scrollTop += Math.max(0, Math.min(below, room));
    state.followBottom = atThreadBottom(box);
    state.shownTop = box.scrollTop;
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
      if (card.type === "confirm_action") node = confirms.buildConfirmCard(card, entry, thread);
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

  // A card's editor has the focus: redrawing would throw away what is being
  // typed, so a redraw of the same chat waits until the focus leaves it.
  function editingInCard(t) {
    const active = doc.activeElement;
    const box = threadEl();
    if (!active || !box || !t || t.id !== state.renderedThreadId) return false;
    return (active.tagName === "TEXTAREA" || active.tagName === "INPUT") && box.contains(active);
  }

  function onThreadFocusOut() {
    timers.setTimeout(() => {
      if (state.redrawAfterPress && !state.pressed && !editingInCard(current())) {
        state.redrawAfterPress = false;
        renderThread();
      }
    }, 0);
  }

  function renderThread() {
    const box = threadEl();
    if (!box) return;
    const t = current();
    if (state.pressed || editingInCard(t)) {
      state.redrawAfterPress = true;
      return;
    }
    state.toggleSeen = new Map();
    const shown = isShown(box);
    const keep = t && t.id && t.id === state.renderedThreadId && !(shown ? atThreadBottom(box) : state.followBottom);
    const top = shown ? box.scrollTop : state.shownTop;
    const heightBefore = box.scrollHeight;
    hideTyping();
    box.textContent = "";
    if (sizeObserver) {
      sizeObserver.disconnect();
      sizeObserver.observe(box);
    }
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
      toNewest(box);
      state.followBottom = true;
      showNewBelow(false);
    } else if (shown) {
      box.scrollTop = top;
      state.followBottom = atThreadBottom(box);
      if (!state.followBottom && box.scrollHeight > heightBefore) showNewBelow(true);
    }
    state.renderedThreadId = t ? t.id : null;
    confirms.pruneConfirmViews();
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

  function attach() {
    const box = threadEl();
    if (box) {
      box.addEventListener("scroll", onThreadScroll);
      box.addEventListener("pointerdown", pressStart, true);
      box.addEventListener("focusout", onThreadFocusOut);
      const Observer = env.win && env.win.ResizeObserver;
      if (Observer) {
        sizeObserver = new Observer(onThreadResize);
        sizeObserver.observe(box);
      }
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
    ...confirms,
    updateEmpty,
    ...history,
    showChat: (opts) => env.showChat && env.showChat(opts),
    pressStart,
    pressEnd,
  };
}
