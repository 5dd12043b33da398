// The stub's send actions: what the drafts and outbox tests rely on.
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

async function chat(method, query, body) {
  const res = await fetch(`${stub.url}/api/ai-agents-chat${query}`, {
    method,
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

const drafts = {
  type: "drafts",
  id: "drafts-s1",
  items: [
    { key: "li", channel: "linkedin", name: "Ana", body: "Hi Ana" },
    { key: "em", channel: "email", name: "Bo", to: "bo@x.io", body: "Hi Bo" },
    { key: "no", channel: "email", name: "Cy", to: "cy@x.io", body: "Hi Cy" },
  ],
};
const send = (items) => chat("POST", "", { action: "send_drafts", conversation_id: "conv-1", block_id: "drafts-s1", items });

test("send_drafts records each key once, queues LinkedIn, fails what it is told to, and a read shows the sent keys", async () => {
  await control("chat-script", { match: "drafts", answer: { ui_blocks: [drafts] } });
  await chat("POST", "", { message: "drafts please", new_conversation_id: "conv-1" });
  await control("send-drafts", { fail: { no: "Mailbox full" } });

  const first = await send([{ key: "li", body: "Hi Ana!" }, { key: "em", body: "Hi Bo" }, { key: "no", body: "Hi Cy" }]);
  assert.equal(first.status, 200);
  assert.equal(first.body.ok, false);
  assert.deepEqual(first.body.sent_keys, ["li", "em"]);
  assert.deepEqual(first.body.failed, [{ key: "no", message: "Mailbox full" }]);
  assert.deepEqual(first.body.outbox.sources, [{ source: "paced", id: "batch-s1" }]);
  assert.deepEqual(first.body.outbox.items.map((i) => [i.ref ?? null, i.status]), [[null, "queued"], ["sent:conv-1-em", "sent"]]);

  const again = await send([{ key: "li", body: "Hi Ana!" }]);
  assert.deepEqual(again.body.sent_keys, ["li"]);
  assert.deepEqual((await control("sends")).sends.map((s) => [s.key, s.body]), [["li", "Hi Ana!"], ["em", "Hi Bo"]]);

  const load = await chat("GET", "?action=load&id=conv-1");
  const results = load.body.ui_blocks.filter((b) => b.type === "drafts_result");
  assert.deepEqual(results.at(-1).sent_keys, ["li", "em"]);

  await control("send-drafts", { answer_status: 500 });
  const lost = await send([{ key: "no", body: "Hi Cy" }]);
  assert.equal(lost.status, 500);
  assert.deepEqual((await control("sends")).sends.map((s) => s.key), ["li", "em", "no"], "recorded though the answer was lost");
});

test("outbox items follow the source's script; a stop sticks; a message that left the queue is refused", async () => {
  const item = (status) => ({ ref: "paced:b9-1", name: "Ana", body: "Hi", source: "paced", status, editable: true, batch_id: "b9" });
  await control("outbox", { source: "paced", id: "b9", steps: [[item("queued")], [item("sending")]] });
  const read = () => chat("GET", "?action=outbox_items&source=paced&id=b9");
  assert.equal((await read()).body.outbox_items[0].status, "queued");
  const edited = await chat("POST", "", { action: "outbox_update", ref: "paced:b9-1", body: "Hello" });
  assert.equal(edited.body.outbox_item.body, "Hello");
  assert.equal((await read()).body.outbox_items[0].status, "sending");
  const refused = await chat("POST", "", { action: "outbox_update", ref: "paced:b9-1", cancel: true });
  assert.equal(refused.status, 409);
  assert.equal(refused.body.error, "not_editable");
  assert.equal(refused.body.outbox_item.body, "Hello");

  await control("outbox", { source: "paced", id: "b8", steps: [[{ ...item("queued"), ref: "paced:b8-1", batch_id: "b8" }], [{ ...item("sent"), ref: "paced:b8-1", batch_id: "b8" }]] });
  await chat("GET", "?action=outbox_items&source=paced&id=b8");
  const stopped = await chat("POST", "", { action: "outbox_update", ref: "paced:b8-1", cancel: true });
  assert.equal(stopped.body.outbox_item.status, "stopped");
  const after = await chat("GET", "?action=outbox_items&source=paced&id=b8");
  assert.equal(after.body.outbox_items[0].status, "stopped", "the stop sticks whatever the script says next");
  assert.equal((await chat("POST", "", { action: "outbox_update", ref: "nope", cancel: true })).status, 404);
});
