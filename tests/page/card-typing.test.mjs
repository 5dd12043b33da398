// An open card editor keeps what was typed across a redraw of the chat (the
// page draws the card again from the same chat and card), and forgets it
// once the editor closes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createSendCardActions } from "../../ui/cards/card-actions-send.js";
import { createSignatureActions } from "../../ui/cards/card-actions-signatures.js";
import * as ui from "../../ui/lib/email-signature-ui.js";
import { renderSignaturesCard } from "../../ui/lib/chat-signature-card.js";
import { snapDrafts, snapOutbox, useCardChecks } from "../../ui/cards/chat-cards.js";
import { FakeDocument } from "./fake-dom.mjs";
import { installChecks } from "./chat-checks.mjs";
import { uiModule } from "./ui.mjs";

installChecks();
useCardChecks({ signatures: true });
const lib = await uiModule("lib/chat-send-cards.js");
const flush = () => new Promise((r) => setTimeout(r, 0));
const CAMPAIGN = "11111111-2222-4333-8444-555555555555";

const doc = new FakeDocument();
const thread = doc.createElement("div");
const chat = { id: "chat-1", uid: "u1", msgs: [], chain: Promise.resolve() };
const sendCards = createSendCardActions({
  lib,
  doc,
  api: async () => ({ status: 200, body: { ok: true, signatures: signatures() } }),
  epoch: () => 1,
  chats: { persist: () => {}, onScreen: (c) => c === chat, queueServerSync: () => {}, syncSeq: 0 },
  view: {},
  threadEl: () => thread,
});
const signatureCards = createSignatureActions({
  epoch: () => 1,
  api: async () => ({ status: 200, body: { ok: true, signatures: signatures() } }),
  doc,
  chatLib: { sig: { render: { renderSignaturesCard }, ui } },
});

function signatures() {
  return {
    type: "signatures",
    id: "sig-1",
    account_default: { signature: "Best, Sam", use_gmail_signature: false, summary: "Campaigns add this." },
    campaigns: [{ sequence_id: CAMPAIGN, name: "Berlin", channel: "outlook", summary: "Adds yours.", effective: { kind: "custom", text: "Own" }, setting: { mode: "custom", own_signature: "Own" }, can_change: true }],
    complete: true,
  };
}

const button = (root, words) => root.querySelectorAll("button").find((b) => b.textContent === words && !hiddenUp(b, root));
const hiddenUp = (n, root) => {
  for (let x = n; x && x !== root; x = x.parentNode) if (x.hidden) return true;
  return false;
};
const shownInput = (root, cls) => {
  const input = root.querySelector("." + cls);
  return input && !hiddenUp(input, root) ? input : null;
};
const type = (input, words) => {
  input.value = words;
  input.dispatch("input");
};

const kinds = [
  {
    name: "a draft's editor",
    card: snapDrafts({ items: [{ key: "a", channel: "linkedin", name: "Ana", body: "Hi Ana" }] }, "drafts-1"),
    draw: (card) => sendCards.buildDraftsCard(card, chat),
    open: async (node) => button(node, "Edit").click(),
    input: "send-edit-input",
  },
  {
    name: "an outbox row's editor",
    card: snapOutbox({ items: [{ ref: "r1", name: "Bo", body: "Hi Bo", channel: "linkedin", source: "paced", status: "queued", editable: true, batch_id: "b1" }] }, "outbox-1"),
    draw: (card) => sendCards.buildOutboxCard(card, chat),
    open: async (node) => {
      node.querySelector(".outbox-head").click();
      button(node, "Edit").click();
    },
    input: "send-edit-input",
  },
  {
    name: "a signature editor",
    card: signatures(),
    draw: (card) => signatureCards.buildSignaturesCard(card, chat),
    open: async (node) => {
      node.querySelectorAll("button").filter((b) => b.textContent === "Change")[1].click();
      await flush();
    },
    input: "sig-input",
  },
];

test("an open card editor keeps its typed text across redraws until it closes", async () => {
  for (const kind of kinds) {
    const first = kind.draw(kind.card);
    thread.appendChild(first);
    await kind.open(first);
    type(shownInput(first, kind.input), "Typed, not saved");
    first.remove();
    await flush();

    const again = kind.draw(kind.card);
    thread.appendChild(again);
    await flush();
    assert.equal(shownInput(again, kind.input)?.value, "Typed, not saved", kind.name);
    button(again, "Cancel").click();
    again.remove();

    const closed = kind.draw(kind.card);
    await flush();
    assert.equal(shownInput(closed, kind.input), null, kind.name + ": closed stays closed");
  }
});
