// The panel's small mechanics: the page's own tooltips and the message box
// that grows with its draft.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, storageKeyFor } from "./harness.mjs";

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

async function openSignedIn() {
  const session = await h.session();
  const p = await h.open({ storage: { [storageKeyFor(h.stub.url)]: JSON.stringify(session) } });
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
