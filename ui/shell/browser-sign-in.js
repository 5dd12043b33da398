// Any web page can open a "tovarin:" link, so a deep-link session is only
// taken while the page is waiting for one: within 15 minutes after it opened
// the browser sign-in itself. The time is kept in page storage, so a restart
// of the program in between still counts. One browser sign-in lets one
// session in, and any completed sign-in (a password, a link, a session
// restored at start) ends the wait.
export const BROWSER_SIGN_IN_KEY = "tovarin.browserSignInAt";
export const BROWSER_SIGN_IN_WINDOW_MS = 15 * 60 * 1000;

// storage: the page's local storage (getItem, setItem, removeItem).
export function noteBrowserSignIn(storage, now = Date.now()) {
  try {
    storage.setItem(BROWSER_SIGN_IN_KEY, String(now));
  } catch {
    // Without room for it a browser sign-in cannot come back; the e-mail form still works.
  }
}

export function browserSignInAwaited(storage, now = Date.now()) {
  let text = null;
  try {
    text = storage.getItem(BROWSER_SIGN_IN_KEY);
  } catch {
    return false;
  }
  const at = Number(text);
  if (text === null || text === "" || !Number.isFinite(at)) return false;
  // A clock set back counts as no wait at all.
  return now >= at && now - at <= BROWSER_SIGN_IN_WINDOW_MS;
}

export function forgetBrowserSignIn(storage) {
  try {
    storage.removeItem(BROWSER_SIGN_IN_KEY);
  } catch {
    // Nothing kept, nothing to forget.
  }
}

export const BROWSER_OPENED_NOTE = "I opened the sign-in page in your browser. Finish there and I'll sign you in here.";
export const BROWSER_FAILED_NOTE = "I could not open your browser. Sign in with your email instead.";
export const IGNORED_LINK_NOTE = "A sign-in link was ignored: no sign-in was started in this program.";

// "Continue with Google": the wait for the deep link starts, the browser opens
// the sign-in page (open(): a promise that rejects when it could not), and the
// note under the button says which happened. The wait stays either way: the
// user may still open the page another way. The note belongs to this visit
// of the sign-in view: it goes when the view does.
export function installBrowserSignIn({ button, note, root, storage, open }) {
  const show = (text) => {
    note.textContent = text;
    note.hidden = root.dataset.view !== "connect";
  };
  button.addEventListener("click", async () => {
    noteBrowserSignIn(storage);
    try {
      await open();
      show(BROWSER_OPENED_NOTE);
    } catch {
      show(BROWSER_FAILED_NOTE);
    }
  });
  new MutationObserver(() => {
    if (root.dataset.view !== "connect") note.hidden = true;
  }).observe(root, { attributes: true, attributeFilter: ["data-view"] });
}
