// Chat entries: what the service sends (a turn's answer, a whole chat read
// back) and what this machine stored become the ChatEntry list the chat
// draws. All of it is untrusted input; cards pass the validators of
// chat-cards.js and every text stays text.

import { isObj, obj, clampUnits, list } from "../lib/guards.js";
import {
  txt,
  snapBlock,
  snapConfirm,
  snapConnect,
  snapPeople,
  snapConversations,
  snapDrafts,
  snapOutbox,
  snapTask,
  snapSignatures,
  cardChecks,
  CONFIRM_STATES,
} from "../cards/index.js";

export const QUOTE_MAX_CHARS = 2000;
export const ATTACH_MAX_FILES = 5;
export const ATTACH_NAME_MAX_CHARS = 120;
export const ATTACH_TEXT_MAX_CHARS = 20000;
export const ATTACH_MIN_SHARE_CHARS = 200;
export const ATTACH_FILE_MAX_CHARS = 120000;
export const TEXT_MAX = 16000;

export const KIND_LABELS = {
  csv: "CSV",
  tsv: "TSV",
  tab: "TSV",
  txt: "Text",
  text: "Text",
  md: "Markdown",
  markdown: "Markdown",
  json: "JSON",
  jsonl: "JSON lines",
  xml: "XML",
  html: "HTML",
  htm: "HTML",
  yaml: "YAML",
  yml: "YAML",
  log: "Log",
  vcf: "Contact card",
  pdf: "PDF",
  doc: "Word",
  docx: "Word",
  rtf: "RTF",
  odt: "ODT",
};
export const ROW_KINDS = ["csv", "tsv", "tab"];

export const CARD_ORDER = {
  conversations: 0,
  contacts_table: 1,
  drafts: 2,
  outbox: 3,
  confirm_action: 4,
  connect_channel: 5,
  task: 6,
  signatures: 7,
};

export const EXPIRED_LINE = "This card expired, so it was not run. Ask for a new preview.";
export const UNVERIFIED_LINE = "This card could not be verified, so it was not run. Ask for a new preview.";

// ---- text helpers

export function cleanText(s) {
  if (typeof s !== "string") return "";
  return s
    .replace(/\r\n?/g, "\n")
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\u202a-\u202e\u2066-\u2069]/g, "");
}

export function cutChars(s, max) {
  if (typeof s !== "string") return "";
  return s.length <= max ? s : clampUnits(s, max);
}

export function cutAtLine(text, max, keepHeader) {
  if (typeof text !== "string") return "";
  if (text.length <= max) return text;
  const s = cutChars(text, max);
  if (keepHeader) {
    const first = text.indexOf("\n");
    if (first < 0 || first >= max) return "";
    return s.slice(0, s.lastIndexOf("\n")).replace(/\s+$/, "");
  }
  const nl = s.lastIndexOf("\n");
  if (nl >= max / 2) return s.slice(0, nl).replace(/\s+$/, "");
  const sp = s.lastIndexOf(" ");
  if (sp >= max * 0.9) return s.slice(0, sp).replace(/\s+$/, "");
  return s.replace(/\s+$/, "");
}

export function dataRows(text) {
  if (typeof text !== "string") return 0;
  let n = 0;
  for (const line of text.split("\n")) if (line.trim()) n++;
  return Math.max(0, n - 1);
}

export function cleanFileName(raw) {
  if (typeof raw !== "string") return "";
  let s = raw.slice(0, 1000);
  s = s.slice(Math.max(s.lastIndexOf("/"), s.lastIndexOf("\\")) + 1);
  s = cleanText(s)
    .replace(/[\n\t[\]{}<>|]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  return cutChars(s, ATTACH_NAME_MAX_CHARS).trim();
}

export function quoteText(s) {
  let q = cleanText(cutChars(typeof s === "string" ? s : "", 4000)).trim();
  if (q.length > QUOTE_MAX_CHARS) q = cutChars(q, QUOTE_MAX_CHARS - 3).replace(/\s+$/, "") + "...";
  return q;
}

export function snapQuote(q) {
  if (!isObj(q) || typeof q.text !== "string") return null;
  const text = quoteText(q.text);
  return text ? { text } : null;
}

// An integer from 0 to below 1e9, else null.
export const countOrNull = (v) => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v < 1e9 ? v : null);
const countOf = countOrNull;

export function snapFile(f, fromService = false) {
  if (!isObj(f)) return null;
  const name = cleanFileName(f.name);
  const rawKind = fromService ? f.type : f.kind;
  const kind = typeof rawKind === "string" ? rawKind.trim().toLowerCase() : "";
  if (!name || !Object.hasOwn(KIND_LABELS, kind)) return null;
  const rows = ROW_KINDS.includes(kind);
  return {
    name,
    kind,
    bytes: countOf(fromService ? f.size : f.bytes),
    rows_total: rows ? countOf(f.rows_total) : null,
    rows: rows ? countOf(f.rows) : null,
    chars: countOf(f.chars),
    cut: f.cut === true,
  };
}

export function snapFiles(files, fromService = false) {
  return list(files)
    .slice(0, ATTACH_MAX_FILES)
    .map((f) => snapFile(f, fromService))
    .filter(Boolean);
}

export function mineEntry(text, { unsent = false, quote = null, files = null } = {}) {
  const e = { role: "me", text: typeof text === "string" ? text : "" };
  if (unsent === true) e.unsent = true;
  const q = snapQuote(quote);
  if (q) e.quote = q;
  const f = snapFiles(files);
  if (f.length) e.files = f;
  return e;
}

export function entryKey(e) {
  if (!isObj(e)) return null;
  const text = typeof e.text === "string" ? e.text : "";
  if (e.role === "me") {
    const files = list(e.files);
    if (text || !files.length) return "me\n" + text;
    return "files\n" + files.map((f) => f.name).join("\n");
  }
  if (e.role === "ai" && text) return "ai\n" + text;
  return null;
}

export function mineTitle(e) {
  if (!isObj(e)) return "";
  if (typeof e.text === "string" && e.text.trim()) return e.text.trim();
  return list(e.files)
    .map((f) => f.name)
    .join(", ");
}

// ---- cards

export function cleanDetails(input) {
  const out = [];
  for (const raw of list(input)) {
    if (out.length >= 6) break;
    const d = obj(raw);
    const title = txt(d.title, 120);
    const body = txt(d.body, TEXT_MAX);
    if (title || body) out.push({ title, body });
  }
  return out;
}

const orderOf = (c) => CARD_ORDER[c.type] ?? 99;
const byCardOrder = (cards) =>
  cards
    .map((c, i) => [c, i])
    .sort((a, b) => orderOf(a[0]) - orderOf(b[0]) || a[1] - b[1])
    .map((x) => x[0]);

const aiEntry = (text, details = [], cards = []) => ({ role: "ai", text, details, cards });

// Drafts results of a turn's answer, set aside for the drafts cards.
export function draftsResultsOf(answer) {
  const out = [];
  for (const b of list(obj(answer).ui_blocks)) {
    if (isObj(b) && b.type === "drafts_result") {
      const r = snapBlock(b);
      if (r) out.push(r);
    }
  }
  return out;
}

export function entriesFromTurn(answer) {
  const a = obj(answer);
  const blocks = [];
  const seen = new Set();
  for (const raw of list(a.ui_blocks)) {
    const c = snapBlock(raw);
    if (!c || c.type === "drafts_result" || seen.has(c.id)) continue;
    seen.add(c.id);
    blocks.push(c);
  }
  const taken = new Set();
  const entries = [];
  for (const raw of list(a.messages)) {
    const m = obj(raw);
    const text = txt(m.content, TEXT_MAX);
    const details = cleanDetails(m.details);
    const cards = [];
    for (const cid of list(m.card_ids)) {
      const c = blocks.find((b) => b.id === cid);
      if (c && !taken.has(c)) {
        taken.add(c);
        cards.push(c);
      }
    }
    if (text || details.length || cards.length) entries.push(aiEntry(text, details, cards));
  }
  if (!entries.length) {
    const reply = txt(a.reply, TEXT_MAX);
    if (reply) entries.push(aiEntry(reply));
  }
  const rest = blocks.filter((b) => !taken.has(b));
  const pa = snapConfirm(a.proposed_action);
  if (pa && !blocks.some((b) => b.id === pa.id)) rest.push(pa);
  if (isObj(a.requiresChannelConnect) && !list(a.ui_blocks).some((b) => isObj(b) && b.type === "connect_channel")) {
    const cc = snapConnect(a.requiresChannelConnect);
    if (cc) rest.push(cc);
  }
  if (rest.length) {
    const ordered = byCardOrder(rest);
    if (entries.length) entries[entries.length - 1].cards.push(...ordered);
    else entries.push(aiEntry("", [], ordered));
  }
  return entries;
}

// Removes a tail marker: optional line feeds, the marker line, a line feed
// and a JSON object reaching the end (whitespace after it only). The object
// must be one line when oneLine is set.
function stripTail(text, marker, oneLine) {
  const at = text.lastIndexOf(marker + "\n");
  if (at < 0 || (at > 0 && text[at - 1] !== "\n")) return text;
  const rest = text.slice(at + marker.length + 1).replace(/\s+$/, "");
  if (!rest.startsWith("{") || !rest.endsWith("}")) return text;
  if (oneLine && rest.includes("\n")) return text;
  let start = at;
  while (start > 0 && text[start - 1] === "\n") start--;
  return text.slice(0, start);
}

// Takes every <details><summary>title</summary>body</details> block out of
// the text (shortest match, any letter case). A forward scan rather than a
// lazy pattern, so text with many unclosed openers stays linear.
function takeDetails(text, details) {
  const open = /<details\s*>\s*<summary\s*>/gi;
  const endSummary = /<\/summary\s*>/gi;
  const endDetails = /<\/details\s*>/gi;
  let out = "";
  let pos = 0;
  for (;;) {
    open.lastIndex = pos;
    const o = open.exec(text);
    if (!o) break;
    endSummary.lastIndex = o.index + o[0].length;
    const s = endSummary.exec(text);
    if (!s) break;
    endDetails.lastIndex = s.index + s[0].length;
    const d = endDetails.exec(text);
    if (!d) break;
    details.push({ title: text.slice(o.index + o[0].length, s.index), body: text.slice(s.index + s[0].length, d.index) });
    out += text.slice(pos, o.index);
    pos = d.index + d[0].length;
  }
  return out + text.slice(pos);
}
const STRAY_TAG_RE = /<\/?(?:details|summary)\s*>/gi;
const NEXT_LINE_RE = /^[ \t]*\[\[next\]\][ \t]*$/i;

export function entriesFromStored(content) {
  if (typeof content !== "string") return [];
  let text = content.replace(/\r\n?/g, "\n");
  text = stripTail(text, "[Drafts shown]", false);
  text = stripTail(text, "[Tovarin proactive]", true);
  const pieces = [];
  let cur = [];
  for (const line of text.split("\n")) {
    if (NEXT_LINE_RE.test(line)) {
      pieces.push(cur.join("\n"));
      cur = [];
    } else cur.push(line);
  }
  pieces.push(cur.join("\n"));
  const out = [];
  for (const piece of pieces) {
    const details = [];
    let body = takeDetails(piece, details);
    body = body.replace(STRAY_TAG_RE, "").replace(/\n{3,}/g, "\n\n").trim();
    const cleaned = cleanDetails(details);
    if (body || cleaned.length) out.push(aiEntry(cutChars(body, TEXT_MAX), cleaned));
  }
  return out;
}

function parseTime(v) {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim()) {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

export function entriesFromLoad(chat) {
  const c = obj(chat);
  // 1. cards by id, later copies replacing earlier ones in place.
  const settled = new Map();
  const sentKeys = new Map();
  const byId = new Map();
  const reminted = new Set();
  for (const raw of list(c.ui_blocks)) {
    if (!isObj(raw)) continue;
    if (raw.type === "action_result") {
      if (typeof raw.id !== "string" || !raw.id) continue;
      const batch = txt(raw.batch_id, 200);
      settled.set(raw.id, raw.status === "done" ? (batch ? "queued" : "done") : "closed");
      continue;
    }
    const card = snapBlock(raw);
    if (!card) continue;
    if (card.type === "drafts_result") {
      const keys = sentKeys.get(card.id) ?? [];
      for (const k of card.sent_keys) if (!keys.includes(k)) keys.push(k);
      sentKeys.set(card.id, keys);
      continue;
    }
    const prev = byId.get(card.id);
    if (card.type === "confirm_action" && (reminted.has(card.id) || (prev && prev.card.type === "confirm_action"))) {
      reminted.add(card.id);
    }
    byId.set(card.id, { card, at: parseTime(raw.created_at) });
  }
  for (const item of byId.values()) {
    const card = item.card;
    if (card.type === "confirm_action" && settled.has(card.id)) card.state = settled.get(card.id);
    if (card.type === "drafts" && sentKeys.has(card.id)) {
      for (const k of sentKeys.get(card.id)) {
        if (card.items.some((d) => d.key === k) && !card.sent_keys.includes(k)) card.sent_keys.push(k);
      }
    }
    if (card.type === "confirm_action" && reminted.has(card.id)) card.reminted = true;
  }
  const loaded = byCardOrder([...byId.values()].map((x) => x.card)).map((card) => ({ card, at: byId.get(card.id).at }));
  // 2. messages into groups
  const taken = new Set();
  const groups = [];
  for (const raw of list(c.messages)) {
    const m = obj(raw);
    if (typeof m.content !== "string" || m.content.startsWith("[UI]")) continue;
    let entries = [];
    if (m.role === "user") {
      const text = m.content.trim();
      const files = snapFiles(m.attachments, true);
      if (!text && !files.length) continue;
      const e = { role: "me", text };
      const q = snapQuote(m.quote);
      if (q) e.quote = q;
      if (files.length) e.files = files;
      entries = [e];
    } else if (Array.isArray(m.bubbles) && m.bubbles.length) {
      for (const rb of m.bubbles) {
        const b = obj(rb);
        const cards = [];
        for (const cid of list(b.card_ids)) {
          const hit = loaded.find((x) => x.card.id === cid);
          if (hit && !hit.card.reminted && !taken.has(hit.card)) {
            taken.add(hit.card);
            cards.push(hit.card);
          }
        }
        const text = txt(b.content, TEXT_MAX);
        const details = cleanDetails(b.details);
        if (text || details.length || cards.length) entries.push(aiEntry(text, details, cards));
      }
    } else entries = entriesFromStored(m.content);
    if (entries.length) groups.push({ at: parseTime(m.created_at), entries, after: [] });
  }
  // 3. cards no bubble took
  const head = [];
  const tail = [];
  const anyTime = groups.some((g) => g.at !== null);
  for (const { card, at } of loaded) {
    if (taken.has(card)) continue;
    if (!anyTime || at === null) {
      tail.push(card);
      continue;
    }
    let target = null;
    for (const g of groups) if (g.at !== null && g.at <= at) target = g;
    if (target) target.after.push(card);
    else head.push(card);
  }
  // 4. output
  const out = [];
  if (head.length) out.push(aiEntry("", [], head));
  for (const g of groups) {
    out.push(...g.entries);
    if (g.after.length) {
      const last = out[out.length - 1];
      if (last.role === "ai") last.cards.push(...g.after);
      else out.push(aiEntry("", [], g.after));
    }
  }
  if (tail.length) out.push(aiEntry("", [], tail));
  return out;
}

// ---- stored copies

function isLinkedinWrite(card) {
  const pa = obj(card.pa);
  const tool = typeof pa.tool === "string" ? pa.tool : "";
  if (tool === "pel_send_paced_dm_batch" || tool === "pel_schedule_messages" || tool.includes("linkedin")) return true;
  const ch = obj(pa.args).channel;
  return tool === "pel_send_manual_message" && typeof ch === "string" && ch.toLowerCase().includes("linkedin");
}

export function normCard(card) {
  if (!isObj(card)) return null;
  switch (card.type) {
    case "confirm_action": {
      const c = snapConfirm(card.pa, card.id);
      if (!c) return null;
      c.state = CONFIRM_STATES.includes(card.state) ? card.state : "live";
      let dash = null;
      try {
        dash = cardChecks.webUrl(card.dashboard_url);
      } catch {
        dash = null;
      }
      if (dash) c.dashboard_url = dash;
      if (card.reminted === true) c.reminted = true;
      return c;
    }
    case "connect_channel":
      return snapConnect({ auth_url: card.url, channel: card.channel }, card.id);
    case "contacts_table":
      return snapPeople(card.people, card.id, card.post, card);
    case "conversations":
      return snapConversations(card, card.id);
    case "drafts":
      return snapDrafts(card, card.id);
    case "outbox":
      return snapOutbox(card, card.id);
    case "task":
      return snapTask(card);
    case "signatures":
      return snapSignatures(card, { stale: true });
    default:
      return null;
  }
}

export function normStored(input) {
  const out = [];
  for (const raw of list(input)) {
    if (!isObj(raw)) continue;
    if (raw.role === "me") {
      const text = typeof raw.text === "string" ? raw.text : "";
      const files = snapFiles(raw.files);
      if (!text && !files.length) continue;
      const e = { role: "me", text };
      if (raw.unsent === true) e.unsent = true;
      const q = snapQuote(raw.quote);
      if (q) e.quote = q;
      if (files.length) e.files = files;
      out.push(e);
      continue;
    }
    if (raw.role !== "ai") continue;
    const text = typeof raw.text === "string" ? raw.text : "";
    const details = cleanDetails(raw.details);
    const cards = list(raw.cards).map(normCard).filter(Boolean);
    if (!text && !details.length && !cards.length) continue;
    const alone = !details.length && !cards.length;
    if (alone && text === EXPIRED_LINE) continue;
    if (alone && text === UNVERIFIED_LINE && raw.refused !== true) {
      for (const e of out) {
        for (const c of e.cards ?? []) {
          if (c.type === "confirm_action" && c.state === "failed" && isLinkedinWrite(c)) c.state = "live";
        }
      }
      continue;
    }
    const e = aiEntry(text, details, cards);
    if (raw.refused === true) e.refused = true;
    if (typeof raw.proactive === "string" && /^p\d{1,16}$/.test(raw.proactive)) e.proactive = raw.proactive;
    out.push(e);
  }
  return out;
}
