// The page in headless Chromium, for every page test that needs a real
// browser. The page is served from loopback exactly as the program serves it
// (the ui/ folder plus the generated settings module), the stub service stands
// behind `tovarin_api` and `supabase_auth`, and a fake of the program's script
// interface is installed before the page's script runs:
//
//   const h = await startHarness();                 // once per test file
//   const p = await h.open({ handlers, storage });  // one page per test
//   p.calls                   every native call: {command, args}; window operations as "window:…"
//   p.handlers[command] = fn  answer a command: fn(args, p) → value, or throw to reject with text
//   await p.emit(name, payload)
//   await p.settle()          barrier: see below
//   trackAnswers(p)           which service calls have had their answers (see below)
//   await p.close(); await h.close();
//
// Time and locale are pinned: the page's clock starts at PINNED_TIME and runs,
// the locale is en-US and the time zone UTC.
import http from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { join, extname, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { before, after, beforeEach } from "node:test";
import { chromium } from "playwright-core";
import { startStub } from "../service/stub.mjs";

const repo = join(fileURLToPath(import.meta.url), "../../..");
const uiDir = join(repo, "ui");
const buildDir = process.env.TOVARIN_BUILD_DIR ?? join(repo, "build");

// Earlier than any real run, so tokens the stub issues never look expired to
// the page: nothing refreshes unless a test asks for it.
export const PINNED_TIME = new Date("2025-03-03T09:00:00Z");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
};

async function settingsModule(stubUrl) {
  const path = join(buildDir, "generated/ui/lib/settings.js");
  if (!existsSync(path)) throw new Error(`${path} is missing: configure the build first`);
  const text = await readFile(path, "utf8");
  return text
    .replace(/export const APP_ORIGIN = "[^"]*";/, `export const APP_ORIGIN = ${JSON.stringify(stubUrl)};`)
    .replace(/export const AUTH_URL = "[^"]*";/, `export const AUTH_URL = ${JSON.stringify(stubUrl)};`);
}

function startPageServer(stubUrl) {
  const server = http.createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    try {
      let body;
      if (path === "/lib/settings.js") {
        body = await settingsModule(stubUrl);
      } else {
        const file = normalize(join(uiDir, path === "/" ? "index.html" : path));
        if (!file.startsWith(uiDir + "/")) throw new Error("outside ui/");
        body = await readFile(file);
      }
      res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream", "cache-control": "no-store" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// The fake program interface, installed before the page's script.
function installFakeShell() {
  const listeners = new Map();
  const call = async (command, args) => {
    const answer = await window.__tovarinInvoke(command, args ?? {});
    if (!answer.ok) throw answer.error;
    return answer.value;
  };
  const current = {
    label: "main",
    startDragging: () => call("window:startDragging", {}),
    startResizeDragging: (direction) => call("window:startResizeDragging", { direction }),
  };
  window.__TOVARIN__ = {
    core: { invoke: (command, args) => call(command, args) },
    event: {
      listen: async (name, handler) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return () => listeners.get(name).delete(handler);
      },
    },
    window: { getCurrentWindow: () => current },
  };
  window.__tovarinEmit = (name, payload) => {
    for (const handler of listeners.get(name) ?? []) handler({ event: name, id: 0, payload });
    return (listeners.get(name) ?? new Set()).size;
  };
}

// What the two proxy commands do, against the stub.
function proxyHandlers(stubUrl) {
  return {
    async supabase_auth({ method, url, headers, body }) {
      if (typeof url !== "string" || !url.startsWith(`${stubUrl}/auth/v1/`)) throw "not the sign-in address";
      const forwarded = ["accept", "apikey", "authorization", "content-type", "x-client-info", "x-supabase-api-version"];
      const sent = new Headers();
      for (const [name, value] of headers ?? []) if (forwarded.includes(name.toLowerCase())) sent.append(name, value);
      const res = await fetch(url, { method, headers: sent, body: body ?? undefined, redirect: "manual" });
      if (res.status >= 300 && res.status < 400) throw "sign-in answer was a redirect";
      const pairs = [];
      res.headers.forEach((value, name) => {
        if (name !== "set-cookie") pairs.push([name, value]);
      });
      return { body: await res.text(), headers: pairs, status: res.status };
    },
    async tovarin_api({ method, path, token, body }) {
      const headers = { "content-type": "application/json" };
      if (token) headers.authorization = `Bearer ${token}`;
      const res = await fetch(stubUrl + path, { method, headers, body: body ?? undefined });
      const text = await res.text();
      let parsed;
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = text;
      }
      return { body: parsed, status: res.status };
    },
  };
}

// The command of the round trip behind p.settle(); the page never sends it,
// and it is not recorded among the page's calls.
const SETTLE = "__settle";

const defaultHandlers = {
  orb_state: () => ({ edge: null }),
  set_collapsed: () => null,
  take_pending_session: () => null,
  release_focus: () => null,
  panel_frame: () => ({ x: 100, y: 80, w: 360, h: 520 }),
  resize_panel: () => null,
  set_transcribe_token: () => null,
  open_url: () => null,
  "window:startDragging": () => null,
  "window:startResizeDragging": () => null,
};

export async function startHarness() {
  const stub = await startStub();
  const server = await startPageServer(stub.url);
  const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });

  const control = stub.control;

  // A session issued by the stub, as the page would have stored it.
  async function session(email) {
    return control("session", email ? { email } : {});
  }

  async function open({ handlers = {}, storage = {}, shell = true, viewport = { width: 400, height: 600 } } = {}) {
    const context = await browser.newContext({ viewport, locale: "en-US", timezoneId: "UTC" });
    await context.clock.install({ time: PINNED_TIME });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("dialog", (dialog) => {
      errors.push(`dialog: ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    const p = {
      page,
      context,
      errors,
      calls: [],
      handlers: { ...defaultHandlers, ...proxyHandlers(stub.url), ...handlers },
      callsOf(command) {
        return p.calls.filter((c) => c.command === command).map((c) => c.args);
      },
      async emit(name, payload) {
        return page.evaluate(([n, v]) => window.__tovarinEmit(n, v), [name, payload]);
      },
      async waitForCall(command, count = 1, timeout = 5000) {
        const end = Date.now() + timeout;
        while (p.callsOf(command).length < count) {
          if (Date.now() > end) throw new Error(`no ${count}× ${command} within ${timeout} ms; calls: ${p.calls.map((c) => c.command).join(", ")}`);
          await new Promise((r) => setTimeout(r, 20));
        }
        return p.callsOf(command)[count - 1];
      },
      attr(name) {
        return page.evaluate((n) => document.documentElement.getAttribute(n), name);
      },
      async waitForAttr(name, value, timeout = 5000) {
        await page.waitForFunction(([n, v]) => document.documentElement.getAttribute(n) === v, [name, value], { timeout });
      },
      // A barrier for what the page does without waiting on anything else:
      // native calls travel to the fake, and answers back, in order, so once
      // two round trips from a fresh page task are back, every call the page
      // had made is recorded, every answer already given has been taken, and
      // every call the page made at once on such an answer is recorded too.
      async settle() {
        for (let round = 0; round < 2; round++) await page.evaluate((command) => window.__tovarinInvoke(command, {}), SETTLE);
      },
      async close() {
        await context.close();
      },
    };
    if (shell) {
      await page.exposeFunction("__tovarinInvoke", async (command, args) => {
        if (command === SETTLE) return { ok: true, value: null };
        p.calls.push({ command, args });
        const handler = p.handlers[command];
        if (!handler) return { ok: false, error: `unknown command ${command}` };
        try {
          return { ok: true, value: (await handler(args, p)) ?? null };
        } catch (error) {
          return { ok: false, error: typeof error === "string" ? error : String(error?.message ?? error) };
        }
      });
      await page.addInitScript(installFakeShell);
    }
    if (Object.keys(storage).length > 0) {
      await page.addInitScript((items) => {
        if (sessionStorage.getItem("__seeded")) return;
        sessionStorage.setItem("__seeded", "1");
        for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
      }, storage);
    }
    await page.goto(pageUrl);
    return p;
  }

  // A page signed in through the connect view with the stub's seeded
  // account, its panel open.
  async function signedInPanel() {
    const p = await open();
    await p.waitForAttr("data-view", "connect");
    await p.page.mouse.click(32, 32);
    await p.waitForAttr("data-mode", "panel");
    await p.page.fill("#email", "user@tovarin.test");
    await p.page.fill("#password", "password");
    await p.page.click("#loginBtn");
    await p.waitForAttr("data-view", "app");
    return p;
  }

  return {
    stub,
    pageUrl,
    control,
    session,
    open,
    signedInPanel,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      await stub.close();
    },
  };
}

// One harness for a test file: started before its tests and closed after
// them, the stub reset before each test. onStart(h, key) gets the harness and
// the page's session storage key.
export function useHarness(onStart) {
  let started = null;
  before(async () => {
    started = await startHarness();
    onStart(started, storageKeyFor(started.stub.url));
  });
  after(async () => {
    await started?.close();
  });
  beforeEach(async () => {
    await started.control("reset", {});
  });
}

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check() every 25 ms until it answers something truthy, and answers it.
export async function until(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(25);
  }
}

// Notes which of the page's service calls, from now on, have had their answer
// handed back to the page. What the page does with an answer it does as soon
// as it gets it, so a test that needs "the page saw that answer" before it
// checks that nothing came of it waits on these rather than on the clock.
export function trackAnswers(p) {
  const from = p.calls.length;
  const answered = new Set();
  const forward = p.handlers.tovarin_api;
  p.handlers.tovarin_api = async (args, page) => {
    try {
      return await forward(args, page);
    } finally {
      answered.add(args);
    }
  };
  const made = () => p.calls.slice(from).filter((c) => c.command === "tovarin_api").map((c) => c.args);
  return {
    // The calls made so far, in the order the page made them.
    made,
    // A call matching `match` went out at or after position `since` of
    // made(), and every call matching `match` has its answer back.
    settled(match = () => true, since = 0) {
      const calls = made();
      return calls.slice(since).some(match) && calls.filter(match).every((a) => answered.has(a));
    },
  };
}

// Sends a sign-in link the page must not take, and waits until the page has
// said so: it says it before anything of the link is used.
export async function emitIgnoredLink(p, payload) {
  const said = p.page.waitForEvent("console", {
    predicate: (message) => message.text().includes("ignored a sign-in link"),
    timeout: 5000,
  });
  await p.emit("tovarin-session", payload);
  await said;
}

// The page's local-storage key for the session, from the stub's address.
export function storageKeyFor(url) {
  return `sb-${new URL(url).hostname.split(".")[0]}-auth-token`;
}
