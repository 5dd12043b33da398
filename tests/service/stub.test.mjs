// The stub is what every integration suite signs in and uploads against, so
// its session rules and fault switches must behave as the README says.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startStub, DEFAULT_USER, decodeJwtPayload } from "./stub.mjs";

let stub;
before(async () => {
  stub = await startStub();
});
after(() => stub.close());

async function call(method, path, { body, token, apikey = "anon" } = {}) {
  const headers = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  if (apikey) headers.apikey = apikey;
  const res = await fetch(stub.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = text;
  }
  return { status: res.status, body: json };
}

const signIn = () =>
  call("POST", "/auth/v1/token?grant_type=password", { body: { email: DEFAULT_USER.email, password: DEFAULT_USER.password } });

test("password grant issues an unsigned JWT naming the account", async () => {
  const { status, body } = await signIn();
  assert.equal(status, 200);
  assert.equal(body.access_token.split(".").length, 3);
  assert.ok(body.access_token.endsWith("."));
  assert.equal(decodeJwtPayload(body.access_token).sub, DEFAULT_USER.id);
  assert.equal(body.user.id, DEFAULT_USER.id);
  const wrong = await call("POST", "/auth/v1/token?grant_type=password", { body: { email: DEFAULT_USER.email, password: "x" } });
  assert.equal(wrong.status, 400);
  assert.equal(wrong.body.error_code, "invalid_credentials");
  const noKey = await call("POST", "/auth/v1/token?grant_type=password", { apikey: null, body: {} });
  assert.equal(noKey.status, 401);
});

test("refresh tokens rotate and logout ends the session", async () => {
  const first = (await signIn()).body;
  const refreshed = await call("POST", "/auth/v1/token?grant_type=refresh_token", { body: { refresh_token: first.refresh_token } });
  assert.equal(refreshed.status, 200);
  const reused = await call("POST", "/auth/v1/token?grant_type=refresh_token", { body: { refresh_token: first.refresh_token } });
  assert.equal(reused.status, 400);
  const token = refreshed.body.access_token;
  assert.equal((await call("GET", "/auth/v1/user", { token })).body.id, DEFAULT_USER.id);
  assert.equal((await call("GET", "/api/tasks?action=list", { token })).status, 200);
  assert.equal((await call("POST", "/auth/v1/logout?scope=local", { token })).status, 204);
  assert.equal((await call("GET", "/api/tasks?action=list", { token })).status, 401);
  const again = await call("POST", "/auth/v1/token?grant_type=refresh_token", { body: { refresh_token: refreshed.body.refresh_token } });
  assert.equal(again.status, 400);
});

test("transcribe wants a WAV and answers scripted texts in order", async () => {
  const token = (await signIn()).body.access_token;
  const wav = Buffer.alloc(44);
  wav.write("RIFF", 0, "latin1");
  wav.write("WAVE", 8, "latin1");
  const body = { audioBase64: wav.toString("base64"), language: [], mimeType: "audio/wav", prompt: "", speech_ms: 400 };
  await call("POST", "/__control/transcripts", { body: [{ text: " one ", filtered: false }] });
  assert.deepEqual((await call("POST", "/api/transcribe", { token, body })).body, { text: " one ", filtered: false });
  assert.equal((await call("POST", "/api/transcribe", { token, body })).body.text, "hello from the stub");
  const bad = await call("POST", "/api/transcribe", { token, body: { ...body, audioBase64: "AAAA" } });
  assert.equal(bad.status, 400);
});

test("faults: status, bad JSON, delay and reset, each used up as counted", async () => {
  const token = (await signIn()).body.access_token;
  await call("POST", "/__control/faults", {
    body: [
      { path: "/api/meetings", action: "status", status: 429, times: 2 },
      { path: "/api/tasks", method: "GET", action: "bad_json" },
    ],
  });
  assert.equal((await call("GET", "/api/meetings?limit=50", { token })).status, 429);
  assert.equal((await call("GET", "/api/meetings?limit=50", { token })).status, 429);
  assert.equal((await call("GET", "/api/meetings?limit=50", { token })).status, 200);
  assert.equal((await call("GET", "/api/tasks?action=list", { token })).body, '{"ok": tru');

  await call("POST", "/__control/faults", { body: { path: "/api/tasks", action: "delay", ms: 300 } });
  const started = Date.now();
  assert.equal((await call("GET", "/api/tasks?action=list", { token })).status, 200);
  assert.ok(Date.now() - started >= 280);

  await call("POST", "/__control/faults", { body: { path: "/api/tasks", action: "reset" } });
  await assert.rejects(call("GET", "/api/tasks?action=list", { token }));
  const seen = (await call("GET", "/__control/requests")).body;
  assert.ok(seen.some((r) => r.path === "/api/tasks?action=list" && r.headers.some(([n]) => n.toLowerCase() === "authorization")));
});

test("meetings are kept per account, saved again in place, listed newest first", async () => {
  const token = (await signIn()).body.access_token;
  const other = await call("POST", "/__control/users", { body: { email: "second@tovarin.test", password: "pw" } });
  const otherToken = (await call("POST", "/__control/session", { body: { email: "second@tovarin.test" } })).body.access_token;
  const save = (external_id, started_at, complete, t = token) =>
    call("POST", "/api/meetings", { token: t, body: { external_id, title: external_id, started_at, transcript: "You: hi", complete } });
  assert.equal((await save("m-old", "2025-01-01T00:00:00Z", false)).status, 200);
  assert.equal((await save("m-new", "2025-02-01T00:00:00Z", true)).status, 200);
  assert.equal((await save("m-old", "2025-01-01T00:00:00Z", true)).status, 200);
  assert.equal((await save("m-old", "2025-01-01T00:00:00Z", true, otherToken)).status, 200);
  assert.equal((await call("POST", "/api/meetings", { token, body: { title: "no id", transcript: "" } })).status, 400);

  const list = (await call("GET", "/api/meetings?limit=50", { token })).body.meetings;
  assert.deepEqual(list.map((m) => m.external_id), ["m-new", "m-old"]);
  const one = await call("GET", `/api/meetings?id=${list[1].id}`, { token });
  assert.equal(one.body.meeting.complete, true);
  assert.match(one.body.meeting.summary, /^1 line discussed/);
  assert.equal((await call("GET", `/api/meetings?id=${list[1].id}`, { token: otherToken })).status, 404);

  const control = (await call("GET", "/__control/meetings")).body;
  assert.equal(control.meetings.length, 3);
  assert.equal(control.saves.filter((s) => s.external_id === "m-old" && s.user_id === DEFAULT_USER.id).length, 2);
  assert.equal(control.meetings.find((m) => m.user_id === other.body.id).external_id, "m-old");
});
