// The signatures cards' wiring to the service: one shared read of the
// signatures, saves that every card orders its reads around, and the cards on
// screen read again after a tool that changes signatures ran.
//
// Ordering: a save raises `saveCounter` when it starts and again when it
// ends. A read that overlapped a save (the counter moved while it ran, or
// saves of the same sign-in are still out) is repeated once every save has
// settled, so no card ever shows signatures older than the last save. Reads
// and saves remember the sign-in they started under (`authEpoch`): an answer
// that lands after a sign-out shows nothing, and a read is never shared
// across sign-ins. A card's own calls end with the sign-in it was drawn
// under: an answer that lands after a sign-out or account switch is dropped
// (the card is no longer shown), so nothing is read or opened for the other
// account on its behalf.
import { isObj, obj, isUuid } from "../lib/guards.js";
import { snapSignatures } from "./chat-cards.js";
import { SIGNATURE_TOOLS } from "./chat-confirm.js";
import { createCardKeeper } from "./card-keeper.js";

const CHAT_PATH = "/api/ai-agents-chat";
const READ_IDS_MAX = 25;
export const OPEN_FAILED = "Tovarin couldn't open the campaign in your browser. Try again.";

// What a card waits on once its sign-in has ended: an answer that never
// comes, so the card neither shows it nor takes its no-answer path.
const dropped = () => new Promise(() => {});

// What a signature call's answer means to the card. Only a 2xx answer is the
// service's word; a 4xx is a refusal, carrying the service's error (so a
// refused save never reads as saved, whatever its body says); a redirect, a
// 5xx, no answer or a sign-out are unknown outcomes, which the card meets by
// reading the list again.
export function signatureAnswer(res) {
  if (!res || typeof res.status !== "number") return { ok: false };
  const body = obj(res.body);
  if (res.status >= 200 && res.status < 300) return body;
  if (res.status >= 400 && res.status < 500) {
    const refusal = { ok: false, error: typeof body.error === "string" && body.error ? body.error : "refused" };
    if (typeof body.save_message === "string") refusal.save_message = body.save_message;
    return refusal;
  }
  return { ok: false };
}

// A campaign row from a save's answer, through the same rule as a whole block.
function snapCampaign(raw) {
  const block = snapSignatures({ id: "campaign", campaigns: [raw] });
  return block && block.campaigns.length ? block.campaigns[0] : null;
}

// env: api(method, path, body) → {status, body}, epoch() → the sign-in
// counter, doc, chatLib (its `sig` entry holds the two signature modules),
// openExternal(link) → promise of true when the browser took the link.
export function createSignatureActions(env) {
  let shared = null; // {epoch, promise}
  let saveCounter = 0;
  let savesOut = 0;
  let savesEpoch = env.epoch();
  let allSaves = Promise.resolve();
  const liveCards = new Set();
  // The text of a signature editor still open, per account, chat, card and row.
  const typing = createCardKeeper();

  async function signatureAction(payload) {
    const epoch = env.epoch();
    let res;
    try {
      res = await env.api("POST", CHAT_PATH, payload);
    } catch {
      res = null;
    }
    if (env.epoch() !== epoch) return { ok: false };
    return signatureAnswer(res);
  }

  async function readLoop(payload, isShared) {
    const epoch = env.epoch();
    for (;;) {
      const counter = saveCounter;
      const body = await signatureAction(payload);
      if (isShared && shared && shared.promise === isShared.promise) shared = null;
      if (env.epoch() !== epoch) return null;
      if (savesOut > 0 && savesEpoch === epoch) {
        await allSaves;
        continue;
      }
      if (saveCounter !== counter) continue;
      return body.ok === true ? snapSignatures(body.signatures) : null;
    }
  }

  function readSignaturesShared(ids) {
    if (Array.isArray(ids) && ids.length) {
      const sequence_ids = ids.slice(0, READ_IDS_MAX).map((id) => String(id));
      return readLoop({ action: "signatures_read", sequence_ids }, null);
    }
    const epoch = env.epoch();
    if (shared && shared.epoch === epoch) return shared.promise;
    const entry = { epoch, promise: null };
    shared = entry;
    entry.promise = readLoop({ action: "signatures_read" }, entry);
    return entry.promise;
  }

  async function saveSignatureShared(request) {
    const epoch = env.epoch();
    if (savesEpoch !== epoch) {
      savesEpoch = epoch;
      savesOut = 0;
      allSaves = Promise.resolve();
    }
    saveCounter += 1;
    const started = saveCounter;
    let overlaps = savesOut > 0;
    savesOut += 1;
    shared = null;
    const call = signatureAction({ action: "signature_save", ...obj(request) });
    allSaves = Promise.allSettled([allSaves, call]).then(() => {});
    const body = await call;
    if (saveCounter !== started) overlaps = true;
    saveCounter += 1;
    if (savesEpoch === epoch) savesOut = Math.max(0, savesOut - 1);
    shared = null;
    if (body.ok !== true) return body;
    // Another save ran alongside: what this answer shows may already be old,
    // so the card reads again through the shared read, which waits for both.
    if (overlaps) return { ...body, signatures: null, campaign: null };
    return {
      ...body,
      signatures: isObj(body.signatures) ? snapSignatures(body.signatures) : null,
      campaign: isObj(body.campaign) ? snapCampaign(body.campaign) : null,
    };
  }

  // Signatures with an image or formatting are changed on the campaign's own
  // page in the browser; the card says so only once the browser took it.
  async function richEdit(target) {
    const id = obj(target).sequence_id;
    if (!isUuid(id)) return false;
    const opened = await env.openExternal("/campaigns-pro?seq=" + encodeURIComponent(id));
    return opened === true ? "opened" : { error: OPEN_FAILED };
  }

  function buildSignaturesCard(card, chat = null) {
    const sig = env.chatLib && env.chatLib.sig;
    if (!sig) return null;
    // A card that lists chosen campaigns (not the newest of all) reads those.
    const ids = card.complete === false && Array.isArray(card.campaigns) && card.campaigns.length ? card.campaigns.map((c) => c.sequence_id) : null;
    const builtUnder = env.epoch();
    const mine = (call) => async (arg) => {
      if (env.epoch() !== builtUnder) return dropped();
      const answer = await call(arg);
      return env.epoch() === builtUnder ? answer : dropped();
    };
    const node = sig.render.renderSignaturesCard(card, {
      doc: env.doc,
      ui: sig.ui,
      save: mine(saveSignatureShared),
      refresh: mine(() => readSignaturesShared(ids)),
      richEdit: mine(richEdit),
      richEditLabel: "Formatting and images",
      typing: typing.forCard(chat, card.id),
    });
    // A redraw from the same entries reads again, so it never shows the
    // signatures from before a save made in this card.
    card.stale = true;
    for (const n of liveCards) if (!n.isConnected) liveCards.delete(n);
    liveCards.add(node);
    return node;
  }

  function refreshSignatureCards(tool) {
    if (tool !== undefined && !SIGNATURE_TOOLS.includes(tool)) return;
    for (const node of [...liveCards]) {
      if (!node.isConnected) liveCards.delete(node);
      else if (typeof node.refreshSignatures === "function") node.refreshSignatures();
    }
  }

  // Signing out forgets the open editors' text of that login.
  const reset = () => typing.clear();

  return { signatureAction, readSignaturesShared, saveSignatureShared, refreshSignatureCards, buildSignaturesCard, reset };
}
