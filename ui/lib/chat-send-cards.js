// The send cards of the chat: drafts (messages the agent wrote, sent only on a
// press) and the outbox (what was sent or queued, followed live), the channel
// badges they share, the channel of a connect card, and the reading of a
// message body for booking links and placeholders. It knows nothing of the
// service: the page hands in the document, the clock, the timers and the
// press, refresh and update handlers.

export { renderDraftsCard } from "./drafts-card.js";
export { renderOutboxCard } from "./outbox-card.js";
export { channelBadge, connectChannel, connectLogo, formatSendTime, avatarColour } from "./send-card-parts.js";
export { outboxStatusLine, outboxSummaryLine } from "./send-outbox-model.js";
export { bookingLinkHost, messagePlaceholders, splitMessageBody } from "./send-body.js";
