// What the chat's cards read and change on the stub service: the messages of
// one inbox conversation (action "thread"), and the account's e-mail
// signatures ("signatures_read", "signature_save") over stored state.
//
// Control:
//   POST /__control/threads {channel, id, account?, messages, partial?, reply_status_unknown?, total?}
//        or an array: the conversations "thread" answers, by channel and id.
//   POST /__control/signatures {user_id?, account_default, campaigns, complete?}: the signature
//        settings of an account (default: the seeded one); GET answers every account's settings.
// Unknown threads answer 404 {ok: false, error: "not_found", message}; an account without seeded
// signatures has a small default set.

const BODY_MAX = 2000;
const DISPLAY_BODY_MAX = 8000;
const SIGNATURE_MAX = 600;

// ---- threads

function threads(state) {
  return (state.cardThreads ??= new Map());
}

const threadKey = (channel, id) => `${String(channel).toLowerCase()}:${id}`;

export function seedThreads(state, json) {
  const list = Array.isArray(json) ? json : [json];
  for (const t of list) if (t && typeof t.channel === "string" && typeof t.id === "string") threads(state).set(threadKey(t.channel, t.id), t);
  return { ok: true, threads: threads(state).size };
}

// A body longer than the view allows comes back cut, as the service sends it.
function readThread(state, url) {
  const channel = url.searchParams.get("channel") ?? "";
  const id = url.searchParams.get("id") ?? "";
  const seeded = threads(state).get(threadKey(channel, id));
  if (!seeded) return { status: 404, body: { ok: false, error: "not_found", message: "That conversation is no longer available." } };
  const max = url.searchParams.get("view") === "display" ? DISPLAY_BODY_MAX : BODY_MAX;
  let truncated = false;
  const messages = (seeded.messages ?? []).map((m) => {
    if (typeof m.text !== "string" || m.text.length <= max) return m;
    truncated = true;
    return { ...m, text: m.text.slice(0, max), cut: true };
  });
  const body = { ok: true, messages };
  if (seeded.partial) body.partial = seeded.partial;
  if (seeded.reply_status_unknown) body.reply_status_unknown = true;
  if (truncated || seeded.body_truncated) body.body_truncated = true;
  if (seeded.total) body.total = seeded.total;
  return { status: 200, body };
}

// ---- signatures

function defaultSignatures() {
  return {
    account_default: { signature: "Best,\nSam Rivera", use_gmail_signature: true, voice_no_signature: false },
    campaigns: [
      {
        sequence_id: "6f1c1f0e-3b7a-4a59-9d8e-0c6a5b1d2e01",
        name: "Founders in Berlin",
        channel: "gmail",
        status: "active",
        setting: { mode: null, own_signature: null },
        gmail: { readable: true, reason: null, signature: "Sam Rivera\nFounder, Tovarin", has_image: false },
        can_change: true,
      },
      {
        sequence_id: "6f1c1f0e-3b7a-4a59-9d8e-0c6a5b1d2e02",
        name: "Agency follow-ups",
        channel: "outlook",
        status: "paused",
        setting: { mode: "custom", own_signature: "Sam\nAgency desk" },
        can_change: true,
      },
    ],
    complete: true,
  };
}

function signatureStore(state, userId) {
  state.cardSignatures ??= new Map();
  if (!state.cardSignatures.has(userId)) state.cardSignatures.set(userId, defaultSignatures());
  return state.cardSignatures.get(userId);
}

export function seedSignatures(state, json, defaultUserId) {
  state.cardSignatures ??= new Map();
  const { user_id: userId = defaultUserId, ...settings } = json ?? {};
  state.cardSignatures.set(userId, { complete: true, campaigns: [], account_default: {}, ...settings });
  return { ok: true };
}

export function signaturesControl(state) {
  return Object.fromEntries(state.cardSignatures ?? []);
}

// What the next e-mail of a campaign gets, worked out from its setting.
function effective(c, def) {
  const s = c.setting ?? {};
  const gmailText = c.channel === "gmail" && c.gmail?.readable ? c.gmail.signature || "" : "";
  if (s.mode === "custom" || (!s.mode && s.own_signature)) return { kind: "custom", text: s.own_signature ?? "" };
  if (s.mode === "none") return { kind: "none", text: "" };
  if (s.mode === "gmail") return gmailText ? { kind: "gmail", text: gmailText } : { kind: "none", text: "" };
  if (def.voice_no_signature) return { kind: "none", text: "" };
  if (def.signature) return { kind: "default", text: def.signature };
  if (def.use_gmail_signature !== false && gmailText) return { kind: "gmail", text: gmailText };
  return { kind: "none", text: "" };
}

const SUMMARIES = {
  custom: "Next email gets this campaign's own signature.",
  default: "Next email gets your default signature.",
  gmail: "Next email gets your Gmail signature.",
  none: "Next email goes out without a signature.",
};

function campaignRow(c, def) {
  const eff = effective(c, def);
  return { ...c, summary: SUMMARIES[eff.kind], effective: eff };
}

function signaturesBlock(store, ids) {
  const def = store.account_default ?? {};
  const chosen = ids ? store.campaigns.filter((c) => ids.includes(c.sequence_id)) : store.campaigns;
  const summary = def.voice_no_signature
    ? "Your Email voice asks for no signature."
    : def.signature
      ? "Campaigns without their own add this signature."
      : "Campaigns without their own add no signature.";
  return {
    type: "signatures",
    id: "signatures",
    account_default: { ...def, summary },
    campaigns: chosen.map((c) => campaignRow(c, def)),
    complete: ids ? false : store.complete !== false,
  };
}

function saveSignature(store, json) {
  const value = json.value ?? {};
  const modes = ["custom", "gmail", "none", "default"];
  if (!modes.includes(value.mode)) return { status: 400, body: { ok: false, error: "invalid_value" } };
  if (value.mode === "custom") {
    const text = typeof value.text === "string" ? value.text.trim() : "";
    if (!text || text.length > SIGNATURE_MAX) {
      return { status: 400, body: { ok: false, error: "invalid_signature", save_message: "That signature can't be saved. Write it as plain text." } };
    }
  }
  if (json.target === "account") {
    const def = (store.account_default ??= {});
    if (value.mode === "custom") def.signature = value.text.trim();
    else {
      def.signature = "";
      def.use_gmail_signature = value.mode === "gmail";
    }
    return { status: 200, body: { ok: true, signatures: signaturesBlock(store) } };
  }
  const c = store.campaigns.find((x) => x.sequence_id === json.sequence_id);
  if (json.target !== "campaign" || !c) return { status: 404, body: { ok: false, error: "not_found" } };
  if (!c.can_change) return { status: 409, body: { ok: false, error: "not_changeable", save_message: "This campaign's signature can't be changed." } };
  const replacedRich = c.setting?.rich_signature === true;
  c.setting = { ...(c.setting ?? {}), rich_signature: false };
  if (value.mode === "default") Object.assign(c.setting, { mode: null, own_signature: null });
  else Object.assign(c.setting, { mode: value.mode, own_signature: value.mode === "custom" ? value.text.trim() : null });
  const body = { ok: true, campaign: campaignRow(c, store.account_default ?? {}) };
  if (replacedRich) body.replaced_rich_signature = true;
  return { status: 200, body };
}

// ---- the actions

// {status, body} for a card action of "/api/ai-agents-chat", or null when the
// request is none of them.
export function cardReadAction(state, req, url, json, who) {
  const action = req.method === "GET" ? url.searchParams.get("action") : json?.action;
  if (req.method === "GET" && action === "thread" && url.searchParams.has("channel")) return readThread(state, url);
  if (req.method !== "POST") return null;
  if (action === "signatures_read") {
    const ids = Array.isArray(json.sequence_ids) ? json.sequence_ids.filter((x) => typeof x === "string") : null;
    return { status: 200, body: { ok: true, signatures: signaturesBlock(signatureStore(state, who.user.id), ids) } };
  }
  if (action === "signature_save") return saveSignature(signatureStore(state, who.user.id), json);
  return null;
}
