// What the other features may use of the chat: the entries of a service turn,
// the user's own line, and a parameter of an agent link. Nothing else of this
// folder is imported from outside it (the page's main.js installs the chat).
export { entriesFromTurn, mineEntry } from "./chat-entries.js";
export { parseParam } from "./chat-turns.js";
