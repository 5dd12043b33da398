// The signed-in session: the authentication client kept in this page's
// storage, its reads and refreshes bounded in time, and the service call that
// carries the session's token.
import { createClient } from "../vendor/supabase-js-2.108.0.js";
import { APP_ORIGIN, AUTH_PUBLIC_KEY } from "../lib/settings.js";
import { invoke } from "../lib/native.js";
import { authEpoch } from "../lib/page-state.js";
import { ask } from "../lib/lifecycle.js";
import {
  AUTH_BASE,
  AUTH_WAIT_MS,
  STORAGE_KEY,
  TOKEN_MIN_LIFE_MS,
  parseStoredSession,
  makeApi,
  makeAuthFetch,
  makeWebFetch,
  withinMs,
} from "../lib/auth-core.js";

const authStorage = {
  getItem: (key) => localStorage.getItem(key),
  setItem: (key, value) => {
    // The chat store's write drops chat copies to make room, so the session
    // always fits; a plain write after it raises the real error if not.
    if (ask.storeWithRoom(key, value)) return;
    localStorage.setItem(key, value);
  },
  removeItem: (key) => localStorage.removeItem(key),
};

const authFetch = makeAuthFetch({ invoke, webFetch: makeWebFetch((input, init) => fetch(input, init)) });

export const client = createClient(AUTH_BASE, AUTH_PUBLIC_KEY, {
  auth: {
    storage: authStorage,
    storageKey: STORAGE_KEY,
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
  },
  global: { fetch: authFetch },
});

const NO_SESSION = () => ({ data: { session: null, user: null }, error: new Error("The refresh took too long") });

export async function sessionNow() {
  const read = client.auth.getSession().then(
    (answer) => answer?.data?.session ?? null,
    () => null,
  );
  return withinMs(read, AUTH_WAIT_MS, () => null);
}

export function refreshNow() {
  const refresh = client.auth.refreshSession().catch((error) => ({ data: { session: null, user: null }, error }));
  return withinMs(refresh, AUTH_WAIT_MS, NO_SESSION);
}

export async function getToken() {
  return (await sessionNow())?.access_token ?? "";
}

export function storedSession() {
  try {
    return parseStoredSession(localStorage.getItem(STORAGE_KEY));
  } catch {
    return null;
  }
}

export async function freshSession() {
  const session = await sessionNow();
  if (!session) return null;
  const expiresAt = Number(session.expires_at);
  if (Number.isFinite(expiresAt) && expiresAt * 1000 - Date.now() >= TOKEN_MIN_LIFE_MS) return session;
  const answer = await refreshNow();
  const refreshed = answer?.data?.session;
  if (refreshed?.access_token) return refreshed;
  return sessionNow();
}

export const api = makeApi({
  invoke,
  fetchImpl: (input, init) => fetch(input, init),
  appOrigin: APP_ORIGIN,
  getToken,
  refreshNow,
  epoch: () => authEpoch,
  chatUid: () => ask.chatUid(),
});
