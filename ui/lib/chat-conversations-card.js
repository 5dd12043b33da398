// The conversations card: the user's inbox chats the agent found (LinkedIn,
// Instagram, Gmail and other e-mail), each a row that opens to its summary,
// people, messages and actions. The card knows nothing of the service: the
// page hands it a reader for a conversation's messages, an opener for links
// and the "Draft a reply" handler.
//
// Everything from other people or the service goes in as text only; pictures
// load only from https links; open links are offered only for https pages of
// the known services and are handed to the page's opener, never written into
// a link element. The ask of "Draft a reply" carries a fixed sentence and the
// opaque ids the service returned, never a name or any other text of the
// conversation (a sender chooses their own display name).
import { isObj, obj, list, opaqueId, MONTHS } from "./guards.js";
import { shorten, oneLine, timeMs, avatarLink, plainHttpsUrl, drawAvatar, makeEl } from "./card-text.js";
import { isBorrowedName, checkedAddress } from "./conv-senders.js";
import { EMAIL_PREVIEW, EMAIL_LOADING_COPY, EMAIL_EMPTY_COPY, previewText, emailMeta, drawEmailThread } from "./conv-email-thread.js";

export const MAX_ITEMS = 12;
export const COMPACT_LIMIT = 5;
export const FULL_LIMIT = 8;
export const THREAD_TIMEOUT_MS = 30000;
export const EMAIL_TEXT_MAX = 8000;
export const EMAIL_QUOTED_MAX = 4000;
export const FAIL_COPY = "Couldn't load this conversation. Try again.";
const INCOMPLETE_COPY = "Incomplete conversation or unverified sender. Reply status is unknown; some text may be missing.";

export const CHANNELS = {
  linkedin: { label: "LinkedIn", cls: "linkedin" },
  instagram: { label: "Instagram", cls: "instagram" },
  gmail: { label: "Gmail", cls: "gmail" },
  agentmail: { label: "Email", cls: "email" },
  email: { label: "Email", cls: "email" },
  outlook: { label: "Outlook", cls: "email" },
  smtp: { label: "Email", cls: "email" },
};

const OPEN_HOSTS = {
  "linkedin.com": "Open on LinkedIn",
  "www.linkedin.com": "Open on LinkedIn",
  "instagram.com": "Open on Instagram",
  "www.instagram.com": "Open on Instagram",
  "mail.google.com": "Open in Gmail",
};

// A reply target's id; a number the service sent as one is read as its text.
const ref = (v) => opaqueId(typeof v === "number" && Number.isFinite(v) ? String(v) : v);

// {link, label} for an https page of a known service, else null.
function openLink(value) {
  const url = plainHttpsUrl(value);
  if (!url) return null;
  const label = OPEN_HOSTS[url.hostname.toLowerCase()];
  return label ? { link: value, label } : null;
}

// One message; null when it has nothing to show. `loadedGmail` keeps e-mails
// without readable text (they still happened) and their quoted history.
function message(raw, { cap, addresses, loadedGmail }) {
  const m = obj(raw);
  const from = m.from === "me" || m.from === "them" ? m.from : null;
  const text = shorten(m.text, cap);
  if (!text && !(loadedGmail && from)) return null;
  const msg = { from, text, name: oneLine(m.name, 120), time: m.at ?? null };
  if (addresses) {
    msg.address = checkedAddress(m.address);
    const gaveAddress = typeof m.address === "string" && m.address.trim() !== "";
    msg.unverified = !msg.address && (m.sender_unverified === true || gaveAddress);
  }
  if (loadedGmail) {
    msg.quoted = shorten(m.quoted, EMAIL_QUOTED_MAX);
    msg.cut = m.cut === true;
  }
  return msg;
}

function messages(raw, count, options) {
  const all = list(raw);
  return all
    .slice(Math.max(0, all.length - count))
    .map((m) => message(m, options))
    .filter(Boolean);
}

function replyTarget(key, item) {
  if (!CHANNELS[key] || key === "outlook") return null;
  const id = ref(item.id);
  if (!id) return null;
  return { channel: key, id, account: ref(item.account_ref) };
}

function toRow(raw) {
  const item = obj(raw);
  const key = oneLine(item.channel, 24).toLowerCase();
  const channel = CHANNELS[key] ? { key, ...CHANNELS[key] } : null;
  const gmail = key === "gmail";
  const name = oneLine(item.name, 120);
  const subject = oneLine(item.subject, 200);
  const address = checkedAddress(item.address);
  const shownName = gmail && name && isBorrowedName(name) ? address || "" : name;
  const lm = obj(item.last_message);
  const participants = list(item.participants)
    .slice(0, 5)
    .map((p) => obj(p))
    .filter((p) => oneLine(p.name, 120))
    .map((p) => {
      const pName = oneLine(p.name, 120);
      const borrowed = gmail && isBorrowedName(pName);
      return {
        name: borrowed ? checkedAddress(p.address) || "Sender unverified" : pName,
        headline: oneLine(p.headline, 200),
        avatar: avatarLink(p.avatar_url),
      };
    });
  return {
    item: raw,
    channel,
    gmail,
    displayName: shownName || subject || "Unnamed chat",
    headline: oneLine(item.headline, 200) || subject,
    avatar: avatarLink(item.avatar_url),
    needsReply: item.needs_reply === true,
    tag: oneLine(item.tag, 24),
    summary: list(item.summary)
      .map((l) => shorten(l, 160))
      .filter(Boolean)
      .slice(0, 3),
    participants,
    last: isObj(item.last_message) ? { from: lm.from === "me" || lm.from === "them" ? lm.from : null, text: oneLine(lm.text, 280), time: lm.at ?? null } : null,
    open: openLink(item.open_url),
    thread: messages(item.thread, 8, { cap: 600, addresses: gmail, loadedGmail: false }),
    reply: replyTarget(key, item),
  };
}

const rowsOf = (block) => list(obj(block).items).slice(0, MAX_ITEMS).filter(isObj).map(toRow);

function countLine(rows) {
  const waiting = rows.filter((r) => r.needsReply).length;
  if (waiting) return `${waiting} waiting on you`;
  return rows.length === 1 ? "1 chat" : `${rows.length} chats`;
}

export function conversationsCardSummaryLine(block) {
  return countLine(rowsOf(block));
}

const HOUR = 3600000;

// "now", "5m", "3h", "Yesterday", "Nov 6" or "Nov 6, 2023"; "" for no time.
export function shortTime(value, now) {
  const t = timeMs(value);
  if (t === null) return "";
  const ago = now - t;
  if ((ago < 0 && -ago < HOUR) || (ago >= 0 && ago < 60000)) return "now";
  if (ago >= 0 && ago < HOUR) return `${Math.floor(ago / 60000)}m`;
  if (ago >= 0 && ago < 24 * HOUR) return `${Math.floor(ago / HOUR)}h`;
  const then = new Date(t);
  const today = new Date(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (then.getFullYear() === yesterday.getFullYear() && then.getMonth() === yesterday.getMonth() && then.getDate() === yesterday.getDate()) return "Yesterday";
  const day = `${MONTHS[then.getMonth()]} ${then.getDate()}`;
  return then.getFullYear() === today.getFullYear() ? day : `${day}, ${then.getFullYear()}`;
}

// A promise that answers null after `ms` or when the reader throws.
function within(promise, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    Promise.resolve(promise).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

let panelCount = 0;
let emailCount = 0;

export function renderConversationsCard(block, options = {}) {
  const doc = options.doc ?? (typeof document !== "undefined" ? document : null);
  if (!doc || typeof doc.createElement !== "function") throw new TypeError("renderConversationsCard needs a document");
  const compact = options.compact === true;
  const now = () => (typeof options.now === "function" ? options.now() : Date.now());
  const b = obj(block);
  const rows = rowsOf(b);

  const el = (tag, cls, words) => makeEl(doc, tag, cls, words);
  const button = (cls, words, onClick) => {
    const n = el("button", cls, words);
    n.type = "button";
    n.addEventListener("click", (event) => {
      if (event && event.stopPropagation) event.stopPropagation();
      onClick();
    });
    return n;
  };
  const timeText = (value) => shortTime(value, now());

  const title = oneLine(b.title, 80) || "Conversations";
  const count = countLine(rows);
  const card = el("div", "conv-card" + (compact ? " conv-card--compact" : ""));
  card.setAttribute("role", "group");
  card.setAttribute("aria-label", title + ", " + count);
  const head = el("div", "conv-card-head");
  head.appendChild(el("span", "conv-card-title", title));
  head.appendChild(el("span", "conv-card-count" + (rows.some((r) => r.needsReply) ? " conv-card-count--wait" : ""), count));
  card.appendChild(head);
  const note = oneLine(b.note, 200);
  if (note) card.appendChild(el("div", "conv-card-note", note));
  if (!rows.length) {
    card.appendChild(el("div", "conv-empty", "No chats to show."));
    return card;
  }

  // ---- filters

  const filters = [{ label: "All", test: () => true }];
  const waiting = rows.filter((r) => r.needsReply).length;
  if (waiting && waiting < rows.length) filters.push({ label: "Waiting on you", test: (r) => r.needsReply });
  const tags = new Map();
  for (const r of rows) if (r.tag && !tags.has(r.tag.toLowerCase())) tags.set(r.tag.toLowerCase(), r.tag);
  for (const [lower, spelling] of tags) filters.push({ label: spelling, test: (r) => r.tag.toLowerCase() === lower });
  let active = filters[0];
  let showAll = false;

  const chips = el("div", "conv-chips");
  const chipButtons = filters.map((f) =>
    button("conv-chip", f.label, () => {
      active = f;
      showAll = false;
      paint();
    }),
  );
  chipButtons.forEach((c) => chips.appendChild(c));
  if (filters.length > 1) card.appendChild(chips);

  const listBox = el("div", "conv-list");
  const items = rows.map((row) => {
    const node = drawItem(row);
    listBox.appendChild(node);
    return { row, node };
  });
  card.appendChild(listBox);
  const more = button("conv-btn conv-more", "", () => {
    showAll = true;
    paint();
  });
  card.appendChild(more);

  function paint() {
    filters.forEach((f, i) => {
      chipButtons[i].classList.toggle("is-active", f === active);
      chipButtons[i].setAttribute("aria-pressed", f === active ? "true" : "false");
    });
    const limit = compact ? COMPACT_LIMIT : FULL_LIMIT;
    let matched = 0;
    for (const { row, node } of items) {
      const match = active.test(row);
      node.hidden = !match || (!showAll && matched >= limit);
      if (match) matched += 1;
    }
    const hidden = showAll ? 0 : Math.max(0, matched - limit);
    more.textContent = `Show ${hidden} more`;
    more.hidden = hidden === 0;
  }

  // ---- one row

  function drawItem(row) {
    const item = el("div", "conv-item");
    const panelId = "conv-panel-" + ++panelCount;
    const rowButton = el("button", "conv-row");
    rowButton.type = "button";
    rowButton.setAttribute("aria-expanded", "false");
    rowButton.setAttribute("aria-controls", panelId);
    rowButton.appendChild(drawAvatar(doc, "conv-avatar", row.displayName, row.avatar));
    const main = el("span", "conv-main");
    const line1 = el("span", "conv-line1");
    const name = el("span", "conv-name", row.displayName);
    name.setAttribute("dir", "auto");
    line1.appendChild(name);
    const when = row.last ? timeText(row.last.time) : "";
    if (when) line1.appendChild(el("span", "conv-time", when));
    main.appendChild(line1);
    if (row.headline) main.appendChild(el("span", "conv-headline", row.headline));
    const meta = el("span", "conv-meta");
    if (row.channel) meta.appendChild(el("span", "conv-channel conv-channel--" + row.channel.cls, row.channel.label));
    if (row.needsReply) meta.appendChild(el("span", "conv-pill conv-pill--wait", "Waiting on you"));
    if (row.tag) meta.appendChild(el("span", "conv-pill conv-pill--tag", row.tag));
    if (meta.childNodes.length) main.appendChild(meta);
    if (row.last && row.last.text) main.appendChild(el("span", "conv-preview", (row.last.from === "me" ? "You: " : "") + row.last.text));
    rowButton.appendChild(main);
    item.appendChild(rowButton);

    let panel = null;
    rowButton.addEventListener("click", () => {
      if (!panel) {
        panel = drawPanel(row);
        panel.id = panelId;
        item.appendChild(panel);
      } else panel.hidden = !panel.hidden;
      const open = !panel.hidden;
      item.classList.toggle("is-open", open);
      rowButton.setAttribute("aria-expanded", open ? "true" : "false");
    });
    return item;
  }

  // ---- the panel of a row

  function drawPanel(row) {
    const panel = el("div", "conv-panel");
    if (row.summary.length) {
      const summary = el("ul", "conv-summary");
      for (const line of row.summary) summary.appendChild(el("li", null, line));
      panel.appendChild(summary);
    }
    if (row.participants.length >= 2) {
      const people = el("div", "conv-people");
      people.appendChild(el("div", "conv-section-label", "People in this chat"));
      for (const p of row.participants) {
        const person = el("div", "conv-person");
        person.appendChild(drawAvatar(doc, "conv-avatar conv-avatar--sm", p.name, p.avatar));
        const words = el("span", "conv-person-text");
        words.appendChild(el("span", "conv-person-name", p.name));
        if (p.headline) words.appendChild(el("span", "conv-person-headline", p.headline));
        person.appendChild(words);
        people.appendChild(person);
      }
      panel.appendChild(people);
    }
    panel.appendChild(threadBox(row));
    const actions = el("div", "conv-actions");
    if (row.open && typeof options.openUrl === "function") {
      actions.appendChild(button("conv-btn", row.open.label, () => options.openUrl(row.open.link)));
    }
    if (row.reply && typeof options.onAsk === "function") {
      const text = row.channel ? `Draft a reply to this ${row.channel.label} conversation` : "Draft a reply to this conversation";
      actions.appendChild(button("conv-btn conv-btn--primary", "Draft a reply", () => options.onAsk({ text, reply_to: { ...row.reply } })));
    }
    if (actions.childNodes.length) panel.appendChild(actions);
    return panel;
  }

  // ---- messages

  function bubble(msg, row) {
    const box = el("div", "conv-msg " + (msg.from === "me" ? "conv-msg--me" : "conv-msg--them"));
    const when = timeText(msg.time);
    if (row.gmail) box.appendChild(emailMeta(doc, msg, row, when));
    else {
      const who = msg.from === "me" ? "You" : msg.from === "them" ? msg.name || row.displayName : "Sender unverified";
      box.appendChild(el("div", "conv-msg-meta", who + (when ? " · " + when : "")));
    }
    const text = el("div", "conv-msg-text", msg.text);
    text.setAttribute("dir", "auto");
    box.appendChild(text);
    return box;
  }

  function plainThread(msgs, row) {
    const thread = el("div", "conv-thread");
    for (const m of msgs) thread.appendChild(bubble(m, row));
    return thread;
  }

  function status(words, error) {
    return el("div", "conv-status" + (error ? " conv-status--error" : ""), words);
  }

  function threadBox(row) {
    const box = el("div", "conv-thread-box");
    const form = compact ? EMAIL_PREVIEW.compact : EMAIL_PREVIEW.wide;
    let reading = false;
    let restored = false;
    let statusNode = null;

    const setStatus = (node) => {
      if (statusNode && statusNode.parentNode) statusNode.parentNode.removeChild(statusNode);
      statusNode = node;
      if (node) box.appendChild(node);
    };

    const failedCopy = (answer) => {
      const said = answer && answer.ok !== true && typeof answer.message === "string" ? oneLine(answer.message, 200) : "";
      return said || FAIL_COPY;
    };

    async function loadThread(mode) {
      if (reading) return;
      reading = true;
      if (mode === "keep") {
        const line = status(EMAIL_LOADING_COPY);
        setStatus(line);
      } else {
        box.textContent = "";
        statusNode = null;
        setStatus(status("Loading conversation…"));
      }
      box.setAttribute("aria-busy", "true");
      const answer = typeof options.fetchThread === "function" ? await within(options.fetchThread(row.item), THREAD_TIMEOUT_MS) : null;
      reading = false;
      box.removeAttribute("aria-busy");
      const counted = isObj(answer) && answer.ok === true && Array.isArray(answer.messages);
      const msgs = counted
        ? messages(answer.messages, 20, { cap: row.gmail ? EMAIL_TEXT_MAX : 2000, addresses: row.gmail, loadedGmail: row.gmail })
        : [];
      if (mode === "keep" && !msgs.length) {
        // The preloaded thread stands in for the e-mail that could not be read.
        if (!restored) {
          restored = true;
          box.textContent = "";
          statusNode = null;
          box.appendChild(plainThread(row.thread, row));
        }
        if (counted) setStatus(status(EMAIL_EMPTY_COPY));
        else setStatus(retryLine(failedCopy(answer), "keep"));
        return;
      }
      box.textContent = "";
      statusNode = null;
      if (!counted) {
        setStatus(retryLine(failedCopy(answer), "replace"));
        return;
      }
      if (answer.partial || answer.reply_status_unknown === true || answer.body_truncated === true) box.appendChild(status(INCOMPLETE_COPY));
      if (!msgs.length) box.appendChild(status("No messages in this conversation yet."));
      else if (row.gmail) {
        const total = Number.isInteger(answer.total) && answer.total > 0 ? answer.total : 0;
        box.appendChild(drawEmailThread(doc, msgs, total, { row, compact, timeText, nextId: () => ++emailCount }));
      } else box.appendChild(plainThread(msgs, row));
    }

    function retryLine(words, mode) {
      const line = el("div", "conv-status-row");
      line.appendChild(status(words, true));
      line.appendChild(button("conv-btn conv-retry", "Try again", () => loadThread(mode)));
      return line;
    }

    const canRead = typeof options.fetchThread === "function";
    if (row.gmail && row.thread.length && canRead) {
      const newest = row.thread[row.thread.length - 1];
      const preview = el("div", "conv-thread");
      const msgBox = el("div", "conv-msg " + (newest.from === "me" ? "conv-msg--me" : "conv-msg--them"));
      msgBox.appendChild(emailMeta(doc, newest, row, timeText(newest.time)));
      const text = el("div", "conv-msg-text", previewText(newest.text, form.likely));
      text.setAttribute("dir", "auto");
      msgBox.appendChild(text);
      preview.appendChild(msgBox);
      box.appendChild(preview);
      loadThread("keep");
    } else if (row.thread.length) {
      box.appendChild(plainThread(row.thread, row));
    } else if (canRead) {
      box.appendChild(button("conv-btn conv-show", "Show conversation", () => loadThread("replace")));
    }
    return box;
  }

  paint();
  return card;
}
