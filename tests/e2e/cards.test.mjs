// The conversations, people, competitor, connect and signatures cards in
// Chromium against the stub: reads that fail, hang or are refused, what the
// service receives from a press, what opens in the browser, and service text
// that must stay text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, until } from "./harness.mjs";

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const XSS = "<img src=x onerror=window.__xss=1>";
const CAMPAIGN_ID = "6f1c1f0e-3b7a-4a59-9d8e-0c6a5b1d2e01";

const signedInPanel = () => h.signedInPanel();

// A turn whose answer carries the given cards.
async function turnWithCards(p, match, blocks) {
  await h.control("chat-script", [{ match, answer: { messages: [{ content: "Here you go." }], ui_blocks: blocks } }]);
  await p.page.fill("#input", match);
  await p.page.press("#input", "Enter");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("Here you go."));
}

const chatPosts = async () =>
  (await h.control("requests")).filter((r) => r.method === "POST" && r.path === "/api/ai-agents-chat").map((r) => JSON.parse(r.body));

test("a signature save refused with 403 and ok true is not Saved.; the next save is", async () => {
  await h.control("reset", {});
  await h.control("signatures", {
    account_default: { signature: "Best,\nSam", use_gmail_signature: true },
    campaigns: [{ sequence_id: CAMPAIGN_ID, name: XSS, channel: "gmail", setting: { mode: null }, gmail: { readable: true, signature: "Sam G" }, can_change: true }],
  });
  const p = await signedInPanel();
  await turnWithCards(p, "my signatures", [
    {
      type: "signatures",
      id: "sig-1",
      account_default: { signature: "Best,\nSam", use_gmail_signature: true, summary: "Campaigns add this." },
      campaigns: [{ sequence_id: CAMPAIGN_ID, name: XSS, channel: "gmail", summary: "Gets your default.", effective: { kind: "default", text: "Best,\nSam" }, setting: {}, can_change: true }],
      complete: true,
    },
  ]);
  await p.page.waitForSelector(".sig-card");
  assert.ok((await p.page.textContent(".sig-card")).includes(XSS));

  await h.control("action-script", { path: "/api/ai-agents-chat", action: "signature_save", status: 403, body: { ok: true } });
  await p.page.click(".sig-card .sig-change >> nth=0");
  await p.page.waitForSelector(".sig-input");
  await p.page.fill(".sig-input", "Sam Rivera\nTovarin");
  await p.page.click(".sig-btn--primary");
  await p.page.waitForFunction(() => !document.querySelector(".sig-error").hidden);
  assert.equal(await p.page.textContent(".sig-error"), "Couldn't save the signature. Try again.");
  assert.notEqual(await p.page.textContent(".sig-status"), "Saved.");

  await p.page.click(".sig-btn--primary");
  await p.page.waitForFunction(() => document.querySelector(".sig-status").textContent === "Saved.");
  const stored = await h.control("signatures");
  assert.equal(Object.values(stored)[0].account_default.signature, "Sam Rivera\nTovarin");
  assert.ok((await p.page.textContent(".sig-card")).includes("Sam Rivera\nTovarin"));
  const saves = (await chatPosts()).filter((b) => b.action === "signature_save");
  assert.deepEqual(saves.at(-1), { action: "signature_save", target: "account", value: { mode: "custom", text: "Sam Rivera\nTovarin" } });

  // A later turn, and the chat read again from the service (whose copy
  // carries the card as first sent): the saved text stays on the card.
  await p.page.fill("#input", "thanks");
  await p.page.press("#input", "Enter");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: thanks"));
  const before = (await h.control("requests")).length;
  await p.page.click("#collapseBtn");
  await p.waitForAttr("data-mode", "circle");
  await p.page.clock.runFor(10 * 60000);
  await p.page.mouse.click(32, 32);
  await p.waitForAttr("data-mode", "panel");
  await until(async () => (await h.control("requests")).slice(before).some((r) => r.path.includes("action=load")), "the chat read again");
  await p.page.waitForFunction(() => document.querySelector(".sig-card").textContent.includes("Sam Rivera\nTovarin"), null, { timeout: 3000 });
  assert.equal(await p.page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("conversations: 14 items give 12 rows, a hanging read fails at 30 s, Draft a reply carries only the target", async () => {
  await h.control("reset", {});
  const items = Array.from({ length: 14 }, (_, i) => ({
    channel: "linkedin",
    id: `conv-${i}`,
    account_ref: "acct-1",
    name: i === 0 ? XSS : `Person ${i}`,
    headline: "Founder",
    needs_reply: i < 3,
    last_message: { from: "them", text: "Are you free Tuesday?", at: "2025-03-03T08:00:00Z" },
  }));
  const p = await signedInPanel();
  await turnWithCards(p, "my inbox", [{ type: "conversations", id: "conv-card", title: "Inbox", items }]);
  await p.page.waitForSelector(".conv-card");
  assert.equal(await p.page.locator(".conv-item").count(), 12);
  assert.equal(await p.page.locator(".conv-item:visible").count(), 5);
  assert.equal(await p.page.textContent(".conv-card-count"), "3 waiting on you");
  assert.equal(await p.page.textContent(".conv-more"), "Show 7 more");
  assert.equal(await p.page.textContent(".conv-item >> nth=0 >> .conv-name"), XSS);

  await h.control("action-script", { path: "/api/ai-agents-chat", action: "thread", hang: true });
  await p.page.click(".conv-row >> nth=0");
  await p.page.click(".conv-show");
  await p.page.waitForSelector("text=Loading conversation…");
  await p.page.clock.fastForward(29000);
  assert.equal(await p.page.locator("text=Loading conversation…").count(), 1);
  await p.page.clock.fastForward(1500);
  await p.page.waitForSelector(".conv-status--error");
  assert.equal(await p.page.textContent(".conv-status--error"), "Couldn't load this conversation. Try again.");

  await h.control("threads", {
    channel: "linkedin",
    id: "conv-0",
    messages: [
      { from: "them", name: XSS, text: "Are you free Tuesday?", at: "2025-03-03T08:00:00Z" },
      { from: "me", text: "x".repeat(2500), at: "2025-03-03T08:10:00Z" },
    ],
  });
  await p.page.click(".conv-retry");
  await p.page.waitForSelector(".conv-thread .conv-msg--me");
  assert.ok((await p.page.textContent(".conv-thread-box")).startsWith("Incomplete conversation or unverified sender."));
  const read = (await h.control("requests")).filter((r) => r.path.includes("action=thread")).at(-1);
  assert.equal(read.path, "/api/ai-agents-chat?action=thread&channel=linkedin&id=conv-0&account=acct-1");

  await p.page.click(".conv-actions .conv-btn--primary");
  await p.page.waitForFunction(() => document.getElementById("thread").textContent.includes("You said: Draft a reply"));
  const ask = (await chatPosts()).find((b) => typeof b.message === "string" && b.message.startsWith("Draft a reply"));
  assert.equal(ask.message, "Draft a reply to this LinkedIn conversation");
  assert.deepEqual(ask.reply_to, { channel: "linkedin", id: "conv-0", account: "acct-1" });
  assert.equal(ask.message_origin, "card");
  assert.ok(ask.client_capabilities.includes("conversations.v1"));
  assert.equal(await p.page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// A one-pixel PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

test("people: logo falls back to the site's icon then initials, chips open only https or mailto, names stay text", async () => {
  await h.control("reset", {});
  const p = await signedInPanel();
  await p.page.route("https://media.licdn.com/**", (route) => route.abort());
  await p.page.route("https://icons.tovarin.example/**", (route) =>
    route.request().url().includes("domain=acme.io") ? route.fulfill({ status: 200, contentType: "image/png", body: PNG }) : route.abort(),
  );
  await turnWithCards(p, "competitor people", [
    {
      type: "contacts_table",
      id: "people-1",
      competitors: [
        { name: XSS, status: "people", people: 2, logo: "https://media.licdn.com/acme.png", site: "acme.io", url: "https://www.linkedin.com/company/acme" },
        { name: "Beta Works", status: "no_post", logo: "https://media.licdn.com/beta.png", site: "beta.io" },
      ],
      contacts: [
        { name: XSS, title: "CTO", company: XSS, linkedin_url: "https://www.linkedin.com/in/dana", email: "dana@acme.io" },
        { name: "Lee", linkedin_url: "http://www.linkedin.com/in/lee", email: "javascript:alert(1)" },
      ],
    },
    { type: "connect_channel", id: "connect-1", cc: { auth_url: "javascript:alert(1)", channel: "gmail" } },
  ]);
  await p.page.waitForSelector(".people-card");
  await p.page.waitForFunction(() => document.querySelectorAll(".competitor-logo")[1]?.classList.contains("is-initials"));
  const badges = await p.page.$$eval(".competitor-logo", (els) => els.map((e) => [e.querySelector("img")?.getAttribute("src") ?? null, e.textContent]));
  assert.deepEqual(badges, [
    ["https://icons.tovarin.example/favicon?sz=64&domain=acme.io", ""],
    [null, "BW"],
  ]);
  assert.equal(await p.page.locator(".connect-card").count(), 0, "a connect link that is not https is dropped");

  await p.page.click(".person-chip-li");
  await p.page.click(".person-chip-mail");
  await p.page.click(".competitor-link");
  assert.equal(await p.page.locator(".person >> nth=1 >> .person-chip").count(), 0);
  const opened = p.callsOf("open_url").map((a) => a.url);
  assert.deepEqual(opened, ["https://www.linkedin.com/in/dana", "mailto:dana@acme.io", "https://www.linkedin.com/company/acme"]);
  const text = await p.page.textContent(".people-card");
  assert.ok(text.includes(`${XSS}`) && text.includes(`CTO at ${XSS}`));
  assert.equal(await p.page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(p.errors, []);
  await p.close();
});
