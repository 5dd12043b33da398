// Time per operation of the chat's two heaviest pure steps: drawing 16,000
// characters of adversarial Markdown and merging a chat read into a
// 200-entry chat. Run: node bench/page/chat-bench.mjs
import { renderChatMarkdown, parseChatMarkdown } from "../../ui/lib/chat-markdown.js";
import { mergeWindow } from "../../ui/chat/chat-merge.js";
import { msPerOp } from "./timing.mjs";

// A lean document: nodes that only keep their children, so the figures show
// the renderer's own cost rather than a test double's bookkeeping.
class LeanNode {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.className = "";
    this.textContent = "";
  }
  appendChild(n) {
    this.children.push(n);
    return n;
  }
  setAttribute(k, v) {
    this[k] = v;
  }
}
const doc = {
  createElement: (tag) => new LeanNode(tag),
  createTextNode: (text) => ({ text }),
};

const N = 16000;
const fill = (unit) => unit.repeat(Math.ceil(N / unit.length)).slice(0, N);
const markdown = {
  "unclosed bold openers": fill("**a "),
  "spaced bold spans": fill("** x ** "),
  "bold pairs": fill("**b** "),
  "stars only": fill("*"),
  "pipes and separators": fill("| a | b |\n|---|---|\n"),
  "wide table rows": "| h |\n|---|\n" + fill("|x"),
  "list items": fill("- item **x**\n"),
  "numbered items": fill("123456789. x\n"),
  "headings": fill("###### #\n"),
  "one long line": fill("word "),
};

function time(fn, minMs = 300) {
  for (let i = 0; i < 5; i++) fn();
  return msPerOp(fn, minMs);
}

const rows = [];
for (const [name, text] of Object.entries(markdown)) {
  rows.push(["markdown parse: " + name, time(() => parseChatMarkdown(text))]);
  rows.push(["markdown render: " + name, time(() => renderChatMarkdown(text, doc))]);
}

const me = (text) => ({ role: "me", text });
const ai = (text) => ({ role: "ai", text, details: [], cards: [] });
const chat = (n, line) => Array.from({ length: n }, (_, i) => (i % 2 ? ai(line(i, "a")) : me(line(i, "u"))));
const distinct = (i, r) => r + i;
const repeated = (i, r) => (r === "u" ? "ok" : "done");
const merges = {
  "200 local, newest 30 in the window": [chat(200, distinct), chat(200, distinct).slice(170)],
  "200 local, 200 in the window": [chat(200, distinct), chat(200, distinct)],
  "200 local, 200 window, every line the same": [chat(200, repeated), chat(200, repeated)],
  "200 local, window with a web turn": [chat(200, distinct), [...chat(200, distinct).slice(100, 150), me("web"), ai("W"), ...chat(200, distinct).slice(150)]],
};
for (const [name, [local, fresh]] of Object.entries(merges)) rows.push(["merge: " + name, time(() => mergeWindow(local, fresh.map((e) => ({ ...e }))))]);

const width = Math.max(...rows.map((r) => r[0].length));
for (const [name, ms] of rows) console.log(name.padEnd(width) + "  " + ms.toFixed(3) + " ms/op");
