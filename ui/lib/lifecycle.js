// The page's lifecycle: what each feature does when an account signs in, the
// application view is entered, the account signs out or a deep link switches
// accounts, the panel opens and a tab is shown; and the questions only one
// feature can answer. Features join once, when main.js installs them; no
// feature replaces what another does.
//
// The stages run their features in the order stated below. On sign-in the
// features that still show the last account's things drop them before the
// chat opens the new account's history; everywhere else the chat goes first
// (it saves the chat on screen before the others reset).

const STAGE_ORDER = Object.freeze({
  // (account) a signed-in account is about to be shown.
  signIn: ["tasks", "meetings", "chat"],
  // (account) the application view is on screen, on the Chat tab: the
  // account's newest chat opens.
  appEntered: ["chat"],
  // () right after, the application asks the service for what it shows: the
  // Tasks list and the starters, the chat list, then the re-sync of the
  // meetings kept on this computer.
  appLoading: ["tasks", "chat", "meetings"],
  // () the account signed out.
  signOut: ["chat", "meetings", "tasks"],
  // () a deep link signed another account in.
  accountSwitch: ["chat", "meetings", "tasks"],
  // () the panel opened on the signed-in application: the Tasks list reloads,
  // then the chat on screen is checked against the service.
  panelOpened: ["tasks", "chat"],
  // (tab) a tab was chosen.
  tabShown: ["meetings", "tasks"],
  // () the Chat tab was chosen or the panel expanded: a check-in on screen
  // counts as seen.
  chatShown: ["tasks"],
});

// Each question, its one owner, and the answer while that feature is not in
// the page (what the page does without it).
const QUESTIONS = Object.freeze({
  // The account whose chats are open, or null.
  chatUid: { owner: "chat", fallback: () => null },
  // A storage write that may drop chat copies to make room: (key, text) → true
  // when written, false when the caller should write (or fail) itself.
  storeWithRoom: { owner: "chat", fallback: () => false },
  // True while a recording runs, starts or stops.
  recordingActive: { owner: "meetings", fallback: () => false },
  // The meeting id of the running recording, or null.
  recordingMeetingId: { owner: "meetings", fallback: () => null },
  // The account that owns the running recording, or null.
  recordingOwner: { owner: "meetings", fallback: () => null },
  // The account of the running recording, else of the meeting being re-synced, else null.
  uploadOwner: { owner: "meetings", fallback: () => null },
  // Stops the running recording and saves it under its own account.
  stopAndSaveRecording: { owner: "meetings", fallback: async () => {} },
  // Before a quit: shows the running recording, stops and saves it, within a bounded wait.
  saveRecordingBeforeQuit: { owner: "meetings", fallback: async () => {} },
  // Re-attaches to a recording the program still runs (boot).
  resyncRecording: { owner: "meetings", fallback: async () => {} },
  // Shows an authentication warning on the recording's status line (text), or
  // clears one shown for this account (null).
  recordingAuthWarning: { owner: "meetings", fallback: () => {} },
  // True while the microphone prompt is awaited.
  awaitingPrompt: { owner: "meetings", fallback: () => false },
  // Milliseconds of the last permission request or recording start seen, or 0.
  lastPermissionAt: { owner: "meetings", fallback: () => 0 },
});

const joined = new Map();
const answers = new Map();

// A feature joins the stages it takes part in: { signIn(account), ... }.
export function joinLifecycle(feature, handlers) {
  for (const stage of Object.keys(handlers)) {
    if (!STAGE_ORDER[stage]?.includes(feature)) throw new Error(`${feature} has no place in the stage ${stage}`);
  }
  joined.set(feature, { ...handlers });
}

// A feature answers the questions it owns; answering again replaces its own
// answer (a test stands in for the owner that way).
export function answerFor(feature, replies) {
  const entries = Object.entries(replies);
  const foreign = entries.find(([question]) => QUESTIONS[question]?.owner !== feature);
  if (foreign) throw new Error(`${feature} does not own the question ${foreign[0]}`);
  for (const [question, reply] of entries) answers.set(question, reply);
}

// Runs one stage: every feature that joined it, in the stated order.
export function runStage(stage, ...args) {
  for (const feature of STAGE_ORDER[stage]) joined.get(feature)?.[stage]?.(...args);
}

// ask.recordingActive(), ask.chatUid(), ...: the owner's answer, or the page's
// answer without that feature.
export const ask = Object.freeze(
  Object.fromEntries(
    Object.entries(QUESTIONS).map(([question, { fallback }]) => [question, (...args) => (answers.get(question) ?? fallback)(...args)]),
  ),
);
