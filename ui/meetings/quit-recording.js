// Quitting while a recording runs: the panel opens on the Meetings tab so the
// user sees the meeting being saved, the recording is stopped and saved, and
// the program quits after at most 15 s whatever happened (the meeting's
// journal keeps anything not saved for the next launch).
import { withinMs } from "../lib/auth-core.js";

export const QUIT_SAVE_BUDGET_MS = 15000;

// Finishes the recording in flight before a quit; answers when it is saved or
// when the budget ran out. Never throws.
export async function finishRecordingBeforeQuit({ recorder, s, expand, setTab, root, budgetMs = QUIT_SAVE_BUDGET_MS }) {
  const busy = () => s.recState !== "idle" || s.startPromise !== null || s.stopPromise !== null;
  try {
    // A recording the page lost track of (a reload that did not re-attach).
    if (!busy()) await recorder.resyncRecording();
    if (!busy()) return;
    if (root.dataset.view === "app") {
      try {
        await expand();
      } catch {
        // The save goes on with the panel closed.
      }
      setTab("meetings");
    }
    await withinMs(recorder.settleRecording().catch(() => {}), budgetMs, () => null);
  } catch {
    // The journal keeps the meeting for the next launch.
  }
}
