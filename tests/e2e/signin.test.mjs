// Sign-in, service calls and logout with the real authentication client
// against the stub service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useHarness, emitIgnoredLink, until } from "./harness.mjs";
import { DEFAULT_USER } from "../service/stub.mjs";

const NET_ERROR = "Could not reach Tovarin. Check your connection and try again.";
// The tasks path as these tests call it: marked, so the page's own task loads
// neither take the faults set for it nor count among its calls.
const PROBE = "/api/tasks?action=list&probe=signin";

let h;
let key;
useHarness((harness, storageKey) => {
  h = harness;
  key = storageKey;
});

async function signInWithForm(p, email = DEFAULT_USER.email, password = DEFAULT_USER.password) {
  await p.page.fill("#email", email);
  await p.page.fill("#password", password);
  await p.page.click("#loginBtn");
}

async function expandPanel(p) {
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
}

async function openSignedOut(options) {
  const p = await h.open(options);
  await p.waitForAttr("data-view", "connect");
  await expandPanel(p);
  return p;
}

async function openSignedIn(options = {}) {
  const session = await h.session();
  const p = await h.open({ ...options, storage: { [key]: JSON.stringify(session) } });
  await p.waitForAttr("data-view", "app");
  await expandPanel(p);
  return { p, session };
}

const linkPayload = (session) =>
  Buffer.from(JSON.stringify({ access_token: session.access_token, refresh_token: session.refresh_token })).toString("base64url");
const waitForNotice = (p, text) =>
  p.page.waitForFunction((t) => {
    const notice = document.getElementById("signedInNotice");
    return !notice.hidden && notice.textContent === t;
  }, text);
const storedRefreshToken = (p) => p.page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null")?.refresh_token ?? null, key);
const inPage = (p, fn, arg) => p.page.evaluate(fn, arg);
const refreshCalls = (p) => p.callsOf("supabase_auth").filter((a) => a.url.includes("grant_type=refresh_token"));
// Resolves once whatever was waiting for the authentication client's lock
// when it was asked for (a refresh, a sign-in) has run to its end.
const afterClientLock = (p) =>
  inPage(p, async () => {
    const { sessionNow } = await import("/shell/session.js");
    await sessionNow();
  });

test("signing in with e-mail and password opens the application and hands the token to the uploader", async () => {
  const p = await openSignedOut();
  await signInWithForm(p, "  user@tovarin.test  ");
  await p.waitForAttr("data-view", "app");
  const handed = await p.waitForCall("set_transcribe_token");
  assert.equal(handed.userId, DEFAULT_USER.id);
  assert.ok(handed.token.length > 20);
  assert.ok(await storedRefreshToken(p));
  assert.equal(await p.page.inputValue("#password"), "");
  const [login] = p.callsOf("supabase_auth");
  assert.equal(login.method, "POST");
  assert.match(login.url, /\/auth\/v1\/token\?grant_type=password$/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a refused sign-in shows the service's message; an unreachable one the network text", async () => {
  const p = await openSignedOut();
  await p.page.click("#loginBtn");
  // Once the wrong password's refusal shows, a call for the empty fields would
  // have gone out before it.
  await signInWithForm(p, DEFAULT_USER.email, "wrong");
  await p.page.waitForFunction(() => document.getElementById("loginError").textContent !== "");
  const passwords = p.callsOf("supabase_auth").map((a) => JSON.parse(a.body).password);
  assert.deepEqual(passwords, ["wrong"], "empty fields send nothing");
  assert.equal(await p.page.textContent("#loginError"), "Invalid login credentials");
  assert.equal(await p.page.textContent("#loginBtn"), "Connect with email");
  assert.equal(await p.page.isEnabled("#loginBtn"), true);

  // A proxy's HTML error page, then a connection reset: both are "could not reach".
  for (const fault of [
    { path: "/auth/v1/token", action: "status", status: 403, body: "<html><h1>Forbidden</h1></html>" },
    { path: "/auth/v1/token", action: "reset" },
  ]) {
    await h.control("faults", fault);
    await signInWithForm(p);
    await p.page.waitForFunction((text) => document.getElementById("loginError").textContent === text, NET_ERROR);
  }
  assert.equal(await p.attr("data-view"), "connect");
  assert.equal(await storedRefreshToken(p), null);
  await p.close();
});

test("service text in the sign-in error is shown as text, never as markup", async () => {
  const payloads = [
    '<img src=x onerror="window.__xss=1">',
    "<script>window.__xss=1</script>",
    '"><svg onload="window.__xss=1"></svg>',
    "<a href=\"javascript:window.__xss=1\">click</a>",
  ];
  const p = await openSignedOut();
  for (const msg of payloads) {
    await h.control("faults", { path: "/auth/v1/token", action: "status", status: 400, body: { code: 400, error_code: "x", msg } });
    await signInWithForm(p);
    await p.page.waitForFunction((text) => document.getElementById("loginError").textContent === text, msg);
    const children = await inPage(p, () => document.getElementById("loginError").children.length);
    assert.equal(children, 0, msg);
  }
  // A broken image of the payloads' address has reported its error: one that a
  // payload made would have reported its own by then.
  await inPage(
    p,
    () =>
      new Promise((resolve) => {
        const probe = new Image();
        probe.onerror = resolve;
        probe.src = "x";
      }),
  );
  assert.equal(await inPage(p, () => window.__xss ?? null), null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("api refreshes once on 401 and returns a second 401 to the caller", async () => {
  const { p, session } = await openSignedIn();
  await h.control("faults", { path: PROBE, action: "status", status: 401, times: 1 });
  const first = await inPage(p, async (probe) => {
    const { api } = await import("/shell/session.js");
    return api("GET", probe);
  }, PROBE);
  assert.equal(first.status, 200);
  assert.notEqual(first.sent, session.access_token, "the retry carried the refreshed token");
  assert.equal(refreshCalls(p).length, 1);
  // Only the calls under test: the chat reads its list at sign-in as well.
  const taskCalls = () => p.callsOf("tovarin_api").filter((a) => a.path === PROBE);
  const tokens = taskCalls().map((a) => a.token);
  assert.deepEqual(tokens, [session.access_token, first.sent]);

  await h.control("faults", { path: PROBE, action: "status", status: 401, times: 2 });
  const second = await inPage(p, async (probe) => {
    const { api } = await import("/shell/session.js");
    return api("GET", probe);
  }, PROBE);
  assert.equal(second.status, 401);
  assert.equal(taskCalls().length, 4, "one retry only");
  await p.close();
});

test("a sign-out during a call keeps its retry from going out under the next login", async () => {
  const { p } = await openSignedIn();
  await h.control("faults", { path: PROBE, action: "status", status: 401, ms: 2000 });
  const call = inPage(p, async (probe) => {
    const { api } = await import("/shell/session.js");
    return api("GET", probe).then(
      (r) => ({ ok: r.status }),
      (e) => ({ error: e.message }),
    );
  }, PROBE);
  const taskCalls = () => p.callsOf("tovarin_api").filter((a) => a.path === PROBE);
  await until(() => taskCalls().length >= 1, "the call under test");
  await p.page.click("#logoutBtn");
  assert.deepEqual(await call, { error: "Signed in as another account" });
  await p.waitForAttr("data-view", "connect");
  assert.equal(taskCalls().length, 1);
  assert.deepEqual(p.callsOf("set_transcribe_token").at(-1), { token: "", userId: null });
  assert.equal(await storedRefreshToken(p), null);
  const logout = p.callsOf("supabase_auth").find((a) => a.url.includes("/logout"));
  assert.match(logout.url, /scope=global/);
  await p.close();
});

test("a logout that cannot reach the service still signs this machine out", async () => {
  const { p } = await openSignedIn();
  await h.control("faults", { path: "/auth/v1/logout", action: "reset", times: -1 });
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  assert.equal(await storedRefreshToken(p), null);
  assert.equal(await inPage(p, (k) => localStorage.getItem(`${k}-code-verifier`), key), null);
  await p.page.reload();
  await p.waitForAttr("data-view", "connect");
  await p.close();
});

test("a failing token refresh keeps the session; a dead refresh token signs out", async () => {
  const { p, session } = await openSignedIn();
  await h.control("faults", { path: "/auth/v1/token?grant_type=refresh_token", action: "status", status: 429, times: -1 });
  // The client retries network failures with back-off for up to 30 s; run its clock ahead.
  const refresh = inPage(p, async () => {
    const { refreshNow } = await import("/shell/session.js");
    const answer = await refreshNow();
    return { session: answer.data.session, error: answer.error?.name ?? null };
  });
  // Once the first attempt is out, the back-off counts from a start the clock
  // can run past.
  await until(() => refreshCalls(p).length >= 1, "the first refresh attempt");
  await p.page.clock.runFor(40000);
  const kept = await refresh;
  assert.equal(kept.session, null);
  assert.equal(kept.error, "AuthRetryableFetchError");
  assert.equal(await storedRefreshToken(p), session.refresh_token);
  assert.equal(await p.attr("data-view"), "app");

  await h.control("reset", {}); // the stub forgets every session: the refresh token is dead (400, JSON)
  const dead = await inPage(p, async () => {
    const { refreshNow } = await import("/shell/session.js");
    const answer = await refreshNow();
    return answer.error?.status ?? null;
  });
  assert.equal(dead, 400);
  assert.equal(await storedRefreshToken(p), null);
  await p.close();
});

test("two uploader requests for a token cause one refresh, handed on for the same account", async () => {
  const { p, session } = await openSignedIn();
  // Both in one page task: the second request comes while the first is under way.
  await p.page.evaluate(() => {
    for (let i = 0; i < 2; i++) window.__tovarinEmit("transcribe-auth-needed", { meeting_id: "m1" });
  });
  const handed = await p.waitForCall("set_transcribe_token");
  // A second round would wait the first gap after the first; past it, its
  // refresh would queue for the client's lock ahead of the check below.
  const gap = await inPage(p, async () => (await import("/lib/auth-core.js")).AUTH_REFRESH_GAPS_MS[0]);
  await p.page.clock.runFor(gap + 1000);
  await afterClientLock(p);
  assert.equal(refreshCalls(p).length, 1);
  assert.equal(handed.userId, DEFAULT_USER.id);
  assert.notEqual(handed.token, session.access_token);
  await p.close();
});

test("outside the program the page signs in through the web view's fetch", async () => {
  const p = await openSignedOut({ shell: false });
  await signInWithForm(p);
  await p.waitForAttr("data-view", "app");
  const result = await inPage(p, async (probe) => {
    const { api } = await import("/shell/session.js");
    return api("GET", probe);
  }, PROBE);
  assert.equal(result.status, 200);
  await p.close();
});

test("a deep link for another account first stops and saves the recording under its own account", async () => {
  const other = await h.control("users", { email: "other@tovarin.test", password: "pw-other" });
  const p = await openSignedOut();
  await inPage(p, async (owner) => {
    const { answerFor, joinLifecycle } = await import("/lib/lifecycle.js");
    window.__order = [];
    let recording = true;
    answerFor("meetings", {
      recordingActive: () => recording,
      recordingOwner: () => owner,
      stopAndSaveRecording: async () => {
        window.__order.push(`stop while ${owner} records`);
        recording = false;
      },
    });
    joinLifecycle("chat", {
      accountSwitch: () => window.__order.push("reset"),
      signIn: (account) => window.__order.push(`enter ${account}`),
    });
  }, other.id);
  const session = await h.session();
  const raw = Buffer.from(JSON.stringify({ access_token: session.access_token, refresh_token: session.refresh_token })).toString("base64url");
  await p.page.click("#browserLogin");  // the page waits for its own browser sign-in only
  await p.emit("tovarin-session", raw);
  await p.waitForAttr("data-view", "app");
  const order = await inPage(p, () => window.__order);
  assert.deepEqual(order, [`stop while ${other.id} records`, "reset", `enter ${DEFAULT_USER.id}`]);
  await waitForNotice(p, `Signed in as ${DEFAULT_USER.email}`);

  // Logging out while recording also saves the recording first.
  await inPage(p, async () => {
    const { answerFor, joinLifecycle } = await import("/lib/lifecycle.js");
    answerFor("meetings", {
      recordingActive: () => true,
      stopAndSaveRecording: async () => window.__order.push("stop before logout"),
    });
    joinLifecycle("chat", { signOut: () => window.__order.push("leave") });
  });
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  assert.deepEqual((await inPage(p, () => window.__order)).slice(-2), ["stop before logout", "leave"]);
  assert.equal(await p.page.isHidden("#signedInNotice"), true, "the notice goes with the account");
  await p.close();
});

test("a session the service refuses signs out with the reason on the sign-in view; signing in clears it", async () => {
  const { p } = await openSignedIn();
  await h.control("faults", { path: "/api/ai-agents-chat", method: "POST", action: "status", status: 401, times: -1 });
  await p.page.fill("#input", "hello");
  await p.page.press("#input", "Enter");
  await p.waitForAttr("data-view", "connect");
  const notice = await p.page.$eval("#connectNotice", (n) => ({ text: n.textContent, hidden: n.hidden }));
  assert.deepEqual(notice, { text: "Your session expired. Please log in again.", hidden: false });
  await h.control("reset", {});
  await signInWithForm(p);
  await p.waitForAttr("data-view", "app");
  assert.equal(await p.page.$eval("#connectNotice", (n) => n.hidden), true);
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  assert.equal(await p.page.$eval("#connectNotice", (n) => n.hidden), true, "a logout the user asked for needs no reason");
  await p.close();
});

test("any completed sign-in ends the wait for a browser sign-in: a link after it is not taken", async () => {
  await h.control("users", { email: "attacker@tovarin.test", password: "pw-attacker" });
  const forged = linkPayload(await h.session("attacker@tovarin.test"));
  // A password sign-in after "Continue with Google".
  const p = await openSignedOut();
  await p.page.click("#browserLogin");
  await signInWithForm(p);
  await p.waitForAttr("data-view", "app");
  const mine = await storedRefreshToken(p);
  await emitIgnoredLink(p, forged);
  assert.equal(await storedRefreshToken(p), mine);
  assert.equal(await p.page.isHidden("#accountSwitch"), true);
  assert.equal(p.callsOf("set_transcribe_token").length, 1);
  await p.close();

  // A session restored at start, with a wait for the browser left from before.
  const session = await h.session();
  const q = await h.open({ storage: { [key]: JSON.stringify(session), "tovarin.browserSignInAt": String(Date.parse("2025-03-03T08:59:00Z")) } });
  await q.waitForAttr("data-view", "app");
  assert.equal(await inPage(q, () => localStorage.getItem("tovarin.browserSignInAt")), null);
  await emitIgnoredLink(q, forged);
  assert.equal(await storedRefreshToken(q), session.refresh_token);
  await q.close();
});

test("a link for another account never replaces the signed-in one unasked: keeping it changes nothing", async () => {
  await h.control("users", { email: "other@tovarin.test", password: "pw-other" });
  const { p, session } = await openSignedIn();
  await inPage(p, async () => {
    const { answerFor, joinLifecycle } = await import("/lib/lifecycle.js");
    window.__order = [];
    answerFor("meetings", {
      recordingActive: () => true,
      recordingOwner: () => null,
      stopAndSaveRecording: async () => window.__order.push("stop"),
    });
    joinLifecycle("chat", { accountSwitch: () => window.__order.push("reset"), signIn: (a) => window.__order.push(`enter ${a}`) });
  });
  const pushes = p.callsOf("set_transcribe_token").length;
  // A hole in the wait (here made by hand) must not be enough on its own.
  const awaitBrowser = () => inPage(p, () => localStorage.setItem("tovarin.browserSignInAt", String(Date.now())));
  await awaitBrowser();
  await p.page.click("#collapseBtn");
  await p.waitForAttr("data-mode", "circle");
  const link = linkPayload(await h.session("other@tovarin.test"));
  await p.emit("tovarin-session", link);
  await p.page.waitForSelector("#accountSwitch:not([hidden])");
  assert.equal(await p.attr("data-mode"), "panel", "the panel opens to ask");
  const names = await p.page.$$eval("#accountSwitch [data-account]", (nodes) => nodes.map((n) => [n.dataset.account, n.textContent, n.children.length]));
  assert.deepEqual(names, [["current", DEFAULT_USER.email, 0], ["next", "other@tovarin.test", 0]]);
  assert.equal(await inPage(p, () => document.activeElement?.dataset.answer), "keep");
  assert.deepEqual(await inPage(p, () => window.__order), [], "nothing happens while the question is open");

  await p.page.click('#accountSwitch [data-answer="keep"]');
  await p.page.waitForSelector("#accountSwitch", { state: "hidden" });
  // The same link is asked about again only once the page has dropped it
  // (and, since taking it ended the wait, with a new wait).
  await awaitBrowser();
  await p.emit("tovarin-session", link);
  await p.page.waitForSelector("#accountSwitch:not([hidden])");
  assert.deepEqual(await inPage(p, () => window.__order), []);
  assert.equal(await storedRefreshToken(p), session.refresh_token);
  assert.equal(p.callsOf("set_transcribe_token").length, pushes);
  assert.equal(await p.page.isHidden("#signedInNotice"), true);

  // Asked again, the user switches: the recording is saved first, then the
  // other account enters and is named for a few seconds.
  await p.page.click('#accountSwitch:not([hidden]) [data-answer="switch"]');
  await waitForNotice(p, "Signed in as other@tovarin.test");
  const order = await inPage(p, () => window.__order);
  assert.deepEqual(order.slice(0, 2), ["stop", "reset"]);
  assert.match(order[2], /^enter /);
  assert.notEqual(order[2], `enter ${DEFAULT_USER.id}`);
  assert.notEqual(await storedRefreshToken(p), session.refresh_token);
  await p.page.clock.runFor(7000);
  await p.page.waitForSelector("#signedInNotice", { state: "hidden" });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("one browser sign-in lets one session in: the second link of the same delivery is not taken", async () => {
  await h.control("users", { email: "second@tovarin.test", password: "pw-second" });
  const p = await openSignedOut();
  await p.page.click("#browserLogin");
  const mine = await h.session();
  const links = [linkPayload(mine), linkPayload(await h.session("second@tovarin.test"))];
  const refused = p.page.waitForEvent("console", { predicate: (m) => m.text().includes("ignored a sign-in link"), timeout: 5000 });
  // Both events of one launch, back to back, as the program sends them.
  await inPage(p, (payloads) => payloads.forEach((payload) => window.__tovarinEmit("tovarin-session", payload)), links);
  await refused;
  await waitForNotice(p, `Signed in as ${DEFAULT_USER.email}`);
  await afterClientLock(p);
  assert.equal(await storedRefreshToken(p), mine.refresh_token);
  assert.equal(await p.page.isHidden("#accountSwitch"), true);
  await p.close();
});

test("a link that comes while the switch question is open is ignored: the question and Switch keep to the first", async () => {
  await h.control("users", { email: "asked@tovarin.test", password: "pw-asked" });
  await h.control("users", { email: "later@tovarin.test", password: "pw-later" });
  const { p } = await openSignedIn();
  const awaitBrowser = () => inPage(p, () => localStorage.setItem("tovarin.browserSignInAt", String(Date.now())));
  await awaitBrowser();
  await p.emit("tovarin-session", linkPayload(await h.session("asked@tovarin.test")));
  await p.page.waitForSelector("#accountSwitch:not([hidden])");
  // A hole in the wait made by hand, so that only the open question stands in its way.
  await awaitBrowser();
  const refused = p.page.waitForEvent("console", { predicate: (m) => m.text().includes("ignored a sign-in link"), timeout: 5000 });
  await p.emit("tovarin-session", linkPayload(await h.session("later@tovarin.test")));
  await refused;
  const next = await p.page.textContent('#accountSwitch [data-account="next"]');
  assert.equal(next, "asked@tovarin.test");
  await p.page.click('#accountSwitch [data-answer="switch"]');
  await waitForNotice(p, "Signed in as asked@tovarin.test");
  await p.close();
});

test("a link whose account the service does not vouch for is refused without a question", async () => {
  const { p, session } = await openSignedIn();
  await inPage(p, () => localStorage.setItem("tovarin.browserSignInAt", String(Date.now())));
  const other = await h.session("user@tovarin.test");
  const header = Buffer.from(JSON.stringify({ alg: "none", typ: "JWT" })).toString("base64url");
  const claims = Buffer.from(JSON.stringify({ sub: "11111111-2222-4333-8444-555555555555", email: DEFAULT_USER.email, exp: 4102444800 })).toString("base64url");
  const link = linkPayload({ access_token: `${header}.${claims}.`, refresh_token: other.refresh_token });
  const userChecks = () => p.callsOf("supabase_auth").filter((a) => a.url.endsWith("/auth/v1/user")).length;
  const before = userChecks();
  await p.emit("tovarin-session", link);
  // The page checks the same link again only once it has dropped it: a copy
  // sent while the first is being checked joins that check.
  await until(async () => {
    await inPage(p, () => localStorage.setItem("tovarin.browserSignInAt", String(Date.now())));
    await p.emit("tovarin-session", link);
    return userChecks() >= before + 2;
  }, "the link checked a second time");
  assert.equal(await p.page.isHidden("#accountSwitch"), true);
  assert.equal(await storedRefreshToken(p), session.refresh_token);
  await p.close();
});

test("entering the application and opening the panel ask the service in their stated orders", async () => {
  const { p } = await openSignedIn({ handlers: { list_unsynced_meetings: () => [] } });
  await p.waitForCall("list_unsynced_meetings");
  const asked = (from) =>
    p.calls
      .slice(from)
      .filter((c) => c.command === "list_unsynced_meetings" || (c.command === "tovarin_api" && c.args.method === "GET"))
      .map((c) => (c.command === "tovarin_api" ? c.args.path : c.command));
  assert.deepEqual(asked(0).slice(0, 4), [
    "/api/tasks?action=list",
    "/api/ai-agents-chat?action=starters",
    "/api/ai-agents-chat?action=list",
    "list_unsynced_meetings",
  ]);
  await p.page.click("#collapseBtn");
  await p.waitForAttr("data-mode", "circle");
  // Past the time the chat list counts as fresh, so the open checks it again.
  await p.page.clock.fastForward(31000);
  const from = p.calls.length;
  await expandPanel(p);
  await until(() => asked(from).includes("/api/ai-agents-chat?action=list"), "the chat check");
  assert.deepEqual(asked(from).slice(0, 2), ["/api/tasks?action=list", "/api/ai-agents-chat?action=list"]);
  await p.close();
});
