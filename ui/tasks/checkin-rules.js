// The rules of proactive messages that need no page: the per-account records
// (read defensively: storage may hold anything), when a check-in is due, the
// service's next_after, which listed tasks a recommendation may name, and
// when a chat is idle enough to receive a message.

import { isObj, obj, isUuid } from "../lib/guards.js";
import { CONV_ID_RE } from "./task-rules.js";

const MIN = 60000;
const HOUR = 60 * MIN;

export const CHECKIN_TICK_MS = 15000;
export const CHECKIN_FIRST_TICKS = 6;
export const CHECKIN_GAP_MS = 30 * MIN;
export const CHECKIN_DELIVERED_GAP_MS = 4 * HOUR;
export const CHECKIN_PER_DAY = 2;
export const CHECKIN_FROM_HOUR = 9;
export const CHECKIN_TO_HOUR = 19;
export const CHECKIN_NEXT_MAX_MS = 24 * HOUR;
export const CHECKIN_KEEP = 10;
export const CHECKIN_UNREAD_MAX = 20;
export const CHECKIN_TITLE = "Tovarin check-in";
export const CHECKIN_NUDGE = "Tovarin has an idea for you";
export const NUDGE_EVERY_MS = 10 * MIN;
export const NUDGE_WINDOW_MS = 48 * HOUR;
export const NUDGE_REFUSED_MS = 6 * HOUR;
export const NUDGE_PICK_MAX = 3;
export const NUDGED_MAX = 60;
export const PROACTIVE_CARD_HOLD_MS = 2 * HOUR;
// As long as a service turn can run: a chat list older than this no longer
// says anything about a turn running.
export const SERVER_TURN_MS = 312000;

export const checkinKey = (uid) => "tovarin.checkin." + uid;
export const nudgedKey = (uid) => "tovarin.nudged." + uid;
export const replyNudgeKey = (uid) => "tovarin.replynudge." + uid;

export const timeOr0 = (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

function parsed(text) {
  try {
    const v = JSON.parse(text);
    return isObj(v) ? v : {};
  } catch {
    return {};
  }
}

function uniqueLast(list, valid, max) {
  const out = [];
  for (const v of Array.isArray(list) ? list : []) {
    if (!valid(v)) continue;
    const at = out.indexOf(v);
    if (at >= 0) out.splice(at, 1);
    out.push(v);
  }
  return out.slice(-max);
}

const isConvId = (v) => typeof v === "string" && CONV_ID_RE.test(v);

export function readCheckinRecord(text) {
  const r = parsed(text);
  return {
    tried_at: timeOr0(r.tried_at),
    next_after: timeOr0(r.next_after),
    delivered: (Array.isArray(r.delivered) ? r.delivered : []).map(timeOr0).filter((t) => t > 0).slice(-CHECKIN_KEEP),
    unread: uniqueLast(r.unread, isConvId, CHECKIN_UNREAD_MAX),
  };
}

export function readNudgedRecord(text) {
  const r = parsed(text);
  return { tried_at: timeOr0(r.tried_at), next_after: timeOr0(r.next_after), ids: uniqueLast(r.ids, isUuid, NUDGED_MAX) };
}

export function readReplyRecord(text) {
  const r = parsed(text);
  return { tried_at: timeOr0(r.tried_at), next_after: timeOr0(r.next_after) };
}

// Adds values at the end (moved there when present), keeping the last max.
export function appendUnique(list, values, max) {
  return uniqueLast([...list, ...values], () => true, max);
}

// A next_after holds asks while it is in the future and at most 24 hours
// ahead; one further ahead means the clock went back or the record is damaged.
export function nextAfterHolds(nextAfter, now) {
  return nextAfter > now && nextAfter - now <= CHECKIN_NEXT_MAX_MS;
}

// A try less than `gap` ago holds; a try dated in the future never does.
export const triedWithin = (triedAt, now, gap) => triedAt > 0 && triedAt <= now && now - triedAt < gap;

function localMidnight(now) {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function checkinDue(record, now) {
  const hour = new Date(now).getHours();
  if (hour < CHECKIN_FROM_HOUR || hour >= CHECKIN_TO_HOUR) return false;
  if (nextAfterHolds(record.next_after, now)) return false;
  if (triedWithin(record.tried_at, now, CHECKIN_GAP_MS)) return false;
  if (record.delivered.some((t) => triedWithin(t, now, CHECKIN_DELIVERED_GAP_MS))) return false;
  const midnight = localMidnight(now);
  return record.delivered.filter((t) => t >= midnight && t <= now).length < CHECKIN_PER_DAY;
}

// The service's next_after (an ISO time or ms) as a time to store, or 0 when
// it is absent or not in the future; never more than 24 hours ahead.
export function serverNextAfter(value, now) {
  const t = typeof value === "number" ? value : typeof value === "string" ? Date.parse(value) : NaN;
  if (!Number.isFinite(t) || t <= now) return 0;
  return Math.min(t, now + CHECKIN_NEXT_MAX_MS);
}

const createdAt = (task) => {
  const t = Date.parse(obj(task).created_at);
  return Number.isFinite(t) ? t : NaN;
};

// Listed tasks a recommendation may name: open, with a task id not asked
// about yet, made in the last 48 hours (or up to a minute ahead, a small skew).
export function nudgeCandidates(tasks, remembered, now) {
  return tasks.filter((t) => {
    const task = obj(t);
    const at = createdAt(task);
    return (
      task.status === "open" &&
      isUuid(task.id) &&
      !remembered.includes(task.id) &&
      at >= now - NUDGE_WINDOW_MS &&
      at <= now + 60000
    );
  });
}

// The ids a skipped task recommendation settles: all candidates when none was
// new; those the answer names when already announced, else the newest three.
// Ids that are not candidates never count.
export function skippedIds(skipped, candidates, named) {
  const ids = candidates.map((t) => t.id);
  if (skipped === "none_new") return ids;
  if (skipped !== "already_announced") return [];
  const names = new Set((Array.isArray(named) ? named : []).filter(isUuid));
  const hit = ids.filter((id) => names.has(id));
  if (hit.length) return hit;
  return candidates
    .map((t, i) => [t, i])
    .sort((a, b) => createdAt(b[0]) - createdAt(a[0]) || a[1] - b[1])
    .slice(0, NUDGE_PICK_MAX)
    .map(([t]) => t.id);
}

// The chat a proactive answer names, when the id has the shape of a chat id;
// anything else names no chat (not even a shortened form of it).
export const answerChatId = (answer) => (isConvId(obj(answer).conversation_id) ? obj(answer).conversation_id : null);

export const answerTaskIds = (ids) => uniqueLast(ids, isUuid, NUDGED_MAX);

// A chat may receive a proactive message: nothing runs or is about to run in
// it, and its last answer waits for no press (unless that is hours old).
// ctx: uid, now, followingLive (bool), serverList ({uid, askedAt, sent,
// list}) or null.
export function chatIdle(chat, ctx) {
  if (!chat || !chat.id || chat.uid !== ctx.uid) return false;
  if (chat.pending > 0 || chat.inflight > 0 || chat.loading || chat.fetching || chat.loadingSeq > 0) return false;
  if (chat.asking || ctx.followingLive) return false;
  const sc = ctx.serverList;
  if (sc && sc.uid === ctx.uid && ctx.now - sc.askedAt < SERVER_TURN_MS) {
    const row = sc.list.find((r) => r.id === chat.id);
    if (row && row.running && !(chat.turnEndedAt > sc.askedAt || chat.loadedSeq > sc.sent)) return false;
  }
  const last = Math.max(chat.at || 0, chat.turnEndedAt || 0);
  if (ctx.now - last > PROACTIVE_CARD_HOLD_MS) return true;
  for (let i = chat.msgs.length - 1; i >= 0; i--) {
    const e = chat.msgs[i];
    if (e.role !== "ai" || e.note) continue;
    for (const c of e.cards || []) {
      if (c.type === "confirm_action" && c.state === "live") return false;
      if (c.type === "drafts" && (c.sent_keys || []).length < (c.items || []).length) return false;
    }
    break;
  }
  return true;
}
