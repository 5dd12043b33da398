// Proactive messages: the check-in scheduler, task and reply
// recommendations, where their answers land, and the marks of chats that
// hold one not seen yet.
//
// At most one proactive ask of any kind is on its way; the chat it aims at is
// marked asking so nothing else aims there. Asks are counted in ticks of the
// scheduler from sign-in, never by the wall clock, so a changed clock never
// makes one come early. Every record is per account and read defensively;
// every answer after a sign-out or account switch is dropped. A message never
// lands between a line and its answer: into a chat with a turn or read on its
// way it is placed through that chat's own queue.

import { answerOk } from "../lib/service-answer.js";
import { obj, clampUnits } from "../lib/guards.js";
import { entriesFromTurn } from "../chat/index.js";
import { CONV_ID_RE } from "./task-rules.js";
import { answerCounts, placeProactiveEntries, proactiveKey } from "./proactive-place.js";
import {
  CHECKIN_TICK_MS,
  CHECKIN_FIRST_TICKS,
  CHECKIN_KEEP,
  CHECKIN_UNREAD_MAX,
  CHECKIN_TITLE,
  CHECKIN_NUDGE,
  NUDGE_EVERY_MS,
  NUDGE_REFUSED_MS,
  NUDGED_MAX,
  checkinKey,
  nudgedKey,
  replyNudgeKey,
  readCheckinRecord,
  readNudgedRecord,
  readReplyRecord,
  appendUnique,
  nextAfterHolds,
  triedWithin,
  checkinDue,
  serverNextAfter,
  nudgeCandidates,
  skippedIds,
  answerTaskIds,
  chatIdle,
  answerChatId,
} from "./checkin-rules.js";

const CHAT_PATH = "/api/ai-agents-chat";
const BUSY = "busy";

// deps: api, epoch(), chat (the controller; its store and view), view,
// storeWithRoom(key, text), recordingActive(), appShown(), chatOnScreen()
// (the panel is expanded on the Chat tab of the app view), caps(),
// timezone(), tasks (the Tasks list's state), paintOrb(), $, now(), timers.
export function createCheckins(deps) {
  const { api, epoch, chat: chats, view, $ } = deps;
  const now = deps.now || (() => Date.now());
  const timers = deps.timers || globalThis;
  let checkinTimer = null;
  let checkinTicks = 0;
  let proactiveAsk = null;
  let taskNudgeLandedAt = 0;
  let replyNudgeLandedAt = 0;
  const proactiveBases = new Map();

  // ---- records

  // Records storage refused to keep, even after dropping chat copies: this
  // run of the page goes on from them, so a try still counts.
  const unsaved = new Map();

  const uid = () => chats.chatUid;
  const read = (key, reader) => reader(unsaved.has(key) ? unsaved.get(key) : chats.store.get(key));
  function save(key, record) {
    const text = JSON.stringify(record);
    if (deps.storeWithRoom(key, text)) unsaved.delete(key);
    else unsaved.set(key, text);
  }
  const checkinRecord = (u) => read(checkinKey(u), readCheckinRecord);

  // ---- unread marks

  function historyIds(u) {
    return new Set(chats.store.readConvs(u).map((e) => e.id));
  }

  function checkinUnread() {
    const u = uid();
    if (!u) return [];
    const known = historyIds(u);
    return checkinRecord(u).unread.filter((id) => known.has(id) || chats.liveThreads.has(id));
  }

  function markUnread(u, id) {
    const rec = checkinRecord(u);
    rec.unread = appendUnique(rec.unread, [id], CHECKIN_UNREAD_MAX);
    save(checkinKey(u), rec);
    paintCheckin();
    view.refreshOpenHistory();
  }

  function paintCheckin() {
    const unread = checkinUnread().length > 0;
    $("historyBadge").hidden = !unread;
    const box = $("checkinNudge");
    box.textContent = "";
    if (unread) {
      const b = deps.doc.createElement("button");
      b.type = "button";
      b.className = "checkin-nudge-btn";
      b.textContent = CHECKIN_NUDGE;
      b.addEventListener("click", () => {
        const ids = checkinUnread();
        if (ids.length) chats.openFromHistoryMenu(ids[ids.length - 1]);
      });
      box.appendChild(b);
    }
    box.hidden = !unread;
    deps.paintOrb();
  }

  function noteCheckinSeen() {
    const u = uid();
    const t = chats.thread;
    if (!u || !t || !t.id || !deps.chatOnScreen()) return;
    const rec = checkinRecord(u);
    if (!rec.unread.includes(t.id)) return;
    rec.unread = rec.unread.filter((id) => id !== t.id);
    save(checkinKey(u), rec);
    paintCheckin();
    view.refreshOpenHistory();
  }

  // ---- the target chat and the ask

  function idle(t) {
    return chatIdle(t, {
      uid: uid(),
      now: now(),
      followingLive: chats.followingLive(t),
      serverList: chats.serverConvs,
    });
  }

  function proactiveTarget() {
    const u = uid();
    const cur = chats.thread;
    if (deps.chatOnScreen() && cur && cur.uid === u && cur.id) return idle(cur) ? { t: cur } : BUSY;
    const rows = chats.store
      .readConvs(u)
      .filter((e) => CONV_ID_RE.test(e.id))
      .map((e, i) => [e, i])
      .sort((a, b) => b[0].ts - a[0].ts || a[1] - b[1])
      .map(([e]) => e);
    const pick = rows.find((e) => (cur && cur.id === e.id) || chats.liveThreads.has(e.id) || chats.store.hasStoredCopy(e.id));
    if (!pick) return { t: null };
    const live = chats.liveThreads.get(pick.id);
    let t;
    if (cur && cur.id === pick.id && cur.uid === u) t = cur;
    else if (live && live.uid === u) t = live;
    else t = chats.store.threadFromStore(pick.id);
    return idle(t) ? { t } : BUSY;
  }

  function beginAsk(t) {
    const a = { t };
    proactiveAsk = a;
    if (t) {
      proactiveBases.set(t, answerCounts(t.msgs));
      t.asking = true;
      chats.liveThreads.set(t.id, t);
    }
    return a;
  }

  function endAsk(a) {
    if (a.t) {
      a.t.asking = false;
      proactiveBases.delete(a.t);
    }
    if (proactiveAsk === a) proactiveAsk = null;
  }

  // Whether nothing keeps an ask of any kind from going out now.
  function mayAsk() {
    return !!uid() && !proactiveAsk && deps.appShown() && !deps.recordingActive();
  }

  async function post(body) {
    try {
      return await api("POST", CHAT_PATH, body);
    } catch {
      return null;
    }
  }

  // ---- placing answers

  function placeProactive(u, at, t, answer, base) {
    if (epoch() !== at || t.uid !== u || !t.id || uid() !== u) return;
    const entries = entriesFromTurn(answer);
    if (!entries.length) return;
    const created = Date.parse(obj(answer).created_at);
    const key = proactiveKey(t.msgs, Number.isFinite(created) ? created : now());
    const placed = placeProactiveEntries(t.msgs, entries, base, key);
    if (placed.changed) t.msgs = placed.msgs;
    if (chats.onScreen(t)) {
      if (placed.redraw) view.renderThread();
      else {
        for (const e of placed.added) view.renderAiEntry(e, t);
        view.updateEmpty();
      }
    }
    if (placed.changed) chats.persist(t);
    chats.liveThreads.set(t.id, t);
    if (!(chats.onScreen(t) && deps.chatOnScreen())) markUnread(u, t.id);
    else view.refreshOpenHistory();
  }

  function deliverProactive(u, at, t, answer) {
    const base = proactiveBases.get(t) || answerCounts(t.msgs);
    if (t.inflight > 0 || t.loadingSeq > 0 || t.fetching) {
      chats.runInThread(t, () => placeProactive(u, at, t, answer, base));
    } else placeProactive(u, at, t, answer, base);
  }

  function deliverCheckin(u, answer) {
    const a = obj(answer);
    const id = answerChatId(a);
    if (!id || chats.liveThreads.has(id) || historyIds(u).has(id)) return false;
    const entries = entriesFromTurn(a);
    if (!entries.length) return false;
    const t = chats.newThread(id, entries);
    t.uid = u;
    t.title = (typeof a.title === "string" && clampUnits(a.title.trim(), 120)) || CHECKIN_TITLE;
    const created = Date.parse(a.created_at);
    if (Number.isFinite(created) && created > 0) t.srv = created;
    chats.liveThreads.set(id, t);
    chats.persist(t);
    markUnread(u, id);
    return true;
  }

  // The answer belongs in the target chat only when it names that chat.
  function placeInTarget(u, at, t, answer) {
    const named = answerChatId(answer);
    if (t && named && named === t.id) deliverProactive(u, at, t, answer);
  }

  // ---- check-ins

  async function askCheckin() {
    if (!mayAsk() || now() - replyNudgeLandedAt < NUDGE_EVERY_MS) return;
    const u = uid();
    const at = epoch();
    const rec = checkinRecord(u);
    if (!checkinDue(rec, now())) return;
    rec.tried_at = now();
    save(checkinKey(u), rec);
    const target = proactiveTarget();
    const t = target === BUSY ? null : target.t;
    const body = { action: "checkin", client_capabilities: deps.caps(), timezone: deps.timezone(), task_nudges: true };
    if (t) body.deliver_to = t.id;
    const a = beginAsk(t);
    try {
      const res = await post(body);
      if (epoch() !== at || uid() !== u || !res || !answerOk(res.status, res.body)) return;
      const answer = res.body;
      const fresh = checkinRecord(u);
      if (answer.checkin === true) {
        fresh.delivered = [...fresh.delivered, now()].slice(-CHECKIN_KEEP);
        save(checkinKey(u), fresh);
        if (answer.in_conversation === true) placeInTarget(u, at, t, answer);
        else deliverCheckin(u, answer);
      } else if (typeof answer.skipped === "string" && answer.skipped) {
        const next = serverNextAfter(answer.next_after, now());
        if (next) {
          fresh.next_after = next;
          save(checkinKey(u), fresh);
        }
      }
    } finally {
      endAsk(a);
    }
  }

  function tick() {
    if (checkinTicks < CHECKIN_FIRST_TICKS) checkinTicks++;
    if (checkinTicks >= CHECKIN_FIRST_TICKS) askCheckin().catch(() => {});
  }

  function startCheckins() {
    checkinTicks = 0;
    if (checkinTimer === null) checkinTimer = timers.setInterval(tick, CHECKIN_TICK_MS);
    paintCheckin();
  }

  function stopCheckins() {
    if (checkinTimer !== null) timers.clearInterval(checkinTimer);
    checkinTimer = null;
    paintCheckin();
  }

  // ---- recommendations

  // A recommendation the service refused holds its kind for 6 hours; one that
  // got no answer at all only waits the usual gap (tried_at is saved). One
  // that lands is placed while its ask still holds the chat's counts from
  // before, so a line a read of the chat brought in meanwhile shows once.
  // landed(answer) runs first and notes the landing; skipped answers are the
  // caller's.
  async function recommend(kind, body, record, landed) {
    const u = uid();
    const at = epoch();
    const key = kind === "task" ? nudgedKey(u) : replyNudgeKey(u);
    const target = proactiveTarget();
    if (target === BUSY) return null;
    const t = target.t;
    record.tried_at = now();
    save(key, record);
    if (t) body.deliver_to = t.id;
    const a = beginAsk(t);
    try {
      const res = await post(body);
      if (epoch() !== at || uid() !== u || !res) return null;
      const answer = obj(res.body);
      if (!answerOk(res.status, res.body)) {
        record.next_after = now() + NUDGE_REFUSED_MS;
        save(key, record);
        return null;
      }
      if (answer.nudge === true) {
        landed(answer);
        if (answer.in_conversation === true) placeInTarget(u, at, t, answer);
        else deliverCheckin(u, answer);
        return null;
      }
      return { answer, skipped: typeof answer.skipped === "string" ? answer.skipped : "" };
    } finally {
      endAsk(a);
    }
  }

  async function maybeNudge() {
    const tasks = deps.tasks;
    if (!mayAsk() || !tasks.tasksLoaded || tasks.tasksError || now() - replyNudgeLandedAt < NUDGE_EVERY_MS) return;
    const u = uid();
    const record = read(nudgedKey(u), readNudgedRecord);
    if (nextAfterHolds(record.next_after, now()) || triedWithin(record.tried_at, now(), NUDGE_EVERY_MS)) return;
    const candidates = nudgeCandidates(tasks.tasksState, record.ids, now());
    if (!candidates.length) return;
    const body = { action: "task_nudge", client_capabilities: deps.caps(), timezone: deps.timezone() };
    const out = await recommend("task", body, record, (answer) => {
      taskNudgeLandedAt = now();
      record.ids = appendUnique(record.ids, answerTaskIds(answer.task_ids), NUDGED_MAX);
      save(nudgedKey(u), record);
    });
    if (!out) return;
    record.ids = appendUnique(record.ids, skippedIds(out.skipped, candidates, out.answer.task_ids), NUDGED_MAX);
    const next = serverNextAfter(out.answer.next_after, now());
    if (next) record.next_after = next;
    else if (out.skipped === "disabled") record.next_after = now() + NUDGE_REFUSED_MS;
    save(nudgedKey(u), record);
  }

  async function maybeReplyNudge() {
    if (!mayAsk() || now() - taskNudgeLandedAt < NUDGE_EVERY_MS) return;
    const u = uid();
    const delivered = checkinRecord(u).delivered;
    if (delivered.length && now() - delivered[delivered.length - 1] < NUDGE_EVERY_MS) return;
    const record = read(replyNudgeKey(u), readReplyRecord);
    if (nextAfterHolds(record.next_after, now()) || triedWithin(record.tried_at, now(), NUDGE_EVERY_MS)) return;
    const body = { action: "reply_nudge", client_capabilities: deps.caps() };
    const out = await recommend("reply", body, record, () => {
      replyNudgeLandedAt = now();
    });
    if (!out) return;
    const next = serverNextAfter(out.answer.next_after, now());
    if (next) record.next_after = next;
    else if (out.skipped === "disabled" || out.skipped === "unsupported_client") record.next_after = now() + NUDGE_REFUSED_MS;
    save(replyNudgeKey(u), record);
  }

  function resetForSignOut() {
    stopCheckins();
    if (proactiveAsk) endAsk(proactiveAsk);
    proactiveAsk = null;
    taskNudgeLandedAt = 0;
    replyNudgeLandedAt = 0;
  }

  return {
    startCheckins,
    stopCheckins,
    resetForSignOut,
    askCheckin,
    maybeNudge,
    maybeReplyNudge,
    checkinUnread,
    paintCheckin,
    noteCheckinSeen,
    deliverProactive,
    deliverCheckin,
    proactiveTarget,
  };
}
