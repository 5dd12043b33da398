// The panel's small mechanics: the page's own tooltips, the message box that
// grows with its draft, and the header at every allowed size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, storageKeyFor } from "./harness.mjs";
import { task } from "./tasks-page.mjs";

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

async function openSignedIn(options = {}) {
  const session = await h.session();
  const p = await h.open({ ...options, storage: { [storageKeyFor(h.stub.url)]: JSON.stringify(session) } });
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  return p;
}

test("titles become the page's own tooltips: shown after a rest, inside the window, gone when the pointer leaves", async () => {
  const p = await openSignedIn();
  const { page } = p;
  assert.equal(await page.$$eval("[title]", (nodes) => nodes.length), 0, "no title is left for a native tooltip");
  assert.equal(await page.getAttribute("#logoutBtn", "aria-label"), "Log out");

  // Titles added later are taken too.
  await page.evaluate(() => document.getElementById("sendBtn").setAttribute("title", "Send now"));
  await page.waitForFunction(() => !document.getElementById("sendBtn").hasAttribute("title"));

  const box = await page.locator("#collapseBtn").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForSelector(".tooltip:not([hidden])");
  const shown = await page.$eval(".tooltip", (tip) => {
    const r = tip.getBoundingClientRect();
    return { text: tip.textContent, inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight };
  });
  assert.deepEqual(shown, { text: "Collapse to circle", inside: true });
  await page.mouse.move(200, 300);
  await page.waitForSelector(".tooltip[hidden]", { state: "attached" });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("the message box grows with its draft up to its maximum, then scrolls, and shrinks after a send", async () => {
  const p = await openSignedIn();
  const { page } = p;
  const height = () => page.$eval("#input", (box) => box.getBoundingClientRect().height);
  await page.click("#input");
  const oneRow = await height();
  await page.keyboard.type("first line");
  assert.equal(await height(), oneRow);
  for (let i = 0; i < 2; i += 1) {
    await page.keyboard.down("Shift");
    await page.keyboard.press("Enter");
    await page.keyboard.up("Shift");
    await page.keyboard.type("another line");
  }
  const threeRows = await height();
  assert.ok(threeRows > oneRow + 20, `${oneRow} → ${threeRows}`);
  for (let i = 0; i < 12; i += 1) {
    await page.keyboard.down("Shift");
    await page.keyboard.press("Enter");
    await page.keyboard.up("Shift");
    await page.keyboard.type("more");
  }
  assert.equal(await height(), 140);
  await page.keyboard.press("Enter");
  await page.waitForFunction((h0) => document.getElementById("input").getBoundingClientRect().height === h0, oneRow);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("the header fits on one line at every allowed size, clear of the right resize zone", async () => {
  await h.control("tasks", Array.from({ length: 100 }, (_, i) => task(i + 1)));
  for (const [width, height] of [[320, 420], [340, 480], [380, 500], [400, 600]]) {
    const p = await openSignedIn({ viewport: { width, height } });
    await p.page.waitForFunction(() => document.getElementById("tasksBadge").textContent === "99+");
    for (const tab of ["chat", "meetings", "tasks"]) {
      await p.page.click(`#tab${tab[0].toUpperCase()}${tab.slice(1)}`);
      const boxes = await p.page.evaluate(() =>
        [...document.querySelectorAll(".topbar .tab, .topbar #tasksBadge, .topbar-actions .icon-btn")]
          .filter((e) => e.getClientRects().length > 0)
          .map((e) => ({ id: e.id, ...e.getBoundingClientRect().toJSON() })),
      );
      const bar = await p.page.$eval(".topbar", (e) => e.getBoundingClientRect().toJSON());
      const badge = boxes.find((b) => b.id === "tasksBadge");
      const label = boxes.find((b) => b.id === "tabTasks");
      const at = `${width}x${height} on ${tab}`;
      assert.ok(badge.top >= label.top && badge.bottom <= label.bottom && badge.right <= label.right, `${at}: the badge sits beside its label`);
      const row = boxes.filter((b) => b.id !== "tasksBadge").sort((a, b) => a.left - b.left);
      for (const [i, box] of row.entries()) {
        assert.ok(box.top >= bar.top && box.bottom <= bar.bottom, `${at}: ${box.id} inside the bar`);
        if (i > 0) assert.ok(box.left >= row[i - 1].right - 0.5, `${at}: ${box.id} clear of ${row[i - 1].id}`);
      }
      assert.ok(row.at(-1).right <= width - 6, `${at}: the last button ends at ${row.at(-1).right}, before the resize zone`);
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});
