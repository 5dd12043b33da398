import { test } from "node:test";
import assert from "node:assert/strict";
import { attachPlan, attachErrorLine, fileMeta, freeFileName, sizeLabel, snapAttached } from "../../ui/chat/chat-attach-rules.js";

const file = (name, text, extra = {}) => snapAttached({ name, kind: name.split(".").pop(), bytes: text.length, text, chars_total: text.length, cut: false, ...extra }).file;
const words = (n) => "lorem ipsum ".repeat(Math.ceil(n / 12)).slice(0, n - 1) + "x";

test("two files of 15,000 characters: the first goes whole, the second gets the 5,000 left, cut at a word", () => {
  const [a, b] = attachPlan([file("a.txt", words(15000)), file("b.txt", words(15000))]);
  assert.equal(a.payload.text.length, 15000);
  assert.equal(a.entry.cut, false);
  assert.ok(b.payload.text.length <= 5000 && b.payload.text.length > 4500);
  assert.match(b.payload.text, /(ipsum|lorem)$/);
  assert.equal(b.entry.cut, true);
  assert.equal(b.payload.chars_total, 15000);
  assert.match(fileMeta(b.meta), /^Text, 15 KB, Tovarin reads the first 4,9\d\d characters$/);
});

test("19,900 then 5,000: the second's share would be under 200, so it waits and says so", () => {
  const plan = attachPlan([file("a.md", words(19900)), file("b.md", words(5000)), file("c.md", "x".repeat(100))]);
  assert.deepEqual(plan.map((i) => i.waits), [false, true, false], "a file short enough for the room left still goes");
  assert.equal(plan[1].payload, undefined);
  assert.deepEqual(plan[1].meta, { kind: "md", bytes: 5000, rows_total: null, rows: null, chars: null, cut: false });
  const sent = plan.filter((i) => !i.waits).reduce((n, i) => n + i.payload.text.length, 0);
  assert.ok(sent <= 20000);
});

test("a CSV keeps its header and whole rows; rows and totals follow what went", () => {
  const rows = Array.from({ length: 3000 }, (_, i) => `row${i},${"v".repeat(10)}`);
  const csv = file("people.csv", ["name,value", ...rows].join("\n"), { rows_total: 3000 });
  const [item] = attachPlan([csv]);
  assert.ok(item.payload.text.startsWith("name,value\n"));
  assert.ok(item.payload.text.endsWith("v".repeat(10)));
  assert.equal(item.payload.rows_total, 3000);
  assert.equal(item.entry.rows, item.payload.text.split("\n").length - 1);
  assert.equal(item.entry.cut, true);
  assert.equal(fileMeta(item.meta), `CSV, 3,000 rows, Tovarin reads the first ${item.entry.rows.toLocaleString("en-US")}`);
});

test("what a batch's file may become: kept, or a refusal line", () => {
  const longHeader = "h".repeat(25000) + "\n1";
  const cases = [
    [{ name: "wide.csv", kind: "csv", text: longHeader }, "Tovarin could not read wide.csv."],
    [{ name: "s.xlsx", kind: "xlsx", text: "x" }, "Tovarin reads CSV, text, PDF and Word files. Save a spreadsheet as CSV first."],
    [{ name: "blank.txt", kind: "txt", text: " \n\t " }, "blank.txt has no text."],
    [{ name: "<|>", kind: "txt", text: "x" }, "Tovarin could not read that file."],
  ];
  for (const [raw, line] of cases) assert.equal(snapAttached(raw).line, line, raw.name);
  const big = snapAttached({ name: "dir/big.TXT", kind: " TXT ", text: "a".repeat(120001) + "\r\n" }).file;
  assert.equal(big.name, "big.TXT");
  assert.equal(big.kind, "txt");
  assert.equal(big.text.length, 120000);
  assert.equal(big.cut, true, "a text longer than the per-file cap counts as cut");
});

test("free names number a clash before its extension", () => {
  assert.equal(freeFileName("report.txt", ["notes.md"]), "report.txt");
  assert.equal(freeFileName("Report.txt", ["report.txt"]), "Report (2).txt");
  assert.equal(freeFileName("report.txt", ["report.txt", "REPORT (2).TXT"]), "report (3).txt");
  assert.equal(freeFileName(".bashrc.very-long-ext", [".bashrc.very-long-ext"]), ".bashrc.very-long-ext (2)");
  assert.equal(freeFileName("x".repeat(120), ["x".repeat(120)]), "x".repeat(116) + " (2)");
});

test("sizes, meta lines and error lines", () => {
  const sizes = [[1, "1 byte"], [999, "999 bytes"], [1000, "1 KB"], [999499, "999 KB"], [999500, "1 MB"], [1540000, "1.5 MB"], [12600000, "13 MB"]];
  for (const [n, label] of sizes) assert.equal(sizeLabel(n), label);
  assert.equal(fileMeta({ kind: "pdf", bytes: 2048, cut: true, chars: null }), "PDF, 2 KB, Tovarin reads part of it");
  assert.equal(fileMeta({ kind: "tsv", rows_total: 1, rows: 1, cut: false }), "TSV, 1 row");
  assert.equal(fileMeta({ kind: "weird", bytes: null }), "WEIRD");
  assert.equal(attachErrorLine("too_big", ""), "That file is too big (PDF and Word up to 20 MB, text up to 5 MB).");
  assert.equal(attachErrorLine("too_many", "x.txt"), "Up to 5 files at a time.");
  assert.equal(attachErrorLine("something new", "a.txt"), "Tovarin could not read a.txt.");
});
