// The real program under slow and broken service calls with its panel open,
// for a given time, in rounds of about 15 s.
//
// Two drivers:
//   webdriver  each round the page makes, through WebKitGTK's WebDriver (as
//              the program suite drives it), two calls the service holds 20 s
//              and 30 s and then drops, four whose answers break off after 10
//              of their 100 bytes and four `orb_state` calls, then idles.
//              Every call must be answered exactly once, as its kind expects.
//   desktop    no automation at all: the program as a user runs it, driven
//              with xdotool. Each round a chat turn is typed, and the next two
//              requests of the page to the service are held and dropped and
//              the next four broken off, whatever they are. At the end a last
//              turn must reach the service, and every typed turn must have.
// A program that ends on its own (crash or unexplained exit) is counted, the
// stacks of its core printed, and started again; so is a page whose web
// process ended.
//
//   node tests/soak/soak.mjs --driver webdriver|desktop --seconds N
// Run inside tests/program/with-desktop.sh (the display, sound server and
// folders) with core files allowed. Prints one line per round and a summary;
// exits non-zero on any crash, unexplained exit or wrong answer.
// TOVARIN_SOAK_KEEP names a folder for the logs and stacks of the deaths.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, createWriteStream, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { startStub, DEFAULT_USER } from "../service/stub.mjs";
import { signIn } from "../program/flows.mjs";
import { programPath, startProgram } from "../program/program.mjs";
import { waitFor } from "../program/webdriver.mjs";

const { values: options } = parseArgs({
  options: { driver: { type: "string", default: "webdriver" }, seconds: { type: "string", default: "120" } },
});
const seconds = Number(options.seconds);
const driverKind = options.driver;
if (!["webdriver", "desktop"].includes(driverKind) || !(seconds > 0)) {
  console.error("usage: soak.mjs --driver webdriver|desktop --seconds N");
  process.exit(2);
}

const work = process.env.TOVARIN_PROGRAM_WORK;
const keep = process.env.TOVARIN_SOAK_KEEP;
const logPath = join(work, "program.log");
// Cores are written to the crashing process's working folder.
const coreDir = join(work, "cores");
mkdirSync(coreDir, { recursive: true });
process.chdir(coreDir);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const stamp = () => new Date().toISOString().slice(11, 19);
const say = (line) => console.log(`[soak ${stamp()}] ${line}`);

const ROUND_MS = 15000;
const HELD = [20000, 30000];
const SHORT_CALLS = 4;
const ORB_CALLS = 4;

const deaths = [];
const webProcessEnds = () => (existsSync(logPath) ? readFileSync(logPath, "utf8").match(/the page's web process ended/g)?.length ?? 0 : 0);

// Counts a death and keeps what it left behind: the end of the log, and the
// stacks of any core (a core of the program is gigabytes, and is removed).
function keepDeath(death) {
  deaths.push(death);
  say(`DEATH: ${JSON.stringify(death)}`);
  const tag = `death-${deaths.length}`;
  if (keep) {
    mkdirSync(keep, { recursive: true });
    copyFileSync(logPath, join(keep, `${tag}-program.log`));
  }
  for (const name of readdirSync(coreDir)) {
    const core = join(coreDir, name);
    const gdb = spawnSync("gdb", ["-batch", "-ex", "bt 12", "-ex", "thread apply all bt 30", programPath, core], {
      encoding: "utf8",
    });
    const stacks = gdb.stdout || String(gdb.error);
    console.log(stacks.split("\n").filter((line) => /^#\d|signal/.test(line)).slice(0, 14).join("\n"));
    if (keep) writeFileSync(join(keep, `${tag}-${name}-stacks.txt`), stacks);
    rmSync(core);
  }
}

// ---- the WebDriver form: the pattern as page calls ----

const FIRE = `const [held, shortCalls, orbCalls] = arguments;
const s = (window.__soak ??= { fired: 0, settled: 0, outcomes: {} });
const api = window.__TOVARIN__.core.invoke;
const note = (kind, outcome) => {
  s.settled += 1;
  const key = kind + " " + outcome;
  s.outcomes[key] = (s.outcomes[key] ?? 0) + 1;
};
const call = (kind, command, args) => {
  s.fired += 1;
  api(command, args).then(
    (value) => note(kind, "ok " + JSON.stringify(value).slice(0, 80)),
    (error) => note(kind, "error " + String(error).slice(0, 120)),
  );
};
const service = (path) => ({ method: "GET", path, token: null, body: null });
for (const ms of held) call("held", "tovarin_api", service("/api/soak/held-" + ms));
for (let i = 0; i < shortCalls; i++) call("short", "tovarin_api", service("/api/soak/short"));
for (let i = 0; i < orbCalls; i++) call("orb_state", "orb_state", {});
return s.fired;`;

const SOAK_STATE = "return window.__soak ?? null";

async function openPanel(program) {
  if ((await program.view()) === "connect") return signIn(program);
  if ((await program.dataset()).mode === "panel") return;
  await program.driver.click("#orb");
  await waitFor("the panel", async () => (await program.dataset()).mode === "panel");
}

async function webdriverSoak(stub, until) {
  let program = null;
  let rounds = 0;
  const totals = { fired: 0, settled: 0, outcomes: {} };
  const add = (state) => {
    if (!state) return;
    totals.fired += state.fired;
    totals.settled += state.settled;
    for (const [key, n] of Object.entries(state.outcomes)) totals.outcomes[key] = (totals.outcomes[key] ?? 0) + n;
  };
  let seenEnds = 0;
  while (Date.now() < until) {
    if (!program) {
      program = await startProgram({ stubPort: stub.port, logPath });
      program.gone = false;
      program.exited.then((end) => {
        program.gone = true;
        program.end = end;
      });
      await openPanel(program);
    }
    const started = Date.now();
    await stub.control("faults", [
      ...HELD.map((ms) => ({ path: `/api/soak/held-${ms}`, action: "close", ms })),
      { path: "/api/soak/short", action: "short_body", length: 100, sent: 10, times: SHORT_CALLS },
    ]);
    let alive = true;
    try {
      await program.driver.execute(FIRE, HELD, SHORT_CALLS, ORB_CALLS);
    } catch (error) {
      alive = false;
      say(`the page did not take a round: ${error.message}`);
    }
    rounds += 1;
    while (alive && Date.now() - started < ROUND_MS && !program.gone) await sleep(200);
    const ends = webProcessEnds();
    if (ends > seenEnds) {
      keepDeath({ round: rounds, what: "web process ended" });
      seenEnds = ends;
    }
    if (program.gone || !alive) {
      if (!program.gone) await program.kill("SIGKILL");
      keepDeath({ round: rounds, what: "program ended", ...program.end });
      program = null;
      continue;
    }
    say(`round ${rounds}`);
  }
  if (program) {
    // Every call answered once: the last ones are held 30 s.
    try {
      const state = await waitFor(
        "every call to be answered",
        async () => {
          const s = await program.driver.execute(SOAK_STATE);
          return s && s.settled === s.fired ? s : null;
        },
        { timeoutMs: 60000, everyMs: 500 },
      );
      add(state);
    } catch (error) {
      add(await program.driver.execute(SOAK_STATE).catch(() => null));
      say(error.message);
    }
    await program.kill("SIGTERM");
  }
  return { rounds, calls: totals };
}

// ---- the desktop form: the page's own calls, xdotool only ----

// The panel as the program bench finds it: the orb moved to (300, 100), the
// default 360 × 540 panel opening from it.
const ORB_AT = [300, 100];
const ORB_CLICK = [332, 132];
const EMAIL_FIELD = [480, 490];
const PASSWORD_FIELD = [480, 534];
const MESSAGE_BOX = [470, 606];

const xdotool = (...args) => spawnSync("xdotool", args.map(String), { encoding: "utf8" }).stdout.trim();
const click = ([x, y]) => xdotool("mousemove", x, y, "click", 1);
const typeText = (text) => xdotool("type", "--delay", 40, text);
const chatTurns = async (stub, text) =>
  (await stub.control("requests")).filter((r) => r.path.startsWith("/api/ai-agents-chat") && r.body.includes(text)).length;

function startBareProgram(stubPort) {
  const log = createWriteStream(logPath, { flags: "a" });
  const child = spawn(programPath, [], {
    env: { ...process.env, TOVARIN_DEV_SERVICE_PORT: String(stubPort) },
    stdio: ["ignore", "ignore", "pipe"],
  });
  child.stderr.pipe(log);
  const program = { child, gone: false };
  child.once("exit", (code, signal) => Object.assign(program, { gone: true, end: { code, signal } }));
  return program;
}

async function openSignedInPanel(stub, program) {
  const orb = await waitFor("the orb", () => xdotool("search", "--onlyvisible", "--name", "^Tovarin$").split("\n")[0]);
  xdotool("windowmove", orb, ...ORB_AT);
  const panelOpen = () => Number(/WIDTH=(\d+)/.exec(xdotool("getwindowgeometry", "--shell", orb))?.[1]) >= 300;
  await waitFor("the panel", () => panelOpen() || (click(ORB_CLICK), sleep(1000).then(panelOpen)), { everyMs: 500 });
  const signedIn = async () => (await stub.control("requests")).some((r) => r.path.startsWith("/api/"));
  if (!(await signedIn())) {
    // Typed slowly: on a busy machine quick keystrokes get lost.
    await sleep(1500);
    click(EMAIL_FIELD);
    typeText(DEFAULT_USER.email);
    click(PASSWORD_FIELD);
    typeText(DEFAULT_USER.password);
    xdotool("key", "Return");
    await waitFor("the signed-in app", signedIn);
  }
  await sleep(1500);
  if (program.gone) throw new Error("the program ended while signing in");
}

async function desktopSoak(stub, until) {
  let program = null;
  let rounds = 0;
  let sent = 0;
  let seenEnds = 0;
  while (Date.now() < until) {
    if (!program) {
      program = startBareProgram(stub.port);
      await openSignedInPanel(stub, program);
    }
    const started = Date.now();
    // Whatever the page asks of the service next: two requests held and
    // dropped, four answers broken off.
    await stub.control("faults", [
      ...HELD.map((ms) => ({ path: "/api/", action: "close", ms })),
      { path: "/api/", action: "short_body", length: 100, sent: 10, times: SHORT_CALLS },
    ]);
    rounds += 1;
    click(MESSAGE_BOX);
    typeText(`soak turn ${rounds}`);
    xdotool("key", "Return");
    sent += 1;
    while (Date.now() - started < ROUND_MS && !program.gone) await sleep(200);
    const ends = webProcessEnds();
    if (ends > seenEnds) {
      keepDeath({ round: rounds, what: "web process ended" });
      seenEnds = ends;
    }
    if (program.gone) {
      keepDeath({ round: rounds, what: "program ended", ...program.end });
      program = null;
      continue;
    }
    say(`round ${rounds}`);
  }
  // The page still works: with the service well again, a last turn reaches it.
  let answered = false;
  if (program) {
    await stub.control("faults", undefined, "DELETE");
    click(MESSAGE_BOX);
    typeText("soak last turn");
    xdotool("key", "Return");
    answered = await waitFor("the last chat turn to reach the service", () => chatTurns(stub, "soak last turn"), {
      timeoutMs: 60000,
    }).then(() => true, (error) => (say(error.message), false));
    program.child.kill("SIGTERM");
  }
  const requests = await stub.control("requests");
  const reached = new Set(requests.flatMap((r) => /soak turn (\d+)/.exec(r.body)?.[1] ?? []));
  return { rounds, turns: { sent, reached: reached.size, answered } };
}

// ---- the run ----

const stub = await startStub();
const until = Date.now() + seconds * 1000;
let result;
try {
  result = driverKind === "webdriver" ? await webdriverSoak(stub, until) : await desktopSoak(stub, until);
} finally {
  await stub.close();
}

const { calls } = result;
say(`rounds ${result.rounds}, deaths ${deaths.length}`);
if (calls) {
  say(`calls fired ${calls.fired}, answered ${calls.settled}`);
  for (const [key, n] of Object.entries(calls.outcomes).sort()) say(`  ${n} × ${key}`);
}
if (result.turns) say(`chat turns typed ${result.turns.sent}, reached the service ${result.turns.reached}; the last one after the faults: ${result.turns.answered ? "reached it" : "LOST"}`);
const turnsLost = result.turns && (!result.turns.answered || result.turns.reached < result.turns.sent);
let failed = deaths.length > 0 || turnsLost;
if (calls && deaths.length === 0) {
  if (calls.fired === 0 || calls.settled !== calls.fired) failed = true;
  for (const key of Object.keys(calls.outcomes)) {
    // A held call's request is sent again once its connection drops, and
    // that one is answered: either outcome is right for it.
    const expected = key.startsWith("held ") || (key.startsWith("orb_state ") ? key.startsWith("orb_state ok ") : key.startsWith("short error "));
    if (!expected) {
      say(`unexpected outcome: ${key}`);
      failed = true;
    }
  }
}
say(failed ? "FAILED" : "passed");
process.exit(failed ? 1 : 0);
