import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const { noteBrowserSignIn, browserSignInAwaited, forgetBrowserSignIn, BROWSER_SIGN_IN_KEY, BROWSER_SIGN_IN_WINDOW_MS } =
  await uiModule("shell/browser-sign-in.js");

function memoryStorage(items = {}) {
  const map = new Map(Object.entries(items));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

test("a deep-link session is awaited only within 15 minutes of the page's own browser sign-in", () => {
  const at = 1_700_000_000_000;
  const cases = [
    ["never opened", null, at, false],
    ["just opened", String(at), at, true],
    ["at the limit", String(at), at + BROWSER_SIGN_IN_WINDOW_MS, true],
    ["one ms late", String(at), at + BROWSER_SIGN_IN_WINDOW_MS + 1, false],
    ["clock set back", String(at), at - 1000, false],
    ["garbage", "soon", at, false],
    ["empty", "", at, false],
  ];
  for (const [name, stored, now, expected] of cases) {
    const storage = memoryStorage(stored === null ? {} : { [BROWSER_SIGN_IN_KEY]: stored });
    assert.equal(browserSignInAwaited(storage, now), expected, name);
  }
});

test("noting survives a new page on the same storage; forgetting ends the wait; broken storage awaits nothing", () => {
  const storage = memoryStorage();
  noteBrowserSignIn(storage, 5000);
  assert.equal(browserSignInAwaited(storage, 6000), true);
  forgetBrowserSignIn(storage);
  assert.equal(browserSignInAwaited(storage, 6000), false);
  const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); }, removeItem: () => { throw new Error("denied"); } };
  noteBrowserSignIn(broken, 5000);
  forgetBrowserSignIn(broken);
  assert.equal(browserSignInAwaited(broken, 5000), false);
});
