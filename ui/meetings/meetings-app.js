// Puts the Meetings tab into the page: the recorder, the sync, the menu and
// the detail view, their buttons, the recording questions of the page's
// lifecycle, its part in signing in and out, and the program's recording
// events. main.js calls installMeetings once.
import { authEpoch } from "../lib/page-state.js";
import { ask, answerFor, joinLifecycle } from "../lib/lifecycle.js";
import { el } from "../lib/page-util.js";
import { makeOwnerLedger } from "./meetings-util.js";
import { createMeetingsView } from "./meetings-view.js";
import { createRecorder, freshRecorderState } from "./meetings-capture.js";
import { createMeetingSync } from "./meetings-sync.js";
import { createMeetingsMenu } from "./meetings-menu.js";
import { finishRecordingBeforeQuit } from "./quit-recording.js";

export function installMeetings({
  invoke,
  api,
  $,
  root,
  sessions,
  pushTokenFor,
  authRefresh,
  expand,
  setTab,
  setView,
  closeMenus,
  pagePoll,
  canResetPermissions,
}) {
  const now = () => Date.now();
  const epoch = () => authEpoch;
  const s = freshRecorderState();
  const ledger = makeOwnerLedger({ storage: () => window.localStorage, storeWithRoom: () => ask.storeWithRoom });
  const view = createMeetingsView({ $, root, el, s, now, resetTool: canResetPermissions });
  let sync = null;
  const recorder = createRecorder({
    invoke,
    s,
    view,
    ledger,
    sessions,
    pushTokenFor,
    authRefresh,
    setView,
    root,
    now,
    sync: () => sync,
  });
  const menu = createMeetingsMenu({ api, $, el, s, sync: () => sync, closeMenus });
  sync = createMeetingSync({
    invoke,
    api,
    s,
    view,
    recorder,
    ledger,
    sessions,
    pushTokenFor,
    menu: () => menu,
    root,
    now,
    epoch,
  });

  // ---- the page's lifecycle

  let shownAccount = null;
  const resetView = () => {
    sync.resetMeetingsForSignOut();
    shownAccount = null;
  };
  answerFor("meetings", {
    recordingActive: () => recorder.recordingActive(),
    recordingMeetingId: () => (recorder.capturing() ? s.rec.meetingId : null),
    recordingOwner: () => s.rec?.ownerId ?? null,
    uploadOwner: () => (recorder.capturing() ? s.rec.ownerId : null) ?? sync.syncOwnerInFlight(),
    stopAndSaveRecording: () => recorder.settleRecording(),
    saveRecordingBeforeQuit: () => finishRecordingBeforeQuit({ recorder, s, expand, setTab, root }),
    resyncRecording: () => recorder.resyncRecording(),
    recordingAuthWarning: (text, account) => {
      if (text) {
        view.setRecStatus(text, "auth", "warn");
      } else if (s.statusSource === "auth" && (!s.rec?.ownerId || s.rec.ownerId === account)) {
        view.setRecStatus(null, "auth");
      }
    },
    awaitingPrompt: () => s.awaitingPrompt,
    lastPermissionAt: () => s.permissionAskedAt,
  });
  joinLifecycle("meetings", {
    signIn: (account) => {
      // Whatever way another account came in, nothing of the last one stays.
      if (shownAccount !== null && shownAccount !== (account || null)) resetView();
      shownAccount = account || null;
    },
    // Last, after the asks of the features before it have gone out: theirs
    // wait for the session first, and the re-sync's listing would overtake them.
    appLoading: () => setTimeout(() => sync.runSync(), 0),
    signOut: resetView,
    accountSwitch: resetView,
    tabShown: (tab) => {
      if (tab === "meetings") menu.loadMeetings();
    },
  });

  pagePoll.add(() => {
    if (root.dataset.view === "app" && s.recState === "idle") return sync.runSync();
    return undefined;
  });

  // ---- buttons

  $("recToggle").addEventListener("click", () => recorder.onToggle());
  $("micAskAgain").addEventListener("click", (event) => recorder.onMicAskAgain(event.currentTarget));
  $("sysAskAgain").addEventListener("click", (event) => recorder.onSysAskAgain(event.currentTarget));
  $("saveRetry").addEventListener("click", (event) => sync.onSaveRetry(event.currentTarget));
  $("detailBack").addEventListener("click", () => menu.closeDetail());
  $("meetingsHistoryBtn").addEventListener("click", (event) => {
    event.stopPropagation();
    menu.toggleMeetingsHistory();
  });
  document.addEventListener("click", (event) => {
    const box = $("meetingsHistoryMenu");
    if (!box.hidden && !box.contains(event.target) && !$("meetingsHistoryBtn").contains(event.target)) box.hidden = true;
  });

  return { events: recorder.events };
}
