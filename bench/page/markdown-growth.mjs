// How the Markdown parser's and renderer's cost grows with the input, past the
// 16,000-unit cap: each shape is timed at N and 10·N units and the ratio is
// reported (linear work gives about 10). A plain scan that cuts the same input
// into pieces is timed beside them as the machine's own reference for linear
// work at these sizes (memory effects alone lift it above 10).
// Asserts nothing. Run: node --expose-gc bench/page/markdown-growth.mjs [N]
// (with --expose-gc each round starts from a collected heap: steadier figures).
import { uncapped } from "../../ui/lib/chat-markdown.js";
import { msPerOp } from "./timing.mjs";

const N = Number(process.argv[2]) || 160000;

// Nodes that only keep their children: the figures show the renderer's cost.
class LeanNode {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
  }
  appendChild(n) {
    this.children.push(n);
    return n;
  }
  setAttribute(k, v) {
    this[k] = v;
  }
}
const doc = { createElement: (tag) => new LeanNode(tag), createTextNode: (text) => ({ text }) };

const fill = (unit, n) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
const shapes = {
  "wide table rows": (n) => "| h |\n|---|\n" + fill("|x", n),
  "one wide cell": (n) => "| h |\n|---|\n|" + fill("x y ", n),
  "escaped pipes": (n) => "| h |\n|---|\n" + fill("\\|x", n),
  "six columns, wide rows": (n) => "|a|b|c|d|e|f|\n|-|-|-|-|-|-|\n" + fill("| x ", n),
  "bold pairs": (n) => fill("**b** ", n),
  "unclosed bold openers": (n) => fill("**a ", n),
  "list item continued": (n) => "- a\n" + fill(" **b** c\n", n),
};

// The reference: every "|" and "**" cut out as a slice into an object.
function plainScan(text) {
  const out = [];
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "|" || c === "*") {
      out.push({ text: text.slice(from, i), at: i });
      from = i + 1;
    }
  }
  return out;
}

const rows = [];
// The fastest of several rounds, small and large input taking turns, so that a
// busy moment of a shared machine does not land on one size only.
const measure = (name, make, fn) => {
  const small = make(N);
  const large = make(N * 10);
  fn(small);
  fn(large);
  let a = Infinity;
  let b = Infinity;
  for (let round = 0; round < 5; round++) {
    globalThis.gc?.();
    a = Math.min(a, msPerOp(() => fn(small), 60));
    globalThis.gc?.();
    b = Math.min(b, msPerOp(() => fn(large), 200));
  }
  rows.push([name, a, b, b / a]);
};
measure("reference: plain scan (bold pairs)", shapes["bold pairs"], plainScan);
for (const [name, make] of Object.entries(shapes)) {
  measure("parse: " + name, make, (t) => uncapped.parse(t));
  measure("render: " + name, make, (t) => uncapped.render(t, doc));
}

const width = Math.max(...rows.map((r) => r[0].length));
console.log(`${"".padEnd(width)}  ${(N + " units").padStart(12)}  ${(N * 10 + " units").padStart(14)}  ratio`);
for (const [name, a, b, ratio] of rows) {
  console.log(`${name.padEnd(width)}  ${a.toFixed(3).padStart(9)} ms  ${b.toFixed(3).padStart(11)} ms  ${ratio.toFixed(1)}`);
}
