// Reply and Copy beside the agent's answers, the reply bar above the
// composer, the user's own bubbles with their quote and files, and what the
// service's read of a turn corrects in them.
//
// env: $, invoke (or undefined without the program), chatLib, chat() (the
// controller), view, onExtrasChanged(), timers.

import { quoteText } from "./chat-entries.js";
import { fileMeta } from "./chat-attach-rules.js";
import { QUOTE_MATCH_CHARS, copyText, correctLine, matchWords, quotesLatest } from "./chat-quote.js";

export const QUOTE_FLASH_MS = 1200;
export const COPY_FEEDBACK_MS = 1500;
const SNIPPET_CHARS = 300;

export function createReplies(env) {
  const { $ } = env;
  const timers = env.timers ?? globalThis;
  let replyDraft = null;
  const aiBubbles = new WeakMap();
  const actBubbles = new WeakSet();
  let tabStopBubble = null;

  const el = (tag, cls, text) => {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  };
  const onScreen = (chat) => env.chat() && env.chat().thread === chat;

  // ---- Reply and Copy beside an answer

  function actionButton(cls, label) {
    const b = el("button", `msg-action ${cls}`);
    b.type = "button";
    b.title = label;
    b.setAttribute("aria-label", label);
    return b;
  }

  function announce(words) {
    const a = $("chatAnnounce");
    if (a) a.textContent = words;
  }

  async function copyMessage(entry, button, show) {
    const text = copyText(entry, env.chatLib && env.chatLib.md);
    let ok = false;
    if (text && env.invoke) {
      try {
        await env.invoke("copy_text", { text });
        ok = true;
      } catch {
        ok = false;
      }
    }
    const words = ok ? "Copied" : "Could not copy";
    button.classList.toggle("copied", ok);
    button.classList.toggle("failed", !ok);
    button.title = words;
    button.setAttribute("aria-label", words);
    announce(words);
    if (button.copyTimer) timers.clearTimeout(button.copyTimer);
    show.feedback = true;
    show.paint();
    button.copyTimer = timers.setTimeout(() => {
      button.copyTimer = null;
      button.classList.remove("copied", "failed");
      button.title = "Copy";
      button.setAttribute("aria-label", "Copy");
      const a = $("chatAnnounce");
      if (a && a.textContent === words) a.textContent = "";
      show.feedback = false;
      show.paint();
    }, COPY_FEEDBACK_MS);
  }

  function actionBubblesOnScreen() {
    const thread = $("thread");
    return thread ? [...thread.children].filter((n) => actBubbles.has(n)) : [];
  }

  function withMessageActions(bubble, entry, chat) {
    aiBubbles.set(entry, bubble);
    actBubbles.add(bubble);
    bubble.tabIndex = 0;
    if (tabStopBubble && tabStopBubble !== bubble) tabStopBubble.tabIndex = -1;
    tabStopBubble = bubble;

    // Shown while hovered, focused, opened by a click (the panel is often not
    // the key window, where hover is not tracked) or showing Copy's outcome.
    const show = { hover: false, focus: false, pinned: false, feedback: false, paint: () => {} };
    let group = null;
    const draw = () => {
      if (group) return;
      group = el("div", "msg-actions");
      group.setAttribute("role", "group");
      group.setAttribute("aria-label", "Message actions");
      group.setAttribute("aria-live", "off");
      const reply = actionButton("msg-reply", "Reply");
      const copy = actionButton("msg-copy", "Copy");
      reply.addEventListener("click", (event) => {
        event.stopPropagation();
        startReply(entry, chat);
      });
      copy.addEventListener("click", (event) => {
        event.stopPropagation();
        copyMessage(entry, copy, show);
      });
      group.append(reply, copy);
      bubble.appendChild(group);
      show.paint = () => bubble.classList.toggle("actions-shown", show.hover || show.focus || show.pinned || show.feedback);
    };
    bubble.addEventListener("pointerenter", () => {
      draw();
      show.hover = true;
      show.paint();
    });
    bubble.addEventListener("pointerleave", () => {
      show.hover = false;
      show.pinned = false;
      show.paint();
    });
    bubble.addEventListener("click", () => {
      draw();
      show.pinned = true;
      show.paint();
    });
    bubble.addEventListener("focusin", () => {
      draw();
      show.focus = true;
      show.paint();
    });
    bubble.addEventListener("focusout", (event) => {
      if (event.relatedTarget && bubble.contains(event.relatedTarget)) return;
      show.focus = false;
      show.pinned = false;
      show.paint();
    });
    bubble.addEventListener("keydown", (event) => {
      if (event.target !== bubble || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const list = actionBubblesOnScreen();
      const next = list[list.indexOf(bubble) + (event.key === "ArrowUp" ? -1 : 1)];
      if (!next) return;
      event.preventDefault();
      next.focus();
    });
  }

  // ---- reply mode

  function paintReplyBar() {
    const bar = $("replyBar");
    bar.hidden = !replyDraft;
    $("replySnippet").textContent = replyDraft ? replyDraft.text.replace(/\s+/g, " ").slice(0, SNIPPET_CHARS) : "";
    env.onExtrasChanged();
  }

  function startReply(entry, chat) {
    const text = quoteText(entry.text);
    if (!text || !onScreen(chat)) return;
    replyDraft = { chat, text, entry };
    paintReplyBar();
    $("input").focus();
  }

  function endReply() {
    if (!replyDraft) return;
    replyDraft = null;
    paintReplyBar();
  }

  // The quote of the line being sent: the reply picked in the chat on screen.
  function takeQuote(chat) {
    if (!replyDraft || replyDraft.chat !== chat) return null;
    return { text: replyDraft.text, latest: quotesLatest(chat, replyDraft), picked: replyDraft.entry };
  }

  $("replyCancel").addEventListener("click", () => {
    endReply();
    $("input").focus();
  });
  $("input").addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !event.isComposing && replyDraft) {
      event.preventDefault();
      endReply();
    }
  });

  // ---- the user's own bubbles

  function jumpToQuoted(line, quote) {
    const chat = env.chat() && env.chat().thread;
    if (!chat) return;
    const at = chat.msgs.indexOf(line);
    const before = (at < 0 ? chat.msgs : chat.msgs.slice(0, at)).filter((e) => e.role === "ai" && !e.note && e.text).reverse();
    const shown = (e) => {
      const b = aiBubbles.get(e);
      return b && b.isConnected ? b : null;
    };
    let target = before.find((e) => shown(e) && quoteText(e.text) === quote);
    if (!target) {
      const words = matchWords(quote.endsWith("...") ? quote.slice(0, -3) : quote).slice(0, QUOTE_MATCH_CHARS);
      if (words) target = before.find((e) => shown(e) && matchWords(e.text).includes(words));
    }
    const bubble = target && shown(target);
    if (!bubble) return;
    bubble.scrollIntoView({ behavior: "smooth", block: "center" });
    bubble.classList.remove("flash");
    void bubble.offsetWidth;
    bubble.classList.add("flash");
    if (bubble.flashTimer) timers.clearTimeout(bubble.flashTimer);
    bubble.flashTimer = timers.setTimeout(() => bubble.classList.remove("flash"), QUOTE_FLASH_MS);
  }

  // The content of a user line's bubble: its quote, its files, its text.
  function fillOwnBubble(bubble, line) {
    if (line.quote && line.quote.text) {
      const q = el("div", "msg-quote");
      q.setAttribute("role", "button");
      q.tabIndex = 0;
      q.title = "Show this message";
      q.appendChild(el("span", "msg-quote-label", "Tovarin"));
      q.appendChild(el("span", "msg-quote-text", line.quote.text));
      const jump = () => jumpToQuoted(line, line.quote.text);
      q.addEventListener("click", jump);
      q.addEventListener("keydown", (event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        jump();
      });
      bubble.appendChild(q);
    }
    if (line.files && line.files.length) {
      const files = el("div", "msg-files");
      for (const f of line.files) {
        const row = el("div", "msg-file");
        const name = el("span", "msg-file-name", f.name);
        name.title = f.name;
        row.appendChild(name);
        row.appendChild(el("span", "msg-file-kind", fileMeta(f)));
        files.appendChild(row);
      }
      bubble.appendChild(files);
    }
    if (line.text) bubble.appendChild(el("div", "msg-text", line.text));
  }

  // What the service read of a turn corrects in its line; drawn again when
  // it changed (the caller then saves the chat).
  function applyTurnExtras(line, extras) {
    const changed = correctLine(line, extras);
    if (changed) env.view.repaintOwn(line);
    return changed;
  }

  return {
    withMessageActions,
    startReply,
    endReply,
    paintReplyBar,
    takeQuote,
    fillOwnBubble,
    jumpToQuoted,
    applyTurnExtras,
    get replyDraft() {
      return replyDraft;
    },
  };
}
