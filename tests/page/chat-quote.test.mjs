import { test } from "node:test";
import assert from "node:assert/strict";
import { copyText, correctLine, holdsWords, quoteWords, quotesLatest, unbold, unheading } from "../../ui/chat/chat-quote.js";
import { quoteText } from "../../ui/chat/chat-entries.js";

const ai = (text) => ({ role: "ai", text, details: [], cards: [] });
const md = { hasChatMarkdown: (t) => /[#*|]/.test(t) };

test("quotes hold 2,000 characters; longer ones end in three dots", () => {
  assert.equal(quoteText("a".repeat(2000)).length, 2000);
  const cut = quoteText("a".repeat(2001));
  assert.equal(cut, "a".repeat(1997) + "...");
});

test("a reply quotes the latest answer only when no other answer holds its words", () => {
  const older = ai("The plan is ready to send.");
  const newest = ai("Here is the plan, ready for you");
  const chat = { msgs: [older, { role: "me", text: "ok" }, newest, { role: "ai", text: "note", note: true }] };
  assert.equal(quotesLatest(chat, { text: quoteText(newest.text), entry: newest }), true);
  assert.equal(quotesLatest(chat, { text: quoteText(older.text), entry: older }), false, "not the newest");
  const echo = ai("here is the plan ready for you!");
  chat.msgs.splice(1, 0, echo);
  assert.equal(quotesLatest(chat, { text: quoteText(newest.text), entry: newest }), false, "an older answer holds the words");
  assert.equal(holdsWords("It is already done", "ready"), false, "whole words only");
  assert.equal(holdsWords("Ｒｅａｄｙ, now.", "ready now"), true, "NFKC and case");
});

test("the words of a long or dotted quote drop the word the cut split", () => {
  const long = "word ".repeat(100);
  assert.equal(quoteWords(long).length <= 400, true);
  assert.ok(quoteWords(long).endsWith("word"));
  assert.equal(quoteWords("alpha beta gam..."), "alpha beta");
  assert.equal(quoteWords("solo..."), "solo");
});

test("Copy takes the answer as read: no heading marks, bold markers or table separators", () => {
  const entry = ai("## Plan ##\n**Step one** and ** not bold **\n| a | b |\n|---|:-:|\n| 1 | 2 |\n# #\n- item");
  entry.details = [{ title: "Why", body: "Because **it** works" }];
  assert.equal(copyText(entry, md), "Plan\nStep one and ** not bold **\n| a | b |\n| 1 | 2 |\n# #\n- item\n\nWhy\nBecause it works");
  assert.equal(copyText(ai("  plain **text**  "), { hasChatMarkdown: () => false }), "plain **text**");
  assert.equal(unheading("### C# notes"), "C# notes");
  assert.equal(unheading("#hashtag"), "#hashtag");
  assert.equal(unbold("**a** **b**"), "a b");
  assert.equal(unbold("2**3 and x**"), "23 and x");
});

test("what the service read corrects the line: a dropped quote, the files it read", () => {
  const f = (name, extra = {}) => ({ name, kind: "csv", bytes: 10, rows_total: 100, rows: 40, chars: 900, cut: true, ...extra });
  const line = () => ({ role: "me", text: "see", quote: { text: "q" }, files: [f("a.csv"), f("b.csv"), f("c.csv")] });

  const byName = line();
  assert.equal(correctLine(byName, { quote: false, files: [{ name: "a.csv", rows: 100, cut: false }, { name: "c.csv", chars: -1 }] }), true);
  assert.equal(byName.quote, undefined);
  assert.deepEqual(byName.files, [f("a.csv", { rows: 100, cut: false }), f("c.csv")], "only the files read stay; a bad count keeps the old");

  const cases = [
    [{ files: [{ name: "a.csv" }, { name: "zzz.csv" }] }, "a file with no pair changes nothing"],
    [{ files: [{ name: "a.csv" }, "b.csv"] }, "only objects"],
    [{ files: [{}, {}, {}, {}] }, "more files than the line has"],
    [{ files: [{ rows: 40 }, { chars: 900 }, {}] }, "the same values by position"],
    [null, "no extras"],
  ];
  for (const [extras, why] of cases) {
    const l = line();
    assert.equal(correctLine(l, extras), false, why);
    assert.deepEqual(l.files, line().files, why);
  }
  const none = line();
  assert.equal(correctLine(none, { files: [] }), true, "a line with text keeps no file the service did not read");
  assert.equal(none.files, undefined);
});
