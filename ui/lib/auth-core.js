// Sign-in plumbing of the page that needs no DOM: the authentication client's
// fetch, service calls (`api`), token helpers and the hand-off of the access
// token to the uploader. Everything that talks to the outside is injected, so
// node:test drives these with fakes.
import { AUTH_URL } from "./settings.js";

export const AUTH_FETCH_MS = 20000;
export const AUTH_FETCH_SLACK_MS = 5000;
export const AUTH_WAIT_MS = 60000;
export const AUTH_REFRESH_GAPS_MS = [5000, 15000, 60000];
export const TOKEN_MIN_LIFE_MS = 300000;
export const AUTH_NET_ERROR = "Could not reach Tovarin. Check your connection and try again.";
export const OTHER_ACCOUNT_ERROR = "Signed in as another account";

export const AUTH_BASE = AUTH_URL.replace(/\/+$/, "");
export const AUTH_API = AUTH_BASE + "/auth/v1/";
// The client's own default key: "sb-" + the project reference (first label of the host).
export const STORAGE_KEY = `sb-${new URL(AUTH_BASE).hostname.split(".")[0]}-auth-token`;

// The one error a failed sign-in call carries. The client treats a rejected
// fetch as a retryable network failure and keeps the stored session.
export function netError() {
  return new TypeError(AUTH_NET_ERROR);
}

function abortError(signal) {
  return signal?.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

// Settles like `promise`, but rejects with the network error after `ms`, or
// with the abort when `signal` aborts first.
export function bounded(promise, ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(signal));
      return;
    }
    const onAbort = () => finish(() => reject(abortError(signal)));
    const timer = setTimeout(() => finish(() => reject(netError())), ms);
    let done = false;
    function finish(settle) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      settle();
    }
    signal?.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => finish(() => resolve(value)),
      () => finish(() => reject(netError())),
    );
  });
}

// Waits for `promise` at most `ms`; answers `fallback()` when late.
export function withinMs(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback()), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

function urlOf(input) {
  if (typeof input === "string") return input;
  if (input && typeof input.url === "string") return input.url;
  return String(input);
}

export function headerPairs(headers) {
  const pairs = [];
  if (!headers) return pairs;
  if (typeof headers.forEach === "function" && !Array.isArray(headers)) {
    headers.forEach((value, name) => pairs.push([String(name), String(value)]));
  } else if (Array.isArray(headers)) {
    for (const entry of headers) {
      if (Array.isArray(entry) && entry.length === 2) pairs.push([String(entry[0]), String(entry[1])]);
    }
  } else if (typeof headers === "object") {
    for (const [name, value] of Object.entries(headers)) {
      if (value !== undefined && value !== null) pairs.push([name, String(value)]);
    }
  }
  return pairs;
}

const NO_BODY_STATUS = new Set([204, 205, 304]);

function responseHeaders(pairs) {
  const headers = new Headers();
  for (const pair of Array.isArray(pairs) ? pairs : []) {
    if (!Array.isArray(pair) || pair.length !== 2) continue;
    try {
      headers.append(String(pair[0]), String(pair[1]));
    } catch {
      // A header the web view refuses is dropped; the client reads none it needs from it.
    }
  }
  return headers;
}

function isJsonText(text) {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

// The web view's own fetch, bounded: used for sign-in calls only when the page
// runs outside the program.
export function makeWebFetch(fetchImpl) {
  return function webFetch(input, init = {}) {
    const outer = init.signal;
    if (outer?.aborted) return Promise.reject(abortError(outer));
    const controller = new AbortController();
    const onAbort = () => controller.abort(abortError(outer));
    outer?.addEventListener("abort", onAbort, { once: true });
    const timer = setTimeout(() => controller.abort(), AUTH_FETCH_MS);
    const method = String(init.method ?? "GET").toUpperCase();
    const work = (async () => {
      const res = await fetchImpl(input, { ...init, signal: controller.signal });
      const body = NO_BODY_STATUS.has(res.status) || method === "HEAD" ? null : await res.arrayBuffer();
      return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
    })();
    return bounded(work, AUTH_FETCH_MS + AUTH_FETCH_SLACK_MS, outer).finally(() => {
      clearTimeout(timer);
      outer?.removeEventListener("abort", onAbort);
    });
  };
}

// The authentication client's fetch. In the program every sign-in call goes
// through the native sign-in proxy; nothing else is ever sent from here, so a
// request for another address fails as a network error instead of leaving
// through the web view.
export function makeAuthFetch({ invoke, webFetch }) {
  return async function authFetch(input, init = {}) {
    init = init ?? {};
    const url = urlOf(input);
    const body = init.body ?? null;
    const forAuthApi = url.startsWith(AUTH_API) && (body === null || typeof body === "string");
    if (!invoke) {
      if (!forAuthApi) throw netError();
      return webFetch(input, init);
    }
    if (!forAuthApi) throw netError();
    const method = init.method ? String(init.method).toUpperCase() : "GET";
    const call = invoke("supabase_auth", { method, url, headers: headerPairs(init.headers), body });
    const answer = await bounded(Promise.resolve(call), AUTH_FETCH_MS + AUTH_FETCH_SLACK_MS, init.signal);
    const status = answer?.status;
    if (!Number.isInteger(status) || status < 200 || status > 599) throw netError();
    const text = typeof answer.body === "string" ? answer.body : "";
    // A refresh that is rate-limited or meets a failing server, and any error
    // page of something between us and the API, keep the stored session: the
    // client retries network failures later instead of signing out.
    if (url.includes("grant_type=refresh_token") && (status === 429 || status >= 500)) throw netError();
    if (status >= 400 && !isJsonText(text)) throw netError();
    const noBody = NO_BODY_STATUS.has(status) || method === "HEAD";
    return new Response(noBody ? null : text, { status, headers: responseHeaders(answer.headers) });
  };
}

function base64urlJson(part) {
  let text = String(part).trim().replace(/-/g, "+").replace(/_/g, "/");
  while (text.length % 4) text += "=";
  const binary = atob(text);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
}

const nonEmpty = (value) => typeof value === "string" && value !== "";

export function jwtSub(token) {
  if (!nonEmpty(token)) return null;
  const parts = token.split(".");
  if (parts.length < 2) return null;
  try {
    const claims = base64urlJson(parts[1]);
    return claims && nonEmpty(claims.sub) ? claims.sub : null;
  } catch {
    return null;
  }
}

// A deep-link session payload: base64url JSON with both tokens, else null.
export function decodeSessionPayload(raw) {
  try {
    const data = base64urlJson(typeof raw === "string" ? raw : "");
    if (!data || typeof data !== "object") return null;
    if (!nonEmpty(data.access_token) || !nonEmpty(data.refresh_token)) return null;
    return { access_token: data.access_token, refresh_token: data.refresh_token };
  } catch {
    return null;
  }
}

export function parseStoredSession(text) {
  try {
    const session = JSON.parse(text);
    if (session && nonEmpty(session.access_token) && nonEmpty(session.refresh_token)) return session;
  } catch {
    // unreadable: no session
  }
  return null;
}

export function storedUserId(session) {
  if (!session) return null;
  const id = session.user?.id;
  return nonEmpty(id) ? id : jwtSub(session.access_token);
}

// One service call. Answers {status, body, sent}; fails only with "Signed in
// as another account" or when the native proxy rejects the call.
export function makeApi({ invoke, fetchImpl, appOrigin, getToken, refreshNow, epoch, chatUid }) {
  async function send(method, path, token, body) {
    const json = body === undefined || body === null ? null : JSON.stringify(body);
    if (invoke) {
      const answer = await invoke("tovarin_api", { method, path, token, body: json });
      if (!answer || typeof answer !== "object") return null;
      return { status: Number(answer.status), body: answer.body };
    }
    try {
      const headers = { "Content-Type": "application/json" };
      if (token) headers.Authorization = `Bearer ${token}`;
      const res = await fetchImpl(appOrigin + path, { method, headers, body: json ?? undefined });
      let data = {};
      try {
        data = await res.json();
      } catch {
        data = {};
      }
      return { status: res.status, body: data };
    } catch {
      return null;
    }
  }

  return async function api(method, path, body, options = {}) {
    const started = epoch();
    const pinned = nonEmpty(options?.owner);
    const owner = pinned ? options.owner : chatUid();
    async function tokenForTry() {
      const token = (await getToken()) || "";
      const sub = jwtSub(token);
      if ((!pinned && epoch() !== started) || (owner && sub && owner !== sub)) {
        throw new Error(OTHER_ACCOUNT_ERROR);
      }
      return token;
    }
    let sent = await tokenForTry();
    let result = await send(method, path, sent, body);
    if (result && result.status === 401) {
      await refreshNow();
      sent = await tokenForTry();
      result = await send(method, path, sent, body);
    }
    if (!result) return { status: 0, body: {}, sent };
    return { status: result.status, body: result.body, sent };
  };
}

// Hands the access token to the uploader, never one account's token to
// another account's audio.
export function makeTokenPusher({ invoke, uploadOwner, recordingActive, clearAuthWarning }) {
  let lastPushedToken = null;
  async function pushTokenFor(session) {
    const token = session?.access_token;
    if (!invoke || !nonEmpty(token)) return false;
    const owner = uploadOwner();
    const account = storedUserId(session);
    if (owner && owner !== account) return false;
    if (token === lastPushedToken) return true;
    lastPushedToken = token;
    try {
      await invoke("set_transcribe_token", { token, userId: account ?? null });
    } catch {
      lastPushedToken = null;
      return false;
    }
    if (recordingActive()) clearAuthWarning(account);
    return true;
  }
  return {
    pushTokenFor,
    forget() {
      lastPushedToken = null;
    },
    get lastPushedToken() {
      return lastPushedToken;
    },
  };
}

// The refresh the uploader asks for when its token was refused: one at a
// time, spaced 5 s, 15 s, then 60 s apart while they keep failing.
export function makeAuthNeededRefresher({ refresh, push, warn, now, sleep }) {
  let authRefreshP = null;
  let lastAuthRefreshAt = null;
  let authRefreshRounds = 0;
  async function round(payload) {
    // The n-th refresh in a row waits the n-th gap after the one before it.
    const step = Math.max(0, authRefreshRounds - 1);
    const gap = AUTH_REFRESH_GAPS_MS[Math.min(step, AUTH_REFRESH_GAPS_MS.length - 1)];
    if (lastAuthRefreshAt !== null) {
      const wait = lastAuthRefreshAt + gap - now();
      if (wait > 0) await sleep(wait);
    }
    lastAuthRefreshAt = now();
    authRefreshRounds += 1;
    const session = await refresh();
    if (session && nonEmpty(session.access_token)) {
      await push(session);
    } else {
      await warn(payload);
    }
  }
  return {
    onTranscribeAuthNeeded(payload) {
      if (!authRefreshP) {
        authRefreshP = round(payload).finally(() => {
          authRefreshP = null;
        });
      }
      return authRefreshP;
    },
    // A segment transcribed: the token works again, so the next refusal starts with the short gap.
    resetRounds() {
      authRefreshRounds = 0;
    },
    get rounds() {
      return authRefreshRounds;
    },
  };
}
