// What the user put into a card that a redraw of the chat must not lose (a
// read of the chat, a follow tick, a placed check-in all draw the cards
// afresh): kept by the page per account, chat, card and key, and handed to
// each new drawing of the card. Memory only; a sign-out forgets it.

export function createCardKeeper() {
  const kept = new Map();
  const prefix = (chat, cardId) => [chat?.uid ?? "", chat?.id ?? "", cardId, ""].join("\u0001");
  return {
    // The kept values of one card: get(key), set(key, value), drop(key).
    forCard(chat, cardId) {
      const base = prefix(chat, cardId);
      return {
        get: (key) => kept.get(base + key),
        set: (key, value) => {
          kept.set(base + key, value);
        },
        drop: (key) => {
          kept.delete(base + key);
        },
      };
    },
    clear: () => kept.clear(),
  };
}
