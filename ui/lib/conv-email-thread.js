// A Gmail conversation drawn as e-mails: who each is from (by the sender
// rule, so a sender cannot pass for the user or for the product), a preview
// of each text with the whole e-mail behind a toggle, quoted history folded
// away, and older e-mails behind one button. Text goes in as text only.
import { clampUnits } from "./guards.js";
import { makeEl as el } from "./card-text.js";
import { isBorrowedName } from "./conv-senders.js";

export const EMAIL_LOADING_COPY = "Loading the whole email…";
export const EMAIL_SENDERS_COPY = "These emails are shown as they were sent.";
export const EMAIL_SENDER_COPY = "This email is shown as it was sent.";
export const EMAIL_NO_TEXT_COPY = "This email has no text Tovarin can show. Open it in Gmail.";
export const EMAIL_FOLD_COPY = "Quoted text hidden";
export const EMAIL_CUT_COPY = "This email is longer than Tovarin shows here. Open it in Gmail to read the rest.";
export const EMAIL_EMPTY_COPY = "Tovarin couldn't read this email. Open it in Gmail.";
export const EMAIL_SHOW_FULL = "Show full email";
export const EMAIL_SHOW_LESS = "Show less";
export const EMAIL_HIDE_EARLIER = "Hide earlier emails";
export const EMAIL_UNVERIFIED_COPY = "address unknown";
const UNVERIFIED_SENDER = "Sender unverified";

// How much of each e-mail shows before it is opened, per form of the card.
export const EMAIL_PREVIEW = {
  wide: { likely: { lines: 10, chars: 700 }, other: { lines: 3, chars: 200 }, before: 2 },
  compact: { likely: { lines: 6, chars: 360 }, other: { lines: 2, chars: 120 }, before: 0 },
};

// The first `lines` lines, then at most `chars` units, cut back to a line
// break or a space when one lies in the last 40%; a cut text ends with "…".
export function previewText(text, { lines, chars }) {
  const s = typeof text === "string" ? text : "";
  let out = s;
  let cut = false;
  const parts = out.split("\n");
  if (parts.length > lines) {
    out = parts.slice(0, lines).join("\n");
    cut = true;
  }
  if (out.length > chars) {
    out = clampUnits(out, chars);
    cut = true;
    const least = chars * 0.6;
    const lineBreak = out.lastIndexOf("\n");
    const space = out.lastIndexOf(" ");
    if (lineBreak >= least) out = out.slice(0, lineBreak);
    else if (space >= least) out = out.slice(0, space);
  }
  return cut ? out.trimEnd() + "…" : s;
}

// The meta line of one e-mail. The name is an element of its own with
// automatic direction, so a right-to-left name never carries the address or
// the time along with it.
export function emailMeta(doc, msg, row, when) {
  const meta = el(doc, "div", "conv-msg-meta");
  let shown;
  if (msg.from === "me") shown = "You";
  else if (msg.from !== "them") shown = UNVERIFIED_SENDER;
  else {
    const borrowed = !!msg.name && isBorrowedName(msg.name);
    if (msg.name && !borrowed) shown = msg.name;
    else if (msg.address) shown = msg.address;
    else if (msg.unverified || borrowed) shown = UNVERIFIED_SENDER;
    else shown = row.displayName;
  }
  const name = el(doc, "span", "conv-msg-name", shown);
  name.setAttribute("dir", "auto");
  meta.appendChild(name);
  if (msg.from === "them") {
    if (msg.address && msg.address !== shown) {
      meta.appendChild(doc.createTextNode(" · "));
      const addr = el(doc, "span", "conv-msg-addr", msg.address);
      addr.setAttribute("dir", "ltr");
      meta.appendChild(addr);
    } else if (msg.unverified && shown !== UNVERIFIED_SENDER) {
      meta.appendChild(doc.createTextNode(" · "));
      meta.appendChild(el(doc, "span", "conv-msg-unverified", EMAIL_UNVERIFIED_COPY));
    }
  }
  if (when) meta.appendChild(doc.createTextNode(" · " + when));
  return meta;
}

const bubbleClass = (msg) => "conv-msg " + (msg.from === "me" ? "conv-msg--me" : "conv-msg--them");

// One e-mail: its meta line, its preview, and a toggle that opens the whole
// text, the quoted history and the line saying the e-mail was cut.
function drawEmail(doc, msg, limit, ctx) {
  const k = ctx.nextId();
  const box = el(doc, "div", bubbleClass(msg));
  const meta = emailMeta(doc, msg, ctx.row, ctx.timeText(msg.time));
  meta.id = "conv-email-meta-" + k;
  box.appendChild(meta);
  if (!msg.text) box.appendChild(el(doc, "div", "conv-status conv-email-notext", EMAIL_NO_TEXT_COPY));
  const preview = msg.text ? previewText(msg.text, limit) : "";
  const body = el(doc, "div", "conv-msg-text", preview);
  body.id = "conv-email-text-" + k;
  body.setAttribute("dir", "auto");
  if (msg.text) box.appendChild(body);
  let fold = null;
  let quoted = null;
  if (msg.quoted) {
    fold = el(doc, "div", "conv-status conv-email-fold", EMAIL_FOLD_COPY);
    quoted = el(doc, "div", "conv-msg-text conv-msg-quoted", msg.quoted);
    quoted.id = "conv-email-quoted-" + k;
    quoted.setAttribute("dir", "auto");
    quoted.hidden = true;
    box.appendChild(fold);
    box.appendChild(quoted);
  }
  let cutLine = null;
  if (msg.cut) {
    cutLine = el(doc, "div", "conv-status conv-email-cut", EMAIL_CUT_COPY);
    cutLine.hidden = true;
    box.appendChild(cutLine);
  }
  if (preview !== msg.text || quoted || cutLine) {
    const toggle = el(doc, "button", "conv-btn conv-email-toggle", EMAIL_SHOW_FULL);
    toggle.type = "button";
    toggle.setAttribute("aria-expanded", "false");
    toggle.setAttribute("aria-controls", [msg.text ? body.id : null, quoted ? quoted.id : null].filter(Boolean).join(" "));
    toggle.setAttribute("aria-describedby", meta.id);
    let open = false;
    toggle.addEventListener("click", () => {
      open = !open;
      body.textContent = open ? msg.text : preview;
      if (quoted) {
        quoted.hidden = !open;
        fold.hidden = open;
      }
      if (cutLine) cutLine.hidden = !open;
      toggle.textContent = open ? EMAIL_SHOW_LESS : EMAIL_SHOW_FULL;
      toggle.setAttribute("aria-expanded", open ? "true" : "false");
    });
    box.appendChild(toggle);
  }
  return box;
}

// The e-mail read most likely: the newest from the other side, else the newest.
function likelyIndex(messages) {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].from === "them") return i;
  return messages.length - 1;
}

// ctx: {row, compact, timeText(time) → text, nextId() → number}. Messages
// are oldest first.
export function drawEmailThread(doc, messages, total, ctx) {
  const form = ctx.compact ? EMAIL_PREVIEW.compact : EMAIL_PREVIEW.wide;
  const box = el(doc, "div", "conv-thread");
  box.appendChild(el(doc, "div", "conv-status conv-email-senders", messages.length === 1 ? EMAIL_SENDER_COPY : EMAIL_SENDERS_COPY));
  if (total > messages.length) {
    box.appendChild(
      el(doc, "div", "conv-status conv-email-total", `Showing the newest ${messages.length} of ${total} emails. Open in Gmail to see all of them.`),
    );
  }
  const likely = likelyIndex(messages);
  const newest = messages.length - 1;
  const shownAtOnce = (i) => i === likely || i === newest || (i < newest && i >= newest - form.before);
  const earlier = [];
  const earlierButton = el(doc, "button", "conv-btn conv-email-earlier");
  earlierButton.type = "button";
  box.appendChild(earlierButton);
  messages.forEach((msg, i) => {
    const node = drawEmail(doc, msg, i === likely ? form.likely : form.other, ctx);
    if (!shownAtOnce(i)) {
      node.hidden = true;
      earlier.push(node);
    }
    box.appendChild(node);
  });
  const closedLabel = earlier.length === 1 ? "Show 1 earlier email" : `Show ${earlier.length} earlier emails`;
  earlierButton.textContent = closedLabel;
  earlierButton.setAttribute("aria-expanded", "false");
  earlierButton.hidden = !earlier.length;
  let open = false;
  earlierButton.addEventListener("click", () => {
    open = !open;
    for (const node of earlier) node.hidden = !open;
    earlierButton.textContent = open ? EMAIL_HIDE_EARLIER : closedLabel;
    earlierButton.setAttribute("aria-expanded", open ? "true" : "false");
  });
  return box;
}
