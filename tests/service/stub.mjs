// Local stand-in for the service API and the hosted authentication API, for
// tests and the development build. Loopback only; no npm dependencies.
//
//   node tests/service/stub.mjs [--port N] [--host 127.0.0.1]
//
// Port 0 (the default) takes an ephemeral port. Once listening it prints one
// line of JSON on standard output: {"listening":true,"port":N,"url":"http://127.0.0.1:N"}.
// Tests in Node can import { startStub } instead. The control API under
// "/__control/" is described in tests/service/README.md.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { pathToFileURL } from "node:url";
import { handleChatAction, handleChatControl, releaseChat } from "./chat-actions.mjs";
import { handleMeetings, handleMeetingsControl } from "./meetings.mjs";
import { addActionScripts, applyActionScript } from "./action-script.mjs";
import { handleSendControl } from "./send-actions.mjs";
import { seedThreads, seedSignatures, signaturesControl } from "./card-reads.mjs";
import { handleTasks, handleStarters, handleTasksControl } from "./tasks.mjs";
import { handleProactive, handleProactiveControl, PROACTIVE_ACTIONS, releaseProactive } from "./checkins.mjs";

const DEFAULT_USER = { id: "4f9a2c1e-7b3d-4e8a-9c61-2d5f0b7e8a13", email: "user@tovarin.test", password: "password" };
const AUTH_PREFIX = "/auth/v1/";
const CORS_HEADERS = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
  "access-control-allow-headers": "authorization, apikey, content-type, accept, x-client-info, x-supabase-api-version",
  "access-control-expose-headers": "x-supabase-api-version",
};

function b64url(value) {
  return Buffer.from(typeof value === "string" ? value : JSON.stringify(value)).toString("base64url");
}

function decodeJwtPayload(token) {
  const parts = String(token).split(".");
  if (parts.length !== 3) return null;
  try {
    return JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
  } catch {
    return null;
  }
}

// Access tokens are unsigned JWTs ("alg": "none", empty signature): the page
// only reads their claims, and the stub checks them against its own table.
function unsignedJwt(claims) {
  return `${b64url({ alg: "none", typ: "JWT" })}.${b64url(claims)}.`;
}

function freshState() {
  return {
    users: new Map([[DEFAULT_USER.email, { ...DEFAULT_USER }]]),
    // refresh token -> {userId, sessionId}; rotated on every refresh
    refreshTokens: new Map(),
    // access token -> {userId, sessionId, exp}
    accessTokens: new Map(),
    sessions: new Set(),
    accessTtlSeconds: 3600,
    faults: [],
    requests: [],
    transcripts: [],
    conversations: new Map(),
    tasks: [],
  };
}

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

function userJson(user) {
  return {
    id: user.id,
    aud: "authenticated",
    role: "authenticated",
    email: user.email,
    email_confirmed_at: "2026-01-01T00:00:00Z",
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: {},
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
  };
}

function issueSession(state, user, sessionId = randomUUID()) {
  const iat = nowSeconds();
  const exp = iat + state.accessTtlSeconds;
  const access = unsignedJwt({
    aud: "authenticated",
    exp,
    iat,
    sub: user.id,
    email: user.email,
    role: "authenticated",
    session_id: sessionId,
    jti: randomUUID(),
  });
  const refresh = randomUUID().replaceAll("-", "").slice(0, 22);
  state.sessions.add(sessionId);
  state.accessTokens.set(access, { userId: user.id, sessionId, exp });
  state.refreshTokens.set(refresh, { userId: user.id, sessionId });
  return {
    access_token: access,
    token_type: "bearer",
    expires_in: state.accessTtlSeconds,
    expires_at: exp,
    refresh_token: refresh,
    user: userJson(user),
  };
}

function userById(state, id) {
  for (const user of state.users.values()) if (user.id === id) return user;
  return null;
}

// The signed-in user behind a bearer header, or null.
function bearerUser(state, req) {
  const header = req.headers.authorization ?? "";
  const match = /^Bearer (.+)$/.exec(header);
  if (!match) return null;
  const entry = state.accessTokens.get(match[1]);
  if (!entry || entry.exp <= nowSeconds() || !state.sessions.has(entry.sessionId)) return null;
  const user = userById(state, entry.userId);
  return user ? { user, sessionId: entry.sessionId } : null;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function parseJson(buffer) {
  try {
    return JSON.parse(buffer.toString("utf8"));
  } catch {
    return undefined;
  }
}

function send(res, status, body, headers = {}) {
  if (res.destroyed || res.headersSent) return;
  const text = body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body);
  const extra = body === undefined || typeof body === "string" ? {} : { "content-type": "application/json" };
  res.writeHead(status, { ...CORS_HEADERS, ...extra, ...headers });
  res.end(status === 204 || status === 304 ? undefined : text);
}

function matchesFault(fault, method, path) {
  if (fault.method && fault.method.toUpperCase() !== method) return false;
  return path.startsWith(fault.path ?? "/");
}

// Takes the first fault that matches the request, counting down its uses.
function takeFault(state, method, path) {
  const index = state.faults.findIndex((fault) => matchesFault(fault, method, path));
  if (index < 0) return null;
  const fault = state.faults[index];
  if (fault.times !== -1) {
    fault.times -= 1;
    if (fault.times <= 0) state.faults.splice(index, 1);
  }
  return fault;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- authentication API ----

function authError(res, status, errorCode, msg) {
  send(res, status, { code: status, error_code: errorCode, msg }, { "x-supabase-api-version": "2024-01-01" });
}

function handleAuth(state, req, res, url, body) {
  const route = url.pathname.slice(AUTH_PREFIX.length);
  if (!req.headers.apikey) {
    send(res, 401, { message: "No API key found in request", hint: "No `apikey` request header or url param was found." });
    return;
  }
  const json = parseJson(body) ?? {};
  if (route === "token" && req.method === "POST") {
    const grant = url.searchParams.get("grant_type");
    if (grant === "password") {
      const user = state.users.get(String(json.email ?? "").toLowerCase());
      if (!user || user.password !== json.password) {
        authError(res, 400, "invalid_credentials", "Invalid login credentials");
        return;
      }
      send(res, 200, issueSession(state, user));
      return;
    }
    if (grant === "refresh_token") {
      const entry = state.refreshTokens.get(String(json.refresh_token ?? ""));
      const user = entry && state.sessions.has(entry.sessionId) ? userById(state, entry.userId) : null;
      if (!user) {
        authError(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        return;
      }
      state.refreshTokens.delete(json.refresh_token);
      send(res, 200, issueSession(state, user, entry.sessionId));
      return;
    }
    authError(res, 400, "unsupported_grant_type", "unsupported_grant_type");
    return;
  }
  if (route === "user" && req.method === "GET") {
    const who = bearerUser(state, req);
    if (!who) {
      authError(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
      return;
    }
    send(res, 200, userJson(who.user));
    return;
  }
  if (route === "logout" && req.method === "POST") {
    const who = bearerUser(state, req);
    if (!who) {
      authError(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
      return;
    }
    const scope = url.searchParams.get("scope") ?? "global";
    for (const [token, entry] of state.refreshTokens) {
      if (entry.userId !== who.user.id) continue;
      const same = entry.sessionId === who.sessionId;
      if (scope === "global" || (scope === "local" && same) || (scope === "others" && !same)) {
        state.refreshTokens.delete(token);
        state.sessions.delete(entry.sessionId);
      }
    }
    send(res, 204);
    return;
  }
  authError(res, 404, "not_found", "Not found");
}

// ---- service API ----

function isWav(bytes) {
  return bytes.length >= 44 && bytes.toString("latin1", 0, 4) === "RIFF" && bytes.toString("latin1", 8, 12) === "WAVE";
}

function handleTranscribe(state, req, res, json) {
  if (req.method !== "POST") return send(res, 405, { error: "method not allowed" });
  if (!json || typeof json.audioBase64 !== "string" || json.mimeType !== "audio/wav") {
    return send(res, 400, { error: "invalid request" });
  }
  const audio = Buffer.from(json.audioBase64, "base64");
  if (!isWav(audio)) return send(res, 400, { error: "audio is not a WAV file" });
  const scripted = state.transcripts.shift();
  if (scripted !== undefined) return send(res, 200, scripted);
  return send(res, 200, { text: "hello from the stub", filtered: false });
}

async function handleApi(state, req, res, url, body) {
  const who = bearerUser(state, req);
  if (!who) return send(res, 401, { error: "Unauthorized", message: "Your session expired." });
  const json = parseJson(body);
  if (await applyActionScript(state, url, json, (status, answer) => send(res, status, answer))) return;
  const path = url.pathname;
  if (path === "/api/transcribe") return handleTranscribe(state, req, res, json);
  if (path === "/api/ai-agents-chat") {
    if (req.method === "GET" && url.searchParams.get("action") === "starters") return handleStarters(state, res);
    if (req.method === "POST" && PROACTIVE_ACTIONS.includes(json?.action)) return handleProactive(state, res, json, who);
    return handleChatAction(state, req, res, url, json, who);
  }
  if (path === "/api/tasks") return handleTasks(state, req, res, url, json);
  if (path === "/api/meetings") return handleMeetings(state, req, res, url, json, who);
  return send(res, 404, { error: "not found" });
}

// ---- control API ----

function handleControl(state, req, res, url, body, reset) {
  const route = url.pathname.slice("/__control/".length);
  const json = parseJson(body) ?? {};
  if (route === "reset" && req.method === "POST") {
    reset();
    return send(res, 204);
  }
  if (route === "faults" && req.method === "POST") {
    const list = Array.isArray(json) ? json : [json];
    for (const fault of list) state.faults.push({ times: 1, ...fault });
    return send(res, 204);
  }
  if (route === "faults" && req.method === "DELETE") {
    state.faults.length = 0;
    return send(res, 204);
  }
  if (route === "requests" && req.method === "GET") return send(res, 200, state.requests);
  if (route === "chat-script" && req.method === "POST") return handleChatControl(state, json, res);
  if (route === "action-script" && req.method === "POST") return send(res, 200, addActionScripts(state, json));
  if (route === "meetings") return handleMeetingsControl(state, req, res, json, DEFAULT_USER.id);
  if (handleSendControl(state, req, res, route, json)) return;
  if (route === "threads" && req.method === "POST") return send(res, 200, seedThreads(state, json));
  if (route === "signatures" && req.method === "POST") return send(res, 200, seedSignatures(state, json, DEFAULT_USER.id));
  if (route === "signatures" && req.method === "GET") return send(res, 200, signaturesControl(state));
  if (route === "users" && req.method === "POST") {
    const user = { id: json.id ?? randomUUID(), email: String(json.email).toLowerCase(), password: String(json.password) };
    state.users.set(user.email, user);
    return send(res, 200, { id: user.id, email: user.email });
  }
  if (route === "config" && req.method === "POST") {
    if (Number.isInteger(json.access_ttl_seconds)) state.accessTtlSeconds = json.access_ttl_seconds;
    return send(res, 204);
  }
  if (route === "transcripts" && req.method === "POST") {
    const list = Array.isArray(json) ? json : [json];
    state.transcripts.push(...list);
    return send(res, 204);
  }
  if (route === "proactive" && req.method === "POST") return handleProactiveControl(state, json, res);
  if (route === "proactive-release" && req.method === "POST") {
    releaseProactive(state);
    return send(res, 204);
  }
  if (route === "chat-release" && req.method === "POST") {
    releaseChat(state);
    return send(res, 204);
  }
  if (handleTasksControl(state, route, req, res, json)) return;
  if (route === "session" && req.method === "POST") {
    const user = state.users.get(String(json.email ?? DEFAULT_USER.email).toLowerCase());
    if (!user) return send(res, 404, { error: "no such user" });
    return send(res, 200, issueSession(state, user));
  }
  return send(res, 404, { error: "unknown control route" });
}

// Applies a fault; answers true when the fault has handled (or dropped) the request.
async function applyFault(fault, req, res) {
  switch (fault.action) {
    case "delay":
      await sleep(fault.ms ?? 1000);
      return false;
    case "hang":
      return true;
    case "reset":
      if (typeof req.socket.resetAndDestroy === "function") req.socket.resetAndDestroy();
      else req.socket.destroy();
      return true;
    case "close":
      // Held, then the connection closed without an answer.
      await sleep(fault.ms ?? 1000);
      req.socket.destroy();
      return true;
    case "short_body": {
      // A 200 whose body breaks off: fewer bytes than its Content-Length promises.
      const length = fault.length ?? 100;
      res.writeHead(fault.status ?? 200, { ...CORS_HEADERS, "content-type": "application/json", "content-length": length });
      res.write(Buffer.alloc(Math.min(fault.sent ?? 10, length), 0x20));
      setImmediate(() => req.socket.destroy());
      return true;
    }
    case "endless": {
      // A body that never ends, written as fast as the client reads it.
      res.writeHead(fault.status ?? 200, { ...CORS_HEADERS, "content-type": "application/json" });
      const chunk = Buffer.alloc(64 * 1024, 0x20);
      const more = () => {
        while (!res.destroyed && res.write(chunk)) {}
      };
      res.on("drain", more);
      res.on("close", () => res.off("drain", more));
      more();
      return true;
    }
    case "bad_json":
      send(res, fault.status ?? 200, "{\"ok\": tru", { "content-type": "application/json" });
      return true;
    case "respond":
    case "status": {
      if (fault.ms) await sleep(fault.ms);
      const status = fault.status ?? 500;
      const fallback = status >= 400 ? { error: `stub fault ${status}`, message: `stub fault ${status}` } : { ok: true };
      send(res, status, fault.body === undefined ? fallback : fault.body, fault.headers ?? {});
      return true;
    }
    default:
      send(res, 500, { error: `unknown fault action ${fault.action}` });
      return true;
  }
}

export async function startStub({ port = 0, host = "127.0.0.1" } = {}) {
  let state = freshState();
  const sockets = new Set();
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, `http://${req.headers.host ?? host}`);
      const body = await readBody(req);
      if (req.method === "OPTIONS") return send(res, 204);
      if (url.pathname.startsWith("/__control/")) {
        return handleControl(state, req, res, url, body, () => {
          // Held answers of the old state go out, so no ask waits for ever.
          releaseProactive(state);
          releaseChat(state);
          state = freshState();
        });
      }
      state.requests.push({
        method: req.method,
        path: req.url,
        headers: req.rawHeaders.reduce((pairs, value, i, all) => (i % 2 ? pairs : [...pairs, [all[i], all[i + 1]]]), []),
        body: body.toString("utf8"),
      });
      const fault = takeFault(state, req.method, url.pathname + url.search);
      if (fault && (await applyFault(fault, req, res))) return;
      if (url.pathname.startsWith(AUTH_PREFIX)) return handleAuth(state, req, res, url, body);
      if (url.pathname.startsWith("/api/")) return handleApi(state, req, res, url, body);
      return send(res, 404, { error: "not found" });
    } catch (error) {
      send(res, 500, { error: String(error?.message ?? error) });
    }
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;
  const url = `http://${host}:${actualPort}`;
  return {
    port: actualPort,
    url,
    // A control route: GET without a body, else POST of the body as JSON
    // (or the method given); answers the parsed answer, or null when it has none.
    async control(route, body, method = body === undefined ? "GET" : "POST") {
      const res = await fetch(`${url}/__control/${route}`, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      return text ? JSON.parse(text) : null;
    },
    get state() {
      return state;
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

export { DEFAULT_USER, decodeJwtPayload };

function argValue(args, name, fallback) {
  const index = args.indexOf(name);
  return index >= 0 && index + 1 < args.length ? args[index + 1] : fallback;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const args = process.argv.slice(2);
  const port = Number(argValue(args, "--port", "0"));
  const host = argValue(args, "--host", "127.0.0.1");
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error("stub: --port takes a number from 0 to 65535");
    process.exit(2);
  }
  const stub = await startStub({ port, host });
  process.stdout.write(JSON.stringify({ listening: true, port: stub.port, url: stub.url }) + "\n");
  const stop = () => stub.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
