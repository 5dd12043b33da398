// The past-meetings menu of the Meetings tab and the meeting detail view: the
// meetings kept on this computer first (each with Retry), then the service's
// list; a chosen meeting opens over the pane with its summary and transcript.
// Transcripts and summaries are untrusted: they go in as text only.
import { isObj } from "../lib/guards.js";
import { is2xx } from "../lib/service-answer.js";
import {
  fmtMeetingWhen,
  meetingTitleFor,
  num,
  partsLabel,
  transcriptLines,
} from "./meetings-util.js";

const nonEmpty = (value) => typeof value === "string" && value.trim() !== "";

export function renderTranscriptInto(container, text, el) {
  container.textContent = "";
  const lines = transcriptLines(typeof text === "string" ? text : "");
  if (lines.length === 0) {
    container.appendChild(el("p", "tr-line muted", "No transcript."));
    return;
  }
  for (const line of lines) {
    if (!line.side) {
      container.appendChild(el("p", "tr-line", line.text));
      continue;
    }
    const p = el("p", `tr-line ${line.side === "You" ? "you" : "others"}`);
    p.appendChild(el("span", "speaker", line.side));
    p.appendChild(container.ownerDocument.createTextNode(" " + line.text));
    container.appendChild(p);
  }
}

// `sync()` answers the meeting sync (made after this module); `s` is the
// recorder's shared state, read for the kept meetings and the recorder state.
export function createMeetingsMenu({ api, $, el, s, sync, closeMenus }) {
  let meetingsState = [];
  let meetingsLoaded = false;
  let meetingsError = false;
  let meetingsSeq = 0;
  let detailSeq = 0;

  // The menu as last drawn, in two parts: meeting id → its kept row, so that
  // one meeting's change of state redraws that row alone; and the nodes after
  // them (the service's list, or its loading, error or empty line), redrawn
  // alone when a list arrives.
  const keptItems = new Map();
  let listNodes = [];

  const menuEl = () => $("meetingsHistoryMenu");
  const isOpen = () => !menuEl().hidden;

  async function loadMeetings() {
    meetingsSeq += 1;
    const seq = meetingsSeq;
    let answer = null;
    try {
      answer = await api("GET", "/api/meetings?limit=50");
    } catch {
      answer = null;
    }
    if (seq !== meetingsSeq) return;
    if (is2xx(answer?.status) && Array.isArray(answer.body?.meetings)) {
      meetingsState = answer.body.meetings;
      meetingsLoaded = true;
      meetingsError = false;
    } else {
      // The last list stays: a failed load never shows an account as having no meetings.
      meetingsError = true;
    }
    if (isOpen()) renderList();
  }

  function keptRow(row) {
    const id = row.meeting_id;
    const item = el("div", "meeting-kept");
    item.dataset.meetingId = id;
    item.appendChild(el("span", "meeting-kept-title", meetingTitleFor(row.started_at)));
    item.appendChild(el("span", "meeting-kept-note"));
    const retry = el("button", "link-btn meeting-kept-retry");
    retry.type = "button";
    retry.addEventListener("click", (event) => {
      event.stopPropagation();
      sync().syncMeeting(id, { manual: true });
    });
    item.appendChild(retry);
    paintKept(item, row);
    keptItems.set(id, item);
    return item;
  }

  // A kept row's state, drawn into its row in place (a focused Retry keeps the focus).
  function paintKept(item, row) {
    const [, note, retry] = item.children;
    const saving = row.state === "saving";
    const pending = num(row.segments_pending);
    note.textContent = saving ? "Saving…" : pending > 0 ? `Not synced yet. ${partsLabel(pending)} waiting.` : "Not synced yet";
    retry.textContent = saving ? "Saving…" : "Retry";
    const recording = s.recState !== "idle";
    retry.disabled = saving || recording;
    if (recording && !saving) retry.title = "Available after this recording";
    else retry.removeAttribute("title");
  }

  // One kept meeting changed its state or is gone: its row alone is drawn
  // again. The whole menu only when the row is new to it or was the last.
  function renderKeptIfOpen(id) {
    if (!isOpen()) return;
    const item = keptItems.get(id);
    const row = s.unsyncedState.find((r) => r.meeting_id === id);
    if (item && row) {
      paintKept(item, row);
    } else if (item) {
      item.remove();
      keptItems.delete(id);
      if (keptItems.size === 0) renderMeetingsHistory();
    } else if (row) {
      renderMeetingsHistory();
    }
  }

  // The kept meetings were listed again: a row still listed keeps its node
  // (its state drawn in place), a new one is made, a gone one removed, all in
  // the list's order; then the part after them.
  function renderKeptListIfOpen() {
    if (!isOpen()) return;
    const menu = menuEl();
    const listed = new Set();
    let at = menu.firstChild;
    for (const row of s.unsyncedState) {
      listed.add(row.meeting_id);
      const known = keptItems.get(row.meeting_id);
      if (known) paintKept(known, row);
      const item = known ?? keptRow(row);
      if (item === at) at = at.nextSibling;
      else menu.insertBefore(item, at);
    }
    for (const [id, item] of keptItems) {
      if (listed.has(id)) continue;
      item.remove();
      keptItems.delete(id);
    }
    renderList();
  }

  function renderMeetingsHistory() {
    const menu = menuEl();
    menu.textContent = "";
    keptItems.clear();
    for (const row of s.unsyncedState) menu.appendChild(keptRow(row));
    listNodes = [];
    renderList();
  }

  function renderList() {
    const menu = menuEl();
    for (const node of listNodes) node.remove();
    listNodes = listPart(menu);
    menu.append(...listNodes);
  }

  function listPart(menu) {
    const nodes = [];
    if (meetingsError) {
      const line = el("div", "meetings-error");
      line.appendChild(el("span", "", "Couldn't load meetings"));
      const retry = el("button", "link-btn", "Retry");
      retry.type = "button";
      retry.addEventListener("click", (event) => {
        event.stopPropagation();
        meetingsError = false;
        renderList();
        loadMeetings();
      });
      line.appendChild(retry);
      nodes.push(line);
    } else if (!meetingsLoaded && meetingsState.length === 0) {
      return [el("div", "history-empty", "Loading meetings…")];
    }
    const rows = meetingsState.filter((m) => isObj(m) && nonEmpty(m.id));
    if (rows.length === 0) {
      if (!meetingsError && s.unsyncedState.length === 0) {
        nodes.push(el("div", "history-empty", "No meetings yet. Press Start recording."));
      }
      return nodes;
    }
    for (const meeting of rows) {
      const button = el("button", "history-item", nonEmpty(meeting.title) ? meeting.title.trim() : "Meeting");
      button.type = "button";
      button.setAttribute("role", "menuitem");
      const when = fmtMeetingWhen(meeting);
      if (when) button.title = when;
      button.addEventListener("click", () => {
        menu.hidden = true;
        openMeeting(meeting.id);
      });
      nodes.push(button);
    }
    return nodes;
  }

  function renderIfOpen() {
    if (isOpen()) renderMeetingsHistory();
  }

  function toggleMeetingsHistory() {
    const wasOpen = isOpen();
    closeMenus();
    if (wasOpen) return;
    renderMeetingsHistory();
    menuEl().hidden = false;
    loadMeetings();
    sync().refreshUnsynced();
  }

  async function openMeeting(id) {
    detailSeq += 1;
    const seq = detailSeq;
    const title = $("detailTitle");
    const body = $("detailBody");
    title.textContent = "Loading…";
    body.textContent = "";
    $("meetingDetail").hidden = false;
    let answer = null;
    try {
      answer = await api("GET", `/api/meetings?id=${encodeURIComponent(id)}`);
    } catch {
      answer = null;
    }
    if (seq !== detailSeq) return;
    const meeting = is2xx(answer?.status) && isObj(answer.body?.meeting) ? answer.body.meeting : null;
    if (!meeting) {
      title.textContent = "Meeting";
      body.appendChild(el("p", "muted", "Could not load this meeting."));
      return;
    }
    title.textContent = nonEmpty(meeting.title) ? meeting.title.trim() : "Meeting";
    if (nonEmpty(meeting.summary)) {
      const summary = el("section", "detail-summary");
      summary.appendChild(el("h3", "detail-heading", "Summary"));
      summary.appendChild(el("p", "detail-summary-text", meeting.summary.trim()));
      body.appendChild(summary);
    }
    const transcript = el("section", "detail-transcript");
    renderTranscriptInto(transcript, meeting.transcript, el);
    body.appendChild(transcript);
    body.scrollTop = 0;
  }

  function closeDetail() {
    detailSeq += 1;
    $("meetingDetail").hidden = true;
  }

  function resetForSignOut() {
    meetingsSeq += 1;
    meetingsState = [];
    meetingsLoaded = false;
    meetingsError = false;
    closeDetail();
    renderIfOpen();
  }

  return {
    loadMeetings,
    renderKeptIfOpen,
    renderKeptListIfOpen,
    toggleMeetingsHistory,
    openMeeting,
    closeDetail,
    resetForSignOut,
  };
}
