// Puts the chat into the page: the controller of turns and reads, the view,
// the composer, the history menu, and the chat's part in the page's lifecycle.
// main.js calls installChat once, after its own listeners exist.

import { ChatController } from "./chat-turns.js";
import { createChatView } from "./chat-view.js";
import { useCardChecks, createSendCardActions } from "../cards/index.js";
import { authEpoch, raiseAuthEpoch } from "../lib/page-state.js";
import { ask, answerFor, joinLifecycle } from "../lib/lifecycle.js";
import { webUrl, httpsUrl, linkedinUrl, mailAddress, openExternal } from "../lib/page-util.js";
import { createAttachments } from "./chat-attach.js";
import { createReplies } from "./chat-reply.js";
import { pagePoll } from "../lib/page-poll.js";
import { wireMiscCards } from "./card-wiring-misc.js";

function localTimeZone() {
  try {
    const tz = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof tz === "string" ? tz.slice(0, 64) : null;
  } catch {
    return null;
  }
}

export function installChat({ api, chatLib, getToken, storedSession, doLogout, setTab, root, $, invoke, expand }) {
  useCardChecks({
    webUrl,
    httpsUrl,
    linkedinUrl,
    mailAddress,
    taskCardView: chatLib.task ? chatLib.task.taskCardView : null,
    signatures: !!chatLib.sig,
  });

  // setTab focuses the input itself when it switches to the Chat tab.
  const showChat = ({ focus = false } = {}) => {
    if (root.dataset.tab !== "chat") setTab("chat");
    else if (focus) $("input").focus();
  };

  const env = {
    doc: document,
    win: window,
    $,
    openExternal,
    chatLib,
    now: () => Date.now(),
    showChat,
    // Seams for the card kinds and bubble actions other parts of the page
    // draw: cardBuilders[type](card, entry, chat) → element or null,
    // bubbleActions(bubble, entry), taskLoadingCard(chat), unreadCheckins()
    // → Set of chat ids, checkinSeen(), signaturesReread().
    cardBuilders: {},
    bubbleActions: (bubble, entry, chat) => replies.withMessageActions(bubble, entry, chat),
    fillOwnBubble: (bubble, entry) => replies.fillOwnBubble(bubble, entry),
  };
  const view = createChatView(env);

  // The area above the composer (reply bar, chips, note) takes its room from
  // the thread; a thread that follows its newest message stays at the bottom.
  let extrasScroll = false;
  const paintComposerExtras = () => {
    $("composerExtras").hidden = $("replyBar").hidden && $("attachChips").hidden && $("attachNote").hidden;
    if (!view.state.followBottom || extrasScroll) return;
    extrasScroll = true;
    requestAnimationFrame(() => {
      extrasScroll = false;
      view.scrollThread({ force: true });
    });
  };
  const replies = createReplies({ $, invoke, chatLib, chat: () => env.chat, view, onExtrasChanged: paintComposerExtras });
  const attachments = createAttachments({
    $,
    root,
    invoke,
    epoch: () => authEpoch,
    chatUid: () => env.chat && env.chat.chatUid,
    expand,
    showChat: () => showChat(),
    onExtrasChanged: paintComposerExtras,
  });

  const storage = (() => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  })();

  const chat = new ChatController({
    storage: storage ?? { getItem: () => null, setItem: () => { throw new Error("no storage"); }, removeItem: () => {} },
    api,
    epoch: () => authEpoch,
    view,
    caps: () => {
      const caps = ["bubbles.v1", "cards.v1"];
      if (chatLib.md) caps.push("markdown.v1");
      if (chatLib.conv) caps.push("conversations.v1");
      return caps;
    },
    timezone: localTimeZone,
    recordingActive: () => ask.recordingActive(),
    getToken,
    storedSession,
    logout: (options) => doLogout(options),
    openExternal,
    webUrl,
    signaturesReread: () => env.signaturesReread && env.signaturesReread(),
    signedIn: () => root.dataset.view === "app",
    panelMode: () => root.dataset.mode === "panel",
    applyTurnExtras: (entry, extras) => replies.applyTurnExtras(entry, extras),
    threadChanged: () => replies.endReply(),
    applyDraftsResults: (c, results) => sendCards.applyDraftsResults(c, results),
    chatRead: (c, seq) => sendCards.chatRead(c, seq),
    signedOut: () => {
      replies.endReply();
      attachments.reset();
      sendCards.reset();
      miscCards.signatures.reset();
    },
  });
  env.chat = chat;
  const sendCards = createSendCardActions({
    lib: chatLib.send,
    doc: document,
    api,
    epoch: () => authEpoch,
    chats: chat,
    view,
    threadEl: () => $("thread"),
  });
  env.cardBuilders.drafts = (card, _entry, c) => sendCards.buildDraftsCard(card, c);
  env.cardBuilders.outbox = (card, _entry, c) => sendCards.buildOutboxCard(card, c);
  const miscCards = wireMiscCards(env, { api, view });
  view.attach();

  answerFor("chat", {
    chatUid: () => chat.chatUid,
    storeWithRoom: (key, value) => chat.store.storeWithRoom(key, value),
  });
  joinLifecycle("chat", {
    signIn: (account) => {
      if (chat.chatUid && chat.chatUid !== account) raiseAuthEpoch();
      chat.enterAccount(account || null);
    },
    appEntered: (account) => chat.appEntered(account || null),
    appLoading: () => chat.refreshServerConvs().catch(() => {}),
    signOut: () => {
      chat.persist(chat.thread, { touch: false });
      chat.resetForSignOut();
    },
    accountSwitch: () => {
      chat.persist(chat.thread, { touch: false });
      raiseAuthEpoch();
      chat.resetForSignOut();
    },
    panelOpened: () => chat.checkOnOpen(),
  });

  // The composer: Enter sends, Shift+Enter starts a new line. The line takes
  // the reply picked in the chat on screen and the waiting files that fit.
  const input = $("input");
  $("composer").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = input.value.trim();
    const files = attachments.takeSendable();
    if (!text && !files.sendable.length) return;
    const quote = replies.takeQuote(chat.thread);
    input.value = "";
    chat.noteInput();
    replies.endReply();
    files.commit();
    chat.sendMessage(text, { origin: "typed", quote, files: files.sendable });
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      $("composer").requestSubmit();
    }
  });

  $("historyBtn").addEventListener("click", (event) => {
    event.stopPropagation();
    view.toggleHistory();
  });
  document.addEventListener("click", (event) => {
    const menu = $("historyMenu");
    if (!menu.hidden && !menu.contains(event.target) && !$("historyBtn").contains(event.target)) menu.hidden = true;
  });

  for (const type of ["keydown", "pointerdown", "wheel"]) document.addEventListener(type, () => chat.noteInput(), true);
  window.addEventListener("focus", () => chat.checkOnReturn());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") chat.checkOnReturn();
  });
  pagePoll.add(() => {
    if (chat.someoneHere(document.hasFocus())) chat.checkOnReturn();
  });

  paintComposerExtras();
  return { chat, view, env, attachments, replies };
}
