// What the drafts and outbox cards share: limits and sentences, the message
// channels and their badges, the id and text rules, times, avatars and the
// drawing of one message. Nothing here knows the service or the page: the
// document is always handed in, so the cards never reach for page globals.

import { idRule, MONTHS } from "./guards.js";
import { timeMs, makeEl } from "./card-text.js";
import { splitMessageBody } from "./send-body.js";
import { APP_ORIGIN } from "./settings.js";

// The text, time and avatar rules are every card's; the send cards take them from here.
export { shorten, oneLine, timeMs, avatarLink, avatarColour, initials, drawAvatar, AVATAR_COLOURS, makeEl } from "./card-text.js";

export const DRAFTS_MAX = 25;
export const OUTBOX_MAX = 100;
export const SOURCES_MAX = 10;
export const BODY_MAX = 8000;

export const SEND_FAIL_COPY = "Couldn't send. Try again.";
// A press whose answer never arrived may still have gone out.
export const SEND_UNKNOWN_COPY = "Couldn't confirm the send. Try again in a moment.";
export const SEND_PARTIAL_COPY = "Some messages didn't send. See each one below.";
export const SAVE_FAIL_COPY = "Couldn't save. Try again.";
export const STOP_FAIL_COPY = "Couldn't stop it. Try again.";
export const NOT_EDITABLE_COPY = "This message already left the queue, so it can't change.";

export const CHANNELS = {
  linkedin: { cls: "linkedin", label: "LinkedIn", kind: "linkedin" },
  instagram: { cls: "instagram", label: "Instagram", kind: "instagram" },
  gmail: { cls: "gmail", label: "Gmail", kind: "email" },
  outlook: { cls: "outlook", label: "Outlook", kind: "email" },
  agentmail: { cls: "email", label: "Email", kind: "email" },
  email: { cls: "email", label: "Email", kind: "email" },
  smtp: { cls: "email", label: "Email", kind: "email" },
  sms: { cls: "sms", label: "SMS", kind: "sms" },
};

const KIND_LABELS = { linkedin: "LinkedIn message", instagram: "Instagram message", email: "Email", sms: "Text message" };
export const kindLabel = (kind) => KIND_LABELS[kind] ?? "Message";
export const channelKind = (channel) => (CHANNELS[channel] ? CHANNELS[channel].kind : "other");

export const CONNECT_CHANNELS = {
  gmail: { cls: "gmail", label: "Gmail" },
  gmail_read: { cls: "gmail", label: "Gmail" },
  outlook: { cls: "outlook", label: "Outlook" },
  agentmail: { cls: "email", label: "email" },
  email: { cls: "email", label: "email" },
  linkedin: { cls: "linkedin", label: "LinkedIn" },
  instagram: { cls: "instagram", label: "Instagram" },
  twitter: { cls: "x", label: "X" },
  reddit: { cls: "reddit", label: "Reddit" },
  substack: { cls: "substack", label: "Substack" },
  facebook: { cls: "facebook", label: "Facebook" },
  github: { cls: "github", label: "GitHub" },
  sms: { cls: "sms", label: "SMS" },
};
export const CONNECT_ALIASES = { x: "twitter", google: "gmail", linkedin_dm: "linkedin", smtp: "email", imap: "email" };

// ---- ids and text

export const draftKey = idRule(/^[A-Za-z0-9_-]{1,40}$/);

// ---- times

// "9:05 AM" today, "Mar 3, 9:05 AM" this year, "Mar 3, 2024, 9:05 AM" before.
export function formatSendTime(time, now) {
  const ms = timeMs(time);
  if (ms === null) return "";
  const d = new Date(ms);
  const today = new Date(typeof now === "number" ? now : Date.now());
  const hour = d.getHours() % 12 || 12;
  const clock = `${hour}:${String(d.getMinutes()).padStart(2, "0")} ${d.getHours() < 12 ? "AM" : "PM"}`;
  const sameYear = d.getFullYear() === today.getFullYear();
  if (sameYear && d.getMonth() === today.getMonth() && d.getDate() === today.getDate()) return clock;
  const day = `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  return sameYear ? `${day}, ${clock}` : `${day}, ${d.getFullYear()}, ${clock}`;
}

// ---- badges and connect channels

export function channelBadge(doc, channel) {
  if (!doc || typeof doc.createElement !== "function") throw new TypeError("channelBadge needs a doc with createElement");
  const c = CHANNELS[channel];
  return c ? badge(doc, c.cls, c.label) : null;
}

function badge(doc, cls, label) {
  const span = doc.createElement("span");
  span.className = `chat-chan chat-chan--${cls}`;
  span.textContent = label;
  span.setAttribute("aria-label", label);
  span.setAttribute("title", label);
  return span;
}

// The channel a connect card asks for: its link's `connect` parameter, else
// its channel word.
export function connectChannel(card) {
  const c = card && typeof card === "object" ? card : {};
  const link = typeof c.auth_url === "string" ? c.auth_url : typeof c.url === "string" ? c.url : "";
  let word = "";
  if (link) {
    try {
      word = (new URL(link, APP_ORIGIN).searchParams.get("connect") ?? "").trim().toLowerCase();
    } catch {
      word = "";
    }
  }
  if (!CONNECT_CHANNELS[word]) {
    const raw = typeof c.channel === "string" ? c.channel.trim().toLowerCase() : "";
    word = CONNECT_ALIASES[raw] ?? raw;
  }
  const hit = CONNECT_CHANNELS[word];
  return hit ? { id: word, label: hit.label, cls: hit.cls } : null;
}

export function connectLogo(doc, card) {
  if (!doc || typeof doc.createElement !== "function") throw new TypeError("connectLogo needs a doc with createElement");
  const c = connectChannel(card);
  return c ? badge(doc, c.cls, c.label) : null;
}

// ---- one message

function chip(doc, cls, text, tip) {
  const span = doc.createElement("span");
  span.className = `send-chip ${cls}`;
  span.textContent = text;
  span.setAttribute("title", tip);
  return span;
}

// The body as text runs and chips; a chip is text, never a link.
export function drawBody(doc, parent, body) {
  for (const seg of splitMessageBody(body)) {
    if (seg.kind === "text") {
      const span = doc.createElement("span");
      span.className = "send-text";
      span.textContent = seg.text;
      parent.appendChild(span);
    } else if (seg.kind === "booking") {
      parent.appendChild(
        seg.custom ? chip(doc, "send-chip--host", seg.host, seg.url) : chip(doc, "send-chip--cal", "Calendar link", seg.url),
      );
    } else if (seg.kind === "missing") {
      parent.appendChild(chip(doc, "send-chip--missing", "Calendar link missing", seg.token));
    } else {
      parent.appendChild(chip(doc, "send-chip--gap", seg.token, "Fill this in before sending"));
    }
  }
}

function mailRow(doc, label) {
  const row = doc.createElement("div");
  row.className = "send-mail-row";
  const l = doc.createElement("span");
  l.className = "send-mail-label";
  l.textContent = label;
  const value = doc.createElement("span");
  value.className = "send-mail-value";
  row.appendChild(l);
  row.appendChild(value);
  return { row, value };
}

// msg {kind, channel, name, to, subject, body}: an e-mail as a small sheet,
// anything else as an outgoing bubble.
export function drawMessageView(doc, msg) {
  const view = doc.createElement("div");
  view.className = "send-msg-view";
  if (msg.kind === "email") {
    const sheet = doc.createElement("div");
    sheet.className = "send-mail";
    if (msg.name || msg.to) {
      const { row, value } = mailRow(doc, "To");
      if (msg.name && msg.name !== msg.to) {
        const n = doc.createElement("span");
        n.className = "send-mail-name";
        n.textContent = msg.name;
        value.appendChild(n);
      }
      if (msg.to) {
        const a = doc.createElement("span");
        a.className = "send-mail-addr";
        a.textContent = msg.to;
        value.appendChild(a);
      }
      sheet.appendChild(row);
    }
    if (msg.subject) {
      const { row, value } = mailRow(doc, "Subject");
      value.classList.add("send-mail-subject");
      value.textContent = msg.subject;
      sheet.appendChild(row);
    }
    const body = doc.createElement("div");
    body.className = "send-mail-body";
    drawBody(doc, body, msg.body);
    sheet.appendChild(body);
    view.appendChild(sheet);
  } else {
    const row = doc.createElement("div");
    row.className = "send-bubble-row";
    const bubble = doc.createElement("div");
    bubble.className = msg.kind === "linkedin" ? "send-bubble send-bubble--linkedin" : "send-bubble";
    drawBody(doc, bubble, msg.body);
    row.appendChild(bubble);
    view.appendChild(row);
  }
  return view;
}

// ---- small element helpers shared by both cards

export function makeButton(doc, cls, text) {
  const b = makeEl(doc, "button", cls, text);
  b.setAttribute("type", "button");
  return b;
}

// The editor of one message: a text area with a note line and Cancel/Save.
export function makeEditor(doc, label) {
  const box = makeEl(doc, "div", "send-edit");
  box.hidden = true;
  const input = makeEl(doc, "textarea", "send-edit-input");
  input.setAttribute("aria-label", label);
  const note = makeEl(doc, "div", "send-edit-note");
  const actions = makeEl(doc, "div", "send-edit-actions");
  const cancel = makeButton(doc, "send-btn", "Cancel");
  const save = makeButton(doc, "send-btn send-btn--primary", "Save");
  actions.appendChild(cancel);
  actions.appendChild(save);
  box.appendChild(input);
  box.appendChild(note);
  box.appendChild(actions);
  return { box, input, note, cancel, save };
}

// The check of an edited text: an error sentence, or "" when it may be kept.
export function editProblem(text) {
  if (typeof text !== "string" || !text.trim()) return "Write a message first.";
  if (text.length > BODY_MAX) return "This message is too long.";
  return "";
}
