// The stub is what every integration suite signs in and uploads against, so
// its session rules and fault switches must behave as the README says.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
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

test("a turn's files and quote are kept on its line, and more than one message's budget is refused", async () => {
  const token = (await signIn()).body.access_token;
  const id = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  const file = (name, text) => ({ name, type: "csv", text, size: text.length, rows_total: 3, chars_total: text.length });
  const turn = (attachments, extra = {}) =>
    call("POST", "/api/ai-agents-chat", { token, body: { message: "look", new_conversation_id: id, attachments, ...extra } });

  const six = Array.from({ length: 6 }, (_, i) => file(`f${i}.csv`, "a"));
  assert.equal((await turn(six)).status, 400);
  assert.equal((await turn([file("a.csv", "x".repeat(15000)), file("b.csv", "y".repeat(5001))])).status, 400);

  const ok = await turn([file("a.csv", "h\n1\n2")], { quoted_message: { text: "the plan", latest: true } });
  assert.equal(ok.status, 200);
  assert.deepEqual(ok.body.turn_extras.files, [{ name: "a.csv", rows: 2, chars: 5, cut: true }]);
  const read = await call("GET", `/api/ai-agents-chat?action=load&id=${id}`, { token });
  const [line] = read.body.messages.filter((m) => m.role === "user");
  assert.deepEqual(line.quote, { text: "the plan" });
  assert.deepEqual(line.attachments, [{ name: "a.csv", type: "csv", size: 5, rows_total: 3, rows: 2, chars: 5, cut: true }]);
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

test("action scripts answer by path and body action, in order, then let the handler answer", async () => {
  const { body: session } = await signIn();
  const token = session.access_token;
  const script = (s) => fetch(stub.url + "/__control/action-script", { method: "POST", body: JSON.stringify(s) });
  await script([
    { path: "/api/tasks", action: "dismiss", status: 302, body: { ok: true } },
    { path: "/api/tasks", action: "list", status: 500 },
  ]);
  const act = await call("POST", "/api/tasks", { token, body: { action: "dismiss", task_id: "t1" } });
  assert.deepEqual([act.status, act.body], [302, { ok: true }]);
  const list = await call("GET", "/api/tasks?action=list", { token });
  assert.deepEqual([list.status, list.body], [500, { ok: false, error: "scripted 500" }]);
  const again = await call("GET", "/api/tasks?action=list", { token });
  assert.equal(again.status, 200);
  assert.equal(again.body.ok, true);

  await script({ path: "/api/tasks", action: "list", delay_ms: 150 });
  const started = Date.now();
  const slow = await call("GET", "/api/tasks?action=list", { token });
  assert.ok(Date.now() - started >= 140);
  assert.equal(slow.body.ok, true);

  await script({ path: "/api/tasks", hang: true });
  const hung = await Promise.race([
    call("POST", "/api/tasks", { token, body: { action: "snooze" } }).then(() => "answered", () => "closed"),
    sleep(300).then(() => "hanging"),
  ]);
  assert.equal(hung, "hanging");
});

test("tasks: hidden open tasks only in open_ids; acting twice answers already; dismissing a gone task says gone", async () => {
  const token = (await signIn()).body.access_token;
  const control = (route, body) => call("POST", `/__control/${route}`, { body });
  await control("tasks", { tasks: [{ id: "t1", title: "One" }, { id: "t2", title: "Two", hidden: true }], count: 9 });
  const list = await call("GET", "/api/tasks?action=list", { token });
  assert.deepEqual([list.body.tasks.map((t) => t.id), list.body.count, list.body.open_ids], [["t1"], 9, ["t1", "t2"]]);
  const act = (id) => call("POST", "/api/tasks", { token, body: { action: "act", id } });
  assert.deepEqual((await act("t1")).body, { ok: true });
  assert.deepEqual((await act("t1")).body, { ok: true, already: true });
  assert.deepEqual((await call("POST", "/api/tasks", { token, body: { action: "dismiss", id: "t1" } })).body, { ok: true, gone: true });
  await control("task-acts", { id: "t2", status: 302, body: { ok: true } });
  assert.equal((await act("t2")).status, 302);
});

test("a scripted check-in is written into the chat it was delivered to", async () => {
  const token = (await signIn()).body.access_token;
  const turn = await call("POST", "/api/ai-agents-chat", { token, body: { message: "hello", new_conversation_id: "chat-7" } });
  assert.equal(turn.body.conversation_id, "chat-7");
  await call("POST", "/__control/proactive", { body: [{ action: "checkin", messages: [{ content: "Checking in" }] }, { action: "checkin" }] });
  const into = await call("POST", "/api/ai-agents-chat", { token, body: { action: "checkin", deliver_to: "chat-7" } });
  assert.deepEqual([into.body.checkin, into.body.in_conversation, into.body.conversation_id], [true, true, "chat-7"]);
  const read = await call("GET", "/api/ai-agents-chat?action=load&id=chat-7", { token });
  assert.match(read.body.messages.at(-1).content, /^Checking in\n\n\[Tovarin proactive\]\n\{/);
  const own = await call("POST", "/api/ai-agents-chat", { token, body: { action: "checkin", deliver_to: "not-mine" } });
  assert.equal(own.body.in_conversation, false);
  assert.notEqual(own.body.conversation_id, "not-mine");
  const none = await call("POST", "/api/ai-agents-chat", { token, body: { action: "reply_nudge" } });
  assert.deepEqual(none.body, { ok: true, skipped: "nothing_new" });
});
