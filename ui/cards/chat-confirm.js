// What the service's answer to a confirm card means, worked out without
// touching the chat or the screen: the controller applies it and the view
// draws it.
import { snapConnect, snapConfirm, snapOutbox, txt } from "./chat-cards.js";
import { isObj, obj, list } from "../lib/guards.js";

export const CARD_REFUSED_COPY = "This card could not be verified, so it was not run. Ask for a new preview.";
export const CONFIRM_NO_ANSWER = "I could not confirm that it finished. Check before trying again.";
export const CONFIRM_FAILED = "That did not go through. Try again in a moment.";
// Cards that change what the signatures card shows.
export const SIGNATURE_TOOLS = ["pel_update_campaign", "pel_set_personality", "pel_update_profile"];

// The request that runs a card; its token is what the service checks, so a
// retry posts the same one.
export function confirmRequest(pa, thread) {
  return {
    action: "confirm",
    conversation_id: thread ? thread.id : null,
    tool: pa.tool,
    tool_call_id: pa.tool_call_id,
    confirm_token: pa.confirm_token,
    tool_args: isObj(pa.args) ? pa.args : {},
  };
}

// res is the service's answer ({status, body}) or null when none came.
// Either {retry: true, say} (the card stays live to be tried again), or
// {retry: false, next, ran, dash, refused, reply, cards, connect,
// draftsResults}: next is the card's new state ("replaced": the card leaves
// for the fresh one among `cards`), ran whether the action went through.
// An outbox already shown in the thread is not added twice.
export function confirmOutcome(res, { thread = null, webUrl = null } = {}) {
  if (!res || !res.status) return { retry: true, say: CONFIRM_NO_ANSWER };
  const body = obj(res.body);
  const err = typeof body.error === "string" ? body.error : "";
  // A card the service refuses to run counts as settled: trying it again
  // could never work.
  const refused =
    res.status === 409 &&
    err.startsWith("confirmation_card_") &&
    err !== "confirmation_card_unavailable" &&
    err !== "confirmation_card_expired";
  const good = res.status >= 200 && res.status < 300;
  const counts = refused || (good && (body.ok === true || typeof body.confirm_outcome === "string"));
  if (!counts) {
    const say = (err === "confirmation_card_unavailable" && txt(body.message, 300)) || txt(body.error_description, 300) || CONFIRM_FAILED;
    return { retry: true, say };
  }
  let fresh = null;
  let connect = null;
  let outbox = null;
  if (!refused) {
    fresh = snapConfirm(body.proposed_action);
    connect = isObj(body.requiresChannelConnect) ? snapConnect(body.requiresChannelConnect) : null;
    const ob = isObj(body.outbox) ? snapOutbox(body.outbox, body.outbox.id) : null;
    if (ob && !(thread && thread.msgs.some((e) => (e.cards || []).some((c) => c.type === "outbox" && c.id === ob.id)))) outbox = ob;
  }
  let next;
  if (refused) next = "failed";
  else if (body.ok === true) next = body.paced_batch_id || body.delivery_pending === true ? "queued" : "done";
  else if (fresh) next = "replaced";
  else if (body.confirm_outcome === "already_used") next = "used";
  else if (connect || body.confirm_outcome === "needs_connect") next = "connect";
  else next = "failed";
  const draftsResults =
    body.ok === true
      ? list(body.drafts_results)
          .concat(isObj(body.drafts_result) ? [body.drafts_result] : [])
          .filter(isObj)
          .map((r) => ({ id: r.id, sent_keys: list(r.sent_keys).filter((k) => typeof k === "string") }))
      : [];
  return {
    retry: false,
    next,
    ran: body.ok === true,
    dash: body.ok === true && webUrl ? webUrl(body.dashboard_url) : null,
    refused,
    connect,
    draftsResults,
    reply: refused ? txt(body.message, 300) || CARD_REFUSED_COPY : txt(body.reply, 4000),
    cards: [outbox, fresh, connect].filter(Boolean),
  };
}
