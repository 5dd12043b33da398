// The whole program end to end: the real program and its real page on a
// virtual desktop with a private sound server (tests/program/suite.sh sets
// both up), against the stub service on an ephemeral port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startStub, DEFAULT_USER } from "../service/stub.mjs";
import { startProgram } from "./program.mjs";
import { waitFor } from "./webdriver.mjs";

const work = process.env.TOVARIN_PROGRAM_WORK;
const logPath = join(work, "program.log");

// What the page draws (the driver's picture) and what the screen shows.
async function shot(program, name) {
  writeFileSync(join(work, `${name}.png`), await program.driver.screenshot());
  execFileSync("import", ["-window", "root", join(work, `${name}-screen.png`)]);
}

test("the whole program end to end", { timeout: 600000 }, async (t) => {
  const stub = await startStub();
  let program;
  t.after(async () => {
    if (program) await program.kill("SIGTERM");
    await stub.close();
  });

  program = await startProgram({ stubPort: stub.port, logPath });
  const { driver } = program;

  await t.test("signs in through the page", async () => {
    assert.equal(await program.view(), "connect");
    await driver.click("#orb");
    await waitFor("the panel", async () => (await program.dataset()).mode === "panel");
    await driver.type("#email", DEFAULT_USER.email);
    await driver.type("#password", DEFAULT_USER.password);
    await driver.click("#loginBtn");
    await waitFor("the signed-in app", async () => (await program.view()) === "app");
    const signIns = stub.state.requests.filter((r) => r.path.startsWith("/auth/v1/token?grant_type=password"));
    assert.equal(signIns.length, 1);
  });
});
