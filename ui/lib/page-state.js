// State shared across the page's features, and the seams through which one
// feature asks another. A feature that is not part of the page leaves its
// seam at the default, which is what the page does without that feature.

// Raised on every sign-out and account switch; an asynchronous operation that
// sees it changed drops its result (it belongs to another login).
export let authEpoch = 0;
export function raiseAuthEpoch() {
  authEpoch += 1;
  return authEpoch;
}

export const hooks = {
  // --- chats ---
  // The account whose chats are open, or null.
  chatUid: () => null,
  // Quota-aware storage write (key, text) → true when written; null while the
  // page keeps nothing it could drop to make room.
  storeWithRoom: null,
  // Signing in: open this account's chat history (pruning orphan copies).
  enterAccount: (_account) => {},
  // Signed in and on the Chat tab: open the newest chat, load tasks, start timers.
  appEntered: (_account) => {},
  // Logging out: save the chat on screen, reset chats, meetings and tasks.
  leaveAccount: () => {},
  // A deep link switched accounts: reset the chats and tasks of the old login.
  resetForAccountSwitch: () => {},
  // The panel opened on the signed-in application.
  panelOpened: () => {},
  // The history menus were closed.
  menusClosed: () => {},
  // A check-in on screen counts as seen.
  checkinSeen: () => {},
  // --- tabs ---
  loadMeetings: () => {},
  showTasks: () => {},
  // --- recording ---
  // True while a recording runs, starts or stops.
  recordingActive: () => false,
  // The meeting id of the running recording, or null.
  recordingMeetingId: () => null,
  // The account that owns the running recording, or null.
  recordingOwner: () => null,
  // The account of the running recording, else of the meeting being re-synced, else null.
  uploadOwner: () => null,
  // Stops the running recording and saves it under its own account.
  stopAndSaveRecording: async () => {},
  // Before a quit: shows the running recording, stops and saves it, within a
  // bounded wait.
  saveRecordingBeforeQuit: async () => {},
  // Re-attaches to a recording the program still runs (boot).
  resyncRecording: async () => {},
  // Shows an authentication warning on the recording's status line (text), or
  // clears one shown for this account (null).
  recordingAuthWarning: (_text, _account) => {},
  // True while the microphone prompt is awaited.
  awaitingPrompt: () => false,
  // Milliseconds of the last permission request or recording start seen, or 0.
  lastPermissionAt: () => 0,
};
