// The recording state machine behind the Meetings tab's one big button: the
// microphone check, the start under the right account (with the owner ledger
// written before the journal exists), re-attaching after a reload, finishing
// whatever is in flight, and the program's recording events. Stopping and
// saving belong to meetings-sync.js, reached through `sync()`.
import { withinMs, storedUserId } from "../lib/auth-core.js";
import { NEXT_START_SYS_NOTE } from "./meetings-view.js";
import {
  cleanMsg,
  errText,
  fmtTime,
  micHelpKindForStatus,
  newMeetingId,
  num,
  partsLabel,
  startErrorCopy,
} from "./meetings-util.js";

export const TOKEN_CHECK_MS = 240000;
export const START_SESSION_GRACE_MS = 3000;

const ALLOW_MIC_LABEL = "Allow microphone when asked";
const ALLOW_MIC_TEXT = "Allow microphone when this computer asks.";

// The recorder's state, shared by the view, this module and the sync.
export function freshRecorderState() {
  return {
    recState: "idle",
    rec: null,
    permissionAskedAt: 0,
    recTimer: null,
    tokenTimer: null,
    startPromise: null,
    stopPromise: null,
    startCancelled: false,
    liveMeetingId: null,
    liveLines: 0,
    micHelpKind: null,
    micHelpCtx: null,
    sysAskedAgain: false,
    statusSource: null,
    statusWarn: false,
    awaitingPrompt: false,
    cancelPrompt: null,
    unsyncedState: [],
  };
}

function freshRec(meetingId, ownerId, startedAtMs, captureSystem, sysInfo) {
  return {
    meetingId,
    ownerId: ownerId || null,
    startedAtMs,
    captureSystem,
    sysInfo,
    sysState: null,
    seen: new Set(),
    caption: { utt: 0, prev: "", cur: "" },
    captionNotes: new Set(),
    sysAfterAsk: null,
  };
}

export function createRecorder({ invoke, s, view, ledger, sessions, pushTokenFor, authRefresh, setView, root, now, sync }) {
  const capturing = () => s.rec !== null && ["starting", "recording", "stopping"].includes(s.recState);
  const recordingActive = () =>
    s.startPromise !== null || ["checking", "starting", "recording", "stopping"].includes(s.recState);

  async function micStatus() {
    try {
      return { st: await invoke("mic_permission_status") };
    } catch (error) {
      return { err: errText(error) };
    }
  }

  function showMicHelpForStatus(status, ctx) {
    const kind = micHelpKindForStatus(status);
    if (kind && typeof kind === "object") view.showMicHelp("error", kind.error, ctx);
    else if (kind) view.showMicHelp(kind, "", ctx);
  }

  // ---- timers

  function stopTimers() {
    if (s.recTimer !== null) clearInterval(s.recTimer);
    if (s.tokenTimer !== null) clearInterval(s.tokenTimer);
    s.recTimer = null;
    s.tokenTimer = null;
  }

  function startTimers() {
    stopTimers();
    const tick = () => {
      if (s.rec) view.setRecTime(fmtTime(Math.max(0, Math.floor((now() - s.rec.startedAtMs) / 1000))));
    };
    tick();
    s.recTimer = setInterval(tick, 1000);
    s.tokenTimer = setInterval(async () => {
      const session = await sessions.freshSession().catch(() => null);
      if (session) pushTokenFor(session);
    }, TOKEN_CHECK_MS);
  }

  // ---- starting

  function startRecording(options = {}) {
    if (!invoke) return Promise.resolve();
    if (s.recState !== "idle" || s.startPromise) return s.startPromise ?? Promise.resolve();
    const run = (async () => {
      try {
        await startFlow(options);
      } catch (error) {
        view.showMicHelp("error", errText(error), "start");
        if (s.recState !== "recording") {
          s.rec = null;
          view.setRecState("idle");
        }
      } finally {
        s.startPromise = null;
      }
    })();
    s.startPromise = run;
    return run;
  }

  async function startFlow({ askAgain = false } = {}) {
    s.startCancelled = false;
    view.hideMicHelp();
    view.setRecStatus(null);
    view.hideSysLine();
    s.sysAskedAgain = false;
    view.setSaveRetry(false);
    view.setRecTime("");
    view.clearLive();
    view.showLive(false);
    s.liveMeetingId = null;
    view.setRecState("checking");
    if (askAgain) {
      view.setRecState("checking", ALLOW_MIC_LABEL);
      try {
        await invoke("reset_mic_permission");
      } catch (error) {
        view.showMicHelp("error", `Could not reset the microphone permission: ${errText(error)}`, "start");
        view.setRecState("idle");
        return;
      }
    }
    if (!(await ensureMic(askAgain)) || s.startCancelled) {
      view.setRecState("idle");
      return;
    }
    await beginCapture();
  }

  async function ensureMic(skipStatus) {
    if (!skipStatus) {
      const read = await micStatus();
      if (read.err !== undefined) {
        view.showMicHelp("error", read.err, "start");
        return false;
      }
      if (read.st === 3) return true;
      if (read.st !== 0) {
        showMicHelpForStatus(read.st, "start");
        return false;
      }
    }
    s.awaitingPrompt = true;
    view.setRecState("checking", "Cancel");
    view.setRecTime(ALLOW_MIC_TEXT);
    let cancelled = false;
    let answer;
    try {
      answer = await new Promise((resolve, reject) => {
        s.cancelPrompt = () => {
          cancelled = true;
          resolve(undefined);
        };
        invoke("request_mic_permission").then(resolve, reject);
      });
    } catch (error) {
      view.showMicHelp("error", errText(error), "start");
      return false;
    } finally {
      s.awaitingPrompt = false;
      s.cancelPrompt = null;
      view.setRecTime("");
      if (s.recState === "checking") view.setRecState("checking");
    }
    if (cancelled) return false;
    if (answer === true) return true;
    const again = await micStatus();
    if (again.err !== undefined) {
      view.showMicHelp("error", again.err, "start");
      return false;
    }
    if (again.st === 3) return true;
    showMicHelpForStatus(again.st, "start");
    return false;
  }

  async function beginCapture() {
    view.setRecState("starting");
    const fresh = sessions.freshSession().catch(() => null);
    const session = await withinMs(fresh, START_SESSION_GRACE_MS, () => null);
    if (s.startCancelled) {
      view.setRecState("idle");
      return;
    }
    let token = session?.access_token || null;
    let userId = token ? storedUserId(session) : null;
    let offline = false;
    if (!token) {
      const stored = sessions.storedSession();
      const storedUser = storedUserId(stored);
      if (stored?.access_token && storedUser) {
        token = stored.access_token;
        userId = storedUser;
        offline = true;
      }
    }
    if (!token) {
      view.setRecState("idle");
      setView("connect");
      return;
    }
    // Never start unless the microphone is allowed right now.
    const read = await micStatus();
    if (read.err !== undefined || read.st !== 3) {
      if (read.err !== undefined) view.showMicHelp("error", read.err, "start");
      else showMicHelpForStatus(read.st, "start");
      view.setRecState("idle");
      return;
    }
    let info = null;
    try {
      info = await invoke("system_audio_info");
    } catch {
      info = null;
    }
    if (s.startCancelled) {
      view.setRecState("idle");
      return;
    }
    const captureSystem = info?.supported === true;
    const meetingId = newMeetingId();
    const ownerId = userId || null;
    // The owner is on record before the journal exists, so a crash right
    // after the start still leaves a meeting that knows its account.
    ledger.rememberOwner(meetingId, ownerId);
    s.rec = freshRec(meetingId, ownerId, now(), captureSystem, info);
    let answer;
    try {
      answer = await invoke("start_recording", { meetingId, token, userId: ownerId, captureSystem });
    } catch (error) {
      const code = errText(error);
      s.rec = null;
      ledger.forgetOwner(meetingId);
      view.setRecState("idle");
      if (code === "mic_permission") {
        const again = await micStatus();
        showMicHelpForStatus(again.err !== undefined ? -1 : again.st, "start");
      } else if (code === "already_recording") {
        if (!(await resyncRecording())) view.setRecTime("A recording is already running.");
      } else {
        const copy = startErrorCopy(code);
        view.setRecTime(copy.text, copy.tip);
      }
      return;
    }
    s.rec.startedAtMs = now();
    s.liveMeetingId = meetingId;
    root.dataset.rec = "on";
    view.setRecState("recording");
    view.showLive(true);
    view.showMeter(true);
    view.setOthersOff(true);
    startTimers();
    if (!s.rec.sysState) {
      if (!captureSystem || answer?.system_audio === "unsupported") view.setSysLine("unsupported");
      else if (info?.permission === "denied") view.setSysLine("denied");
    }
    if (offline && !s.statusSource) {
      view.setRecStatus("Could not reach Tovarin. Recording anyway, audio is kept on this computer.", "auth", "warn");
    }
    if (s.startCancelled) await sync().stopRecording();
  }

  // Finishes whatever is in flight: sign-out, account switch and quit wait
  // for this before they go on.
  async function settleRecording() {
    if (s.recState === "checking") {
      s.startCancelled = true;
      if (s.cancelPrompt) s.cancelPrompt();
      return;
    }
    if (s.recState === "starting" || s.startPromise) {
      s.startCancelled = true;
      try {
        await s.startPromise;
      } catch {
        // The start's own flow said what went wrong.
      }
    }
    if (s.recState === "recording") await sync().stopRecording();
    else if (s.stopPromise) await s.stopPromise;
  }

  // Re-attaches to a recording the program still runs (after a reload).
  async function resyncRecording() {
    if (!invoke) return false;
    let state;
    try {
      state = await invoke("recording_state");
    } catch {
      return false;
    }
    const id = typeof state?.meeting_id === "string" && state.meeting_id !== "" ? state.meeting_id : null;
    if (!id) return false;
    if (s.rec && s.rec.meetingId === id && s.recState === "recording") return true;
    s.rec = freshRec(id, ledger.ownerOf(id), now() - Math.max(0, num(state.elapsed_sec)) * 1000, true, null);
    s.liveMeetingId = id;
    view.clearLive();
    view.showLive(true);
    view.liveNote("Recording in progress. Earlier lines will be in the saved meeting.");
    const captions = state.captions;
    if (captions && typeof captions === "object" && !Array.isArray(captions)) {
      view.captionsStatus({ meeting_id: id, state: captions.state, message: captions.message });
    }
    root.dataset.rec = "on";
    view.setRecState("recording");
    view.showMeter(true);
    view.setOthersOff(true);
    startTimers();
    const session = await sessions.currentSession();
    if (session) pushTokenFor(session);
    return true;
  }

  // ---- the program's events

  function onLevel(payload) {
    if (!capturing()) return;
    view.onLevels(payload?.mic, payload?.others);
  }

  function onTranscribeStatus(payload) {
    if (payload?.state === "ok") authRefresh.resetRounds();
    if (!capturing() || !payload) return;
    if (typeof payload.meeting_id === "string" && payload.meeting_id !== s.rec.meetingId) return;
    const q = num(Number(payload.queued));
    switch (payload.state) {
      case "ok":
        view.setRecStatus(null, "transcribe");
        view.setRecStatus(null, "auth");
        break;
      case "retrying":
        view.setRecStatus(q > 0 ? `Connection trouble. ${partsLabel(q)} waiting, retrying.` : "Connection trouble. Retrying.", "transcribe");
        break;
      case "auth":
        if (s.statusSource !== "auth") view.setRecStatus("Refreshing your session.", "transcribe");
        break;
      case "error": {
        const message = cleanMsg(payload.message);
        view.setRecStatus(
          message ? `Transcription error: ${message}` : "Transcription error. Audio is kept on this computer.",
          "transcribe",
          "warn",
        );
        break;
      }
      default:
        break;
    }
  }

  function onSystemAudioStatus(payload) {
    if (!capturing() || typeof payload?.state !== "string") return;
    // The stop decides the line once it is under way.
    if (payload.state === "off" && s.recState === "stopping") return;
    if (s.sysAskedAgain && s.rec.sysAfterAsk === null) s.rec.sysAfterAsk = payload.state;
    view.setSysLine(payload.state, payload.message);
  }

  function onMicStatus(payload) {
    if (!capturing()) return;
    switch (payload?.state) {
      case "ok":
        if (s.micHelpKind === "silent") view.hideMicHelp();
        view.setRecStatus(null, "mic");
        break;
      case "silent":
        view.showMicHelp("silent", "", "live");
        break;
      case "switched": {
        const device = cleanMsg(payload.device);
        view.setRecStatus(device ? `Now using ${device}.` : "Switched microphone.", "mic");
        break;
      }
      case "error": {
        const message = cleanMsg(payload.message);
        view.setRecStatus(message ? `Microphone problem: ${message}` : "Microphone problem. Still trying.", "mic", "warn");
        break;
      }
      default:
        break;
    }
  }

  // ---- buttons

  function onToggle() {
    if (s.recState === "idle") startRecording();
    else if (s.recState === "recording") sync().stopRecording();
    else if (s.recState === "checking" && s.awaitingPrompt && s.cancelPrompt) s.cancelPrompt();
  }

  async function onMicAskAgain(button) {
    if (s.micHelpCtx === "start" && s.recState === "idle") {
      startRecording({ askAgain: true });
      return;
    }
    const ctx = s.micHelpCtx;
    button.disabled = true;
    view.setMicHelpText(ALLOW_MIC_TEXT);
    s.permissionAskedAt = now();
    try {
      await invoke("reset_mic_permission");
    } catch (error) {
      view.showMicHelp("error", `Could not reset the microphone permission: ${errText(error)}`, ctx);
      return;
    }
    let granted;
    try {
      granted = await invoke("request_mic_permission");
    } catch (error) {
      view.showMicHelp("error", errText(error), ctx);
      return;
    }
    if (granted !== true) {
      const read = await micStatus();
      if (read.err !== undefined) {
        view.showMicHelp("error", read.err, ctx);
        return;
      }
      if (read.st !== 3) {
        showMicHelpForStatus(read.st, ctx);
        return;
      }
    }
    view.hideMicHelp();
    if (capturing()) view.setRecStatus("Microphone allowed. If it stays silent, stop and start again.", "mic");
    else view.setRecTime("Microphone allowed. Press Start to record.");
  }

  async function onSysAskAgain(button) {
    button.disabled = true;
    s.permissionAskedAt = now();
    try {
      await invoke("reset_system_audio_permission");
    } catch (error) {
      view.setSysText(cleanMsg(`Could not reset the system audio permission: ${errText(error)}`));
      button.disabled = false;
      return;
    }
    s.sysAskedAgain = true;
    if (s.rec) s.rec.sysAfterAsk = null;
    view.setSysText(
      capturing() ? "Done. If this computer asks, allow Tovarin." : NEXT_START_SYS_NOTE,
    );
    button.hidden = true;
  }

  return {
    capturing,
    recordingActive,
    startRecording,
    settleRecording,
    resyncRecording,
    startTimers,
    stopTimers,
    onToggle,
    onMicAskAgain,
    onSysAskAgain,
    events: {
      "transcript-segment": (payload) => view.addSegment(payload),
      "transcript-live": (payload) => view.addCaption(payload),
      "live-captions": (payload) => view.captionsStatus(payload),
      "rec-level": onLevel,
      "transcribe-status": onTranscribeStatus,
      "system-audio-status": onSystemAudioStatus,
      "mic-status": onMicStatus,
    },
  };
}
