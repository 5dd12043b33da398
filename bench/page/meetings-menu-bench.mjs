// The Meetings menu with many meetings kept on this computer, in headless
// Chromium against the stub service and the tests' fake recorder: for 10, 100
// and 1,000 kept meetings (each with a part still waiting, so the start-up
// sync resumes and saves every one), the menu is opened while that sync runs.
// Prints the time from the press to the first frame painted with every kept
// row, and the longest task that held the page during the whole sync (the
// browser's long-task entries, 50 ms and up; "none" below that).
// Run: node bench/page/meetings-menu-bench.mjs [counts...]
// Needs the build's generated settings module (configure the build first).
import { startHarness, storageKeyFor, until } from "../../tests/e2e/harness.mjs";
import { fakeRecorder } from "../../tests/e2e/fake-recorder.mjs";
import { DEFAULT_USER } from "../../tests/service/stub.mjs";

const counts = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [10, 100, 1000];
const meetingId = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

async function round(h, n) {
  const rec = fakeRecorder();
  for (let i = 1; i <= n; i++) {
    const started_at = new Date(Date.UTC(2025, 0, 1) + i * 60000).toISOString().replace(/\.\d{3}Z$/, "Z");
    rec.seed({ id: meetingId(i), owner: DEFAULT_USER.id, started_at, segments: [{ source: "mic", text: `meeting ${i}` }], pending: 1 });
  }
  const session = await h.session();
  const p = await h.open({ handlers: rec.handlers, storage: { [storageKeyFor(h.stub.url)]: JSON.stringify(session) } });
  rec.attach(p);
  await p.page.evaluate(() => {
    window.__stalls = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__stalls.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  const syncStart = Date.now();
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.click("#tabMeetings");
  await p.waitForCall("list_unsynced_meetings");
  await p.settle();
  // Every kept row is drawn at once when the menu opens: the first frame with
  // one holds them all.
  const paintMs = await p.page.evaluate(
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        document.getElementById("meetingsHistoryBtn").click();
        const frame = () =>
          requestAnimationFrame(() => {
            // The frame after this callback is the one painted with the rows.
            if (document.querySelector("#meetingsHistoryMenu .meeting-kept")) setTimeout(() => resolve(performance.now() - t0), 0);
            else frame();
          });
        frame();
      }),
  );
  console.log(`${String(n).padStart(5)} kept: menu painted in ${paintMs.toFixed(0)} ms`);
  await until(() => rec.journals.size === 0, `all ${n} kept meetings saved`, 600000);
  await until(
    () => p.page.evaluate(() => document.querySelectorAll("#meetingsHistoryMenu .meeting-kept").length === 0),
    "the menu emptied",
    60000,
  );
  const syncMs = Date.now() - syncStart;
  const stalls = await p.page.evaluate(() => window.__stalls);
  if (p.errors.length) throw new Error(`page errors: ${p.errors.join("; ")}`);
  await p.close();
  return { n, syncMs, worst: stalls.length ? Math.max(...stalls) : 0, over100: stalls.filter((d) => d > 100).length };
}

const h = await startHarness();
try {
  for (const n of counts) {
    const r = await round(h, n);
    const worst = r.worst ? `${r.worst.toFixed(0)} ms` : "none";
    console.log(`${String(n).padStart(5)} kept: longest stall ${worst} (${r.over100} over 100 ms); sync of all took ${(r.syncMs / 1000).toFixed(1)} s`);
  }
} finally {
  await h.close();
}
