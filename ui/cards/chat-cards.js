// Card records of the chat and their validators. Every block the service
// sends and every card read back from this machine's storage passes through
// here before anything keeps or draws it: a card keeps only the fields listed
// below, each within its cap, and links only when the page's URL checks pass.
// A validator never throws; it answers the card record or null.
//
// A value whose cut would change what it points at (a send reference, a
// confirm token, a tool name) is never cut: the item or card is dropped.

import { isObj, obj, clampUnits, list, opaqueId, shortId, isUuid } from "../lib/guards.js";

// The page's URL checks and the optional card modules are handed in by the
// page at start; until then every link is refused and task and signature
// blocks are dropped (nothing could draw them).
export const cardChecks = {
  webUrl: () => null,
  httpsUrl: () => null,
  linkedinUrl: () => null,
  mailAddress: () => "",
  taskCardView: null,
  signatures: false,
};

export function useCardChecks(checks) {
  Object.assign(cardChecks, checks);
}

export const LINKEDIN_DOMAIN = "linkedin.com";
export const LINKEDIN_CDN_DOMAIN = "licdn.com";

export const CONFIRM_STATES = ["live", "done", "queued", "used", "connect", "failed", "closed"];
export const DRAFT_BODY_MAX = 8000;
export const CARD_BODIES_MAX = 60000;

// Trimmed text cut to max units (a first half of a surrogate pair left at
// the cut is dropped); "" for anything that is not text.
export function txt(v, max = 4000) {
  if (typeof v !== "string") return "";
  let s = v.trim();
  return s.length > max ? clampUnits(s, max) : s;
}
const txtOrNull = (v, max) => txt(v, max) || null;

function call(check, v) {
  try {
    return check(v);
  } catch {
    return null;
  }
}
const web = (v) => call(cardChecks.webUrl, v) || null;
const https = (v) => call(cardChecks.httpsUrl, v) || null;
const linkedin = (v) => call(cardChecks.linkedinUrl, v) || null;
const mail = (v) => call(cardChecks.mailAddress, v) || "";

const KEY_RE = /^[A-Za-z0-9_-]{1,40}$/;

export function timeValue(v) {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string") {
    const s = txt(v, 64);
    return s || null;
  }
  return null;
}

// Addresses are never cut: a cut one could read as another address.
function address(v) {
  if (typeof v !== "string") return null;
  const s = v.trim();
  return s && s.length <= 254 ? s : null;
}

export function count(v) {
  if (typeof v !== "number" || !Number.isFinite(v) || v <= 0) return 0;
  return Math.min(Math.floor(v), 10000000);
}

function hostOf(u) {
  try {
    return new URL(u).hostname.toLowerCase();
  } catch {
    return "";
  }
}

export function linkedinHandle(link, keepCase = false) {
  if (typeof link !== "string") return "";
  const m = /linkedin\.com\/in\/([^/?#\s]+)/i.exec(link);
  if (!m) return "";
  let h = m[1];
  try {
    h = decodeURIComponent(h);
  } catch {
    // kept as it is when it does not decode
  }
  return keepCase ? h : h.toLowerCase();
}

// ---- confirm_action and connect_channel

export function snapConfirm(pa, id) {
  if (!isObj(pa)) return null;
  const tool = typeof pa.tool === "string" ? pa.tool.trim() : "";
  const token = typeof pa.confirm_token === "string" ? pa.confirm_token.trim() : "";
  if (!tool || tool.length > 120 || !token || token.length > 8000) return null;
  const cardId = txt(pa.tool_call_id, 200) || txt(id, 200);
  if (!cardId) return null;
  return { type: "confirm_action", id: cardId, pa: { ...pa, tool_call_id: cardId }, state: "live" };
}

export function snapConnect(cc, id) {
  if (!isObj(cc)) return null;
  const url = web(cc.auth_url);
  if (!url) return null;
  const channel = txt(cc.channel, 40);
  return { type: "connect_channel", id: txt(id, 120) || "connect-" + (channel || "account"), url, channel };
}

// ---- contacts_table

export function snapPerson(row) {
  const r = obj(row);
  const p = {
    name: txtOrNull(r.name, 120),
    title: txtOrNull(r.title, 160),
    company: txtOrNull(r.company, 120),
    linkedin_url: linkedin(r.linkedin_url),
    email: mail(r.email) || null,
  };
  const engagement = typeof r.engagement === "string" ? txt(r.engagement.replace(/\s+/g, " "), 220) : "";
  if (engagement) p.engagement = engagement;
  if (!p.linkedin_url) {
    let h = linkedinHandle(r.linkedin_url);
    if (!h && typeof r.handle === "string") {
      const t = r.handle.trim();
      if (t.length >= 1 && t.length <= 120 && !/[\s/?#]/.test(t)) h = t.toLowerCase();
    }
    if (h) p.handle = txt(h, 120);
  }
  return p.name || p.title || p.company || p.linkedin_url || p.email ? p : null;
}

function linkedinHost(u) {
  const h = hostOf(u);
  return h === LINKEDIN_DOMAIN || h === "www." + LINKEDIN_DOMAIN;
}

export function snapPost(post) {
  const p = obj(post);
  const excerpt = txt(p.excerpt, 300);
  if (!excerpt) return null;
  const u = https(p.url);
  return {
    excerpt,
    author: txtOrNull(p.author, 80),
    day: txtOrNull(p.day, 12),
    url: u && linkedinHost(u) ? u : null,
  };
}

const COMPETITOR_STATUS = ["people", "shown_elsewhere", "nobody_new", "no_prospects", "no_post", "unreadable"];

function cdnLogo(v) {
  const u = https(v);
  if (!u) return null;
  const h = hostOf(u);
  if (!h.endsWith("." + LINKEDIN_CDN_DOMAIN)) return null;
  const sub = h.slice(0, -(LINKEDIN_CDN_DOMAIN.length + 1));
  if (sub === "static" || /^static-exp\d+$/.test(sub)) return null;
  return u;
}

function siteName(v) {
  if (typeof v !== "string") return null;
  const s = v.trim().toLowerCase();
  if (s.length < 3 || s.length > 120) return null;
  return /^[a-z0-9-]+(\.[a-z0-9-]+)+$/.test(s) ? s : null;
}

export function snapCompetitors(input) {
  const out = [];
  for (const raw of list(input)) {
    if (out.length >= 3) break;
    const c = obj(raw);
    const name = txt(c.name, 80);
    if (!name) continue;
    const rec = {
      name,
      status: COMPETITOR_STATUS.includes(c.status) ? c.status : "no_post",
      people: count(c.people),
      logo: cdnLogo(c.logo),
      site: siteName(c.site),
      url: linkedin(c.url),
    };
    const post = obj(c.post);
    const excerpt = txt(post.excerpt, 300);
    if (excerpt) {
      rec.post = {
        day: txtOrNull(post.day, 12),
        excerpt,
        url: linkedin(post.url),
        reactions: count(post.reactions),
        comments: count(post.comments),
      };
    }
    out.push(rec);
  }
  return out;
}

const CAMPAIGN_RE = /^\/campaigns-v3\/competitor(\?[A-Za-z0-9=&_-]{0,80})?$/;

export function snapPeople(people, id, post, block) {
  const persons = [];
  for (const row of list(people)) {
    if (persons.length >= 100) break;
    const p = snapPerson(row);
    if (p) persons.push(p);
  }
  const competitors = snapCompetitors(obj(block).competitors);
  if (!persons.length && !competitors.length) return null;
  const card = { type: "contacts_table", id: txt(id, 120) || "contacts", people: persons };
  const p = snapPost(post);
  if (p) card.post = p;
  if (competitors.length) {
    card.competitors = competitors;
    const link = obj(block).campaign_url;
    if (typeof link === "string" && link.length <= 120 && CAMPAIGN_RE.test(link)) card.campaign_url = link;
  }
  return card;
}

// ---- conversations

function participant(raw) {
  const p = obj(raw);
  const name = txt(p.name, 120);
  if (!name) return null;
  return {
    name,
    headline: txtOrNull(p.headline, 200),
    avatar_url: https(p.avatar_url),
    profile_url: https(p.profile_url),
    address: address(p.address),
  };
}

function conversationItem(raw) {
  const c = obj(raw);
  const idText = typeof c.id === "number" && Number.isFinite(c.id) ? String(c.id) : c.id;
  const item = {
    channel: txtOrNull(c.channel, 24),
    id: txtOrNull(idText, 200),
    account_ref: txtOrNull(c.account_ref, 200),
    name: txtOrNull(c.name, 120),
    headline: txtOrNull(c.headline, 200),
    avatar_url: https(c.avatar_url),
    profile_url: https(c.profile_url),
    open_url: https(c.open_url),
    participants: list(c.participants).slice(0, 5).map(participant).filter(Boolean),
    last_message: null,
    needs_reply: typeof c.needs_reply === "boolean" ? c.needs_reply : null,
    unread_count:
      typeof c.unread_count === "number" && Number.isFinite(c.unread_count) && c.unread_count >= 0
        ? Math.floor(c.unread_count)
        : null,
    automation_status: txtOrNull(c.automation_status, 24),
    subject: txtOrNull(c.subject, 200),
    tag: txtOrNull(c.tag, 24),
    summary: list(c.summary)
      .map((l) => txt(l, 160))
      .filter(Boolean)
      .slice(0, 3),
    thread: [],
    address: address(c.address),
  };
  const lm = obj(c.last_message);
  const lmText = txtOrNull(lm.text, 280);
  const lmAt = timeValue(lm.at);
  if (lmText || lmAt !== null) {
    item.last_message = { from: lm.from === "me" || lm.from === "them" ? lm.from : null, text: lmText, at: lmAt };
  }
  const msgs = list(c.thread);
  for (const raw2 of msgs.slice(Math.max(0, msgs.length - 8))) {
    const m = obj(raw2);
    const text = txt(m.text, 600);
    if (!text) continue;
    const msg = {
      from: m.from === "me" ? "me" : "them",
      name: txtOrNull(m.name, 120),
      text,
      at: timeValue(m.at),
      address: address(m.address),
    };
    if (m.sender_unverified === true) msg.sender_unverified = true;
    item.thread.push(msg);
  }
  return item.name || item.subject || item.id ? item : null;
}

export function snapConversations(block, id) {
  const b = obj(block);
  const items = list(b.items).slice(0, 12).map(conversationItem).filter(Boolean);
  const total =
    typeof b.total === "number" && Number.isFinite(b.total) && b.total >= items.length ? Math.floor(b.total) : items.length;
  return {
    type: "conversations",
    id: txt(id, 120) || "conversations",
    title: txtOrNull(b.title, 80),
    note: txtOrNull(b.note, 200),
    total,
    items,
  };
}

// ---- drafts

function snapDraft(raw) {
  const d = obj(raw);
  if (typeof d.key !== "string" || !KEY_RE.test(d.key)) return null;
  if (d.channel !== "linkedin" && d.channel !== "email") return null;
  // The body is what the user approves: kept exactly, never trimmed or cut.
  if (typeof d.body !== "string" || !d.body.trim() || d.body.length > DRAFT_BODY_MAX) return null;
  const draft = {
    key: d.key,
    channel: d.channel,
    body: d.body,
    name: txtOrNull(d.name, 120),
    headline: txtOrNull(d.headline, 200),
    avatar_url: https(d.avatar_url),
    chat_id: opaqueId(d.chat_id),
    email_channel: null,
    to: null,
    subject: null,
  };
  if (d.channel === "email") {
    draft.email_channel = ["gmail", "outlook", "agentmail"].includes(d.email_channel) ? d.email_channel : null;
    draft.to = txtOrNull(d.to, 320);
    draft.subject = txtOrNull(d.subject, 300);
  }
  return draft;
}

export function draftKeysOn(items, keys) {
  const on = new Set(list(items).map((d) => d.key));
  const out = [];
  for (const k of list(keys)) if (typeof k === "string" && on.has(k) && !out.includes(k)) out.push(k);
  return out;
}

const draftsId = (v) => (typeof v === "string" && /^drafts-[A-Za-z0-9_-]{1,80}$/.test(v) ? v : null);

export function snapDrafts(block, id) {
  const b = obj(block);
  const cardId = draftsId(id);
  if (!cardId) return null;
  const items = [];
  let total = 0;
  for (const raw of list(b.items).slice(0, 25)) {
    const d = snapDraft(raw);
    if (!d || items.some((x) => x.key === d.key)) continue;
    if (total + d.body.length > CARD_BODIES_MAX) break;
    total += d.body.length;
    items.push(d);
  }
  if (!items.length) return null;
  return { type: "drafts", id: cardId, title: txtOrNull(b.title, 80), items, sent_keys: draftKeysOn(items, b.sent_keys) };
}

export function snapDraftsResult(block) {
  const b = obj(block);
  const id = draftsId(b.id);
  if (!id) return null;
  const keys = [];
  for (const k of list(b.sent_keys).slice(0, 25)) if (typeof k === "string" && KEY_RE.test(k) && !keys.includes(k)) keys.push(k);
  return { type: "drafts_result", id, sent_keys: keys };
}

// ---- outbox

const OUTBOX_CHANNELS = ["linkedin", "instagram", "gmail", "outlook", "agentmail", "email", "smtp", "sms"];
const OUTBOX_STATUS = ["queued", "sending", "sent", "skipped", "failed", "stopped", "unverified"];


export function snapOutboxItem(raw) {
  const it = obj(raw);
  // A reference that is present but fails its rule drops the item: keeping
  // it without one would lose which message it stands for.
  const hasRef = typeof it.ref === "string" && it.ref.trim() !== "";
  const ref = opaqueId(it.ref);
  if (hasRef && !ref) return null;
  const channel = typeof it.channel === "string" ? it.channel.trim().toLowerCase() : "";
  const omitted = it.body_omitted === true || (typeof it.body === "string" && it.body.length > DRAFT_BODY_MAX);
  const body = !omitted && typeof it.body === "string" ? it.body : "";
  const item = {
    ref,
    source: ["paced", "queue", "sent"].includes(it.source) ? it.source : null,
    channel: OUTBOX_CHANNELS.includes(channel) ? channel : null,
    name: txtOrNull(it.name, 120),
    headline: txtOrNull(it.headline, 200),
    avatar_url: https(it.avatar_url),
    to: txtOrNull(it.to, 320),
    subject: txtOrNull(it.subject, 300),
    body,
    status: OUTBOX_STATUS.includes(it.status) ? it.status : null,
    planned_at: timeValue(it.planned_at),
    sent_at: timeValue(it.sent_at),
    note: txtOrNull(it.note, 240),
    editable: false,
  };
  item.editable = it.editable === true && !!ref && item.status === "queued" && !omitted && body.trim() !== "";
  if (omitted) item.body_omitted = true;
  const batch = shortId(it.batch_id);
  if (batch) item.batch_id = batch;
  const seq = shortId(it.sequence_id);
  if (seq) item.sequence_id = seq;
  return item.ref || item.body.trim() || item.name || item.to ? item : null;
}

export function standsInFor(item, source) {
  const it = obj(item);
  const src = obj(source);
  if (it.ref || (it.status !== "queued" && it.status !== "sending") || it.source !== src.source) return false;
  const own = src.source === "paced" ? it.batch_id : src.source === "queue" ? it.sequence_id : null;
  return typeof own === "string" && typeof src.id === "string" && own.toLowerCase() === src.id.toLowerCase();
}

// Leaves out the longest bodies first until all bodies fit in 60,000.
export function fitOutbox(card) {
  let total = card.items.reduce((n, it) => n + it.body.length, 0);
  while (total > CARD_BODIES_MAX) {
    let longest = null;
    for (const it of card.items) if (it.body.length && (!longest || it.body.length > longest.body.length)) longest = it;
    if (!longest) break;
    total -= longest.body.length;
    longest.body = "";
    longest.body_omitted = true;
    longest.editable = false;
  }
  return card;
}

export function snapOutbox(block, id) {
  const b = obj(block);
  const cardId = typeof id === "string" && /^outbox-[A-Za-z0-9_-]{1,80}$/.test(id) ? id : null;
  if (!cardId) return null;
  const sources = [];
  for (const raw of list(b.sources).slice(0, 20)) {
    if (sources.length >= 10) break;
    const s = obj(raw);
    const sid = shortId(s.id);
    if ((s.source !== "paced" && s.source !== "queue") || !sid) continue;
    if (sources.some((x) => x.source === s.source && x.id === sid)) continue;
    sources.push({ source: s.source, id: sid });
  }
  const items = [];
  for (const raw of list(b.items).slice(0, 100)) {
    const it = snapOutboxItem(raw);
    if (!it || (it.ref && items.some((x) => x.ref === it.ref))) continue;
    items.push(it);
  }
  if (!items.length && !sources.length) return null;
  return fitOutbox({ type: "outbox", id: cardId, title: txtOrNull(b.title, 120), sources, items });
}

// ---- task and signatures (drawn by their own modules)

const TASK_SETTLED = ["done", "snoozed", "dismissed", "gone"];

export function snapTask(block) {
  const view = cardChecks.taskCardView;
  if (typeof view !== "function") return null;
  const b = obj(block);
  let v;
  try {
    v = view({ type: "task", task: b.task, chat_prompt: b.chat_prompt });
  } catch {
    v = null;
  }
  if (!isObj(v)) return null;
  const card = { type: "task", id: v.id, task: v.task };
  if (v.chat_prompt) card.chat_prompt = v.chat_prompt;
  if (TASK_SETTLED.includes(b.settled)) card.settled = b.settled;
  return card;
}

// Texts of a signature campaign are cut without trimming.
function cut(v, max) {
  return typeof v === "string" ? clampUnits(v, max) : null;
}

export function preview(v, max) {
  if (typeof v !== "string") return null;
  if (v.length <= max) return v;
  let s = v.slice(0, max);
  const nl = s.lastIndexOf("\n");
  if (nl > 0) s = s.slice(0, nl);
  const c = s.charCodeAt(s.length - 1);
  if (s.length && c >= 0xd800 && c <= 0xdbff) s = s.slice(0, -1);
  return s.replace(/\s+$/, "");
}

function accountDefault(v) {
  const a = obj(v);
  return {
    signature: cut(a.signature, 700) ?? "",
    use_gmail_signature: a.use_gmail_signature !== false,
  };
}

function signatureCampaign(raw) {
  const c = obj(raw);
  if (!isUuid(c.sequence_id)) return null;
  const eff = obj(c.effective);
  const set = obj(c.setting);
  const out = {
    sequence_id: c.sequence_id,
    name: cut(c.name, 120),
    channel: cut(c.channel, 20) ?? "",
    status: cut(c.status, 20),
    summary: cut(c.summary, 200) ?? "",
  };
  const unknown = cut(c.unknown, 60);
  if (unknown) out.unknown = unknown;
  out.effective = {
    kind: cut(eff.kind, 20),
    text: preview(eff.text, 400) ?? "",
    reason: cut(eff.reason, 60),
    has_image: eff.has_image === true,
  };
  out.setting = {
    mode: ["custom", "gmail", "none"].includes(set.mode) ? set.mode : null,
    own_signature: cut(set.own_signature, 700),
    rich_signature: set.rich_signature === true,
    rich_signature_image: set.rich_signature_image === true,
    voice_no_signature: set.voice_no_signature === "campaign" || set.voice_no_signature === "account" ? set.voice_no_signature : null,
    exact_copy: set.exact_copy === true,
    exact_copy_html: set.exact_copy_html === true,
  };
  if (isObj(set.account_default)) out.setting.account_default = accountDefault(set.account_default);
  if (isObj(c.gmail)) {
    const g = c.gmail;
    out.gmail = {
      readable: typeof g.readable === "boolean" ? g.readable : null,
      reason: cut(g.reason, 40),
      signature: preview(g.signature, 400),
      has_image: g.has_image === true,
    };
  } else out.gmail = null;
  out.can_change = c.can_change === true;
  out.followup = c.followup === true;
  return out;
}

export function snapSignatures(block, { stale = false } = {}) {
  if (!cardChecks.signatures) return null;
  const b = obj(block);
  const id = shortId(b.id);
  if (!id || typeof b.id !== "string" || b.id !== id || !Array.isArray(b.campaigns)) return null;
  const ad = obj(b.account_default);
  const card = {
    type: "signatures",
    id,
    account_default:
      ad.unknown === true
        ? { unknown: true }
        : {
            signature: txt(ad.signature, 700),
            use_gmail_signature: ad.use_gmail_signature !== false,
            voice_no_signature: ad.voice_no_signature === true,
            summary: txt(ad.summary, 200),
          },
    campaigns: b.campaigns.slice(0, 25).map(signatureCampaign).filter(Boolean),
    complete: b.complete === true,
  };
  if (stale || b.stale === true) card.stale = true;
  return card;
}

// ---- any block

export function snapBlock(block) {
  if (!isObj(block)) return null;
  switch (block.type) {
    case "signatures":
      return snapSignatures(block);
    case "task":
      return snapTask(block);
    case "confirm_action":
      return snapConfirm(block.pa, block.id);
    case "connect_channel":
      return snapConnect(block.cc, block.id);
    case "contacts_table":
      return snapPeople(block.contacts, block.id, block.post, block);
    case "conversations":
      return snapConversations(block, block.id);
    case "drafts":
      return snapDrafts(block, block.id);
    case "drafts_result":
      return snapDraftsResult(block);
    case "outbox":
      return snapOutbox(block, block.id);
    default:
      return null;
  }
}
