// Saving meetings to the service: the Stop flow, the save of a stop result
// under the account that recorded it, the outcome shown to the user, and the
// re-sync of meetings kept on this computer (a failed save, a crash, a quit,
// parts still waiting), one meeting at a time. One account's meeting never
// goes to another account; a meeting whose owner is unknown is saved only by
// a Retry the user presses.
import { isObj } from "../lib/guards.js";
import { storedUserId } from "../lib/auth-core.js";
import { NEXT_START_SYS_NOTE } from "./meetings-view.js";
import {
  cleanMsg,
  errText,
  isDone,
  isFinal,
  meetingSave,
  meetingTitleFor,
  num,
  partsLabel,
  saveConfirmed,
  saveFailureReason,
} from "./meetings-util.js";

export const SYNC_EVERY_MS = 60000;
export const SYNC_SOON_MS = 5000;
const SYNC_SOON_TICK_MS = 1000;

const SIGNED_OUT = Object.freeze({ kind: "failed", reason: "Signed out" });

export function createMeetingSync({ invoke, api, s, view, recorder, ledger, sessions, pushTokenFor, menu, root, now, epoch }) {
  const inflight = new Map();
  const knownResults = new Map();
  const lastPosted = new Map();
  let syncRun = null;
  let syncChain = Promise.resolve();
  let syncOwnerInFlight = null;
  let syncSoon = null;

  const signedInApp = () => root.dataset.view === "app";

  // ---- stopping

  function stopRecording() {
    if (s.recState !== "recording") return s.stopPromise ?? Promise.resolve();
    const run = stopFlow().finally(() => {
      if (s.stopPromise === run) s.stopPromise = null;
    });
    s.stopPromise = run;
    return run;
  }

  async function stopFlow() {
    const live = s.rec;
    view.setRecState("stopping");
    recorder.stopTimers();
    let result = null;
    let err = null;
    try {
      result = await invoke("stop_recording");
    } catch (error) {
      err = errText(error);
    }
    if (!result && err !== "not_recording") {
      let state = null;
      try {
        state = await invoke("recording_state");
      } catch {
        state = null;
      }
      if (isObj(state)) {
        view.setRecState("recording");
        recorder.startTimers();
        view.setRecStatus(`Could not stop: ${cleanMsg(err ?? "no answer")}. Press Stop again.`, "stop", "warn");
        return;
      }
    }
    root.dataset.rec = "off";
    view.showMeter(false);
    view.hideCaption();
    s.rec = null;
    if (s.sysAskedAgain && !live?.sysAfterAsk) view.showSysNote(NEXT_START_SYS_NOTE);
    else view.hideSysLine();
    const authWarned = s.statusSource === "auth";
    if (authWarned) {
      view.setRecStatus("Your session needs a refresh. The meeting is kept on this computer.", "auth", "warn");
    } else if (!(s.statusSource === "transcribe" && s.statusWarn)) {
      view.setRecStatus(null);
    }
    if (s.micHelpKind === "silent") s.micHelpCtx = "after";
    if (!isObj(result)) {
      view.setRecState("idle");
      view.setRecTime(
        err === "not_recording"
          ? "Recording had already stopped. Checking for unsaved parts."
          : `Could not stop cleanly: ${cleanMsg(err ?? "no result")}. Kept on this computer.`,
      );
      view.showLive(s.liveLines > 0);
      runSync();
      return;
    }
    const id = typeof result.meeting_id === "string" && result.meeting_id !== "" ? result.meeting_id : live?.meetingId;
    result.meeting_id = id;
    let owner = live?.ownerId || ledger.ownerOf(id);
    if (!owner) {
      // Pressing Stop is consent to save into the signed-in account.
      owner = storedUserId(await sessions.currentSession()) || null;
      if (owner) ledger.rememberOwner(id, owner);
    }
    view.setRecState("saving");
    const out = await saveStopResult(result, owner);
    view.setRecState("idle");
    s.liveMeetingId = id;
    if (authWarned && s.statusSource === "auth") {
      if (isDone(out) || ["partial", "empty", "empty_failed"].includes(out.kind) || (await sessions.currentSession())) {
        view.setRecStatus(null, "auth");
      } else if (!sessions.storedSession()) {
        view.setRecStatus("You were signed out during this meeting. Sign in again to save it.", "auth", "warn");
      } else {
        view.setRecStatus("Could not refresh your session. The meeting is kept on this computer and syncs later.", "auth", "warn");
      }
    }
    onSyncOutcome(id, out);
    if (!isDone(out)) {
      runSync();
      if (num(result.segments_pending) > 0) syncSoonAfterStop(id);
    }
  }

  // ---- saving one result

  // The live meeting's save: it does not queue behind kept meetings, but it
  // holds `inflight` so nothing else syncs the meeting meanwhile.
  function saveStopResult(result, owner) {
    const id = result.meeting_id;
    knownResults.set(id, result);
    const run = postResult(result, owner, () => true)
      .catch((error) => ({ kind: "failed", reason: errText(error) }))
      .then((out) => {
        if (isFinal(out)) knownResults.delete(id);
        if (inflight.get(id) === run) inflight.delete(id);
        return out;
      });
    inflight.set(id, run);
    return run;
  }

  async function discardEmpty(id) {
    try {
      await invoke("discard_meeting", { meetingId: id });
      ledger.forgetOwner(id);
    } catch {
      // "busy" or "not_empty": the journal stays for a later pass.
    }
  }

  // `stillOurs()` is false once the login changed; a kept meeting's sync then
  // ends without posting.
  async function postResult(result, owner, stillOurs) {
    const id = result.meeting_id;
    const transcript = typeof result.transcript === "string" ? result.transcript.trim() : "";
    const pending = num(result.segments_pending);
    const failed = num(result.segments_failed);
    if (!id) return { kind: "failed", reason: "Missing meeting id" };
    if (!transcript) {
      if (pending > 0) return { kind: "empty_pending", pending, reason: result.last_error ?? null };
      await discardEmpty(id);
      return failed > 0 ? { kind: "empty_failed", failed, reason: result.last_error ?? null } : { kind: "empty" };
    }
    const session = await sessions.currentSession();
    if (!stillOurs()) return { ...SIGNED_OUT, pending };
    if (!session?.access_token) {
      return { kind: "failed", reason: sessions.storedSession() ? "No connection" : "Signed out", pending };
    }
    const user = storedUserId(session);
    if (owner && user !== owner) return { kind: "failed", reason: "Recorded under another account", pending };
    if (pending > 0 && lastPosted.get(id) === transcript) return { kind: "partial", pending };
    const body = meetingSave(result, meetingTitleFor(result.started_at));
    let answer = null;
    try {
      answer = await api("POST", "/api/meetings", body, { owner: owner || user });
    } catch (error) {
      return { kind: "failed", reason: errText(error), pending };
    }
    if (!saveConfirmed(answer)) return { kind: "failed", reason: saveFailureReason(answer), pending };
    if (pending > 0) {
      // The journal stays: its parts finish uploading and a later sync posts
      // the complete version.
      lastPosted.set(id, transcript);
      return { kind: "partial", pending };
    }
    lastPosted.delete(id);
    try {
      await invoke("mark_meeting_synced", { meetingId: id });
    } catch (error) {
      return { kind: "saved_unmarked", reason: errText(error) };
    }
    ledger.forgetOwner(id);
    return { kind: "synced" };
  }

  // ---- what the user sees of an outcome

  function showSaveOutcome(id, out) {
    if (id !== s.liveMeetingId || s.recState !== "idle") return;
    switch (out.kind) {
      case "deferred":
        return;
      case "synced":
      case "saved_unmarked":
        view.setRecTime("Saved to Meetings");
        view.setSaveRetry(false);
        view.clearLive();
        view.showLive(false);
        s.liveMeetingId = null;
        return;
      case "partial":
        view.setRecTime(`Saved to Meetings. ${partsLabel(num(out.pending))} still waiting, kept on this computer.`);
        view.setSaveRetry(false);
        view.showLive(false);
        return;
      case "empty_pending":
        view.setRecTime(`Transcription did not finish (${partsLabel(num(out.pending))} waiting). Kept on this computer.`, out.reason);
        view.setSaveRetry(true);
        view.showLive(s.liveLines > 0);
        return;
      case "empty_failed":
        view.setRecTime(`Transcription failed for ${partsLabel(num(out.failed))}. Nothing was saved.`, out.reason);
        view.setSaveRetry(false);
        view.showLive(false);
        s.liveMeetingId = null;
        return;
      case "empty":
        view.setRecTime("No speech captured");
        view.setSaveRetry(false);
        view.showLive(false);
        s.liveMeetingId = null;
        return;
      default:
        view.setRecTime("Not synced yet. Kept on this computer.", out.reason);
        view.setSaveRetry(true);
        view.showLive(s.liveLines > 0);
    }
  }

  function onSaveRetry(button) {
    if (!s.liveMeetingId || s.recState !== "idle") return;
    button.disabled = true;
    button.textContent = "Saving…";
    view.setRecTime("Saving…");
    syncMeeting(s.liveMeetingId, { manual: true });
  }

  // ---- kept meetings

  function withSyncLock(fn) {
    const run = syncChain.then(() => fn());
    syncChain = run.catch(() => {});
    return run;
  }

  function setUnsynced(list, user) {
    const rows = [];
    for (const item of Array.isArray(list) ? list : []) {
      if (!isObj(item) || typeof item.meeting_id !== "string" || item.meeting_id === "") continue;
      const journalOwner = typeof item.owner_user_id === "string" && item.owner_user_id !== "" ? item.owner_user_id : null;
      const owner = journalOwner ?? ledger.ownerOf(item.meeting_id);
      const row = {
        ...item,
        owner,
        auto: Boolean(user) && owner === user,
        mine: owner === null || owner === user,
        state: inflight.has(item.meeting_id) ? "saving" : "idle",
      };
      if (row.mine && (num(row.segments_pending) > 0 || num(row.transcript_chars) > 0 || knownResults.has(row.meeting_id))) {
        rows.push(row);
      }
    }
    const startOf = (row) => (typeof row.started_at === "string" ? row.started_at : "");
    rows.sort((a, b) => (startOf(a) < startOf(b) ? 1 : startOf(a) > startOf(b) ? -1 : 0));
    s.unsyncedState = rows;
    menu().renderKeptListIfOpen();
  }

  function setUnsyncedRowState(id, state) {
    const row = s.unsyncedState.find((r) => r.meeting_id === id);
    if (!row) return;
    row.state = state;
    menu().renderKeptIfOpen(id);
  }

  function onSyncOutcome(id, out) {
    if (syncSoon && syncSoon.id === id && isFinal(out)) stopSyncSoon();
    if (isFinal(out)) {
      s.unsyncedState = s.unsyncedState.filter((r) => r.meeting_id !== id);
    } else {
      const row = s.unsyncedState.find((r) => r.meeting_id === id);
      if (row) {
        row.state = "idle";
        if (out.pending !== undefined) row.segments_pending = out.pending;
      }
    }
    menu().renderKeptIfOpen(id);
    showSaveOutcome(id, out);
    if (isDone(out) || out.kind === "partial") menu().loadMeetings();
  }

  function syncMeeting(id, { manual = false } = {}) {
    if (!id || !invoke) return Promise.resolve(null);
    if (inflight.has(id)) return inflight.get(id);
    if (s.recState !== "idle") return Promise.resolve(null);
    setUnsyncedRowState(id, "saving");
    const started = epoch();
    const stillOurs = () => epoch() === started;
    const run = withSyncLock(() => syncOne(id, manual, stillOurs))
      .catch((error) => ({ kind: "failed", reason: errText(error) }))
      .then((out) => {
        if (inflight.get(id) === run) inflight.delete(id);
        if (stillOurs()) onSyncOutcome(id, out);
        return out;
      });
    inflight.set(id, run);
    return run;
  }

  async function syncOne(id, manual, stillOurs) {
    if (recorder.recordingActive()) return { kind: "deferred" };
    const session = await sessions.freshSession().catch(() => null);
    if (!stillOurs() || !session?.access_token) return SIGNED_OUT;
    const user = storedUserId(session);
    const row = s.unsyncedState.find((r) => r.meeting_id === id);
    const rowOwner = typeof row?.owner_user_id === "string" && row.owner_user_id !== "" ? row.owner_user_id : null;
    const known = rowOwner ?? ledger.ownerOf(id);
    if (known && known !== user) return { kind: "failed", reason: "Recorded under another account" };
    // The automatic sync never guesses an owner.
    if (!known && !manual) return { kind: "failed", reason: "Unknown account" };
    const owner = known ?? user;
    if (!known) ledger.rememberOwner(id, owner);
    syncOwnerInFlight = owner;
    try {
      let result = knownResults.get(id);
      if (!result || num(result.segments_pending) > 0) {
        if (recorder.recordingActive()) return { kind: "deferred" };
        await pushTokenFor(session);
        if (!stillOurs()) return SIGNED_OUT;
        try {
          result = await invoke("resume_meeting", { meetingId: id, userId: owner });
        } catch (error) {
          const text = errText(error);
          return { kind: "failed", reason: text === "wrong_account" ? "Recorded under another account" : text };
        }
        if (!stillOurs()) return SIGNED_OUT;
        if (!isObj(result)) return { kind: "failed", reason: "No result" };
        if (!result.meeting_id) result.meeting_id = id;
        knownResults.set(id, result);
      }
      const out = await postResult(result, owner, stillOurs);
      if (isFinal(out)) knownResults.delete(id);
      return out;
    } finally {
      syncOwnerInFlight = null;
    }
  }

  async function listKept() {
    if (!invoke || !signedInApp()) return null;
    const session = await sessions.currentSession();
    if (!session?.access_token) return null;
    const started = epoch();
    let list;
    try {
      list = await invoke("list_unsynced_meetings");
    } catch {
      return null;
    }
    if (epoch() !== started) return null;
    const user = storedUserId(session);
    setUnsynced(list, user);
    return { list: Array.isArray(list) ? list : [], user, started };
  }

  // Lists the kept meetings for the menu; resumes and posts nothing.
  async function refreshUnsynced() {
    await listKept();
  }

  async function syncPass() {
    const kept = await listKept();
    if (!kept) return;
    const { list, user, started } = kept;
    const ours = () => epoch() === started;
    for (const item of list) {
      if (s.recState !== "idle" || !ours()) return;
      const id = isObj(item) && typeof item.meeting_id === "string" ? item.meeting_id : "";
      if (!id || num(item.segments_pending) !== 0 || num(item.transcript_chars) !== 0) continue;
      const ledgerOwner = ledger.ownerOf(id);
      if (ledgerOwner && ledgerOwner !== user) continue;
      if (inflight.has(id) || knownResults.has(id)) continue;
      await discardEmpty(id);
    }
    for (const row of [...s.unsyncedState]) {
      if (s.recState !== "idle" || !signedInApp() || !ours()) return;
      if (!row.auto || inflight.has(row.meeting_id)) continue;
      await syncMeeting(row.meeting_id);
    }
  }

  function runSync() {
    if (syncRun) return syncRun;
    const run = syncPass()
      .catch(() => {})
      .finally(() => {
        if (syncRun === run) syncRun = null;
      });
    syncRun = run;
    return run;
  }

  // After a Stop that left parts waiting: look again every few seconds for
  // one poll period instead of waiting for the next poll.
  function syncSoonAfterStop(id) {
    stopSyncSoon();
    const start = now();
    const soon = { id, at: start + SYNC_SOON_MS, until: start + SYNC_EVERY_MS, timer: null };
    soon.timer = setInterval(() => {
      if (syncSoon !== soon) return;
      const t = now();
      if (t >= soon.until) {
        stopSyncSoon();
        return;
      }
      if (t < soon.at || syncRun || !signedInApp() || s.recState !== "idle") return;
      soon.at = Infinity;
      runSync().finally(() => {
        if (syncSoon === soon) soon.at = now() + SYNC_SOON_MS;
      });
    }, SYNC_SOON_TICK_MS);
    syncSoon = soon;
  }

  function stopSyncSoon() {
    if (syncSoon) clearInterval(syncSoon.timer);
    syncSoon = null;
  }

  // Sign-out and account switch: nothing of one account stays on screen
  // under another, and late answers are dropped.
  function resetMeetingsForSignOut() {
    stopSyncSoon();
    menu().resetForSignOut();
    s.unsyncedState = [];
    knownResults.clear();
    lastPosted.clear();
    view.clearLive();
    view.showLive(false);
    s.liveMeetingId = null;
    view.setRecTime("");
    view.setSaveRetry(false);
    view.setRecStatus(null);
    view.hideSysLine();
    view.hideMicHelp();
  }

  return {
    stopRecording,
    syncMeeting,
    refreshUnsynced,
    runSync,
    resetMeetingsForSignOut,
    onSaveRetry,
    syncOwnerInFlight: () => syncOwnerInFlight,
  };
}
