// A small W3C WebDriver client for WebKitGTK's driver (WebKitWebDriver),
// enough to drive the program's page as a user does: find elements, click,
// type, read text and take screenshots. Reading page state with a script is
// for waiting on conditions only; every action goes through the driver's
// input events.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Polls `probe` until it answers something truthy; throws `what` after
// `timeoutMs`. Errors of the probe count as "not yet".
export async function waitFor(what, probe, { timeoutMs = 30000, everyMs = 200 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last ? `: ${last.message}` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const STEADY_PROBE = `const e = document.querySelector(arguments[0]);
if (!e) return null;
const r = e.getBoundingClientRect();
return [r.x, r.y, r.width, r.height, innerWidth, innerHeight, screenX, screenY];`;

export class WebDriver {
  // Starts WebKitWebDriver attached to a running program whose inspector
  // server listens on `target` ("127.0.0.1:PORT"); its output goes to `log`
  // (a writable stream).
  static async attach(target, log) {
    const driver = new WebDriver(target, log);
    await driver.#launch();
    return driver;
  }

  constructor(target, log) {
    this.target = target;
    this.log = log;
    this.sessionsLost = 0;
  }

  async #launch() {
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    this.child = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${this.target}`], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child.stdout.pipe(this.log, { end: false });
    this.child.stderr.pipe(this.log, { end: false });
    await waitFor("the WebDriver to listen", () => this.#request("GET", "/status").then((v) => v?.ready));
    this.session = (await this.#request("POST", "/session", { capabilities: {} })).sessionId;
  }

  async #request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
    const answer = await response.json();
    if (!response.ok) {
      throw Object.assign(new Error(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`), {
        code: answer.value?.error,
      });
    }
    return answer.value;
  }

  // Now and then, on a loaded machine, the driver drops its session as if
  // the page had crashed or hung while the page itself goes on working. A
  // lost session is replaced and the whole step (element look-up included)
  // run once more; losses are counted.
  async #step(run) {
    try {
      return await run();
    } catch (error) {
      if (error.code !== "invalid session id") throw error;
      // The driver that lost it may keep the program's one automation
      // session busy; a new driver process starts afresh.
      this.sessionsLost += 1;
      this.log.write(`[program suite] the WebDriver lost its session (${error.message}); starting another\n`);
      await this.close();
      await this.#launch();
      return run();
    }
  }

  #call(method, path, body) {
    return this.#request(method, `/session/${this.session}${path}`, body);
  }

  async #find(css) {
    const found = await this.#call("POST", "/element", { using: "css selector", value: css });
    return found[ELEMENT];
  }

  #onElement(css, method, action, body) {
    return this.#step(async () => this.#call(method, `/element/${await this.#find(css)}/${action}`, body));
  }

  // The script's value; `script` is a function body that may `return`.
  execute(script, ...args) {
    return this.#step(() => this.#call("POST", "/execute/sync", { script, args }));
  }

  // Clicks once the element and the window have kept their place and size
  // for a few polls: input synthesized while the panel still resizes or
  // moves is lost, and the driver then drops its session as hung.
  async click(css) {
    let last = "";
    let steady = 0;
    await waitFor(`${css} to hold still`, async () => {
      const now = JSON.stringify(await this.execute(STEADY_PROBE, css));
      steady = now === last && now !== "null" ? steady + 1 : 0;
      last = now;
      return steady >= 2;
    }, { everyMs: 150 });
    await this.#onElement(css, "POST", "click", {});
  }

  type(css, text) {
    return this.#onElement(css, "POST", "value", { text });
  }

  text(css) {
    return this.#onElement(css, "GET", "text");
  }

  async screenshot() {
    return Buffer.from(await this.#step(() => this.#call("GET", "/screenshot")), "base64");
  }

  async close() {
    this.child.kill("SIGTERM");
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve() : this.child.once("exit", resolve)));
  }
}
