// The Meetings tab's small pure helpers: texts, times, ids, the owner ledger
// and the body of a meeting save. Nothing here touches the DOM, so node:test
// imports this file as it is.

export const OWNERS_KEY = "tovarin.meetingOwners";
export const CAPTION_MAX = 220;
// A caption cut in the middle of a word drops that word, when a space is this close.
const CAPTION_WORD_CUT = 40;

const MEETING_ID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// A meeting id as the program accepts it (UUID text), lower-cased; else null.
export function meetingIdOf(value) {
  if (typeof value !== "string") return null;
  const text = value.trim();
  return MEETING_ID_RE.test(text) ? text.toLowerCase() : null;
}

export function errText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export function num(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function partsLabel(n) {
  return n === 1 ? "1 part" : `${n} parts`;
}

export function cleanMsg(text) {
  const s = typeof text === "string" ? text : text === null || text === undefined ? "" : String(text);
  return s.replace(/\s+/g, " ").trim().slice(0, 240);
}

export function fmtTime(seconds) {
  const total = Math.max(0, Math.floor(num(seconds)));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

// The end of a long caption, starting at a word where one is near.
export function captionTail(text) {
  if (text.length <= CAPTION_MAX) return text;
  let cut = text.slice(text.length - CAPTION_MAX);
  const space = cut.indexOf(" ");
  if (space >= 0 && space < CAPTION_WORD_CUT) cut = cut.slice(space + 1);
  return "…" + cut;
}

// A version 4 UUID: the platform's when it has one, else from random bytes.
export function newMeetingId(cryptoImpl = globalThis.crypto) {
  if (typeof cryptoImpl?.randomUUID === "function") return cryptoImpl.randomUUID().toLowerCase();
  const bytes = new Uint8Array(16);
  cryptoImpl.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
}

// The line shown under the button when a start fails: {text, tip}.
export function startErrorCopy(code) {
  const clean = cleanMsg(code);
  if (/^mic_unavailable\b/.test(clean)) {
    const detail = clean.replace(/^mic_unavailable:?\s*/, "");
    return { text: "Tovarin could not open your microphone.", tip: detail || null };
  }
  return { text: "Could not start recording. Try again.", tip: clean || null };
}

// The microphone help for a permission status of the program
// (3 allowed, 2 or 0 refused, 1 restricted, -1 unknown); null when allowed.
export function micHelpKindForStatus(status) {
  if (status === 3) return null;
  if (status === 1) return "restricted";
  if (status === 2 || status === 0) return "denied";
  if (status === -1) return "unknown";
  return { error: `Unexpected microphone status: ${status}.` };
}

// {text, askAgain} of the microphone help box.
export function micHelpCopy(kind, detail) {
  switch (kind) {
    case "denied":
      return { text: "Tovarin is blocked from your microphone.", askAgain: true };
    case "restricted":
      return { text: "This computer's administrator blocks microphone access.", askAgain: false };
    case "silent":
      return { text: "Tovarin is getting silence from your microphone.", askAgain: true };
    case "unknown":
      return { text: "This computer did not say whether Tovarin can use the microphone.", askAgain: true };
    default:
      return { text: cleanMsg(detail) || "Could not check the microphone.", askAgain: false };
  }
}

// {text, actions, warn} of the system-audio line for a state, or null when
// the line hides.
export function sysLineCopy(state, message) {
  switch (state) {
    case "on":
      return { text: "Capturing both sides.", actions: false, warn: false };
    case "unsupported":
      return { text: "Recording your mic only. Tovarin can't capture other people on this computer right now.", actions: false, warn: false };
    case "denied":
      return { text: "Other people are not being captured.", actions: true, warn: true };
    case "failed": {
      const detail = cleanMsg(message);
      const text = "Other people are not being captured. System audio didn't start.";
      return { text: detail ? `${text} (${detail})` : text, actions: true, warn: true };
    }
    case "silent":
      return {
        text: "No sound from other people yet. If they are talking, play their sound through this computer's default output.",
        actions: true,
        warn: false,
      };
    default:
      return null;
  }
}

// Where a transcript line that starts at `start` goes among lines starting
// at `starts` (in display order): before the earliest of the lines at the
// end that start later, so equal starts keep their arrival order.
export function insertIndex(starts, start) {
  let i = starts.length;
  while (i > 0 && starts[i - 1] > start) i -= 1;
  return i;
}

// ---- the owner ledger: meeting id → the account that recorded it, shared by
// all accounts on this computer. Reads never throw; a failed write is only
// reported by its answer.

export function makeOwnerLedger({ storage, storeWithRoom }) {
  function load() {
    let parsed;
    try {
      parsed = JSON.parse(storage().getItem(OWNERS_KEY));
    } catch {
      return {};
    }
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const owners = {};
    for (const [key, uid] of Object.entries(parsed)) {
      const id = meetingIdOf(key);
      if (id && typeof uid === "string" && uid !== "") owners[id] = uid;
    }
    return owners;
  }

  function save(owners) {
    try {
      const text = JSON.stringify(owners);
      const write = storeWithRoom();
      if (write && write(OWNERS_KEY, text)) return true;
      storage().setItem(OWNERS_KEY, text);
      return true;
    } catch {
      return false;
    }
  }

  return {
    loadOwners: load,
    rememberOwner(meetingId, uid) {
      const id = meetingIdOf(meetingId);
      if (!id || typeof uid !== "string" || uid === "") return false;
      const owners = load();
      owners[id] = uid;
      return save(owners);
    },
    forgetOwner(meetingId) {
      const id = meetingIdOf(meetingId);
      const owners = load();
      if (!id || !(id in owners)) return true;
      delete owners[id];
      return save(owners);
    },
    ownerOf(meetingId) {
      const id = meetingIdOf(meetingId);
      return id ? (load()[id] ?? null) : null;
    },
  };
}

// ---- saving

export function isDone(out) {
  return out?.kind === "synced" || out?.kind === "saved_unmarked";
}

// Outcomes after which the meeting has nothing left to sync.
export function isFinal(out) {
  return isDone(out) || out?.kind === "empty" || out?.kind === "empty_failed";
}

// A save reached the service only when it answered 2xx with a JSON object
// that does not say ok false: a sign-in portal's HTML page after a redirect
// is a 200 too.
export function saveConfirmed(answer) {
  const status = answer?.status;
  const body = answer?.body;
  if (!Number.isInteger(status) || status < 200 || status > 299) return false;
  if (!body || typeof body !== "object" || Array.isArray(body)) return false;
  return body.ok !== false;
}

// The reason a save failed, from what the service answered.
export function saveFailureReason(answer) {
  const body = answer?.body && typeof answer.body === "object" && !Array.isArray(answer.body) ? answer.body : {};
  for (const key of ["error_description", "error"]) {
    if (typeof body[key] === "string" && body[key].trim() !== "") return body[key];
  }
  const status = answer?.status;
  if (Number.isInteger(status) && status > 0) {
    return status >= 200 && status < 300 ? `HTTP ${status}: the service did not confirm the save` : `HTTP ${status}`;
  }
  return "No connection";
}

const textOrNull = (value) => (typeof value === "string" && value !== "" ? value : null);

// The body of POST "/api/meetings", keys in the service's order.
export function meetingSave(result, title) {
  const duration = result.duration_sec;
  return {
    external_id: result.meeting_id,
    title,
    source: "desktop",
    started_at: textOrNull(result.started_at),
    ended_at: textOrNull(result.ended_at),
    duration_sec: typeof duration === "number" && Number.isFinite(duration) ? Math.max(0, Math.floor(duration)) : null,
    transcript: typeof result.transcript === "string" ? result.transcript.trim() : "",
    complete: num(result.segments_pending) === 0,
  };
}

// ---- times of past meetings

// Making a date format is the dear part of formatting a date (about half a
// millisecond): one is kept per locale, and made again when the computer's
// time zone moves (its offset now is the cheap sign of that).
const whenFormats = new Map();
function whenFormat(locale) {
  const key = `${locale ?? ""}|${new Date().getTimezoneOffset()}`;
  let format = whenFormats.get(key);
  if (!format) {
    whenFormats.clear();
    format = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
    whenFormats.set(key, format);
  }
  return format;
}

export function fmtLocalWhen(text, locale) {
  const date = text === undefined || text === null ? new Date() : new Date(text);
  if (Number.isNaN(date.getTime())) return "";
  return whenFormat(locale).format(date);
}

export function meetingTitleFor(start, locale) {
  return "Meeting · " + (fmtLocalWhen(start ?? "", locale) || fmtLocalWhen(undefined, locale));
}

export function fmtMeetingWhen(meeting, locale) {
  const m = meeting ?? {};
  let when = fmtLocalWhen(m.started_at ?? "", locale);
  if (!when && (m.started_at === undefined || m.started_at === null)) when = fmtLocalWhen(m.created_at ?? "", locale);
  const duration = m.duration_sec;
  const long = typeof duration === "number" && Number.isFinite(duration) && duration > 0 ? fmtTime(duration) : "";
  return [when, long].filter(Boolean).join(" · ");
}

// The lines of a stored transcript: {side: "You" | "Others" | null, text}.
export function transcriptLines(text) {
  const lines = [];
  for (const raw of String(text ?? "").trim().split("\n")) {
    const line = raw.trim();
    if (!line) continue;
    const m = /^(You|Others):\s?(.*)$/.exec(line);
    lines.push(m ? { side: m[1], text: m[2] } : { side: null, text: line });
  }
  return lines;
}
