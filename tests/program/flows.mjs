// What a user does in the program's page, as the suite and the benchmark
// both do it.
import assert from "node:assert/strict";
import { DEFAULT_USER } from "../service/stub.mjs";
import { waitFor } from "./webdriver.mjs";

// From the orb of a signed-out page to the signed-in app.
export async function signIn(program) {
  const { driver } = program;
  assert.equal(await program.view(), "connect");
  await driver.click("#orb");
  await waitFor("the panel", async () => (await program.dataset()).mode === "panel");
  await driver.type("#email", DEFAULT_USER.email);
  await driver.type("#password", DEFAULT_USER.password);
  await driver.click("#loginBtn");
  await waitFor("the signed-in app", async () => (await program.view()) === "app");
}

// Start on the Meetings tab, until the page shows the recording.
export async function startRecording(program) {
  await program.driver.click("#tabMeetings");
  await waitFor("the Meetings tab", async () => (await program.dataset()).tab === "meetings");
  await program.driver.click("#recToggle");
  await waitFor("the recording", async () => (await program.dataset()).recstate === "recording");
}

export function liveTranscript(program) {
  return program.driver.execute("return document.getElementById('transcript').textContent");
}
