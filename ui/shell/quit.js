// The page's answer to "quit-requested": the program waits for the page to
// save what it has before it ends. A running meeting is stopped and its result
// posted first (by the Meetings tab, which owns the recording); then
// `quit_now` lets the program end. The program's own watchdog ends a save that
// never finishes, and a second quit ends the program at once.
import { obj } from "../lib/guards.js";

// quitNow() asks the program to end and rejects when it could not; ask: the
// page's owned questions (lifecycle.js).
export function makeQuitRequestHandler({ quitNow, ask }) {
  // One save per quit: a request that comes while one is saving would stop
  // the same meeting again. A quit the program refused may be asked again.
  let quitting = false;
  return async (payload) => {
    if (quitting) return;
    quitting = true;
    if (obj(payload).recording === true || ask.recordingActive()) {
      try {
        await ask.saveRecordingBeforeQuit();
      } catch {
        // The recording's own flow reports what went wrong; quitting goes on,
        // and the program keeps the meeting's audio on disk for next time.
      }
    }
    try {
      await quitNow();
    } catch {
      quitting = false;
    }
  };
}
