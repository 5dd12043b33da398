import { test } from "node:test";
import assert from "node:assert/strict";
import {
  snapBlock, snapConfirm, snapConnect, snapPerson, snapDrafts, snapOutbox, snapOutboxItem, snapConversations,
  snapSignatures, snapTask, standsInFor, preview,
} from "../../ui/cards/chat-cards.js";
import { installChecks } from "./chat-checks.mjs";

installChecks();

const pa = (extra = {}) => ({ tool: "pel_update_profile", confirm_token: "tok", tool_call_id: "call-1", ...extra });

test("confirm cards: required tool and token, ids, values too long to cut", () => {
  assert.deepEqual(snapConfirm(pa()), { type: "confirm_action", id: "call-1", pa: pa(), state: "live" });
  assert.equal(snapConfirm(pa({ tool_call_id: undefined }), "blk").id, "blk");
  assert.equal(snapConfirm(pa({ tool_call_id: undefined })), null, "no id at all");
  const dropped = [
    pa({ confirm_token: "" }), pa({ tool: undefined }), pa({ tool: "   " }),
    pa({ confirm_token: "t".repeat(8001) }), pa({ tool: "x".repeat(121) }), "not an object",
  ];
  for (const p of dropped) assert.equal(snapConfirm(p), null, JSON.stringify(p).slice(0, 60));
  assert.ok(snapConfirm(pa({ confirm_token: "t".repeat(8000), tool: "x".repeat(120) })));
  assert.equal(snapBlock({ type: "confirm_action", id: "b", pa: pa() }).id, "call-1");
  assert.equal(snapBlock({ type: "unknown_kind", id: "x" }), null);
});

test("connect cards take only checked links", () => {
  assert.deepEqual(snapConnect({ auth_url: "/connect?x=1", channel: "linkedin" }), {
    type: "connect_channel", id: "connect-linkedin", url: "https://app.example.test/connect?x=1", channel: "linkedin",
  });
  assert.equal(snapConnect({ auth_url: "javascript:alert(1)" }), null);
  assert.equal(snapConnect({ auth_url: "http://a.test/" }), null);
  assert.equal(snapConnect({ auth_url: "https://u:p@a.test/" }), null);
  assert.equal(snapConnect({ auth_url: "https://a.test/" }).id, "connect-account");
});

test("people: links checked, handles read, kept when anything identifies them", () => {
  const p = snapPerson({ name: " Ann ", linkedin_url: "http://www.linkedin.com/in/x", email: "a@b.co?x=1", engagement: "liked\n\n a   post" });
  assert.equal(p.name, "Ann");
  assert.equal(p.linkedin_url, null);
  assert.equal(p.email, null);
  assert.equal(p.engagement, "liked a post");
  assert.equal(p.handle, "x", "handle read from a link that failed the check");
  assert.equal(snapPerson({ linkedin_url: "https://www.linkedin.com/in/Ann-B/" }).handle, undefined);
  assert.equal(snapPerson({ handle: "a b" }), null);
  assert.equal(snapPerson({ name: "", handle: "zed" }), null, "a handle alone does not keep a person");

  const onlyCompetitors = snapBlock({ type: "contacts_table", contacts: [{}], competitors: [{ name: "Rival", status: "odd", logo: "https://static.licdn.com/a.png" }], campaign_url: "/campaigns-v3/competitor?id=1" });
  assert.equal(onlyCompetitors.people.length, 0);
  assert.equal(onlyCompetitors.competitors[0].status, "no_post");
  assert.equal(onlyCompetitors.competitors[0].logo, null);
  assert.equal(onlyCompetitors.campaign_url, "/campaigns-v3/competitor?id=1");
  assert.equal(snapBlock({ type: "contacts_table", contacts: [{}] }), null);
  const logo = snapBlock({ type: "contacts_table", contacts: [{ name: "A" }], competitors: [{ name: "R", logo: "https://media.licdn.com/x.png" }], campaign_url: "/campaigns-v3/competitor?x=<" });
  assert.equal(logo.competitors[0].logo, "https://media.licdn.com/x.png");
  assert.equal(logo.campaign_url, undefined);
});

test("drafts: bodies kept exactly, 60,000-character budget, unique keys", () => {
  const d = (key, len, extra = {}) => ({ key, channel: "email", body: " " + "b".repeat(len - 1), ...extra });
  const seven = ["a", "b", "c", "d", "e", "f", "g"].map((k) => d(k, 8000));
  const card = snapDrafts({ items: [...seven.slice(0, 1), d("a", 10), d("blank", 1), ...seven.slice(1), d("h", 4001), d("i", 5)], sent_keys: ["i", "a", "zz", "a"] }, "drafts-1");
  assert.deepEqual(card.items.map((x) => x.key), ["a", "b", "c", "d", "e", "f", "g"], "the draft crossing 60,000 and the rest are left out");
  assert.equal(card.items[0].body.length, 8000);
  assert.ok(card.items[0].body.startsWith(" "), "never trimmed");
  assert.deepEqual(card.sent_keys, ["a"]);
  assert.equal(snapDrafts({ items: [d("a", 8001)] }, "drafts-1"), null, "a draft over 8,000 is dropped, not cut");
  assert.equal(snapDrafts({ items: [d("a", 5)] }, "other-1"), null);
  const li = snapDrafts({ items: [d("k", 5, { channel: "linkedin", to: "x@y.co", chat_id: "c".repeat(201) })] }, "drafts-x").items[0];
  assert.equal(li.to, null, "addressee only for e-mail");
  assert.equal(li.chat_id, null, "a send reference over 200 is refused, not cut");
});

test("outbox: references, budget, editability, stand-ins", () => {
  const item = (ref, len, extra = {}) => ({ ref, body: "x".repeat(len), status: "queued", editable: true, ...extra });
  const many = Array.from({ length: 7 }, (_, i) => item("s" + i, 7999));
  const card = snapOutbox({ items: [item("r1", 8000), ...many, item("r1", 5)] }, "outbox-1");
  assert.equal(card.items.length, 8, "second r1 left out");
  assert.equal(card.items[0].body, "", "the longest body goes first");
  assert.equal(card.items[0].body_omitted, true);
  assert.equal(card.items[0].editable, false);
  assert.equal(card.items[1].body.length, 7999);
  assert.equal(card.items[1].editable, true);

  assert.equal(snapOutboxItem(item("r".repeat(201), 5)), null, "an over-long reference drops the item");
  assert.equal(snapOutboxItem(item("bad ref", 5)), null);
  const big = snapOutboxItem(item("r", 8001));
  assert.equal(big.body_omitted, true);
  assert.equal(big.editable, false);
  assert.equal(snapOutboxItem({ status: "sent" }), null);
  assert.equal(snapOutboxItem({ name: "N", channel: " LinkedIn " }).channel, "linkedin");

  const sourcesOnly = snapOutbox({ sources: [{ source: "paced", id: "B1" }, { source: "paced", id: "B1" }, { source: "x", id: "y" }] }, "outbox-2");
  assert.deepEqual(sourcesOnly.sources, [{ source: "paced", id: "B1" }]);
  assert.equal(standsInFor({ ref: null, status: "queued", source: "paced", batch_id: "b1" }, { source: "paced", id: "B1" }), true);
  assert.equal(standsInFor({ ref: "r", status: "queued", source: "paced", batch_id: "b1" }, { source: "paced", id: "B1" }), false);
});

test("conversations: caps, numbers made text, unverified senders, addresses never cut", () => {
  const c = snapConversations({
    total: 1.7,
    items: [
      { id: 42, name: "A", thread: Array.from({ length: 10 }, (_, i) => ({ text: "m" + i, from: i % 2 ? "me" : "x", sender_unverified: i === 9 })), address: "a".repeat(255) },
      { headline: "nobody" },
    ],
  }, null);
  assert.equal(c.id, "conversations");
  assert.equal(c.total, 1, "total never below the item count");
  assert.equal(c.items.length, 1);
  assert.equal(c.items[0].id, "42");
  assert.deepEqual(c.items[0].thread.map((m) => m.text), ["m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"]);
  assert.equal(c.items[0].thread[7].sender_unverified, true);
  assert.equal(c.items[0].thread[0].from, "them");
  assert.equal(c.items[0].address, null);
});

test("task and signature blocks need their modules", () => {
  assert.equal(snapTask({ task: { id: "t" } }), null);
  assert.equal(snapSignatures({ id: "s", campaigns: [] }), null);
  installChecks({ taskCardView: (v) => (v.task?.id ? { id: v.task.id, task: v.task } : null), signatures: true });
  try {
    assert.deepEqual(snapTask({ task: { id: "t" }, settled: "done" }), { type: "task", id: "t", task: { id: "t" }, settled: "done" });
    const s = snapSignatures({ id: "sig", campaigns: [{ sequence_id: "not-a-uuid" }, { sequence_id: "0123ABCD-0000-0000-0000-0123456789ab", name: "n".repeat(130) }], account_default: { unknown: true } }, { stale: true });
    assert.equal(s.campaigns.length, 1);
    assert.equal(s.campaigns[0].name.length, 120);
    assert.deepEqual(s.account_default, { unknown: true });
    assert.equal(s.stale, true);
    assert.equal(snapSignatures({ id: "sig", campaigns: "x" }), null);
    assert.equal(preview("line one\nline two", 12), "line one");
  } finally {
    installChecks();
  }
});
