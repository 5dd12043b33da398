// The meetings of the stub service: saved per account, upserted on the
// meeting's `external_id` (saving a meeting again never makes a second one),
// listed newest first, read one at a time by the service's own id (another
// account's meeting answers 404).
//
// Control:
//   POST /__control/meetings  {user_id?, external_id?, title, started_at?, duration_sec?, summary?, transcript?}
//                             or an array: seeds meetings (user_id defaults to the seeded account)
//   GET  /__control/meetings  {meetings: [{id, user_id, external_id, ...}], saves: [{user_id, external_id, complete}]}
import { randomUUID } from "node:crypto";

function send(res, status, body) {
  res.writeHead(status, { "content-type": "application/json", "access-control-allow-origin": "*" });
  res.end(JSON.stringify(body));
}

function meetingsOf(state) {
  state.meetingList ??= [];
  state.meetingSaves ??= [];
  return state.meetingList;
}

const listed = ({ id, title, started_at, created_at, duration_sec, external_id, source }) => ({
  id,
  title,
  started_at,
  created_at,
  duration_sec,
  external_id,
  source,
});

const detail = ({ id, title, started_at, ended_at, duration_sec, summary, transcript, complete, external_id }) => ({
  id,
  external_id,
  title,
  started_at,
  ended_at,
  duration_sec,
  summary,
  transcript,
  complete,
});

const startOf = (m) => String(m.started_at ?? m.created_at ?? "");

// A complete save gets a summary, as the service makes one for it.
function summaryOf(transcript) {
  const lines = transcript.split("\n").filter((line) => line.trim() !== "");
  return `${lines.length} line${lines.length === 1 ? "" : "s"} discussed.\nFirst: ${lines[0] ?? ""}`;
}

export function handleMeetings(state, req, res, url, json, who) {
  const all = meetingsOf(state);
  const mine = all.filter((m) => m.user_id === who.user.id);
  if (req.method === "GET") {
    const id = url.searchParams.get("id");
    if (id !== null) {
      const meeting = mine.find((m) => m.id === id);
      return meeting ? send(res, 200, { ok: true, meeting: detail(meeting) }) : send(res, 404, { ok: false, error: "not found" });
    }
    const limit = Math.max(1, Math.min(200, Number(url.searchParams.get("limit") ?? 50) || 50));
    const newest = [...mine].sort((a, b) => (startOf(a) < startOf(b) ? 1 : startOf(a) > startOf(b) ? -1 : 0));
    return send(res, 200, { ok: true, meetings: newest.slice(0, limit).map(listed) });
  }
  if (req.method !== "POST") return send(res, 405, { ok: false, error: "method not allowed" });
  if (!json || typeof json !== "object" || typeof json.external_id !== "string" || json.external_id === "") {
    return send(res, 400, { ok: false, error: "external_id is required" });
  }
  if (typeof json.transcript !== "string") return send(res, 400, { ok: false, error: "transcript is required" });
  state.meetingSaves.push({ user_id: who.user.id, external_id: json.external_id, complete: json.complete === true });
  let meeting = mine.find((m) => m.external_id === json.external_id);
  if (!meeting) {
    meeting = { id: randomUUID(), user_id: who.user.id, created_at: new Date().toISOString() };
    all.push(meeting);
  }
  Object.assign(meeting, {
    external_id: json.external_id,
    title: json.title,
    source: json.source,
    started_at: json.started_at,
    ended_at: json.ended_at,
    duration_sec: json.duration_sec,
    transcript: json.transcript,
    complete: json.complete === true,
    summary: json.complete === true ? summaryOf(json.transcript) : null,
  });
  return send(res, 200, { ok: true, meeting: listed(meeting) });
}

export function handleMeetingsControl(state, req, res, json, defaultUserId) {
  const all = meetingsOf(state);
  if (req.method === "GET") return send(res, 200, { meetings: all, saves: state.meetingSaves });
  const list = Array.isArray(json) ? json : [json];
  const made = [];
  for (const seed of list) {
    if (!seed || typeof seed !== "object") continue;
    const meeting = {
      id: seed.id ?? randomUUID(),
      user_id: seed.user_id ?? defaultUserId,
      external_id: seed.external_id ?? randomUUID(),
      created_at: seed.created_at ?? new Date().toISOString(),
      source: "desktop",
      summary: null,
      transcript: "",
      complete: true,
      ...seed,
    };
    all.push(meeting);
    made.push(meeting.id);
  }
  return send(res, 200, { ids: made });
}
