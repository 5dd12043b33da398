// The real program with its real page, pointed at a stub service on an
// ephemeral port (TOVARIN_DEV_SERVICE_PORT) and driven through WebKitGTK's
// WebDriver (TOVARIN_DEV_AUTOMATION, development builds only). The caller's
// environment supplies the desktop (DISPLAY), the sound server and the data
// folders.
import { spawn } from "node:child_process";
import { createWriteStream } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { WebDriver, freePort, waitFor } from "./webdriver.mjs";

const repo = join(fileURLToPath(import.meta.url), "../../..");
const buildDir = process.env.TOVARIN_BUILD_DIR ?? join(repo, "build");
export const programPath = join(buildDir, "src/app/tovarin");

function listening(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// Starts the program (its standard error appended to `logPath`), attaches a
// driver and waits until the page has booted past its loading view.
// `softOpenFiles` starts it with that soft open-file limit (the hard one kept),
// as a desktop does.
export async function startProgram({ stubPort, logPath, softOpenFiles }) {
  const inspectorPort = await freePort();
  const log = createWriteStream(logPath, { flags: "a" });
  const [command, args] = softOpenFiles ? ["prlimit", [`--nofile=${softOpenFiles}:`, "--", programPath]] : [programPath, []];
  const child = spawn(command, args, {
    env: {
      ...process.env,
      TOVARIN_DEV_SERVICE_PORT: String(stubPort),
      TOVARIN_DEV_AUTOMATION: "1",
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  child.stderr.pipe(log);
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  await waitFor("the program's inspector server", async () => {
    if (child.exitCode !== null) throw new Error(`the program ended with code ${child.exitCode}`);
    return listening(inspectorPort);
  });
  const driver = await WebDriver.attach(`127.0.0.1:${inspectorPort}`, log);
  const program = {
    pid: child.pid,
    driver,
    exited,
    view: () => driver.execute("return document.documentElement.dataset.view"),
    dataset: () => driver.execute("return Object.assign({}, document.documentElement.dataset)"),
    async kill(signal) {
      child.kill(signal);
      const end = await exited;
      await driver.close();
      return end;
    },
  };
  await waitFor("the page to boot", async () => (await program.view()) !== "loading", { timeoutMs: 60000 });
  return program;
}
