// The chat in Chromium against the stub service: turns in two chats with
// overlapping slow answers, cards, a confirm press, and a reload that keeps
// the history and the chats.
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

const confirmBlock = (id, token) => ({
  type: "confirm_action",
  id,
  pa: { tool: "pel_update_profile", confirm_token: token, tool_call_id: id, args: { headline: "Founder" }, view: { title: "Update your headline", action_label: "Update" } },
});

const signedInPanel = () => h.signedInPanel();

const threadText = (p) => p.page.evaluate(() => document.getElementById("thread").textContent);
const bubbles = (p) => p.page.$$eval("#thread > .msg:not(.typing)", (els) => els.map((e) => e.textContent.replace("Not sent", "")));

async function send(p, text) {
  await p.page.fill("#input", text);
  await p.page.press("#input", "Enter");
}

async function openFromMenu(p, label) {
  await p.page.click("#historyBtn");
  await p.page.click(`#historyMenu .history-item:has-text("${label}")`);
}

test("turns in two chats with overlapping slow answers land in their own chats and survive a reload", async () => {
  await h.control("reset", {});
  await h.control("chat-script", [
    {
      match: "first in A",
      hold: true,
      answer: {
        messages: [
          { content: "A one <img src=x onerror=window.__xss=1>" },
          { content: "A two with **bold** and\n- a list", card_ids: ["card-1"] },
        ],
        ui_blocks: [confirmBlock("card-1", "token-1")],
      },
    },
    { match: "second in B", delay_ms: 200, answer: { messages: [{ content: "B answer" }] } },
  ]);
  const p = await signedInPanel();

  await send(p, "first in A");
  await p.page.waitForSelector("#thread .msg.typing");
  await p.page.click("#historyBtn");
  await p.page.click("#historyMenu .history-new");
  await send(p, "second in B");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("B answer"));
  assert.deepEqual(await bubbles(p), ["second in B", "B answer"]);

  // Back to A while its first answer is still out; the next line queues behind it.
  await openFromMenu(p, "first in A");
  await send(p, "third in A");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("third in A"));
  await h.control("chat-release", {});
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: third in A"), null, { timeout: 10000 });
  assert.deepEqual(await bubbles(p), [
    "first in A",
    "third in A",
    "A one <img src=x onerror=window.__xss=1>",
    "A two with bold anda list",
    "You said: third in A",
  ]);
  assert.equal(await p.page.evaluate(() => window.__xss), undefined, "service text never becomes markup");
  assert.equal(await p.page.$eval("#thread strong", (e) => e.textContent), "bold");
  assert.ok(!(await threadText(p)).includes("B answer"));

  const turns = (await h.control("requests"))
    .filter((r) => r.method === "POST" && r.path === "/api/ai-agents-chat")
    .map((r) => JSON.parse(r.body));
  const first = turns.find((t) => t.message === "first in A");
  const third = turns.find((t) => t.message === "third in A");
  assert.equal(first.conversation_id, null);
  assert.match(first.new_conversation_id, /^[0-9a-f-]{36}$/);
  assert.equal(third.conversation_id, first.new_conversation_id, "the queued turn went out after the first answer");
  assert.deepEqual(first.client_capabilities.slice(0, 3), ["bubbles.v1", "cards.v1", "markdown.v1"]);
  assert.equal(first.message_origin, "typed");

  // The confirm card.
  assert.equal(await p.page.textContent(".confirm-card .confirm-title"), "Update your headline");
  await p.page.click(".confirm-card .confirm-btn");
  await p.page.waitForFunction(() => document.querySelector(".confirm-card .confirm-btn").textContent === "Done ✓");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("Done. It went through."));

  // Reload: the newest chat opens from its copy, the history keeps both chats.
  await p.page.reload();
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("third in A"));
  assert.equal(await p.page.textContent(".confirm-card .confirm-btn"), "Done ✓");
  await p.page.click("#historyBtn");
  const items = await p.page.$$eval("#historyMenu .history-item:not(.history-new)", (els) => els.map((e) => e.textContent));
  assert.deepEqual(items, ["first in A", "second in B"]);
  await p.page.click('#historyMenu .history-item:has-text("second in B")');
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("B answer"));
  assert.deepEqual(await bubbles(p), ["second in B", "B answer"]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a chat only the service holds opens from the service and shows a turn still running", async () => {
  await h.control("reset", {});
  await h.control("chat-script", [{ match: "web turn", running_ms: 60000, answer: { messages: [{ content: "Working on it" }] } }]);
  const session = await h.session();
  // A turn typed elsewhere (on the web) with the same account.
  await fetch(`${h.stub.url}/api/ai-agents-chat`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${session.access_token}` },
    body: JSON.stringify({ message: "web turn", new_conversation_id: "11111111-2222-4333-8444-555555555555" }),
  });
  const p = await h.open({ storage: { [storageKeyFor(h.stub.url)]: JSON.stringify(session) } });
  await p.waitForAttr("data-view", "app");
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await openFromMenu(p, "web turn");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("Working on it"));
  assert.deepEqual(await bubbles(p), ["web turn", "Working on it"]);
  await p.page.waitForSelector("#thread .msg.typing");
  await p.page.waitForSelector("#historyMenu .history-item.working", { state: "attached" });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a chat at its newest message stays there when an entry grows after it is drawn; a reader above is not moved", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  for (let i = 1; i <= 5; i++) {
    await send(p, `line ${i}, ${"long enough to take a few lines in the panel ".repeat(4)}`);
    await p.page.waitForFunction((n) => document.getElementById("thread").textContent.includes(`You said: line ${n},`), i);
  }
  const atNewest = () => {
    const b = document.getElementById("thread");
    return b.scrollHeight > b.clientHeight && b.scrollHeight - b.scrollTop - b.clientHeight < 2;
  };
  await p.page.waitForFunction(atNewest);

  // The newest entry grows after it was drawn, as one does when its card or a
  // font arrives late: the thread follows it.
  await p.page.evaluate(() => {
    [...document.querySelectorAll("#thread > .msg")].at(-1).style.paddingBottom = "300px";
  });
  await p.page.waitForFunction(atNewest);

  // A reader who scrolled to the top stays there when an entry grows.
  await p.page.evaluate(() => new Promise((done) => {
    const b = document.getElementById("thread");
    b.addEventListener("scroll", () => done(), { once: true });
    b.scrollTop = 0;
  }));
  const top = await p.page.evaluate(() => new Promise((done) => {
    document.querySelector("#thread > .msg").style.paddingBottom = "200px";
    // Size observers report before the next frame is painted.
    requestAnimationFrame(() => requestAnimationFrame(() => done(document.getElementById("thread").scrollTop)));
  }));
  assert.equal(top, 0);
  await p.close();
});
