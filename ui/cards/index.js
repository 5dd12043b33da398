// What the chat may use of the cards: the card records and their validators,
// the confirm rules and cards, and each card kind's actions. Nothing else of
// this folder is imported from outside it.
export * from "./chat-cards.js";
export { SIGNATURE_TOOLS, confirmRequest, confirmOutcome } from "./chat-confirm.js";
export { createConfirmCards } from "./chat-confirm-card.js";
export { createPeopleCards } from "./chat-people-cards.js";
export { createSendCardActions } from "./card-actions-send.js";
export { createConversationActions } from "./card-actions-conversations.js";
export { createSignatureActions } from "./card-actions-signatures.js";
