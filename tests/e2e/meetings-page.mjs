// Helpers shared by the Meetings tab's Chromium tests.
import { fakeRecorder } from "./fake-recorder.mjs";
import { until } from "./harness.mjs";

export { until };

export const OWNERS_KEY = "tovarin.meetingOwners";

// A meeting id for seeds: the n-th.
export const meetingId = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

// A signed-in page on the Meetings tab with a fake recorder behind it.
export async function openMeetings(h, key, { rec = fakeRecorder(), storage = {}, handlers = {}, email } = {}) {
  const session = await h.session(email);
  const p = await h.open({ handlers: { ...rec.handlers, ...handlers }, storage: { [key]: JSON.stringify(session), ...storage } });
  rec.attach(p);
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.click("#tabMeetings");
  return { p, rec, session };
}

export const textOf = (p, selector) => p.page.textContent(selector);

export async function startRecording(p) {
  await p.page.click("#recToggle");
  await p.waitForAttr("data-recstate", "recording");
}

export async function stopRecording(p) {
  await p.page.click("#recToggle");
  await p.waitForAttr("data-recstate", "idle", 10000);
}

export async function waitForTime(p, text, timeout = 5000) {
  let last = null;
  await until(async () => (last = await textOf(p, "#recTime")) === text, `the time line "${text}"`, timeout).catch((e) => {
    throw new Error(`${e.message}; it reads "${last}"`);
  });
}

export const ledger = (p) => p.page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "{}"), OWNERS_KEY);
