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
