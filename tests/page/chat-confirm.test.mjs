import { test } from "node:test";
import assert from "node:assert/strict";
import { confirmOutcome, CARD_REFUSED_COPY, CONFIRM_FAILED, CONFIRM_NO_ANSWER } from "../../ui/cards/chat-confirm.js";
import { installChecks, webUrl } from "./chat-checks.mjs";

installChecks();

const pa = { tool: "pel_update_profile", confirm_token: "tok2", tool_call_id: "c2" };

test("what each answer to a confirm card means", () => {
  const cases = [
    [null, { retry: true, say: CONFIRM_NO_ANSWER }],
    [{ status: 0 }, { retry: true, say: CONFIRM_NO_ANSWER }],
    [{ status: 503, body: {} }, { retry: true, say: CONFIRM_FAILED }],
    [{ status: 200, body: {} }, { retry: true, say: CONFIRM_FAILED }],
    [{ status: 400, body: { error_description: " Bad args " } }, { retry: true, say: "Bad args" }],
    [{ status: 409, body: { error: "confirmation_card_expired", message: "x" } }, { retry: true, say: CONFIRM_FAILED }],
    [{ status: 409, body: { error: "confirmation_card_unavailable", message: "Busy now." } }, { retry: true, say: "Busy now." }],
    [{ status: 409, body: { error: "confirmation_card_invalid" } }, { next: "failed", refused: true, reply: CARD_REFUSED_COPY }],
    [{ status: 409, body: { error: "confirmation_card_used", message: "Used.", ok: true } }, { next: "failed", refused: true, reply: "Used.", ran: true }],
    [{ status: 200, body: { ok: true, reply: "Sent." } }, { next: "done", ran: true, reply: "Sent." }],
    [{ status: 200, body: { ok: true, paced_batch_id: "b" } }, { next: "queued", ran: true }],
    [{ status: 200, body: { ok: true, delivery_pending: true } }, { next: "queued", ran: true }],
    [{ status: 200, body: { confirm_outcome: "already_used" } }, { next: "used" }],
    [{ status: 200, body: { confirm_outcome: "needs_connect" } }, { next: "connect" }],
    [{ status: 200, body: { confirm_outcome: "weird" } }, { next: "failed" }],
    [{ status: 200, body: { confirm_outcome: "replaced", proposed_action: pa } }, { next: "replaced", cards: ["confirm_action"] }],
  ];
  for (const [res, want] of cases) {
    const out = confirmOutcome(res, { webUrl });
    const got = out.retry
      ? { retry: true, say: out.say }
      : {
          next: out.next,
          ...(out.refused ? { refused: true } : {}),
          ...(out.ran ? { ran: true } : {}),
          ...(out.reply ? { reply: out.reply } : {}),
          ...(out.cards.length ? { cards: out.cards.map((c) => c.type) } : {}),
        };
    assert.deepEqual(got, want, JSON.stringify(res));
  }
});

test("a run that went through carries its link and drafts results; an outbox already shown is not added again", () => {
  const outbox = { id: "outbox-o1", sources: [{ source: "paced", id: "b1" }] };
  const body = {
    ok: true,
    dashboard_url: "/runs/1",
    outbox,
    drafts_results: [{ id: "d1", sent_keys: ["k1", 2] }, "junk"],
    drafts_result: { id: "d2" },
  };
  const out = confirmOutcome({ status: 200, body }, { webUrl });
  assert.equal(out.dash, webUrl("/runs/1"));
  assert.deepEqual(out.draftsResults, [{ id: "d1", sent_keys: ["k1"] }, { id: "d2", sent_keys: [] }]);
  assert.deepEqual(out.cards.map((c) => c.type), ["outbox"]);
  const shown = { msgs: [{ role: "ai", cards: out.cards }] };
  assert.deepEqual(confirmOutcome({ status: 200, body }, { thread: shown, webUrl }).cards, []);
  assert.equal(confirmOutcome({ status: 200, body: { ...body, ok: false, confirm_outcome: "already_used" } }, { webUrl }).dash, null);
});
