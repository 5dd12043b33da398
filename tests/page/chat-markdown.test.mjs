import { test } from "node:test";
import assert from "node:assert/strict";
import { parseChatMarkdown, hasChatMarkdown, renderChatMarkdown, rowCells } from "../../ui/lib/chat-markdown.js";
import { FakeDocument, shape } from "./fake-dom.mjs";

const runs = (text) => parseChatMarkdown(text)[0].lines[0];

test("bold runs: literal openers, spaced spans, several spans", () => {
  const cases = [
    ["a ****", [{ text: "a ****", bold: false }]],
    ["** spaced **", [{ text: "** spaced **", bold: false }]],
    ["a **b** c **d**", [
      { text: "a ", bold: false }, { text: "b", bold: true }, { text: " c ", bold: false }, { text: "d", bold: true },
    ]],
    ["**open only", [{ text: "**open only", bold: false }]],
    ["** x **y**", [{ text: "** x ", bold: false }, { text: "y", bold: true }]],
  ];
  for (const [input, want] of cases) assert.deepEqual(runs(input), want, input);
});

test("tables: column cap, row cap, body separators, mismatched separator", () => {
  const wide = parseChatMarkdown("|a|b|c|d|e|f|\n|-|-|-|-|-|-|\n|1|2|3|4|5|6|7|8|")[0];
  assert.equal(wide.type, "table");
  assert.deepEqual(wide.rows[0].map((c) => c.map((r) => r.text).join("")), ["1", "2", "3", "4", "5", "6 | 7 | 8"]);

  const body = (n) => Array.from({ length: n }, (_, i) => `| ${i} | x |`).join("\n");
  const t32 = parseChatMarkdown("| h | k |\n|:--|--:|\n" + body(32))[0];
  assert.equal(t32.rows.length, 30);
  assert.equal(t32.more, 2);
  assert.deepEqual(t32.align, ["left", "right"]);

  const doc = new FakeDocument();
  const more = (n) => renderChatMarkdown("| h | k |\n|---|---|\n" + body(n), doc).childNodes[1].textContent;
  assert.equal(more(32), "2 more rows");
  assert.equal(more(31), "1 more row");

  const dashRow = parseChatMarkdown("| a | b |\n|---|---|\n| - | - |\n| x | y |")[0];
  assert.equal(dashRow.rows.length, 2, "a body line with single dashes is data");
  const skipped = parseChatMarkdown("| a | b |\n|---|---|\n|---|---|\n| x | y |")[0];
  assert.equal(skipped.rows.length, 1);

  const mismatch = parseChatMarkdown("| a | b |\n|---|---|---|");
  assert.equal(mismatch.length, 1);
  assert.equal(mismatch[0].type, "p");
  assert.equal(mismatch[0].lines.length, 2);

  const escaped = parseChatMarkdown("| a \\| b | c |\n|---|---|\n| 1 | 2 |")[0];
  assert.equal(escaped.header[0][0].text, "a | b");

  // Row splitting at its edges: outer pipes, escapes at either end, doubled
  // backslashes.
  const rows = [
    ["| a | b |", ["a", "b"]],
    ["a | b", ["a", "b"]],
    ["|", [""]],
    ["||", [""]],
    ["| a \\|", ["a |"]],
    ["\\| a |", ["| a"]],
    ["| a \\\\| b |", ["a \\| b"]],
    ["| a \\| b \\| c | d |", ["a | b | c", "d"]],
  ];
  for (const [line, cells] of rows) assert.deepEqual(rowCells(line), cells, line);
});

test("lists, breaks and headings", () => {
  const one = parseChatMarkdown("1) first\n\n2. second");
  assert.equal(one.length, 1);
  assert.equal(one[0].type, "ol");
  assert.equal(one[0].items.length, 2);

  const two = parseChatMarkdown("- a\n* b\n3. c\n4. d");
  assert.deepEqual(two.map((b) => b.type), ["ul", "ol"]);
  assert.equal(two[1].start, 3);

  assert.deepEqual(parseChatMarkdown("- - -"), []);
  assert.equal(parseChatMarkdown("#word")[0].type, "p");
  assert.equal(parseChatMarkdown("#word")[0].lines[0][0].text, "#word");

  const cont = parseChatMarkdown("- item\n  more words\nplain");
  assert.equal(cont[0].items[0][0].text, "item more words");
  assert.equal(cont[1].type, "p");

  const h = parseChatMarkdown("## Title **x** ##");
  assert.deepEqual(h[0].lines[0], [{ text: "Title x", bold: true }]);
  assert.equal(hasChatMarkdown("## Title **x**"), false, "bold inside a heading");
  assert.equal(hasChatMarkdown("plain text\nmore"), false);
  assert.equal(hasChatMarkdown("a **b**"), true);
  assert.equal(hasChatMarkdown("- x"), true);
  assert.equal(hasChatMarkdown("| a |\n|---|"), true);
});

test("input is capped at 16,000 units without splitting a surrogate pair", () => {
  const s = "a".repeat(15999) + "\ud83d\ude00" + "b";
  const blocks = parseChatMarkdown(s);
  assert.equal(blocks[0].lines[0][0].text.length, 15999);
  assert.deepEqual(parseChatMarkdown(null), []);
  assert.deepEqual(parseChatMarkdown({ toString() { throw new Error("x"); } }), []);
  assert.equal(parseChatMarkdown(42)[0].lines[0][0].text, "42");
});

test("rendering uses DOM calls only and markup stays text", () => {
  const doc = new FakeDocument();
  const payloads = [
    "<b>bold</b>",
    "<img src=x onerror=alert(1)>",
    "**<script>alert(1)</script>**",
    "| <a href=javascript:x> | b |\n|---|---|\n| <iframe> | c |",
    "- <svg onload=alert(1)>",
    "[link](javascript:alert(1))",
  ];
  for (const p of payloads) {
    const out = renderChatMarkdown(p, doc);
    assert.equal(out.className, "chat-md");
    const tags = [];
    const walk = (n) => n.childNodes.forEach((c) => { if (c.nodeType === 1) { tags.push(c.tagName); walk(c); } });
    walk(out);
    for (const t of tags) assert.ok(["P", "BR", "STRONG", "UL", "OL", "LI", "DIV", "TABLE", "THEAD", "TBODY", "TR", "TH", "TD"].includes(t), t);
    assert.ok(out.textContent.includes(p.includes("<") ? "<" : "javascript:"), "shown as characters: " + p);
  }
  assert.deepEqual(shape(renderChatMarkdown("a\nb **c**\n\n3. x\n4. y", doc)), {
    "div.chat-md": [
      { p: ["a", { br: [] }, "b ", { strong: ["c"] }] },
      { "ol[start=3]": [{ li: ["x"] }, { li: ["y"] }] },
    ],
  });
  assert.deepEqual(shape(renderChatMarkdown("| a | b |\n|:-:|---|\n| 1 | 2 |", doc)), {
    "div.chat-md": [{ "div.chat-md-table-wrap": [{ table: [
      { thead: [{ tr: [{ "th.chat-md-al-center": ["a"] }, { th: ["b"] }] }] },
      { tbody: [{ tr: [{ "td.chat-md-al-center": ["1"] }, { td: ["2"] }] }] },
    ] }] }],
  });
  assert.throws(() => renderChatMarkdown("x", {}), { name: "TypeError", message: "renderChatMarkdown needs a document" });
});
