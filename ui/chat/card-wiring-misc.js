// Plugs the conversations, people, competitor, connect and signatures cards
// into the chat view's card builders, and the signatures cards' read-again
// into the chat's seam for tools that change signatures.
import { authEpoch } from "../lib/page-state.js";
import { linkedinUrl, mailAddress, openExternal, openMail } from "../lib/page-util.js";
import { FAVICON_SERVICE } from "../lib/settings.js";
import { toggleKey } from "./chat-view.js";
import { createPeopleCards, createConversationActions, createSignatureActions } from "../cards/index.js";

export function wireMiscCards(env, { api, view }) {
  const epoch = () => authEpoch;
  const people = createPeopleCards({
    doc: env.doc,
    openExternal,
    openMail,
    linkedinUrl,
    mailAddress,
    makeToggle: view.makeToggle,
    toggleKey,
    sendLib: env.chatLib.send,
    faviconService: FAVICON_SERVICE,
  });
  const conversations = createConversationActions({
    api,
    epoch,
    doc: env.doc,
    chatLib: env.chatLib,
    openExternal,
    chat: () => env.chat,
    now: env.now,
  });
  const signatures = createSignatureActions({ api, epoch, doc: env.doc, chatLib: env.chatLib, openExternal });

  env.cardBuilders.contacts_table = (card) => people.buildPeopleCard(card);
  env.cardBuilders.connect_channel = (card) => people.buildConnectCard(card);
  env.cardBuilders.conversations = (card) => conversations.buildConversationsCard(card);
  env.cardBuilders.signatures = (card, _entry, chat) => signatures.buildSignaturesCard(card, chat);
  env.signaturesReread = () => signatures.refreshSignatureCards();
  return { people, conversations, signatures };
}
