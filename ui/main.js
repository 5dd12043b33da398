// The page's program: the orb and the panel, sign-in and the session, and the
// wiring of the program's events. Module start runs in this order: the
// authentication client, the library modules, the orb state, the listeners,
// the state listener of the client, the native event listeners, then boot, so
// that every listener exists before the pending sign-in is taken.
import { isAuthRetryableFetchError } from "./vendor/supabase-js-2.108.0.js";
import { APP_ORIGIN, CAN_RESET_PERMISSIONS } from "./lib/settings.js";
import { invoke, evt, currentWindow } from "./lib/native.js";
import { obj } from "./lib/guards.js";
import { str, sleep } from "./lib/page-util.js";
import { authEpoch, raiseAuthEpoch } from "./lib/page-state.js";
import { ask, runStage } from "./lib/lifecycle.js";
import {
  AUTH_NET_ERROR,
  AUTH_WAIT_MS,
  STORAGE_KEY,
  jwtSub,
  decodeSessionPayload,
  storedUserId,
  makeTokenPusher,
  makeAuthNeededRefresher,
  withinMs,
} from "./lib/auth-core.js";
import { RESIZE_ZONES, ResizeDrag, isFrame } from "./shell/resize.js";
import { loadChatLib } from "./shell/lib-loader.js";
import { installOrbPress } from "./shell/orb-press.js";
import { installDragRegions } from "./shell/drag-regions.js";
import { installTooltips } from "./shell/tooltips.js";
import { installAutoGrow } from "./shell/autogrow.js";
import { installChat } from "./chat/chat-app.js";
import { makeQuitRequestHandler } from "./shell/quit.js";
import { installBrowserSignIn, browserSignInAwaited, forgetBrowserSignIn, IGNORED_LINK_NOTE } from "./shell/browser-sign-in.js";
import { makeAccountSwitchQuestion, makeSignedInNotice, accountName } from "./shell/link-sign-in.js";
import { installMeetings } from "./meetings/meetings-app.js";
import { installTasks } from "./tasks/tasks-install.js";
import { pagePoll } from "./lib/page-poll.js";
import { client, sessionNow, getToken, storedSession, freshSession, api } from "./shell/session.js";

const OUTSIDE_COLLAPSE_DELAY_MS = 250;
const PERMISSION_PROMPT_SETTLE_MS = 8000;

const root = document.documentElement;
const $ = (id) => document.getElementById(id);

const tokenPusher = makeTokenPusher({
  invoke,
  uploadOwner: () => ask.uploadOwner(),
  recordingActive: () => ask.recordingMeetingId() !== null,
  clearAuthWarning: (account) => ask.recordingAuthWarning(null, account),
});
const pushTokenFor = (session) => tokenPusher.pushTokenFor(session);

const authNeeded = makeAuthNeededRefresher({
  refresh: async () => {
    try {
      const answer = await client.auth.refreshSession();
      return answer?.data?.session ?? null;
    } catch {
      return null;
    }
  },
  push: (session) => pushTokenFor(session),
  warn: (payload) => {
    const live = ask.recordingMeetingId();
    const named = obj(payload).meeting_id;
    if (!live || (typeof named === "string" && named !== "" && named !== live)) return;
    ask.recordingAuthWarning(
      storedSession()
        ? "Could not refresh your session yet. Still recording, audio is kept on this computer."
        : "You are signed out. Still recording, audio is kept on this computer. Sign in again to save it.",
      null,
    );
  },
  now: () => Date.now(),
  sleep,
});
const onTranscribeAuthNeeded = (payload) => authNeeded.onTranscribeAuthNeeded(payload);
const authRefresh = authNeeded;

// ---------------------------------------------------------------------------
// Library modules: they all load before anything renders.

const chatLib = await loadChatLib((path) => import(path));

// ---------------------------------------------------------------------------
// Views, tabs, expanding and collapsing

function setView(view) {
  root.dataset.view = view;
}

function closeMenus() {
  $("historyMenu").hidden = true;
  $("meetingsHistoryMenu").hidden = true;
}

function setTab(tab) {
  root.dataset.tab = tab;
  for (const button of document.querySelectorAll("[data-tab-name]")) {
    button.setAttribute("aria-selected", String(button.dataset.tabName === tab));
  }
  closeMenus();
  runStage("tabShown", tab);
  if (tab === "chat") {
    $("input").focus();
    runStage("chatShown");
  }
}

function applyOrbEdge(edge) {
  if (edge === "left" || edge === "right" || edge === "top") root.dataset.docked = edge;
  else delete root.dataset.docked;
}

function askingPermission() {
  if (ask.awaitingPrompt()) return true;
  const state = root.dataset.recstate;
  if (state === "checking" || state === "starting") return true;
  return Date.now() - ask.lastPermissionAt() < PERMISSION_PROMPT_SETTLE_MS;
}

async function nativeQuietly(command, args) {
  if (!invoke) return undefined;
  try {
    return await invoke(command, args);
  } catch {
    return undefined;
  }
}

// The native side resizes the window first, so the panel never shows clipped
// inside the orb's window.
async function expand() {
  await nativeQuietly("set_collapsed", { collapsed: false });
  root.dataset.mode = "panel";
  if (root.dataset.view === "app" && root.dataset.tab === "chat") $("input").focus();
  runStage("chatShown");
  if (root.dataset.view === "app") runStage("panelOpened");
}

// The window shrinks back to the orb's place first, so the orb never shows in
// the middle of the large window.
async function collapse() {
  closeMenus();
  await nativeQuietly("set_collapsed", { collapsed: true });
  root.dataset.mode = "circle";
}

let outsideCollapseTimer = null;

function cancelOutsideCollapse() {
  if (outsideCollapseTimer !== null) clearTimeout(outsideCollapseTimer);
  outsideCollapseTimer = null;
}

// A click in another application. The short delay lets an expand request
// that belongs to the same click (the launcher icon) cancel it.
function onCollapseRequest() {
  if (root.dataset.mode !== "panel" || askingPermission()) return;
  cancelOutsideCollapse();
  outsideCollapseTimer = setTimeout(() => {
    outsideCollapseTimer = null;
    if (root.dataset.mode === "panel" && !askingPermission()) collapse();
  }, OUTSIDE_COLLAPSE_DELAY_MS);
}

// ---------------------------------------------------------------------------
// Sign-in, entering the application, logging out

let loggingOut = false;
let logoutDone = Promise.resolve();
let sessionApply = null;
const switchQuestion = makeAccountSwitchQuestion($("accountSwitch"));
const signedInNotice = makeSignedInNotice($("signedInNotice"));

function loginErrorText(error) {
  if (!error) return "That did not work. Check your email and password.";
  if (isAuthRetryableFetchError(error)) return AUTH_NET_ERROR;
  return typeof error.message === "string" && error.message !== ""
    ? error.message
    : "That did not work. Check your email and password.";
}

async function doLogin(event) {
  event?.preventDefault();
  const email = $("email").value.trim();
  const password = $("password").value;
  if (!email || !password) return;
  const line = $("loginError");
  const button = $("loginBtn");
  line.textContent = "";
  showConnectNotice(null);
  button.disabled = true;
  button.textContent = "Connecting…";
  let answer;
  try {
    answer = await withinMs(client.auth.signInWithPassword({ email, password }), AUTH_WAIT_MS, () => ({
      error: new TypeError(AUTH_NET_ERROR),
    }));
  } catch (error) {
    answer = { error };
  }
  button.disabled = false;
  button.textContent = "Connect with email";
  if (answer?.error) {
    line.textContent = loginErrorText(answer.error);
    return;
  }
  // The password stays in the form no longer than it is needed.
  $("password").value = "";
  enterApp();
}

// Why the user is looking at the sign-in view when it was not their choice (a
// refused session, an ignored sign-in link); none for a logout they asked
// for. It goes when they start signing in.
function showConnectNotice(reason) {
  const notice = $("connectNotice");
  notice.textContent = typeof reason === "string" ? reason : "";
  notice.hidden = notice.textContent === "";
}

async function enterApp() {
  // Any completed sign-in ends the wait for a browser sign-in: a link that
  // comes after it is not the one this page asked for.
  forgetBrowserSignIn(localStorage);
  const epoch = authEpoch;
  const session = await sessionNow();
  const account = str(session?.user?.id, 200) || jwtSub(session?.access_token) || storedUserId(storedSession());
  if (authEpoch !== epoch) return;
  runStage("signIn", account);
  showConnectNotice(null);
  setView("app");
  setTab("chat");
  runStage("appEntered", account);
  runStage("appLoading");
  pagePoll.start();
}

async function stopRecordingFirst() {
  try {
    await ask.stopAndSaveRecording();
  } catch {
    // The recording's own flow reports what went wrong; signing in or out goes on.
  }
}

async function doLogout(options = {}) {
  if (loggingOut) return;
  loggingOut = true;
  let settle;
  logoutDone = new Promise((resolve) => {
    settle = resolve;
  });
  const button = $("logoutBtn");
  try {
    switchQuestion.dismiss();
    signedInNotice.hide();
    raiseAuthEpoch();
    button.disabled = true;
    const leaving = storedUserId(storedSession());
    if (ask.recordingActive()) await stopRecordingFirst();
    let failed = false;
    try {
      const scope = options?.scope === "local" ? { scope: "local" } : undefined;
      const answer = await withinMs(client.auth.signOut(scope), AUTH_WAIT_MS, () => ({ error: new Error("late") }));
      failed = Boolean(answer?.error);
    } catch {
      failed = true;
    }
    const stillStored = storedSession();
    // A deep link signed another account in meanwhile: that login stays.
    if (stillStored && storedUserId(stillStored) !== leaving) return;
    // The logout holds on this machine whatever the service answered; a kept
    // session would sign the account back in at the next offline start.
    if (failed || stillStored) {
      localStorage.removeItem(STORAGE_KEY);
      localStorage.removeItem(`${STORAGE_KEY}-code-verifier`);
    }
    tokenPusher.forget();
    await nativeQuietly("set_transcribe_token", { token: "", userId: null });
    runStage("signOut");
    closeMenus();
    showConnectNotice(options?.reason);
    setView("connect");
  } finally {
    loggingOut = false;
    settle();
    button.disabled = false;
  }
}

// The signed-in account ({id, name}), or null.
async function signedInAccount() {
  const session = await sessionNow();
  const stored = storedSession();
  const id = session?.user?.id || storedUserId(stored);
  if (!id) return null;
  return { id, name: accountName(session?.user ?? stored?.user) || id };
}

// The account of a link's tokens as the service knows it, or null: what the
// tokens say of themselves is not shown to the user before the service has
// vouched for it.
async function linkAccount(tokens) {
  let answer;
  try {
    answer = await withinMs(client.auth.getUser(tokens.access_token), AUTH_WAIT_MS, () => ({ error: new Error("late") }));
  } catch {
    return null;
  }
  const user = answer?.data?.user;
  return !answer?.error && user && user.id === jwtSub(tokens.access_token) ? user : null;
}

async function applySessionOnce(tokens) {
  const account = jwtSub(tokens.access_token);
  if (loggingOut) await withinMs(logoutDone, AUTH_WAIT_MS, () => null);
  const current = await signedInAccount();
  if (current && current.id !== account) {
    // A link never replaces a signed-in account on its own: nothing of the
    // current account (its recording, chats, the uploader's token) is
    // touched unless the user says so.
    const next = await linkAccount(tokens);
    if (!next) return false;
    await expand();
    // A question is about one link: one that comes while it is open is not
    // put in its place.
    if (switchQuestion.isOpen()) {
      console.warn("[tovarin] ignored a sign-in link: the account switch question is open");
      return false;
    }
    if (!(await switchQuestion.ask({ current: current.name, next: accountName(next) }))) return false;
  }
  if (ask.recordingActive()) {
    const owner = ask.recordingOwner();
    if (!owner || owner !== account) await stopRecordingFirst();
  }
  const previous = (await sessionNow())?.user?.id || storedUserId(storedSession());
  let answer;
  try {
    answer = await withinMs(client.auth.setSession(tokens), AUTH_WAIT_MS, () => ({ error: new Error("late") }));
  } catch {
    return false;
  }
  if (answer?.error || !answer?.data?.session) return false;
  if (previous !== account) runStage("accountSwitch");
  await enterApp();
  signedInNotice.show(accountName(answer.data.session.user) || account);
  return true;
}

// A payload that arrives both as the launch copy and as a live event is
// applied once; a failed one is forgotten so that it can be tried again.
function applySessionPayload(raw) {
  const text = typeof raw === "string" ? raw : "";
  if (sessionApply && sessionApply.raw === text) return sessionApply.p;
  if (!browserSignInAwaited(localStorage)) {
    console.warn("[tovarin] ignored a sign-in link: this page did not open a browser sign-in");
    // The program opens the panel for any link: it says why nothing happened.
    if (root.dataset.view !== "app") showConnectNotice(IGNORED_LINK_NOTE);
    return Promise.resolve(false);
  }
  const tokens = decodeSessionPayload(text);
  if (!tokens) return Promise.resolve(false);
  // One browser sign-in lets one session in: the wait ends as soon as a link
  // is taken, not once it is applied, so a second link of the same delivery
  // (or any later one) is not taken too.
  forgetBrowserSignIn(localStorage);
  const entry = { raw: text, p: null };
  const forget = () => {
    if (sessionApply === entry) sessionApply = null;
  };
  entry.p = applySessionOnce(tokens).then(
    (ok) => {
      if (!ok) forget();
      return ok;
    },
    () => {
      forget();
      return false;
    },
  );
  sessionApply = entry;
  return entry.p;
}

// ---------------------------------------------------------------------------
// Listeners

if (invoke) {
  invoke("orb_state")
    .then((state) => applyOrbEdge(obj(state).edge))
    .catch(() => {});
}

installOrbPress($("orb"), {
  startDrag: async () => currentWindow()?.startDragging(),
  expand,
  // The keyboard goes back to the application the user was in.
  releaseFocus: () => nativeQuietly("release_focus"),
});

$("collapseBtn").addEventListener("click", () => collapse());
$("collapseFab").addEventListener("click", () => collapse());

// The top bar, and the sign-in view, move the window.
installDragRegions(document.querySelectorAll("[data-drag-region]"), () => currentWindow()?.startDragging());

let resizeDrag = null;

function endResizeDrag(drag) {
  if (resizeDrag === drag) resizeDrag = null;
  try {
    $(drag.zone).releasePointerCapture(drag.pointerId);
  } catch {
    // Capture already gone.
  }
}

for (const [zoneId, direction] of Object.entries(RESIZE_ZONES)) {
  const zone = $(zoneId);
  zone.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || root.dataset.mode !== "panel") return;
    event.preventDefault();
    event.stopPropagation();
    Promise.resolve()
      .then(() => currentWindow()?.startResizeDragging?.(direction))
      .catch(() => {});
    if (!invoke || !Number.isFinite(event.screenX) || !Number.isFinite(event.screenY)) return;
    const drag = new ResizeDrag({
      zone: zoneId,
      direction,
      pointerId: event.pointerId,
      startX: event.screenX,
      startY: event.screenY,
      send: (frame, dir) => invoke("resize_panel", { ...frame, direction: dir }),
    });
    resizeDrag = drag;
    try {
      zone.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the drag still follows moves over the zone.
    }
    invoke("panel_frame").then(
      (frame) => {
        if (resizeDrag !== drag) return;
        if (isFrame(frame)) drag.setStartFrame(frame);
        else endResizeDrag(drag);
      },
      () => endResizeDrag(drag),
    );
  });
  zone.addEventListener("pointermove", (event) => {
    const drag = resizeDrag;
    if (!drag || drag.zone !== zoneId || drag.pointerId !== event.pointerId) return;
    if (!Number.isFinite(event.screenX) || !Number.isFinite(event.screenY)) return;
    drag.moveTo(event.screenX, event.screenY);
  });
  for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) {
    zone.addEventListener(type, (event) => {
      const drag = resizeDrag;
      if (drag && drag.zone === zoneId && drag.pointerId === event.pointerId) endResizeDrag(drag);
    });
  }
}

for (const button of document.querySelectorAll("[data-tab-name]")) {
  button.addEventListener("click", () => setTab(button.dataset.tabName));
}

$("loginForm").addEventListener("submit", doLogin);
installBrowserSignIn({
  button: $("browserLogin"),
  note: $("browserNote"),
  root,
  storage: localStorage,
  open: () => invoke("open_url", { url: `${APP_ORIGIN}/desktop/connect` }),
});
$("browserLogin").addEventListener("click", () => showConnectNotice(null));
$("logoutBtn").addEventListener("click", () => doLogout());

installTooltips();
installAutoGrow($("input"));

const chatApp = installChat({ api, chatLib, getToken, storedSession, doLogout, setTab, root, $, invoke, expand });

const meetingsApp = installMeetings({
  invoke,
  api,
  $,
  root,
  sessions: { freshSession, currentSession: sessionNow, storedSession },
  pushTokenFor,
  authRefresh,
  expand,
  setTab,
  setView,
  closeMenus,
  pagePoll,
  canResetPermissions: CAN_RESET_PERMISSIONS,
});

installTasks({ api, chatApp, root, $ });

// The client calls this under its own lock: it may hand the token on, but
// must not call the client back.
client.auth.onAuthStateChange((event, session) => {
  if (event === "SIGNED_IN" || event === "TOKEN_REFRESHED") pushTokenFor(session);
});

// ---------------------------------------------------------------------------
// Native events: one listener each.

const nativeEvents = {
  ...meetingsApp.events,
  "transcribe-auth-needed": (payload) => {
    onTranscribeAuthNeeded(payload).catch(() => {});
  },
  "expand-request": () => {
    cancelOutsideCollapse();
    expand();
  },
  "collapse-request": onCollapseRequest,
  "orb-docked": (payload) => applyOrbEdge(obj(payload).edge),
  "attach-drag": (payload) => chatApp.attachments.onAttachDrag(payload),
  "attachments-dropped": (payload) => {
    chatApp.attachments.onFilesDropped(payload).catch(() => {});
  },
  "quit-requested": makeQuitRequestHandler({ quitNow: async () => invoke?.("quit_now"), ask }),
  // A live deep link. Taking the pending copy empties the native buffer, so a
  // reload of the page does not apply the same sign-in again.
  "tovarin-session": async (payload) => {
    await nativeQuietly("take_pending_session");
    if (await applySessionPayload(typeof payload === "string" ? payload : "")) expand();
  },
};

if (evt) {
  for (const [name, handler] of Object.entries(nativeEvents)) {
    Promise.resolve()
      .then(() => evt.listen(name, (event) => handler(event?.payload)))
      .catch(() => {});
  }
}

// ---------------------------------------------------------------------------
// Boot

async function boot() {
  let pending = null;
  if (invoke) {
    try {
      pending = await invoke("take_pending_session");
    } catch {
      pending = null;
    }
  }
  try {
    await ask.resyncRecording();
  } catch {
    // Nothing to re-attach to.
  }
  if (typeof pending === "string" && pending !== "" && (await applySessionPayload(pending))) {
    await expand();
    return;
  }
  // A stored sign-in whose refresh only failed for now still opens the
  // application; its calls then go out without a token.
  if ((await getToken()) || storedSession()) enterApp();
  else setView("connect");
}

boot();
