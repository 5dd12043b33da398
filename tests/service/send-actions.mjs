// The send actions of the stub's chat endpoint: sending drafts, listing the
// outbox of a source, and changing or stopping a queued message. State lives
// in the stub's state (state.sends, state.outbox, state.sendControl).
//
// - send_drafts records each (conversation, block, key) once: a repeated key
//   counts as already sent, so a press whose answer was lost can be made
//   again safely. LinkedIn drafts go to a paced batch (queued, editable),
//   e-mail drafts are sent at once. The answer carries sent_keys, failed, a
//   reply and an outbox block, and the chat gains a drafts_result block so a
//   read shows what went out.
// - outbox_items answers the items of a source: the next step of the source's
//   status script when one is set, else what send_drafts queued.
// - outbox_update changes or stops a queued message, and refuses 409
//   not_editable once it left the queue.
//
// Control: POST /__control/send-drafts {fail: {key: reason}, answer_status}
// (answer_status: record the sends, then answer that status instead);
// POST /__control/outbox {source, id, steps: [[item...]...]} or an array
// (each read of the source takes the next step; the last one repeats);
// GET /__control/sends → {sends, updates}.

const isoNow = () => new Date().toISOString();

function send(res, status, body) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(body));
}

function stateOf(state) {
  state.sends ??= [];
  state.outboxUpdates ??= [];
  state.outbox ??= new Map();
  state.outboxOverrides ??= new Map();
  state.outboxScripts ??= new Map();
  state.sendControl ??= {};
  return state;
}

// Answers true when the route was one of the send controls.
export function handleSendControl(state, req, res, route, json) {
  const s = stateOf(state);
  if (route === "send-drafts" && req.method === "POST") {
    s.sendControl = json && typeof json === "object" ? json : {};
    send(res, 200, { ok: true });
  } else if (route === "outbox" && req.method === "POST") {
    for (const script of Array.isArray(json) ? json : [json]) {
      if (script && Array.isArray(script.steps)) s.outboxScripts.set(`${script.source}:${script.id}`, { steps: script.steps, served: 0 });
    }
    send(res, 200, { ok: true });
  } else if (route === "sends" && req.method === "GET") {
    send(res, 200, { sends: s.sends, updates: s.outboxUpdates });
  } else return false;
  return true;
}

// The item as it stands after the user's changes: a stop or an edit sticks
// whatever a status script says next.
function withOverrides(s, item) {
  const over = s.outboxOverrides.get(item.ref);
  const out = over ? { ...item, ...over } : { ...item };
  if (out.status !== "queued") out.editable = false;
  s.outbox.set(out.ref, out);
  return out;
}

function draftsBlock(c, blockId) {
  for (let i = c.blocks.length - 1; i >= 0; i--) if (c.blocks[i].type === "drafts" && c.blocks[i].id === blockId) return c.blocks[i];
  return null;
}

function sendDrafts(state, res, json, who) {
  const s = stateOf(state);
  const c = state.conversations.get(json.conversation_id);
  if (!c || c.userId !== who.user.id) return send(res, 404, { ok: false, error: "not_found", message: "That chat is gone." });
  const blockId = typeof json.block_id === "string" ? json.block_id : "";
  const items = Array.isArray(json.items) ? json.items.filter((it) => typeof it?.key === "string" && typeof it?.body === "string") : [];
  if (!/^drafts-/.test(blockId) || !items.length) return send(res, 400, { ok: false, error: "invalid_request", message: "Nothing to send." });
  const drafts = draftsBlock(c, blockId)?.items ?? [];
  const fail = s.sendControl.fail ?? {};
  const suffix = blockId.slice("drafts-".length);
  const batch = "batch-" + suffix;
  const sentKeys = [];
  const failed = [];
  const rows = [];
  const now = Date.now();
  for (const it of items) {
    const already = s.sends.some((x) => x.conversation_id === c.id && x.block_id === blockId && x.key === it.key);
    if (already) {
      sentKeys.push(it.key);
      continue;
    }
    if (fail[it.key]) {
      failed.push({ key: it.key, message: fail[it.key] });
      continue;
    }
    s.sends.push({ user_id: who.user.id, conversation_id: c.id, block_id: blockId, key: it.key, body: it.body, at: isoNow() });
    sentKeys.push(it.key);
    const draft = drafts.find((d) => d.key === it.key) ?? {};
    const base = { name: draft.name ?? null, body: it.body };
    if (draft.channel === "linkedin") {
      rows.push({ ...base, channel: "linkedin", source: "paced", status: "queued", batch_id: batch });
      s.outbox.set(`paced:${batch}-${it.key}`, {
        ...base,
        ref: `paced:${batch}-${it.key}`,
        channel: "linkedin",
        source: "paced",
        status: "queued",
        editable: true,
        batch_id: batch,
        planned_at: new Date(now + 120000 * (rows.length + 1)).toISOString(),
      });
    } else {
      rows.push({ ...base, ref: `sent:${c.id.slice(0, 8)}-${it.key}`, channel: "gmail", to: draft.to ?? null, source: "sent", status: "sent", sent_at: new Date(now).toISOString() });
    }
  }
  const allSent = s.sends.filter((x) => x.conversation_id === c.id && x.block_id === blockId).map((x) => x.key);
  c.blocks.push({ type: "drafts_result", id: blockId, sent_keys: allSent, created_at: isoNow() });
  c.updatedAt = isoNow();
  if (s.sendControl.answer_status) return send(res, s.sendControl.answer_status, { ok: false, error: "scripted" });
  const answer = { ok: failed.length === 0, sent_keys: sentKeys, failed };
  if (failed.length) answer.message = "Some messages didn't go out.";
  if (rows.length) {
    answer.reply = `Done: ${rows.length} on their way.`;
    answer.outbox = {
      id: "outbox-" + suffix,
      title: "Outbox",
      sources: rows.some((r) => r.source === "paced") ? [{ source: "paced", id: batch }] : [],
      items: rows,
    };
  }
  return send(res, 200, answer);
}

function outboxItems(state, res, url) {
  const s = stateOf(state);
  const source = url.searchParams.get("source");
  const id = url.searchParams.get("id");
  const script = s.outboxScripts.get(`${source}:${id}`);
  let items;
  if (script) {
    const step = script.steps[Math.min(script.served, script.steps.length - 1)] ?? [];
    script.served += 1;
    items = step.map((it) => withOverrides(s, it));
  } else {
    const own = (it) => it.source === source && (source === "paced" ? it.batch_id === id : it.sequence_id === id);
    items = [...s.outbox.values()].filter(own).map((it) => withOverrides(s, it));
  }
  return send(res, 200, { ok: true, outbox_items: items });
}

function outboxUpdate(state, res, json) {
  const s = stateOf(state);
  const ref = typeof json.ref === "string" ? json.ref : "";
  s.outboxUpdates.push({ ref, cancel: json.cancel === true, body: json.body ?? null });
  const item = s.outbox.get(ref);
  if (!item) return send(res, 404, { ok: false, error: "not_found", message: "That message is gone." });
  if (item.status !== "queued") {
    return send(res, 409, { ok: false, error: "not_editable", message: "That one already left the queue.", outbox_item: { ...item, editable: false } });
  }
  const over = s.outboxOverrides.get(ref) ?? {};
  if (json.cancel === true) Object.assign(over, { status: "stopped", planned_at: null });
  else if (typeof json.body === "string" && json.body.trim() && json.body.length <= 8000) over.body = json.body;
  else return send(res, 400, { ok: false, error: "invalid_body", message: "Write a message first." });
  s.outboxOverrides.set(ref, over);
  return send(res, 200, { ok: true, outbox_item: withOverrides(s, item) });
}

const SEND_ACTIONS = {
  "GET outbox_items": (state, res, url) => outboxItems(state, res, url),
  "POST send_drafts": (state, res, _url, json, who) => sendDrafts(state, res, json, who),
  "POST outbox_update": (state, res, _url, json) => outboxUpdate(state, res, json),
};

// Answers true when the request was one of the send actions.
export function handleSendAction(state, req, res, url, json, who, action) {
  const handler = SEND_ACTIONS[`${req.method} ${action}`];
  if (!handler || (req.method === "POST" && !json)) return false;
  handler(state, res, url, json, who);
  return true;
}
