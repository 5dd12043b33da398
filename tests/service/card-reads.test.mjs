// The stub's card actions keep state the way the cards rely on: a save is
// what the next read shows, a campaign that cannot change refuses, and long
// conversation bodies come back cut and marked.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startStub } from "./stub.mjs";

let stub;
let token;
before(async () => {
  stub = await startStub();
  token = (await control("session", {})).access_token;
});
after(() => stub.close());

const control = (route, body) => stub.control(route, body);

async function chat(method, body, query = "") {
  const res = await fetch(`${stub.url}/api/ai-agents-chat${query}`, {
    method,
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

const ID_A = "6f1c1f0e-3b7a-4a59-9d8e-0c6a5b1d2e0a";
const ID_B = "6f1c1f0e-3b7a-4a59-9d8e-0c6a5b1d2e0b";

test("signature saves change what the next read shows; a locked campaign refuses", async () => {
  await control("signatures", {
    account_default: { signature: "Best,\nSam", use_gmail_signature: true },
    campaigns: [
      { sequence_id: ID_A, name: "A", channel: "gmail", setting: { mode: null, rich_signature: true }, can_change: true },
      { sequence_id: ID_B, name: "B", channel: "outlook", setting: { mode: "none" }, can_change: false },
    ],
  });
  const saved = await chat("POST", { action: "signature_save", target: "campaign", sequence_id: ID_A, value: { mode: "custom", text: " Own " } });
  assert.equal(saved.status, 200);
  assert.equal(saved.body.replaced_rich_signature, true);
  assert.deepEqual(saved.body.campaign.effective, { kind: "custom", text: "Own" });
  const locked = await chat("POST", { action: "signature_save", target: "campaign", sequence_id: ID_B, value: { mode: "gmail" } });
  assert.equal(locked.status, 409);
  assert.equal(locked.body.error, "not_changeable");
  const read = await chat("POST", { action: "signatures_read", sequence_ids: [ID_A] });
  assert.equal(read.body.signatures.complete, false);
  assert.deepEqual(read.body.signatures.campaigns.map((c) => [c.name, c.effective.text]), [["A", "Own"]]);
  const account = await chat("POST", { action: "signature_save", target: "account", value: { mode: "gmail" } });
  assert.equal(account.body.signatures.account_default.signature, "");
  assert.equal(account.body.signatures.account_default.use_gmail_signature, true);
});

test("thread reads answer per channel and id, cutting bodies beyond the view", async () => {
  await control("threads", { channel: "gmail", id: "t-1", messages: [{ from: "them", text: "y".repeat(3000) }], total: 25 });
  const list = await chat("GET", undefined, "?action=thread&channel=gmail&id=t-1&account=");
  assert.equal(list.body.messages[0].text.length, 2000);
  assert.equal(list.body.messages[0].cut, true);
  assert.equal(list.body.body_truncated, true);
  assert.equal(list.body.total, 25);
  const display = await chat("GET", undefined, "?action=thread&channel=gmail&id=t-1&account=&view=display");
  assert.equal(display.body.messages[0].text.length, 3000);
  assert.equal(display.body.body_truncated, undefined);
  const unknown = await chat("GET", undefined, "?action=thread&channel=linkedin&id=t-1");
  assert.equal(unknown.status, 404);
  assert.equal(unknown.body.error, "not_found");
});
