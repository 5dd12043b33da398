// The outbox card's model without any drawing: its items as the card keeps
// them, the rows that stand in for a source, the status and summary lines,
// and the polling schedule.

import { isObj, obj, list, opaqueId, shortId } from "./guards.js";
import {
  CHANNELS,
  OUTBOX_MAX,
  SOURCES_MAX,
  BODY_MAX,
  oneLine,
  shorten,
  timeMs,
  formatSendTime,
} from "./send-card-parts.js";

export const POLL_FAST_MS = 15000;
export const POLL_FAST_WINDOW_MS = 120000;
export const POLL_SLOW_MS = 30000;
export const POLL_MAX_MS = 2700000;
export const CALL_TIMEOUT_MS = 20000;

export const STATUSES = ["queued", "sending", "sent", "skipped", "failed", "stopped", "unverified"];
export const isPending = (item) => item.status === "queued" || item.status === "sending";
export const isFinal = (item) => !!item.status && !isPending(item);

export const STATUS_TONES = {
  queued: "queued",
  sending: "sending",
  sent: "done",
  skipped: "muted",
  stopped: "muted",
  unverified: "warn",
  failed: "error",
};
export const toneOf = (status) => STATUS_TONES[status] ?? "muted";

// In the order the summary names them.
export const SUMMARY_WORDS = [
  ["sending", "sending now"],
  ["queued", "queued"],
  ["sent", "sent"],
  ["unverified", "not confirmed"],
  ["skipped", "skipped"],
  ["failed", "failed"],
  ["stopped", "stopped"],
];
const summaryWord = (status) => (SUMMARY_WORDS.find(([s]) => s === status) ?? [null, ""])[1];

// One item as the card keeps it, or null. A body over the limit is shortened
// for showing and is then never offered for editing, so a shortened copy can
// never be saved back.
export function outboxItem(raw) {
  if (!isObj(raw)) return null;
  const rawBody = typeof raw.body === "string" ? raw.body : "";
  const cut = rawBody.length > BODY_MAX;
  const channel = typeof raw.channel === "string" ? raw.channel.trim().toLowerCase().slice(0, 24) : "";
  const item = {
    ref: opaqueId(raw.ref),
    source: ["paced", "queue", "sent"].includes(raw.source) ? raw.source : null,
    channel: CHANNELS[channel] ? channel : null,
    name: oneLine(raw.name, 120),
    headline: oneLine(raw.headline, 200),
    avatar_url: typeof raw.avatar_url === "string" ? raw.avatar_url : null,
    to: oneLine(raw.to, 320),
    subject: oneLine(raw.subject, 300),
    body: cut ? shorten(rawBody, BODY_MAX) : rawBody,
    status: STATUSES.includes(raw.status) ? raw.status : null,
    planned_at: timeMs(raw.planned_at) === null ? null : raw.planned_at,
    sent_at: timeMs(raw.sent_at) === null ? null : raw.sent_at,
    note: oneLine(raw.note, 200),
    editable: false,
    batch_id: shortId(raw.batch_id),
    sequence_id: shortId(raw.sequence_id),
  };
  item.editable =
    raw.editable === true &&
    !!item.ref &&
    item.status === "queued" &&
    (item.source === "paced" || item.source === "queue") &&
    !cut &&
    rawBody.trim() !== "";
  if (!item.ref && !item.body.trim() && !item.name && !item.to) return null;
  return item;
}

export function outboxItems(raws) {
  const out = [];
  for (const raw of list(raws)) {
    if (out.length >= OUTBOX_MAX) break;
    const it = outboxItem(raw);
    if (it && !(it.ref && out.some((x) => x.ref === it.ref))) out.push(it);
  }
  return out;
}

export function outboxSources(raws) {
  const out = [];
  for (const raw of list(raws)) {
    if (out.length >= SOURCES_MAX) break;
    const s = obj(raw);
    const id = shortId(s.id);
    if ((s.source !== "paced" && s.source !== "queue") || !id) continue;
    if (!out.some((x) => x.source === s.source && x.id === id)) out.push({ source: s.source, id });
  }
  return out;
}

// A pending row without a reference that stands in for a source's messages
// until the service lists them.
export function standsFor(item, source) {
  if (item.ref || !isPending(item) || item.source !== source.source) return false;
  const own = source.source === "paced" ? item.batch_id : item.sequence_id;
  return typeof own === "string" && own.toLowerCase() === String(source.id).toLowerCase();
}

export function outboxStatusLine(item, now) {
  const it = obj(item);
  const when = (t) => formatSendTime(t, now);
  switch (it.status) {
    case "sent": {
      const t = when(it.sent_at);
      return t ? "Sent " + t : "Sent";
    }
    case "queued": {
      const planned = timeMs(it.planned_at);
      const current = typeof now === "number" ? now : Date.now();
      if (planned === null || current - planned > 60000) return "Queued";
      return "Queued, about " + when(it.planned_at);
    }
    case "sending":
      return "Sending now";
    case "skipped":
      return it.note ? "Skipped: " + it.note : "Skipped";
    case "stopped":
      return "Stopped";
    case "unverified":
      return "Delivery not confirmed";
    case "failed":
      return it.note ? "Couldn't send: " + it.note : "Couldn't send";
    default:
      return "";
  }
}

const FAMILIES = {
  linkedin: "linkedin",
  instagram: "instagram",
  gmail: "email",
  outlook: "email",
  agentmail: "email",
  email: "email",
  smtp: "email",
  sms: "sms",
};
const FAMILY_WORDS = {
  linkedin: () => "LinkedIn",
  instagram: () => "Instagram",
  email: (n) => (n === 1 ? "email" : "emails"),
  sms: (n) => (n === 1 ? "text" : "texts"),
  other: () => "other",
};

export function outboxSummaryLine(block) {
  const rows = Array.isArray(obj(block).items) ? block.items.filter(isObj) : [];
  if (!rows.length) return "No messages";
  if (rows.every((r) => r.status === "sent")) return rows.length === 1 ? "1 message sent" : `All ${rows.length} sent`;
  if (rows.length === 1) {
    const word = summaryWord(rows[0].status);
    return word ? "1 message: " + word : "1 message";
  }
  const families = new Map();
  for (const r of rows) {
    if (!summaryWord(r.status)) continue;
    const fam = FAMILIES[r.channel] ?? "other";
    if (!families.has(fam)) families.set(fam, new Map());
    const counts = families.get(fam);
    counts.set(r.status, (counts.get(r.status) ?? 0) + 1);
  }
  const named = families.size > 1;
  const parts = [];
  for (const [fam, counts] of families) {
    let first = true;
    for (const [status, word] of SUMMARY_WORDS) {
      const n = counts.get(status);
      if (!n) continue;
      parts.push(named && first ? `${n} ${FAMILY_WORDS[fam](n)} ${word}` : `${n} ${word}`);
      first = false;
    }
  }
  const head = `${rows.length} messages`;
  return parts.length ? head + ": " + parts.join(", ") : head;
}

// The delay before the next poll once `spent` ms have gone by, or null when
// polling ends for good (the next poll would pass 45 minutes).
export function pollDelay(spent) {
  const delay = spent < POLL_FAST_WINDOW_MS ? POLL_FAST_MS : POLL_SLOW_MS;
  return spent + delay > POLL_MAX_MS ? null : delay;
}
