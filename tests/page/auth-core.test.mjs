import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const auth = await uiModule("lib/auth-core.js");
const { AUTH_API, AUTH_NET_ERROR } = auth;

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
const tokenFor = (sub, extra = {}) => `${b64url({ alg: "none" })}.${b64url({ sub, ...extra })}.`;

function fakeInvoke(answer) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push({ command, args });
    return typeof answer === "function" ? answer(command, args) : answer;
  };
  return { invoke, calls };
}

async function rejectsWithNetError(promise) {
  await assert.rejects(promise, (error) => error instanceof TypeError && error.message === AUTH_NET_ERROR);
}

test("authFetch carries sign-in calls through the native proxy", async () => {
  const { invoke, calls } = fakeInvoke({ status: 200, headers: [["content-type", "application/json"], ["bad", "\u0001"]], body: '{"ok":1}' });
  const authFetch = auth.makeAuthFetch({ invoke, webFetch: () => assert.fail("web view fetch used") });
  const headers = new Headers({ apikey: "k", "Content-Type": "application/json" });
  const res = await authFetch(`${AUTH_API}token?grant_type=password`, { method: "post", headers, body: "{}" });
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { ok: 1 });
  assert.equal(res.headers.get("content-type"), "application/json");
  assert.deepEqual(calls, [
    {
      command: "supabase_auth",
      args: { method: "POST", url: `${AUTH_API}token?grant_type=password`, headers: [["apikey", "k"], ["content-type", "application/json"]], body: "{}" },
    },
  ]);
  // Header forms the client uses: a plain object and an array of pairs.
  await authFetch(`${AUTH_API}user`, { headers: { Authorization: "Bearer t" } });
  await authFetch(new Request(`${AUTH_API}user`), { headers: [["accept", "*/*"], ["only-one"]] });
  assert.deepEqual(calls[1].args, { method: "GET", url: `${AUTH_API}user`, headers: [["Authorization", "Bearer t"]], body: null });
  assert.deepEqual(calls[2].args.headers, [["accept", "*/*"]]);
});

test("authFetch turns answers that must keep the session into network errors", async () => {
  const refresh = `${AUTH_API}token?grant_type=refresh_token`;
  const cases = [
    // [url, status, body, network error?]
    [refresh, 503, '{"msg":"down"}', true],
    [refresh, 429, '{"msg":"slow down"}', true],
    [refresh, 500, "{}", true],
    [refresh, 400, '{"error_code":"refresh_token_not_found"}', false],
    [`${AUTH_API}token?grant_type=password`, 429, '{"msg":"slow"}', false],
    [`${AUTH_API}user`, 403, "<html>blocked by proxy</html>", true],
    [`${AUTH_API}user`, 502, "Bad gateway", true],
    [`${AUTH_API}user`, 401, '{"msg":"bad jwt"}', false],
    [`${AUTH_API}user`, 199, "{}", true],
    [`${AUTH_API}user`, 600, "{}", true],
    [`${AUTH_API}user`, 200.5, "{}", true],
  ];
  for (const [url, status, body, isNetError] of cases) {
    const { invoke } = fakeInvoke({ status, headers: [], body });
    const authFetch = auth.makeAuthFetch({ invoke, webFetch: null });
    const call = authFetch(url, { method: "POST", body: "{}" });
    if (isNetError) await rejectsWithNetError(call);
    else assert.equal((await call).status, status, `${url} ${status}`);
  }
});

test("authFetch sends nothing but sign-in calls, and hides native error texts", async () => {
  const { invoke, calls } = fakeInvoke({ status: 200, headers: [], body: "{}" });
  const authFetch = auth.makeAuthFetch({ invoke, webFetch: () => assert.fail("web view fetch used") });
  await rejectsWithNetError(authFetch("https://elsewhere.example/auth/v1/token", {}));
  await rejectsWithNetError(authFetch(`${AUTH_API.slice(0, -1)}`, {}));
  await rejectsWithNetError(authFetch(`${AUTH_API}token`, { method: "POST", body: new Blob(["x"]) }));
  assert.equal(calls.length, 0);

  const failing = auth.makeAuthFetch({
    invoke: async () => {
      throw "error sending request for url (https://10.0.0.7/auth/v1/token)";
    },
    webFetch: null,
  });
  await rejectsWithNetError(failing(`${AUTH_API}token`, { method: "POST", body: "{}" }));
});

test("authFetch answers 204 without a body and aborts with the caller's abort", async () => {
  const { invoke } = fakeInvoke({ status: 204, headers: [], body: "" });
  const authFetch = auth.makeAuthFetch({ invoke, webFetch: null });
  const res = await authFetch(`${AUTH_API}logout?scope=global`, { method: "POST" });
  assert.equal(res.status, 204);
  assert.equal(res.body, null);

  const hanging = auth.makeAuthFetch({ invoke: () => new Promise(() => {}), webFetch: null });
  const controller = new AbortController();
  const call = hanging(`${AUTH_API}user`, { signal: controller.signal });
  controller.abort();
  await assert.rejects(call, (error) => error.name === "AbortError");
});

test("authFetch gives up on a call that never answers after 25 s", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const authFetch = auth.makeAuthFetch({ invoke: () => new Promise(() => {}), webFetch: null });
    const call = authFetch(`${AUTH_API}user`, {});
    let settled = false;
    call.catch(() => {}).finally(() => (settled = true));
    mock.timers.tick(24999);
    await new Promise(setImmediate);
    assert.equal(settled, false);
    mock.timers.tick(1);
    await rejectsWithNetError(call);
  } finally {
    mock.timers.reset();
  }
});

test("outside the program only sign-in calls use the web view's fetch", async () => {
  const seen = [];
  const webFetch = auth.makeWebFetch(async (input) => {
    seen.push(input);
    return new Response('{"a":1}', { status: 201, statusText: "Created", headers: { "x-a": "1" } });
  });
  const authFetch = auth.makeAuthFetch({ invoke: undefined, webFetch });
  const res = await authFetch(`${AUTH_API}token`, { method: "POST", body: "{}" });
  assert.equal(res.status, 201);
  assert.equal(res.headers.get("x-a"), "1");
  assert.deepEqual(await res.json(), { a: 1 });
  await rejectsWithNetError(authFetch("https://elsewhere.example/", {}));
  assert.deepEqual(seen, [`${AUTH_API}token`]);

  const down = auth.makeAuthFetch({ invoke: undefined, webFetch: auth.makeWebFetch(async () => Promise.reject(new TypeError("Failed to fetch"))) });
  await rejectsWithNetError(down(`${AUTH_API}user`, {}));
});

test("jwtSub and decodeSessionPayload read only well-formed tokens", () => {
  assert.equal(auth.jwtSub(tokenFor("user-1")), "user-1");
  assert.equal(auth.jwtSub(tokenFor("")), null);
  assert.equal(auth.jwtSub(tokenFor(7)), null);
  assert.equal(auth.jwtSub("abc"), null);
  assert.equal(auth.jwtSub("a.!!!.c"), null);
  assert.equal(auth.jwtSub(null), null);

  const payload = { access_token: tokenFor("u"), refresh_token: "r1", extra: true };
  const raw = Buffer.from(JSON.stringify(payload)).toString("base64url");
  const expected = { access_token: payload.access_token, refresh_token: "r1" };
  assert.deepEqual(auth.decodeSessionPayload(raw), expected);
  assert.deepEqual(auth.decodeSessionPayload(` ${raw}== `.replace(/=+ $/, "") + " "), expected);
  assert.deepEqual(auth.decodeSessionPayload(Buffer.from(JSON.stringify(payload)).toString("base64")), expected);
  const refused = [
    "",
    "%%%",
    Buffer.from("not json").toString("base64url"),
    Buffer.from(JSON.stringify({ access_token: "a" })).toString("base64url"),
    Buffer.from(JSON.stringify({ access_token: "a", refresh_token: "" })).toString("base64url"),
    Buffer.from(JSON.stringify({ access_token: 1, refresh_token: "r" })).toString("base64url"),
    Buffer.from("[]").toString("base64url"),
    undefined,
  ];
  for (const input of refused) assert.equal(auth.decodeSessionPayload(input), null, String(input));

  assert.equal(auth.storedUserId({ user: { id: "id-1" }, access_token: tokenFor("other") }), "id-1");
  assert.equal(auth.storedUserId({ user: {}, access_token: tokenFor("sub-1") }), "sub-1");
  assert.equal(auth.parseStoredSession("{bad"), null);
  assert.equal(auth.parseStoredSession(JSON.stringify({ access_token: "a" })), null);
});

function apiWith({ answers, token = () => tokenFor("me"), chatUid = () => "me", epoch = () => 0, refreshNow }) {
  const { invoke, calls } = fakeInvoke(() => answers.shift());
  let refreshes = 0;
  const api = auth.makeApi({
    invoke,
    getToken: async () => token(),
    refreshNow: refreshNow ?? (async () => void refreshes++),
    epoch,
    chatUid,
  });
  return { api, calls, refreshes: () => refreshes };
}

test("api refreshes once on 401 and retries once", async () => {
  let current = tokenFor("me", { n: 1 });
  const run = apiWith({
    answers: [{ status: 401, body: {} }, { status: 200, body: { ok: true } }],
    token: () => current,
    refreshNow: async () => {
      current = tokenFor("me", { n: 2 });
    },
  });
  const result = await run.api("POST", "/api/tasks", { a: 1 });
  assert.deepEqual(result, { status: 200, body: { ok: true }, sent: current });
  assert.deepEqual(
    run.calls.map((c) => c.args.token),
    [tokenFor("me", { n: 1 }), tokenFor("me", { n: 2 })],
  );
  assert.equal(run.calls[0].args.body, '{"a":1}');

  const twice = apiWith({ answers: [{ status: 401, body: { error: "x" } }, { status: 401, body: { error: "y" } }] });
  assert.deepEqual((await twice.api("GET", "/api/tasks")).body, { error: "y" });
  assert.equal(twice.refreshes(), 1);
  assert.equal(twice.calls.length, 2);
  assert.equal(twice.calls[0].args.body, null);
});

test("api refuses to carry another account's token", async () => {
  // The open chats belong to someone else.
  const other = apiWith({ answers: [], chatUid: () => "someone-else" });
  await assert.rejects(other.api("GET", "/x"), { message: "Signed in as another account" });
  assert.equal(other.calls.length, 0);

  // A sign-out between the start of the call and its try.
  let epoch = 0;
  const switched = apiWith({
    answers: [{ status: 401, body: {} }],
    epoch: () => epoch,
    refreshNow: async () => {
      epoch += 1;
    },
  });
  await assert.rejects(switched.api("GET", "/x"), { message: "Signed in as another account" });
  assert.equal(switched.calls.length, 1);

  // A call pinned to its owner goes on across the switch while the token names that owner.
  const pinned = apiWith({
    answers: [{ status: 401, body: {} }, { status: 200, body: {} }],
    chatUid: () => "new-account",
    epoch: () => epoch,
    refreshNow: async () => {
      epoch += 1;
    },
  });
  assert.equal((await pinned.api("GET", "/x", null, { owner: "me" })).status, 200);

  // A token that names no account is not judged; a signed-out call goes out without one.
  const anonymous = apiWith({ answers: [{ status: 401, body: {} }, { status: 401, body: {} }], token: () => "" });
  assert.equal((await anonymous.api("GET", "/x")).sent, "");
});

test("api outside the program uses the web view's fetch and answers status 0 when it fails", async () => {
  const seen = [];
  const api = auth.makeApi({
    invoke: undefined,
    fetchImpl: async (url, init) => {
      seen.push([url, init]);
      if (url.endsWith("/down")) throw new TypeError("Failed to fetch");
      return new Response(url.endsWith("/html") ? "<html>" : '{"ok":true}', { status: 200 });
    },
    appOrigin: "https://app.example",
    getToken: async () => "tok",
    refreshNow: async () => {},
    epoch: () => 0,
    chatUid: () => null,
  });
  assert.deepEqual(await api("POST", "/api/x", { a: 1 }), { status: 200, body: { ok: true }, sent: "tok" });
  assert.deepEqual(await api("GET", "/html"), { status: 200, body: {}, sent: "tok" });
  assert.deepEqual(await api("GET", "/down"), { status: 0, body: {}, sent: "tok" });
  assert.equal(seen[0][0], "https://app.example/api/x");
  assert.deepEqual(seen[0][1].headers, { "Content-Type": "application/json", Authorization: "Bearer tok" });
});

test("the uploader gets a token only for the account whose audio it holds", async () => {
  let owner = null;
  let fail = false;
  let warningCleared = 0;
  const { invoke, calls } = fakeInvoke(() => {
    if (fail) throw "no";
    return null;
  });
  const pusher = auth.makeTokenPusher({
    invoke,
    uploadOwner: () => owner,
    recordingActive: () => true,
    clearAuthWarning: () => warningCleared++,
  });
  const a = { access_token: tokenFor("A"), user: { id: "A" } };
  const b = { access_token: tokenFor("B") };
  assert.equal(await pusher.pushTokenFor(a), true);
  assert.equal(await pusher.pushTokenFor(a), true);
  assert.equal(calls.length, 1, "the same token is not handed twice");
  assert.deepEqual(calls[0].args, { token: a.access_token, userId: "A" });
  owner = "A";
  assert.equal(await pusher.pushTokenFor(b), false, "B's token never reaches A's audio");
  owner = null;
  fail = true;
  assert.equal(await pusher.pushTokenFor(b), false);
  fail = false;
  assert.equal(await pusher.pushTokenFor(b), true, "a failed hand-off is tried again");
  assert.deepEqual(calls.at(-1).args, { token: b.access_token, userId: "B" });
  assert.equal(await pusher.pushTokenFor({ access_token: "" }), false);
  assert.equal(warningCleared, 2);
  assert.equal(await auth.makeTokenPusher({ invoke: undefined }).pushTokenFor(a), false);
});

test("refreshes asked by the uploader run one at a time, 5 s, 15 s, then 60 s apart", async () => {
  let clock = 1000;
  const sleeps = [];
  let refreshes = 0;
  const warned = [];
  const refresher = auth.makeAuthNeededRefresher({
    refresh: async () => {
      refreshes += 1;
      return null;
    },
    push: async () => assert.fail("nothing to push"),
    warn: async (payload) => warned.push(payload),
    now: () => clock,
    sleep: async (ms) => {
      sleeps.push(ms);
      clock += ms;
    },
  });
  const first = refresher.onTranscribeAuthNeeded({ meeting_id: "m" });
  assert.equal(refresher.onTranscribeAuthNeeded({ meeting_id: "m" }), first);
  await first;
  assert.equal(refreshes, 1);
  for (let i = 0; i < 4; i += 1) await refresher.onTranscribeAuthNeeded({ meeting_id: "m" });
  assert.deepEqual(sleeps, [5000, 15000, 60000, 60000]);
  assert.equal(warned.length, 5);
  refresher.resetRounds();
  clock += 1000;
  await refresher.onTranscribeAuthNeeded({});
  assert.equal(sleeps.at(-1), 4000, "after a transcribed segment the short gap applies again");
});
