// The outbox card: what was sent or queued, with live statuses, and edit and
// stop for messages still in the queue. It polls its sources while anything
// is pending (15 s, then 30 s, never past 45 minutes of time spent) and stops
// for good once the page says it is no longer active.
//
// options {doc, now, refresh({source, id}) → promise of {ok, items},
// update(item, {body} | {cancel: true}) → promise of {ok, item, error,
// message}, isActive() → bool, setTimer(fn, ms), clearTimer(handle), typing
// {get(ref), set(ref, text), drop(ref)} (the text of a row's editor still
// open, so a redraw opens it again as it was)}.

import { isObj, obj } from "./guards.js";
import {
  SAVE_FAIL_COPY,
  STOP_FAIL_COPY,
  NOT_EDITABLE_COPY,
  OUTBOX_MAX,
  channelBadge,
  channelKind,
  oneLine,
  drawAvatar,
  drawMessageView,
  makeEl,
  makeButton,
  makeEditor,
  editProblem,
} from "./send-card-parts.js";
import {
  CALL_TIMEOUT_MS,
  outboxItem,
  outboxItems,
  outboxSources,
  outboxStatusLine,
  outboxSummaryLine,
  standsFor,
  isPending,
  isFinal,
  toneOf,
  pollDelay,
} from "./send-outbox-model.js";

let panelCount = 0;

// Settles with the call's answer, or with null when it throws or has not
// settled within CALL_TIMEOUT_MS.
function guarded(call, setTimer, clearTimer) {
  return new Promise((resolve) => {
    let done = false;
    let timer = null;
    const finish = (v) => {
      if (done) return;
      done = true;
      if (timer !== null) clearTimer(timer);
      resolve(v);
    };
    timer = setTimer(() => finish(null), CALL_TIMEOUT_MS);
    Promise.resolve()
      .then(call)
      .then(finish, () => finish(null));
  });
}

export function renderOutboxCard(block, options) {
  const opts = obj(options);
  const doc = opts.doc;
  if (!doc || typeof doc.createElement !== "function") throw new TypeError("renderOutboxCard needs opts.doc");
  const now = () => (typeof opts.now === "function" ? opts.now() : Date.now());
  const setTimer = typeof opts.setTimer === "function" ? opts.setTimer : (fn, ms) => setTimeout(fn, ms);
  const clearTimer = typeof opts.clearTimer === "function" ? opts.clearTimer : (h) => clearTimeout(h);
  const refresh = typeof opts.refresh === "function" ? opts.refresh : null;
  const update = typeof opts.update === "function" ? opts.update : null;
  const isActive = typeof opts.isActive === "function" ? opts.isActive : () => true;
  const typing = isObj(opts.typing) ? opts.typing : null;
  // (panel, head): the user opened the card; the page shows what it opened.
  const opened = typeof opts.opened === "function" ? opts.opened : () => {};
  const b = obj(block);
  const title = oneLine(b.title, 80) || "Outbox";
  const sources = outboxSources(b.sources);
  const createdAt = now();

  const card = makeEl(doc, "div", "send-card outbox-card");
  card.setAttribute("role", "group");
  card.setAttribute("aria-label", title);
  const panelId = "outbox-panel-" + ++panelCount;
  const head = makeButton(doc, "outbox-head");
  head.setAttribute("aria-expanded", "false");
  head.setAttribute("aria-controls", panelId);
  const headText = makeEl(doc, "span", "outbox-head-text");
  headText.appendChild(makeEl(doc, "span", "send-card-title", title));
  const summary = makeEl(doc, "span", "outbox-summary");
  headText.appendChild(summary);
  head.appendChild(headText);
  head.appendChild(makeEl(doc, "span", "outbox-chevron"));
  card.appendChild(head);
  const panel = makeEl(doc, "div", "outbox-panel");
  panel.id = panelId;
  panel.hidden = true;
  const listEl = makeEl(doc, "div", "outbox-list");
  const empty = makeEl(doc, "div", "send-empty", "No messages to show.");
  panel.appendChild(listEl);
  panel.appendChild(empty);
  card.appendChild(panel);

  // Rows are matched by their message's reference; a row without one is
  // only ever replaced as a stand-in of its source.
  let rows = [];

  function makeRow(item) {
    const r = { item, mode: "idle", readOnly: false, note: "", latest: null };
    r.node = makeEl(doc, "div", "outbox-row");
    const display = item.name || item.to || "Unnamed";
    r.node.appendChild(drawAvatar(doc, "send-avatar", display, item.avatar_url));
    const main = makeEl(doc, "div", "outbox-main");
    const line1 = makeEl(doc, "div", "outbox-line1");
    line1.appendChild(makeEl(doc, "span", "outbox-name", display));
    const badge = item.channel ? channelBadge(doc, item.channel) : null;
    if (badge) line1.appendChild(badge);
    main.appendChild(line1);
    r.stateEl = makeEl(doc, "div", "send-state");
    main.appendChild(r.stateEl);
    r.viewEl = makeEl(doc, "div", "send-msg-view");
    main.appendChild(r.viewEl);
    r.editor = makeEditor(doc, "Edit message to " + display);
    main.appendChild(r.editor.box);
    r.noteEl = makeEl(doc, "div", "outbox-note");
    main.appendChild(r.noteEl);
    const actions = makeEl(doc, "div", "send-msg-actions");
    r.editBtn = makeButton(doc, "send-btn", "Edit");
    r.dontBtn = makeButton(doc, "send-btn", "Don't send");
    r.stopBtn = makeButton(doc, "send-btn send-btn--danger", "Stop this one");
    r.keepBtn = makeButton(doc, "send-btn", "Keep it");
    for (const btn of [r.editBtn, r.dontBtn, r.stopBtn, r.keepBtn]) actions.appendChild(btn);
    main.appendChild(actions);
    r.node.appendChild(main);
    r.editBtn.addEventListener("click", () => startEdit(r));
    r.dontBtn.addEventListener("click", () => setMode(r, "confirm"));
    r.keepBtn.addEventListener("click", () => setMode(r, "idle"));
    r.stopBtn.addEventListener("click", () => stop(r));
    r.editor.cancel.addEventListener("click", () => closeEditor(r));
    r.editor.save.addEventListener("click", () => save(r));
    r.editor.input.addEventListener("input", () => {
      if (typing && r.item.ref && r.mode === "editing") typing.set(r.item.ref, r.editor.input.value);
    });
    drawItem(r);
    return r;
  }

  const canChange = (r) => !!update && !r.readOnly && r.item.editable;

  function drawItem(r) {
    const it = r.item;
    r.node.className = "outbox-row" + (isFinal(it) ? " is-final" : "");
    r.stateEl.textContent = outboxStatusLine(it, now());
    r.stateEl.className = "send-state send-state--" + toneOf(it.status);
    const fresh = it.body ? drawMessageView(doc, { kind: channelKind(it.channel), name: it.name, to: it.to, subject: it.subject, body: it.body }) : makeEl(doc, "div", "send-msg-view");
    fresh.hidden = !it.body;
    r.viewEl.parentNode.insertBefore(fresh, r.viewEl);
    r.viewEl.parentNode.removeChild(r.viewEl);
    r.viewEl = fresh;
    paintRow(r);
  }

  function paintRow(r) {
    const idle = r.mode === "idle";
    const editing = r.mode === "editing" || r.mode === "saving";
    const confirming = r.mode === "confirm" || r.mode === "stopping";
    r.editBtn.hidden = !(idle && canChange(r));
    r.dontBtn.hidden = !(idle && canChange(r));
    r.stopBtn.hidden = !confirming;
    r.keepBtn.hidden = !confirming;
    r.stopBtn.disabled = r.mode === "stopping";
    r.keepBtn.disabled = r.mode === "stopping";
    r.editor.box.hidden = !editing;
    r.viewEl.hidden = editing || !r.item.body;
    r.editor.save.disabled = r.mode === "saving" || !r.item.editable;
    r.editor.cancel.disabled = r.mode === "saving";
    const note = r.mode === "stopping" ? "Stopping…" : r.mode === "saving" ? "Saving…" : r.note;
    if (editing) {
      r.editor.note.textContent = !r.item.editable ? NOT_EDITABLE_COPY : note;
      r.noteEl.textContent = "";
    } else r.noteEl.textContent = note;
    r.noteEl.hidden = !r.noteEl.textContent;
  }

  function setMode(r, mode) {
    if (mode === "confirm" && !(r.mode === "idle" && canChange(r))) return;
    if (mode === "idle" && typing && r.item.ref) typing.drop(r.item.ref);
    r.mode = mode;
    if (mode === "idle" && r.latest) {
      r.item = r.latest;
      r.latest = null;
      drawItem(r);
    }
    paintRow(r);
  }

  function startEdit(r) {
    if (r.mode !== "idle" || !canChange(r)) return;
    r.mode = "editing";
    r.note = "";
    r.editor.input.value = r.item.body;
    if (typing && r.item.ref) typing.set(r.item.ref, r.item.body);
    paintRow(r);
    if (typeof r.editor.input.focus === "function") r.editor.input.focus();
  }

  function closeEditor(r) {
    if (r.mode !== "editing") return;
    r.note = "";
    setMode(r, "idle");
  }

  // The row as it now stands after an answer: the answer's item when it is
  // the same message, else the row changed locally.
  function answered(r, raw, local) {
    const got = isObj(raw) ? outboxItem(raw) : null;
    if (got && got.ref === r.item.ref) return got;
    return { ...(r.latest ?? r.item), ...local };
  }

  function makeReadOnly(r, answer) {
    r.item = { ...answered(r, answer.item, {}), editable: false };
    r.latest = null;
    r.readOnly = true;
    r.mode = "idle";
    if (typing && r.item.ref) typing.drop(r.item.ref);
    r.note = oneLine(answer.message, 200) || NOT_EDITABLE_COPY;
    drawItem(r);
    paintSummary();
  }

  async function stop(r) {
    if (r.mode !== "confirm") return;
    r.mode = "stopping";
    paintRow(r);
    const answer = obj(await guarded(() => update(r.item, { cancel: true }), setTimer, clearTimer));
    if (answer.ok === true) {
      r.item = answered(r, answer.item, { status: "stopped", planned_at: null, editable: false });
      r.latest = null;
      r.mode = "idle";
      r.note = "";
      drawItem(r);
      paintSummary();
    } else if (answer.error === "not_editable") makeReadOnly(r, answer);
    else {
      r.mode = "idle";
      r.note = oneLine(answer.message, 200) || STOP_FAIL_COPY;
      paintRow(r);
    }
  }

  async function save(r) {
    if (r.mode !== "editing") return;
    const text = r.editor.input.value;
    const problem = editProblem(text);
    if (problem) {
      r.note = problem;
      paintRow(r);
      return;
    }
    if (text === r.item.body) {
      closeEditor(r);
      return;
    }
    r.mode = "saving";
    paintRow(r);
    const answer = obj(await guarded(() => update(r.item, { body: text }), setTimer, clearTimer));
    if (answer.ok === true) {
      if (typing && r.item.ref) typing.drop(r.item.ref);
      r.item = answered(r, answer.item, { body: text });
      r.latest = null;
      r.mode = "idle";
      r.note = "Saved.";
      drawItem(r);
      paintSummary();
    } else if (answer.error === "not_editable") makeReadOnly(r, answer);
    else {
      r.mode = "editing";
      r.note = oneLine(answer.message, 200) || SAVE_FAIL_COPY;
      paintRow(r);
    }
  }

  // A refreshed copy of a row's message: an open editor keeps the user's
  // text and only its status line moves; the newest copy shows when it closes.
  function takeFresh(r, item) {
    if (r.mode === "editing" || r.mode === "saving") {
      r.latest = item;
      r.stateEl.textContent = outboxStatusLine(item, now());
      r.stateEl.className = "send-state send-state--" + toneOf(item.status);
      if (!item.editable) r.item = { ...r.item, editable: false };
      paintRow(r);
      return;
    }
    if (r.mode === "stopping") {
      r.latest = item;
      return;
    }
    r.item = r.readOnly ? { ...item, editable: false } : item;
    if (r.mode === "confirm" && !r.item.editable) r.mode = "idle";
    drawItem(r);
  }

  function mergeSource(source, items) {
    let at = -1;
    const kept = [];
    for (const r of rows) {
      if (standsFor(r.item, source)) {
        if (at < 0) at = kept.length;
        listEl.removeChild(r.node);
      } else kept.push(r);
    }
    rows = kept;
    let insertAt = at;
    for (const item of items) {
      if (!item.ref) continue;
      const same = rows.find((r) => r.item.ref === item.ref);
      if (same) {
        takeFresh(same, item);
        continue;
      }
      if (rows.length >= OUTBOX_MAX) continue;
      const r = makeRow(item);
      const pos = insertAt < 0 ? rows.length : insertAt;
      listEl.insertBefore(r.node, rows[pos] ? rows[pos].node : null);
      rows.splice(pos, 0, r);
      if (insertAt >= 0) insertAt++;
    }
  }

  function paintSummary() {
    summary.textContent = outboxSummaryLine({ items: rows.map((r) => r.latest ?? r.item) });
    empty.hidden = rows.length > 0;
  }

  for (const item of outboxItems(b.items)) {
    const r = makeRow(item);
    rows.push(r);
    listEl.appendChild(r.node);
  }
  paintSummary();

  // An editor that was open when the chat was drawn again opens again with
  // what was typed, in an open card; as with a refresh, a message that left
  // the queue meanwhile keeps the text on show but cannot be saved.
  let reopened = false;
  for (const r of rows) {
    const open = typing && r.item.ref ? typing.get(r.item.ref) : undefined;
    if (typeof open !== "string") continue;
    if (!update) {
      typing.drop(r.item.ref);
      continue;
    }
    r.mode = "editing";
    r.editor.input.value = open;
    paintRow(r);
    reopened = true;
  }
  if (reopened) {
    panel.hidden = false;
    head.setAttribute("aria-expanded", "true");
    card.classList.add("is-open");
  }

  // ---- refresh and polling

  let refreshing = false;
  let polling = !!refresh && sources.length > 0;
  let timer = null;
  let delays = 0;
  const anyPending = () => rows.some((r) => isPending(r.latest ?? r.item));

  async function refreshAll() {
    if (refreshing || !refresh || !sources.length) return;
    refreshing = true;
    const answers = await Promise.all(sources.map((s) => guarded(() => refresh({ source: s.source, id: s.id }), setTimer, clearTimer)));
    refreshing = false;
    answers.forEach((a, i) => {
      if (isObj(a) && a.ok === true && Array.isArray(a.items)) mergeSource(sources[i], outboxItems(a.items.slice(0, OUTBOX_MAX)));
    });
    paintSummary();
    if (!anyPending()) cancelTimer();
  }

  function cancelTimer() {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function schedule() {
    cancelTimer();
    if (!polling || !refresh || !sources.length || !anyPending()) return;
    const spent = Math.max(delays, now() - createdAt);
    const delay = pollDelay(spent);
    if (delay === null) {
      polling = false;
      return;
    }
    delays += delay;
    timer = setTimer(async () => {
      timer = null;
      if (!isActive()) {
        polling = false;
        return;
      }
      await refreshAll();
      if (!isActive()) {
        polling = false;
        return;
      }
      schedule();
    }, delay);
  }

  head.addEventListener("click", () => {
    const open = panel.hidden;
    panel.hidden = !open;
    head.setAttribute("aria-expanded", open ? "true" : "false");
    card.classList.toggle("is-open", open);
    if (!open) return;
    opened(panel, head);
    if ((anyPending() || !rows.length) && isActive()) {
      // The rows the read brings in are part of what was opened.
      refreshAll().then(() => {
        if (!panel.hidden) opened(panel, head);
        schedule();
      });
    }
  });

  schedule();
  return card;
}
