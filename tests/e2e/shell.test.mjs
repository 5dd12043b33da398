// The orb, the panel's resize zones, outside-click collapse and the boot paths.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, storageKeyFor, emitIgnoredLink, PINNED_TIME } from "./harness.mjs";

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// The page takes a deep-link session only while it waits for its own browser sign-in.
const awaitingSignIn = () => ({ "tovarin.browserSignInAt": String(PINNED_TIME.getTime()) });

async function openPanel(options) {
  const p = await h.open(options);
  await p.waitForAttr("data-view", "connect");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  return p;
}

test("an orb press within 5 px expands; further is a window drag followed by giving the focus back", async () => {
  // The window move lasts until the test ends it, so the release comes during it.
  let endMove;
  const p = await h.open({ handlers: { "window:startDragging": () => new Promise((resolve) => (endMove = resolve)) } });
  await p.waitForAttr("data-view", "connect");
  const { mouse } = p.page;

  await mouse.move(30, 30);
  await mouse.down({ button: "right" });
  await mouse.up({ button: "right" });
  await p.settle();
  assert.equal(await p.attr("data-mode"), "circle", "a right-button press does nothing");

  await mouse.down();
  await mouse.move(36, 30);
  await mouse.up();
  await p.waitForCall("window:startDragging");
  endMove(null);
  // The focus goes back only after the release was handled and the move ended:
  // an expand on that release would have shown by then.
  await p.waitForCall("release_focus");
  const order = p.calls.map((c) => c.command).filter((c) => c === "window:startDragging" || c === "release_focus");
  assert.deepEqual(order, ["window:startDragging", "release_focus"]);
  assert.equal(await p.attr("data-mode"), "circle", "a drag does not expand");
  assert.deepEqual(p.callsOf("set_collapsed"), []);

  await mouse.move(30, 30);
  await mouse.down();
  await mouse.move(35, 25);
  await mouse.up();
  await p.waitForAttr("data-mode", "panel");
  assert.deepEqual(p.callsOf("set_collapsed"), [{ collapsed: false }]);
  assert.equal(p.callsOf("window:startDragging").length, 1);

  await p.page.click("#collapseFab");
  await p.waitForAttr("data-mode", "circle");
  assert.deepEqual(p.callsOf("set_collapsed").at(-1), { collapsed: true });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a fast first move off the orb still drags, and a press after a move whose release never came works", async () => {
  // The window manager keeps a move's release: the move ends without a pointerup.
  let endMove;
  const p = await h.open({ handlers: { "window:startDragging": () => new Promise((resolve) => (endMove = resolve)) } });
  await p.waitForAttr("data-view", "connect");
  const { mouse } = p.page;
  await mouse.move(32, 32);
  await mouse.down();
  await mouse.move(200, 32);
  await p.waitForCall("window:startDragging");
  endMove(null);
  await p.waitForCall("release_focus");

  // The next press is a plain click: it expands without any earlier release.
  await p.page.dispatchEvent("#orb", "pointerdown", { button: 0, pointerId: 1, screenX: 40, screenY: 40, isPrimary: true });
  await p.page.dispatchEvent("#orb", "pointerup", { button: 0, pointerId: 1, screenX: 41, screenY: 40, isPrimary: true });
  await p.waitForAttr("data-mode", "panel");
  assert.equal(p.callsOf("window:startDragging").length, 1);
  assert.deepEqual(p.errors, []);
  await mouse.up();
  await p.close();
});

test("the sign-in view moves the window, except from its controls", async () => {
  const p = await openPanel({ viewport: { width: 320, height: 420 } });
  await p.page.dispatchEvent(".connect-title", "pointerdown", { button: 0, pointerId: 1, isPrimary: true });
  await p.waitForCall("window:startDragging");
  await p.page.dispatchEvent("#browserLogin", "pointerdown", { button: 0, pointerId: 1, isPrimary: true });
  await p.page.dispatchEvent("#email", "pointerdown", { button: 0, pointerId: 1, isPrimary: true });
  await p.settle();
  assert.equal(p.callsOf("window:startDragging").length, 1);
  await p.close();
});

// The whole view on screen without a scroll bar, its buttons at full height.
const connectFits = (p) =>
  p.page.evaluate(() => {
    const view = document.querySelector(".view-connect");
    const bottom = view.getBoundingClientRect().bottom;
    const buttons = ["browserLogin", "loginBtn"].map((id) => document.getElementById(id).getBoundingClientRect());
    return view.scrollHeight <= view.clientHeight && buttons.every((b) => b.height === 36 && b.bottom <= bottom);
  });

test("an ignored sign-in link says why on the sign-in view, and every panel size fits the view with its notes", async () => {
  const refused = { status: 400, headers: [], body: JSON.stringify({ error: "invalid_grant", error_description: "Invalid login credentials" }) };
  const p = await openPanel({ viewport: { width: 360, height: 540 }, handlers: { supabase_auth: () => refused } });
  // The smallest panel, the two reported, and a wide low one.
  const fitsEverySize = async (state) => {
    for (const [width, height] of [[320, 420], [360, 490], [360, 540], [480, 420]]) {
      await p.page.setViewportSize({ width, height });
      assert.ok(await connectFits(p), `${width}x${height} ${state}`);
    }
  };
  await emitIgnoredLink(p, "abc");
  assert.equal(await p.page.textContent("#connectNotice:not([hidden])"), "A sign-in link was ignored: no sign-in was started in this program.");
  await fitsEverySize("with the ignored link's line");
  await p.page.click("#browserLogin");
  await p.page.waitForSelector("#browserNote:not([hidden])");
  assert.equal(await p.page.isHidden("#connectNotice"), true, "starting a sign-in takes the line away");
  await fitsEverySize("with the browser's note");
  await p.page.fill("#email", "user@tovarin.test");
  await p.page.fill("#password", "wrong");
  await p.page.click("#loginBtn");
  await p.page.waitForSelector("#loginError:not(:empty)");
  await fitsEverySize("with the note and a refused sign-in");
  await p.close();
});

test("Continue with Google says the browser opened, or that it could not", async () => {
  const p = await openPanel({ viewport: { width: 360, height: 540 } });
  assert.equal(await p.page.isVisible("#browserNote"), false);
  await p.page.click("#browserLogin");
  await p.page.waitForSelector("#browserNote:not([hidden])");
  assert.equal(await p.page.textContent("#browserNote"), "I opened the sign-in page in your browser. Finish there and I'll sign you in here.");

  p.handlers.open_url = () => {
    throw "no handler for https";
  };
  await p.page.click("#browserLogin");
  await p.page.waitForFunction(() => document.getElementById("browserNote").textContent.startsWith("I could not"));
  assert.equal(await p.page.textContent("#browserNote"), "I could not open your browser. Sign in with your email instead.");

  // The note belongs to this visit of the sign-in view.
  p.handlers.open_url = () => null;
  await p.page.click("#browserLogin");
  await p.page.waitForFunction(() => document.getElementById("browserNote").textContent.startsWith("I opened"));
  await p.emit("tovarin-session", payloadOf(await h.session()));
  await p.waitForAttr("data-view", "app");
  await p.page.click("#logoutBtn");
  await p.waitForAttr("data-view", "connect");
  assert.equal(await p.page.isVisible("#browserNote"), false);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("dragging the west edge asks for the minimum width and keeps the east edge", async () => {
  const p = await openPanel();
  const { mouse } = p.page;
  await mouse.move(3, 300);
  await mouse.down();
  await mouse.move(103, 300);
  await mouse.up();
  const args = await p.waitForCall("resize_panel");
  // panel_frame answers {x: 100, y: 80, w: 360, h: 520}.
  assert.deepEqual(args, { x: 140, y: 80, w: 320, h: 520, direction: "West" });
  assert.deepEqual(p.callsOf("window:startResizeDragging"), [{ direction: "West" }]);

  await mouse.move(396, 596);
  await mouse.down({ button: "right" });
  await mouse.up({ button: "right" });
  await p.settle();
  assert.equal(p.callsOf("panel_frame").length, 1, "a right-button press on a zone does nothing");
  await p.close();
});

test("moves during a resize call in flight send only the newest frame after it settles", async () => {
  let release;
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  const p = await openPanel({ handlers: { resize_panel: (args, self) => (self.callsOf("resize_panel").length === 1 ? gate : null) } });
  const { mouse } = p.page;
  await mouse.move(396, 596); // the south-east corner
  await mouse.down();
  await mouse.move(406, 606);
  await p.waitForCall("resize_panel");
  for (const d of [20, 30, 40, 50]) await mouse.move(396 + d, 596 + d);
  await p.settle();
  assert.equal(p.callsOf("resize_panel").length, 1);
  release();
  await p.waitForCall("resize_panel", 2);
  // The second call is answered at once: a third would follow on that answer.
  await p.settle();
  assert.deepEqual(
    p.callsOf("resize_panel").map((a) => [a.w, a.h, a.direction]),
    [
      [370, 530, "SouthEast"],
      [410, 570, "SouthEast"],
    ],
  );
  await mouse.up();
  await p.close();
});

test("a resize zone pressed in circle mode and a failed panel_frame start no resize", async () => {
  const p = await h.open({
    handlers: {
      panel_frame: () => {
        throw "no window";
      },
    },
  });
  await p.waitForAttr("data-view", "connect");
  await p.page.evaluate(() => {
    document.getElementById("resizeE").dispatchEvent(new PointerEvent("pointerdown", { button: 0, screenX: 5, screenY: 5, bubbles: true }));
  });
  await p.settle();
  assert.equal(p.callsOf("panel_frame").length, 0);

  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  const { mouse } = p.page;
  await mouse.move(397, 300);
  await mouse.down();
  await p.waitForCall("panel_frame");
  await mouse.move(450, 300);
  await mouse.up();
  // The failed panel_frame has been taken by the page, and anything it sent on it recorded.
  await p.settle();
  assert.equal(p.callsOf("resize_panel").length, 0);
  await p.close();
});

test("a click elsewhere collapses after 250 ms unless an expand request or a permission prompt intervenes", async () => {
  const p = await openPanel();
  const { clock } = p.page;
  // The page's timers move only when the test says so.
  await clock.pauseAt((await p.page.evaluate(() => Date.now())) + 1000);
  const setPermissionAge = (ms) =>
    p.page.evaluate(async (age) => {
      const { answerFor } = await import("/lib/lifecycle.js");
      const askedAt = Date.now() - age;
      answerFor("meetings", { lastPermissionAt: () => askedAt });
    }, ms);

  await p.emit("collapse-request", null);
  await clock.runFor(200);
  await p.emit("expand-request", null);
  await clock.runFor(1000);
  assert.equal(await p.attr("data-mode"), "panel");

  await p.page.evaluate(() => document.documentElement.setAttribute("data-recstate", "checking"));
  await p.emit("collapse-request", null);
  await clock.runFor(1000);
  assert.equal(await p.attr("data-mode"), "panel", "ignored while the microphone is being asked for");

  await p.page.evaluate(() => document.documentElement.setAttribute("data-recstate", "idle"));
  await setPermissionAge(7500);
  await p.emit("collapse-request", null);
  await clock.runFor(1000);
  assert.equal(await p.attr("data-mode"), "panel", "ignored within 8 s of a permission request");

  // A prompt that starts while the collapse waits keeps the panel open too.
  await setPermissionAge(8000);
  await p.emit("collapse-request", null);
  await clock.runFor(100);
  await p.page.evaluate(() => document.documentElement.setAttribute("data-recstate", "starting"));
  await clock.runFor(1000);
  assert.equal(await p.attr("data-mode"), "panel");
  assert.ok(!p.callsOf("set_collapsed").some((a) => a.collapsed));
  await p.page.evaluate(() => document.documentElement.setAttribute("data-recstate", "idle"));

  await setPermissionAge(8000);
  await p.emit("collapse-request", null);
  await clock.runFor(249);
  assert.equal(await p.attr("data-mode"), "panel");
  await clock.runFor(2);
  await p.waitForAttr("data-mode", "circle");
  assert.deepEqual(p.callsOf("set_collapsed").at(-1), { collapsed: true });
  await p.close();
});

test("orb docking: the state at start and the docked event", async () => {
  const p = await h.open({ handlers: { orb_state: () => ({ edge: "right" }) } });
  await p.waitForAttr("data-docked", "right");
  await p.emit("orb-docked", { edge: "top" });
  assert.equal(await p.attr("data-docked"), "top");
  await p.emit("orb-docked", { edge: "bottom" });
  assert.equal(await p.attr("data-docked"), null);
  await p.close();
});

function payloadOf(session) {
  return Buffer.from(JSON.stringify({ access_token: session.access_token, refresh_token: session.refresh_token })).toString("base64url");
}

test("boot: signed out shows the connect view, a stored session the application", async () => {
  const out = await h.open();
  await out.waitForAttr("data-view", "connect");
  assert.equal(await out.attr("data-mode"), "circle");
  await out.close();

  const session = await h.session();
  const p = await h.open({ storage: { [storageKeyFor(h.stub.url)]: JSON.stringify(session) } });
  await p.waitForAttr("data-view", "app");
  assert.equal(await p.attr("data-tab"), "chat");
  assert.equal(await p.attr("data-mode"), "circle", "boot does not expand without a deep link");
  await p.close();
});

test("boot: a pending deep-link session signs in and expands; a broken one falls through", async () => {
  const session = await h.session();
  const raw = payloadOf(session);
  const p = await h.open({ handlers: { take_pending_session: () => raw }, storage: awaitingSignIn() });
  await p.waitForAttr("data-mode", "panel");
  assert.equal(await p.attr("data-view"), "app");
  assert.equal(p.callsOf("take_pending_session").length, 1);
  const stored = await p.page.evaluate((key) => JSON.parse(localStorage.getItem(key)).refresh_token, storageKeyFor(h.stub.url));
  assert.equal(stored, session.refresh_token);
  await p.close();

  const broken = await h.open({ handlers: { take_pending_session: () => "not-a-session" }, storage: awaitingSignIn() });
  await broken.waitForAttr("data-view", "connect");
  assert.equal(await broken.attr("data-mode"), "circle");
  await broken.close();
});

test("a deep link delivered as the launch copy and as a live event is applied once", async () => {
  const session = await h.session();
  const raw = payloadOf(session);
  let pending = raw;
  const p = await h.open({
    handlers: {
      take_pending_session: () => {
        const value = pending;
        pending = null;
        return value;
      },
    },
    storage: awaitingSignIn(),
  });
  await p.waitForCall("take_pending_session"); // boot runs once every listener exists
  assert.equal(await p.emit("tovarin-session", raw), 1);
  await p.waitForAttr("data-view", "app");
  // Both copies expand once they are done with the session: a second sign-in
  // with it would have read the user before the later of the two expands.
  await p.waitForCall("set_collapsed", 2);
  await p.waitForAttr("data-mode", "panel");
  const userReads = p.callsOf("supabase_auth").filter((a) => a.url.endsWith("/auth/v1/user"));
  assert.equal(userReads.length, 1, "setSession ran once");
  assert.equal(p.callsOf("take_pending_session").length, 2, "the live event also empties the native buffer");

  await emitIgnoredLink(p, "%%%");
  assert.equal(await p.attr("data-view"), "app", "a malformed payload changes nothing");
  await p.close();
});

test("a deep-link session the page did not ask for is ignored; one after its browser sign-in is taken", async () => {
  const session = await h.session();
  const raw = payloadOf(session);
  const forged = await h.open({ handlers: { take_pending_session: () => raw } });
  // Boot shows the sign-in view only once it is done with the launch copy.
  await forged.waitForAttr("data-view", "connect");
  await emitIgnoredLink(forged, raw);
  assert.equal(await forged.attr("data-view"), "connect", "neither the launch copy nor the live link signs in");
  assert.equal(forged.callsOf("supabase_auth").length, 0);
  await forged.close();

  const p = await h.open();
  await p.waitForAttr("data-view", "connect");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.click("#browserLogin");
  await p.waitForCall("open_url");
  await p.emit("tovarin-session", raw);
  await p.waitForAttr("data-view", "app");
  const kept = await p.page.evaluate(() => localStorage.getItem("tovarin.browserSignInAt"));
  assert.equal(kept, null, "one browser sign-in lets one session in");
  await p.close();
});

test("quit-requested: the page quits at once when idle, after saving the recording otherwise", async () => {
  const p = await h.open();
  await p.waitForAttr("data-view", "connect");
  await p.emit("quit-requested", { recording: false });
  await p.waitForCall("quit_now");
  await p.page.evaluate(async () => {
    const { answerFor } = await import("/lib/lifecycle.js");
    answerFor("meetings", {
      saveRecordingBeforeQuit: async () => {
        window.__saved = (window.__saved ?? 0) + 1;
      },
    });
  });
  await p.emit("quit-requested", { recording: true });
  await p.waitForCall("quit_now", 2);
  assert.equal(await p.page.evaluate(() => window.__saved), 1);
  await p.close();
});

test("links open only through the checked openers, alias hosts on the service origin", async () => {
  const p = await h.open();
  await p.waitForAttr("data-view", "connect");
  await p.page.evaluate(async () => {
    const { openExternal, openMail } = await import("/lib/page-util.js");
    const { ALIAS_HOSTS } = await import("/lib/settings.js");
    openExternal(`https://${ALIAS_HOSTS[0].toUpperCase()}/ai-agents?id=7#x`);
    openExternal("javascript:alert(1)");
    openExternal("https://user:secret@example.com/");
    openExternal("/tasks?id=1");
    openMail("someone@example.com");
    openMail("someone@example.com?bcc=other@example.com");
  });
  await p.settle();
  assert.deepEqual(
    p.callsOf("open_url").map((a) => a.url),
    [`${h.stub.url}/ai-agents?id=7#x`, `${h.stub.url}/tasks?id=1`, "mailto:someone@example.com"],
  );
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.click("#browserLogin");
  await p.waitForCall("open_url", 4);
  assert.equal(p.callsOf("open_url")[3].url, `${h.stub.url}/desktop/connect`);
  await p.close();
});

test("the page's endless animations step instead of repainting every frame", async () => {
  const p = await h.open();
  await p.waitForAttr("data-view", "connect");
  const timings = await p.page.evaluate(() => {
    const add = (tag, className, parent = document.body) => {
      const node = document.createElement(tag);
      node.className = className;
      parent.append(node);
      return node;
    };
    const typing = add("span", "", add("div", "msg typing", add("div", "thread")));
    const working = add("button", "history-item working");
    const spinner = add("div", "spinner");
    const timing = (node, pseudo) => getComputedStyle(node, pseudo).animationTimingFunction;
    return {
      "typing dots": timing(typing),
      "working dots": timing(working, "::before"),
      spinner: timing(spinner),
      "recording dot": timing(document.getElementById("orbRec")),
    };
  });
  for (const [what, timing] of Object.entries(timings)) assert.match(timing, /^steps\(/, `${what}: ${timing}`);
});
