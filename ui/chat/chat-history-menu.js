// The history menu: the account's chats, newest first, with the one on
// screen, the ones still answering and the ones with unread check-ins marked.

import { mergedHistory, historyLabels } from "./chat-store.js";

// ctx: env (doc, $, unreadCheckins(), now()), el(tag, cls, text), chat() (the
// controller).
export function createHistoryMenu({ env, el, chat }) {
  const { doc, $ } = env;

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

  return { renderHistoryMenu, refreshOpenHistory, toggleHistory, closeHistory };
}
