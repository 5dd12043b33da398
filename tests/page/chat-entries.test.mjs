import { test } from "node:test";
import assert from "node:assert/strict";
import {
  entriesFromTurn, entriesFromStored, entriesFromLoad, normStored, cleanFileName, quoteText, cleanText, cutAtLine,
  entryKey, mineEntry, snapFiles, UNVERIFIED_LINE, EXPIRED_LINE,
} from "../../ui/chat/chat-entries.js";
import { installChecks } from "./chat-checks.mjs";

installChecks();

const pa = (id, token = "tok-" + id) => ({ tool: "pel_update_profile", confirm_token: token, tool_call_id: id });
const confirmBlock = (id) => ({ type: "confirm_action", id, pa: pa(id) });
const shapeOf = (entries) => entries.map((e) => [e.role, e.text, (e.cards ?? []).map((c) => c.id)]);

test("turn answers: cards shown once, in order, under the right bubble", () => {
  const twoNames = entriesFromTurn({
    messages: [{ content: "one", card_ids: ["c1"] }, { content: "two", card_ids: ["c1"] }],
    ui_blocks: [confirmBlock("c1"), confirmBlock("c1")],
  });
  assert.deepEqual(shapeOf(twoNames), [["ai", "one", ["c1"]], ["ai", "two", []]]);

  assert.deepEqual(shapeOf(entriesFromTurn({ reply: "hi", proposed_action: pa("p") })), [["ai", "hi", ["p"]]]);
  assert.deepEqual(shapeOf(entriesFromTurn({ proposed_action: pa("p") })), [["ai", "", ["p"]]]);
  assert.deepEqual(
    shapeOf(entriesFromTurn({ messages: [{ content: "x", card_ids: ["p"] }], ui_blocks: [confirmBlock("p")], proposed_action: pa("p") })),
    [["ai", "x", ["p"]]],
    "a proposed action already placed is not added twice",
  );

  const connect = { type: "connect_channel", id: "cc", cc: { auth_url: "https://a.test/c", channel: "x" } };
  const withConnect = entriesFromTurn({
    messages: [{ content: "m", card_ids: ["cc"] }],
    ui_blocks: [connect],
    requiresChannelConnect: { auth_url: "https://a.test/other" },
  });
  assert.deepEqual(shapeOf(withConnect), [["ai", "m", ["cc"]]]);

  const ordered = entriesFromTurn({
    messages: [{ content: "a" }, { content: "" }, { content: "b", details: [{ title: " T ", body: "" }, {}] }],
    ui_blocks: [confirmBlock("c"), { type: "conversations", id: "conv", items: [{ name: "N" }] }, { type: "drafts_result", id: "drafts-1", sent_keys: ["k"] }],
  });
  assert.deepEqual(shapeOf(ordered), [["ai", "a", []], ["ai", "b", ["conv", "c"]]]);
  assert.deepEqual(ordered[1].details, [{ title: "T", body: "" }]);
  assert.deepEqual(entriesFromTurn({ messages: "x", reply: 5 }), []);
});

test("stored agent rows: next markers, tail markers and details", () => {
  const texts = (s) => entriesFromStored(s).map((e) => e.text);
  assert.deepEqual(texts("one\n[[next]]\ntwo"), ["one", "two"]);
  assert.deepEqual(texts("one\n  [[NEXT]] \t\ntwo"), ["one", "two"]);
  assert.deepEqual(texts("one [[next]]\ntwo"), ["one [[next]]\ntwo"]);
  assert.deepEqual(texts('hello\n\n[Tovarin proactive]\n{"k":1}\n\n[Drafts shown]\n{"a":\n[1]}\n'), ["hello"]);
  assert.deepEqual(texts('hello\n[Tovarin proactive]\n{"k":1}'), ["hello"]);
  assert.deepEqual(texts('hello\n[Tovarin proactive]\n{"k":1} trailing'), ['hello\n[Tovarin proactive]\n{"k":1} trailing']);

  const d = entriesFromStored("Intro\n<details >\n<SUMMARY>Why</summary>Because <b>x</b></details>\n\n\n\nEnd");
  assert.equal(d[0].text, "Intro\n\nEnd");
  assert.deepEqual(d[0].details, [{ title: "Why", body: "Because <b>x</b>" }]);
  const noSummary = entriesFromStored("<details>inner text</details>");
  assert.deepEqual([noSummary[0].text, noSummary[0].details], ["inner text", []]);
  const unclosed = entriesFromStored("<details><summary>a</summary>b".repeat(3000) + "<details><summary>T</summary>B</details>");
  assert.equal(unclosed[0].details.length, 1, "the first opener pairs with the only closers");
  assert.equal(unclosed[0].details[0].title, "a");
  assert.deepEqual(entriesFromStored("[[next]]\n[[next]]"), []);
});

test("loaded chats: settled and re-minted cards, placement by time", () => {
  const t = (m) => `2026-01-01T00:0${m}:00Z`;
  const loaded = entriesFromLoad({
    messages: [
      { role: "user", content: " hi ", created_at: t(0), attachments: [{ name: "/tmp/a<b>.csv", type: "CSV", size: 10, rows: 3 }] },
      { role: "assistant", content: "first", created_at: t(1), bubbles: [{ content: "first", card_ids: ["c1", "d"] }] },
      { role: "user", content: "[UI] hidden", created_at: t(2) },
      { role: "user", content: "again", created_at: t(3) },
      { role: "assistant", content: "re-minted", created_at: t(4) },
      { role: "user", content: "   ", created_at: t(5) },
    ],
    ui_blocks: [
      { ...confirmBlock("c1"), created_at: t(1) },
      { type: "drafts", id: "drafts-1", created_at: t(1), items: [{ key: "k", channel: "linkedin", body: "b" }] },
      { ...confirmBlock("c1"), created_at: t(4) },
      { type: "action_result", id: "c1", status: "done", batch_id: "B" },
      { type: "drafts_result", id: "drafts-1", sent_keys: ["k", "nope"] },
      { type: "conversations", id: "early", created_at: "2020-01-01", items: [{ name: "x" }] },
    ],
  });
  assert.deepEqual(shapeOf(loaded), [
    ["ai", "", ["early"]],
    ["me", "hi", []],
    ["ai", "first", ["drafts-1"]],
    ["me", "again", []],
    ["ai", "re-minted", ["c1"]],
  ]);
  assert.deepEqual(loaded[1].files, [{ name: "a b .csv", kind: "csv", bytes: 10, rows_total: null, rows: 3, chars: null, cut: false }]);
  assert.equal(loaded[4].cards[0].state, "queued");
  assert.equal(loaded[4].cards[0].reminted, true);
  assert.deepEqual(loaded[2].cards[0].sent_keys, ["k"]);

  const untimed = entriesFromLoad({ messages: [{ role: "assistant", content: "a" }], ui_blocks: [confirmBlock("x"), { type: "conversations", id: "cv", items: [{ name: "n" }] }] });
  assert.deepEqual(shapeOf(untimed), [["ai", "a", []], ["ai", "", ["cv", "x"]]]);
});

test("stored copies are re-validated", () => {
  const live = { type: "confirm_action", id: "a", pa: { ...pa("a"), tool: "pel_send_paced_dm_batch" }, state: "failed", dashboard_url: "javascript:x" };
  const out = normStored([
    { role: "me", text: "q", unsent: "yes", queued: true, quote: { text: "  " } },
    { role: "me", text: "", files: [{ name: "f.exe", kind: "exe" }] },
    { role: "ai", text: "t", cards: [live, { type: "confirm_action", id: "b", pa: pa("b"), state: "expired", retry: true }, { type: "bogus" }], proactive: "p123" },
    { role: "ai", text: UNVERIFIED_LINE },
    { role: "ai", text: EXPIRED_LINE },
    { role: "ai", text: UNVERIFIED_LINE, refused: true },
    { role: "ai", text: "", cards: [{ type: "connect_channel", id: "c", url: "https://a.test/" }] },
    { role: "ai", proactive: "p" + "1".repeat(17), text: "x" },
    "junk", null, { role: "system", text: "x" },
  ]);
  assert.deepEqual(out[0], { role: "me", text: "q" });
  assert.deepEqual(out[1].cards.map((c) => [c.id, c.state, c.dashboard_url, c.retry]), [["a", "live", undefined, undefined], ["b", "live", undefined, undefined]]);
  assert.equal(out[1].proactive, "p123");
  assert.deepEqual(out.slice(2).map((e) => [e.text, e.refused, e.proactive]), [[UNVERIFIED_LINE, true, undefined], ["", undefined, undefined], ["x", undefined, undefined]]);
});

test("text helpers", () => {
  assert.equal(cleanFileName("C:\\docs\\<report>  final.pdf"), "report final.pdf");
  assert.equal(cleanFileName(5), "");
  const q = quoteText("a".repeat(1996) + "   " + "b".repeat(501));
  assert.equal(q, "a".repeat(1996) + "...");
  assert.equal(quoteText("x".repeat(2500)), "x".repeat(1997) + "...");
  assert.equal(cleanText("a\r\nb\rc\u202e\u0007\td"), "a\nb\nc\td");
  assert.equal(cutAtLine("h1,h2\n1,2\n3,4", 12, true), "h1,h2\n1,2");
  assert.equal(cutAtLine("header-too-long\nx", 5, true), "");
  assert.equal(cutAtLine("word ".repeat(10), 21, false), "word word word word");
  assert.equal(cutAtLine("word ".repeat(10), 23, false), "word word word word wor");
  assert.equal(entryKey({ role: "me", text: "", files: [{ name: "a" }, { name: "b" }] }), "files\na\nb");
  assert.equal(entryKey({ role: "ai", text: "" }), null);
  assert.deepEqual(mineEntry("hi", { unsent: false, quote: { text: "q" }, files: [] }), { role: "me", text: "hi", quote: { text: "q" } });
  assert.equal(snapFiles(Array.from({ length: 7 }, (_, i) => ({ name: i + ".txt", kind: "txt" }))).length, 5);
});
