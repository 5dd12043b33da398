// A fake of the program's recorder for the page tests: meeting journals in
// memory, the native commands with their error texts, and the events a
// recording sends. Its handlers go into the harness's `open({ handlers })`;
// `emit` is bound to the page once it is open.
//
//   const rec = fakeRecorder();
//   const p = await h.open({ handlers: rec.handlers, storage });
//   rec.attach(p);
//   await rec.say({ source: "you", text: "Hello", start_ms: 0 });
//   rec.stopHangs = true;            // the next stop_recording never answers
//   rec.seed({ id, owner, segments, pending });   // a meeting kept on disk
const MEETING_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

const utc = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");

export function fakeRecorder() {
  const journals = new Map();
  const r = {
    journals,
    live: null,
    page: null,
    micStatus: 3,
    sysInfo: { supported: true, permission: "unknown", os_version: "6.1.0" },
    captions: null,
    startError: null,
    stopError: null,
    stopHangs: false,
    // Segments still pending when a resume ends (the upload went nowhere).
    resumeLeavesPending: false,
    tokens: [],
    attach(p) {
      r.page = p;
      return r;
    },
    async emit(name, payload) {
      return r.page.emit(name, payload);
    },
    // Adds a transcribed segment to the live meeting and sends its event.
    async say({ source = "you", text, start_ms = 0, end_ms, seq } = {}) {
      const j = journals.get(r.live.meetingId);
      const line = { seq: seq ?? j.segments.length + 1, source, start_ms, end_ms: end_ms ?? start_ms + 1000, text, status: "ok" };
      j.segments = j.segments.filter((s) => s.seq !== line.seq).concat(line);
      if (source === "others") j.had_system_audio = true;
      return r.emit("transcript-segment", { meeting_id: j.meeting_id, ...line });
    },
    // A meeting left on disk: {id, owner, started_at, segments: [{source, text, start_ms}], pending, crashed}.
    seed({ id, owner = null, started_at = "2025-03-01T10:00:00Z", segments = [], pending = 0, crashed = false }) {
      const startedMs = Date.parse(started_at);
      journals.set(id, {
        meeting_id: id,
        owner_user_id: owner,
        started_at_ms: startedMs,
        ended_ms: crashed ? null : startedMs + 60000,
        status: crashed ? "recording" : "stopped",
        had_system_audio: segments.some((s) => s.source === "others"),
        segments: segments.map((s, i) => ({ seq: i + 1, end_ms: (s.start_ms ?? 0) + 1000, start_ms: 0, status: "ok", ...s })),
        pending,
      });
    },
    stopResult(j) {
      const done = [...j.segments].filter((s) => s.status === "ok" && s.text).sort((a, b) => a.start_ms - b.start_ms);
      const labelled = j.had_system_audio;
      const transcript = done
        .map((s) => (labelled ? `${s.source === "others" ? "Others" : "You"}: ${s.text}` : s.text))
        .join("\n");
      const end = j.ended_ms ?? j.started_at_ms + Math.max(0, ...j.segments.map((s) => s.end_ms));
      return {
        meeting_id: j.meeting_id,
        started_at: utc(j.started_at_ms),
        ended_at: utc(end),
        duration_sec: Math.round((end - j.started_at_ms) / 1000),
        transcript,
        had_system_audio: j.had_system_audio,
        segments_total: j.segments.length + j.pending,
        segments_transcribed: done.length,
        segments_silent: 0,
        segments_pending: j.pending,
        segments_failed: 0,
        last_error: null,
      };
    },
  };

  const validId = (args) => {
    const id = typeof args.meetingId === "string" ? args.meetingId.trim().toLowerCase() : "";
    if (!MEETING_ID.test(id)) throw "invalid_meeting_id";
    return id;
  };

  r.handlers = {
    mic_permission_status: () => r.micStatus,
    request_mic_permission: () => true,
    reset_mic_permission: () => {
      throw "no permission reset tool is configured";
    },
    reset_system_audio_permission: () => {
      throw "no permission reset tool is configured";
    },
    system_audio_info: () => r.sysInfo,
    set_transcribe_token: (args) => {
      r.tokens.push(args);
      return null;
    },
    quit_now: () => null,
    start_recording: (args) => {
      const id = validId(args);
      if (r.startError) throw r.startError;
      if (r.live) throw "already_recording";
      if (journals.has(id)) throw "meeting_exists";
      journals.set(id, {
        meeting_id: id,
        owner_user_id: args.userId ?? null,
        started_at_ms: Date.now(),
        ended_ms: null,
        status: "recording",
        had_system_audio: false,
        segments: [],
        pending: 0,
      });
      r.live = { meetingId: id, startedMs: Date.now(), args };
      return { mic_device: "Fake Microphone", system_audio: args.captureSystem ? "starting" : "off" };
    },
    recording_state: () => {
      if (!r.live) return null;
      const j = journals.get(r.live.meetingId);
      return {
        meeting_id: r.live.meetingId,
        started_at: utc(j.started_at_ms),
        elapsed_sec: Math.floor((Date.now() - r.live.startedMs) / 1000),
        captions: r.captions,
      };
    },
    stop_recording: () => {
      if (r.stopHangs) return new Promise(() => {});
      if (r.stopError) throw r.stopError;
      if (!r.live) throw "not_recording";
      const j = journals.get(r.live.meetingId);
      r.live = null;
      j.status = "stopped";
      j.ended_ms = Date.now();
      return r.stopResult(j);
    },
    resume_meeting: (args) => {
      const id = validId(args);
      if (r.live?.meetingId === id) throw "busy";
      const j = journals.get(id);
      if (!j) throw "not_found";
      if (j.owner_user_id && args.userId && j.owner_user_id !== args.userId) throw "wrong_account";
      if (!r.resumeLeavesPending) {
        for (let i = 0; i < j.pending; i += 1) {
          const start = Math.max(0, ...j.segments.map((s) => s.end_ms));
          j.segments.push({ seq: j.segments.length + 1, source: "mic", start_ms: start, end_ms: start + 1000, text: `resumed part ${i + 1}`, status: "ok" });
        }
        j.pending = 0;
      }
      j.status = "stopped";
      j.ended_ms ??= j.started_at_ms + Math.max(0, ...j.segments.map((s) => s.end_ms));
      return r.stopResult(j);
    },
    discard_meeting: (args) => {
      const id = validId(args);
      if (r.live?.meetingId === id) throw "recording";
      const j = journals.get(id);
      if (!j) throw "not_found";
      if (j.pending > 0 || r.stopResult(j).transcript.trim() !== "") throw "not_empty";
      journals.delete(id);
      return null;
    },
    list_unsynced_meetings: () =>
      [...journals.values()]
        .filter((j) => j.meeting_id !== r.live?.meetingId)
        .map((j) => {
          const result = r.stopResult(j);
          return {
            meeting_id: j.meeting_id,
            started_at: result.started_at,
            ended_at: result.ended_at,
            duration_sec: result.duration_sec,
            segments_pending: j.pending,
            transcript_chars: result.transcript.length,
            crashed: j.status === "recording",
            owner_user_id: j.owner_user_id,
          };
        }),
    mark_meeting_synced: (args) => {
      const id = validId(args);
      if (!journals.delete(id)) throw "not_found";
      return null;
    },
  };
  return r;
}
