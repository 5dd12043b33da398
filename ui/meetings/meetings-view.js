// What the Meetings pane shows of a recording: the button and its state, the
// one status line, the time line, the microphone help, the system-audio line,
// the meters, the live transcript and the live caption. Every text from the
// program or the service goes in as text, never as markup.
//
// `s` is the recorder's shared state (freshRecorderState); this module only
// reads and writes the parts that belong to the screen.
import {
  captionTail,
  cleanMsg,
  insertIndex,
  micHelpCopy,
  sysLineCopy,
} from "./meetings-util.js";

export const REC_LABELS = Object.freeze({
  idle: "Start recording",
  checking: "Checking microphone…",
  starting: "Starting…",
  recording: "Stop & save",
  stopping: "Finishing transcription…",
  saving: "Saving…",
});

// Shown after a stop when system audio was asked for again and never came.
export const NEXT_START_SYS_NOTE = "Tovarin will ask for system audio the next time you press Start.";

const NEAR_BOTTOM_PX = 48;
// Levels and captions arrive a dozen times a second; the pane draws the latest
// of both together at most this often, since every paint of the web view
// costs far more than the work behind it.
export const LIVE_PAINT_MS = 250;
const CAPTION_PROBLEMS = new Set(["denied", "unavailable", "dictation_off"]);

// `resetTool`: a permission reset tool is configured, so "Ask again" can do
// something. Linux has no settings screen for per-application permissions:
// the settings buttons never show.
export function createMeetingsView({ $, root, el, s, now, resetTool }) {
  $("openMicSettings").hidden = true;
  $("sysOpenSettings").hidden = true;

  function setRecState(state, label) {
    if (state === "recording" && s.recState !== "recording") s.permissionAskedAt = now();
    s.recState = state;
    root.dataset.recstate = state;
    $("recToggleLabel").textContent = label || REC_LABELS[state] || REC_LABELS.idle;
    const enabled = state === "idle" || state === "recording" || (state === "checking" && s.awaitingPrompt);
    $("recToggle").disabled = !enabled;
  }

  function setRecStatus(text, source, tone) {
    const line = $("recStatus");
    if (!text) {
      if (source && s.statusSource && s.statusSource !== source) return;
      line.textContent = "";
      line.classList.remove("warn");
      s.statusSource = null;
      s.statusWarn = false;
      return;
    }
    line.textContent = text;
    line.classList.toggle("warn", tone === "warn");
    s.statusSource = source ?? null;
    s.statusWarn = tone === "warn";
  }

  function setRecTime(text, tip) {
    const line = $("recTime");
    line.textContent = text ?? "";
    // The page's tooltips keep an element's title as data-tip.
    if (tip) line.dataset.tip = tip;
    else delete line.dataset.tip;
  }

  function setSaveRetry(show) {
    const button = $("saveRetry");
    button.hidden = !show;
    button.disabled = false;
    button.textContent = "Retry";
  }

  // ---- microphone help

  function showMicHelp(kind, detail, ctx) {
    const copy = micHelpCopy(kind, detail);
    s.micHelpKind = kind;
    s.micHelpCtx = ctx ?? null;
    $("micHelpText").textContent = copy.text;
    const ask = $("micAskAgain");
    ask.hidden = !(copy.askAgain && resetTool);
    ask.disabled = false;
    $("micHelp").hidden = false;
  }

  function setMicHelpText(text) {
    $("micHelpText").textContent = text;
  }

  function hideMicHelp() {
    $("micHelp").hidden = true;
    s.micHelpKind = null;
    s.micHelpCtx = null;
  }

  // ---- system-audio line

  function setSysLine(state, message) {
    if (s.rec) s.rec.sysState = state;
    const copy = sysLineCopy(state, message);
    if (!copy) {
      hideSysLine();
      return;
    }
    showSysText(copy.text, copy.warn);
    const ask = $("sysAskAgain");
    ask.hidden = !(copy.actions && resetTool && !s.sysAskedAgain);
    ask.disabled = false;
  }

  function showSysText(text, warn) {
    $("sysAudioText").textContent = text;
    $("sysAudio").classList.toggle("warn", Boolean(warn));
    $("sysAudio").hidden = false;
  }

  function setSysText(text) {
    $("sysAudioText").textContent = text;
  }

  function showSysNote(text) {
    showSysText(text, false);
    $("sysAskAgain").hidden = true;
  }

  function hideSysLine() {
    $("sysAudio").hidden = true;
  }

  // ---- meters

  // What the next paint of the live view draws: the latest levels and caption.
  const live = { levels: null, caption: null, timer: null };

  function setMeter(element, value) {
    const v = typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
    const level = v.toFixed(3);
    if (element.dataset.level === level) return;
    element.dataset.level = level;
    element.style.transform = `scaleX(${level})`;
  }

  function setOthersOff(off) {
    const row = $("meterOthersRow");
    const value = off ? "1" : "0";
    if (row.dataset.off !== value) row.dataset.off = value;
  }

  function showMeter(on) {
    $("recMeter").hidden = !on;
    if (!on) {
      live.levels = null;
      setMeter($("meterYou"), 0);
      setMeter($("meterOthers"), 0);
    }
  }

  function schedulePaint() {
    if (live.timer === null) live.timer = setTimeout(paintLive, LIVE_PAINT_MS);
  }

  function paintLive() {
    live.timer = null;
    if (live.levels) {
      const { mic, others } = live.levels;
      live.levels = null;
      setMeter($("meterYou"), mic);
      if (others === null || others === undefined) {
        setOthersOff(true);
      } else {
        setOthersOff(false);
        setMeter($("meterOthers"), others);
      }
    }
    if (live.caption !== null) {
      $("liveCaptionText").textContent = live.caption;
      $("liveCaption").hidden = live.caption === "";
      live.caption = null;
    }
  }

  function onLevels(mic, others) {
    live.levels = { mic, others };
    schedulePaint();
  }

  // ---- live transcript

  function showLive(on) {
    $("liveWrap").hidden = !on;
    root.dataset.live = on ? "on" : "off";
  }

  function clearLive() {
    $("transcript").textContent = "";
    s.liveLines = 0;
    hideCaption();
  }

  function liveNote(text) {
    const box = $("transcript");
    const line = el("p", "live-line live-note", text);
    line.dataset.start = "-1";
    box.insertBefore(line, box.firstChild);
  }

  function nearBottom(box) {
    return box.scrollHeight - box.scrollTop - box.clientHeight < NEAR_BOTTOM_PX;
  }

  function addSegment(payload) {
    const rec = s.rec;
    if (!rec || payload?.meeting_id !== rec.meetingId) return;
    const text = typeof payload.text === "string" ? payload.text.trim() : "";
    if (!text) return;
    const source = payload.source === "you" || payload.source === "others" ? payload.source : "mic";
    const key = `${source}:${payload.seq}`;
    if (rec.seen.has(key)) return;
    rec.seen.add(key);
    const start = typeof payload.start_ms === "number" && Number.isFinite(payload.start_ms) ? payload.start_ms : 0;
    const line = el("p", `live-line ${source}`);
    line.dataset.start = String(start);
    if (source === "mic") {
      line.textContent = text;
    } else {
      line.appendChild(el("span", "speaker", source === "you" ? "You" : "Others"));
      line.appendChild(root.ownerDocument.createTextNode(" " + text));
    }
    const box = $("transcript");
    const wasNear = nearBottom(box);
    const lines = Array.from(box.children);
    const at = insertIndex(lines.map((node) => Number(node.dataset.start)), start);
    box.insertBefore(line, lines[at] ?? null);
    s.liveLines += 1;
    if (wasNear || at === lines.length) box.scrollTop = box.scrollHeight;
  }

  // ---- live caption

  function hideCaption() {
    live.caption = null;
    $("liveCaption").hidden = true;
    $("liveCaptionText").textContent = "";
  }

  function drawCaption() {
    const c = s.rec.caption;
    live.caption = captionTail([c.prev, c.cur].filter(Boolean).join(" "));
    schedulePaint();
  }

  function addCaption(payload) {
    const rec = s.rec;
    if (!rec || payload?.meeting_id !== rec.meetingId) return;
    const u = Number(payload.utterance);
    if (!Number.isFinite(u)) return;
    const c = rec.caption;
    if (u < c.utt) return;
    if (c.upTo !== undefined && u <= c.upTo) return;
    if (u > c.utt) {
      if (c.cur) c.prev = c.cur;
      c.utt = u;
      c.cur = "";
    }
    c.cur = typeof payload.text === "string" ? payload.text.replace(/\s+/g, " ").trim() : "";
    drawCaption();
  }

  function captionsStatus(payload) {
    const rec = s.rec;
    if (!rec || payload?.meeting_id !== rec.meetingId) return;
    const state = payload.state;
    if (state !== "paused" && !CAPTION_PROBLEMS.has(state)) return;
    hideCaption();
    rec.caption.prev = "";
    rec.caption.cur = "";
    rec.caption.upTo = rec.caption.utt;
    if (state === "paused" || rec.captionNotes.has(state)) return;
    rec.captionNotes.add(state);
    const message = cleanMsg(payload.message);
    if (message) liveNote(message);
  }

  return {
    setRecState,
    setRecStatus,
    setRecTime,
    setSaveRetry,
    showMicHelp,
    setMicHelpText,
    hideMicHelp,
    setSysLine,
    setSysText,
    showSysNote,
    hideSysLine,
    showMeter,
    setOthersOff,
    onLevels,
    showLive,
    clearLive,
    liveNote,
    addSegment,
    addCaption,
    captionsStatus,
    hideCaption,
  };
}
