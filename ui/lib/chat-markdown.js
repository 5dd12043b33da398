// A small Markdown subset for the agent's bubbles: paragraphs, bullet and
// numbered lists, bold, pipe tables and headings (drawn as a bold line).
// Everything else stays literal text. The output is built with element and
// text-node calls only, so no service text is ever parsed as markup, and the
// parser only scans forward (no backtracking patterns) and cuts text out as
// slices, so its time is linear in the input, which is capped at MAX_CHARS.

import { clampUnits } from "./guards.js";

export const MAX_CHARS = 16000;
export const MAX_COLS = 6;
export const MAX_ROWS = 30;

const isBlankChar = (c) => c === " " || c === "\t" || c === "\u00a0";

function inputText(text) {
  let s;
  if (text === null || text === undefined) s = "";
  else if (typeof text === "string") s = text;
  else {
    try {
      s = String(text);
    } catch {
      s = "";
    }
  }
  return s.length > MAX_CHARS ? clampUnits(s, MAX_CHARS) : s;
}

// Bold runs: "**" opens, the next "**" closes; an empty or space-padded span
// leaves the opener literal and the scan resumes right after it. Each position
// is visited a bounded number of times because a failed opener is never
// rescanned from before its own closer candidate.
export function parseRuns(text) {
  const runs = [];
  const push = (t, bold) => {
    if (!t) return;
    const last = runs[runs.length - 1];
    if (last && last.bold === bold) last.text += t;
    else runs.push({ text: t, bold });
  };
  let plainStart = 0;
  let i = 0;
  // Position of the next "**" at or after a given index, cached so a run of
  // literal openers does not rescan the same tail again and again.
  let nextCache = -2;
  let nextFrom = -1;
  const nextStars = (from) => {
    if (nextCache !== -2 && from >= nextFrom && (nextCache === -1 || nextCache >= from)) return nextCache;
    nextFrom = from;
    nextCache = text.indexOf("**", from);
    return nextCache;
  };
  while (i < text.length) {
    const open = nextStars(i);
    if (open < 0) break;
    const close = nextStars(open + 2);
    if (close < 0) break;
    const inner = text.slice(open + 2, close);
    if (inner.length === 0 || isBlankChar(inner[0]) || isBlankChar(inner[inner.length - 1])) {
      i = open + 2;
      continue;
    }
    push(text.slice(plainStart, open), false);
    push(inner, true);
    i = close + 2;
    plainStart = i;
  }
  push(text.slice(plainStart), false);
  return runs;
}

const SPACE_RE = /\s/;
function isSpace(c) {
  const code = c.charCodeAt(0);
  if (code === 32 || (code >= 9 && code <= 13)) return true;
  return code > 127 && SPACE_RE.test(c);
}

function trimLine(s) {
  let a = 0;
  let b = s.length;
  while (a < b && isSpace(s[a])) a++;
  while (b > a && isSpace(s[b - 1])) b--;
  return s.slice(a, b);
}

function cellText(escaped, last) {
  if (!escaped) return last.trim();
  escaped.push(last);
  return escaped.join("").trim();
}

// Splits a table row into trimmed cells; "\|" is a literal pipe. Cells are
// cut out as slices between pipes, never grown a character at a time, so a
// row of any width costs time in proportion to its length.
export function rowCells(line) {
  const s = trimLine(line);
  const start = s[0] === "|" ? 1 : 0;
  let end = s.length;
  if (end > start && s[end - 1] === "|" && !(end - 2 >= start && s[end - 2] === "\\")) end--;
  const cells = [];
  // Pieces of the current cell before its last escaped pipe; most cells have none.
  let escaped = null;
  let from = start;
  for (let p = s.indexOf("|", start); p >= 0 && p < end; p = s.indexOf("|", p + 1)) {
    if (p > start && s[p - 1] === "\\") {
      (escaped ??= []).push(s.slice(from, p - 1), "|");
    } else {
      cells.push(cellText(escaped, s.slice(from, p)));
      escaped = null;
    }
    from = p + 1;
  }
  cells.push(cellText(escaped, s.slice(from, end)));
  return cells;
}

// A separator row's alignments, or null when the line is not one.
function separatorRow(line, minDashes) {
  const s = trimLine(line);
  if (!s.includes("-")) return null;
  for (const c of s) if (!"|-: \t".includes(c)) return null;
  const cells = rowCells(s);
  const align = [];
  for (const cell of cells) {
    if (!cell) return null;
    let inner = cell;
    const left = inner.startsWith(":");
    if (left) inner = inner.slice(1);
    const right = inner.endsWith(":");
    if (right) inner = inner.slice(0, -1);
    if (inner.length < minDashes) return null;
    for (const c of inner) if (c !== "-") return null;
    align.push(left && right ? "center" : right ? "right" : left ? "left" : null);
  }
  return align;
}

function fitRow(cells, n) {
  if (cells.length <= n) {
    const out = cells.slice();
    while (out.length < n) out.push("");
    return out;
  }
  const out = cells.slice(0, n - 1);
  out.push(cells.slice(n - 1).filter((c) => c !== "").join(" | "));
  return out;
}

function thematicBreak(t) {
  const ch = t[0];
  if (ch !== "-" && ch !== "*" && ch !== "_") return false;
  let count = 0;
  for (const c of t) {
    if (c === ch) count++;
    else if (!isBlankChar(c)) return false;
  }
  return count >= 3;
}

function heading(t) {
  let n = 0;
  while (n < t.length && t[n] === "#") n++;
  if (n < 1 || n > 6 || (t[n] !== " " && t[n] !== "\t")) return null;
  let rest = t.slice(n + 1).trim();
  // Closing hashes go when they stand after whitespace or are the whole rest.
  let end = rest.length;
  while (end > 0 && rest[end - 1] === "#") end--;
  if (end < rest.length && (end === 0 || /\s/.test(rest[end - 1]))) rest = rest.slice(0, end).trim();
  return rest ? rest : null;
}

function listItem(t) {
  if ((t[0] === "-" || t[0] === "*" || t[0] === "•") && (t[1] === " " || t[1] === "\t")) {
    const body = t.slice(2).trim();
    return body ? { kind: "ul", body } : null;
  }
  let d = 0;
  while (d < t.length && d < 10 && t[d] >= "0" && t[d] <= "9") d++;
  if (d < 1 || d > 9) return null;
  if ((t[d] === "." || t[d] === ")") && (t[d + 1] === " " || t[d + 1] === "\t")) {
    const body = t.slice(d + 2).trim();
    return body ? { kind: "ol", body, num: Number(t.slice(0, d)) } : null;
  }
  return null;
}

const allBold = (runs) => (runs.length ? [{ text: runs.map((r) => r.text).join(""), bold: true }] : []);

export function parseChatMarkdown(text) {
  return parseWithHeadings(inputText(text)).blocks;
}

// The parser and the drawing without the input cap, for measuring how their
// cost grows past it (bench/page). The page uses the capped forms.
export const uncapped = {
  parse: (text) => parseWithHeadings(text).blocks,
  render: (text, doc) => drawBlocks(parseWithHeadings(text).blocks, doc),
};

function parseWithHeadings(s) {
  const blocks = [];
  const headings = new Set();
  if (!s) return { blocks, headings };
  const lines = s.replace(/\r\n?/g, "\n").split("\n");
  let para = null;
  let list = null;
  let gap = false;
  let lastWasItem = false;
  const endPara = () => {
    para = null;
  };
  const endList = () => {
    list = null;
    gap = false;
  };
  for (let i = 0; i < lines.length; i++) {
    const raw = lines[i];
    const t = trimLine(raw);
    if (!t) {
      endPara();
      if (list) gap = true;
      lastWasItem = false;
      continue;
    }
    if (t.includes("|") && i + 1 < lines.length) {
      const align = separatorRow(lines[i + 1], 1);
      const head = align ? rowCells(t) : null;
      if (head && head.length === align.length && head.some((c) => c !== "")) {
        endPara();
        endList();
        const n = Math.min(head.length, MAX_COLS);
        const table = {
          type: "table",
          header: fitRow(head, n).map(parseRuns),
          align: align.slice(0, n),
          rows: [],
          more: 0,
        };
        let j = i + 2;
        for (; j < lines.length; j++) {
          const bt = trimLine(lines[j]);
          if (!bt || !bt.includes("|")) break;
          if (separatorRow(bt, 3)) continue;
          if (table.rows.length < MAX_ROWS) table.rows.push(fitRow(rowCells(bt), n).map(parseRuns));
          else table.more++;
        }
        blocks.push(table);
        i = j - 1;
        lastWasItem = false;
        continue;
      }
    }
    if (thematicBreak(t)) {
      endPara();
      endList();
      lastWasItem = false;
      continue;
    }
    const h = heading(t);
    if (h !== null) {
      endPara();
      endList();
      const block = { type: "p", lines: [allBold(parseRuns(h))] };
      headings.add(block);
      blocks.push(block);
      lastWasItem = false;
      continue;
    }
    const item = listItem(t);
    if (item) {
      endPara();
      if (!list || list.type !== item.kind) {
        list = item.kind === "ol" ? { type: "ol", start: item.num, items: [] } : { type: "ul", items: [] };
        blocks.push(list);
      }
      list.items.push(parseRuns(item.body));
      gap = false;
      lastWasItem = true;
      continue;
    }
    if (lastWasItem && list && (raw[0] === " " || raw[0] === "\t")) {
      const runs = list.items[list.items.length - 1];
      const more = parseRuns(" " + t);
      for (const r of more) {
        const last = runs[runs.length - 1];
        if (last && last.bold === r.bold) last.text += r.text;
        else runs.push(r);
      }
      continue;
    }
    endList();
    lastWasItem = false;
    if (!para) {
      para = { type: "p", lines: [] };
      blocks.push(para);
    }
    para.lines.push(parseRuns(t));
  }
  return { blocks, headings };
}

export function hasChatMarkdown(text) {
  const { blocks, headings } = parseWithHeadings(inputText(text));
  for (const b of blocks) {
    if (b.type === "ul" || b.type === "ol" || b.type === "table") return true;
    if (b.type === "p" && !headings.has(b) && b.lines.some((line) => line.some((r) => r.bold))) return true;
  }
  return false;
}

function appendRuns(doc, parent, runs) {
  for (const r of runs) {
    if (r.bold) {
      const strong = doc.createElement("strong");
      strong.textContent = r.text;
      parent.appendChild(strong);
    } else parent.appendChild(doc.createTextNode(r.text));
  }
}

export function renderChatMarkdown(text, doc) {
  if (!doc || typeof doc.createElement !== "function" || typeof doc.createTextNode !== "function") {
    throw new TypeError("renderChatMarkdown needs a document");
  }
  return drawBlocks(parseChatMarkdown(text), doc);
}

function drawBlocks(blocks, doc) {
  const root = doc.createElement("div");
  root.className = "chat-md";
  for (const b of blocks) {
    if (b.type === "p") {
      const p = doc.createElement("p");
      b.lines.forEach((line, k) => {
        if (k > 0) p.appendChild(doc.createElement("br"));
        appendRuns(doc, p, line);
      });
      root.appendChild(p);
    } else if (b.type === "ul" || b.type === "ol") {
      const list = doc.createElement(b.type);
      if (b.type === "ol" && b.start !== 1) list.setAttribute("start", String(b.start));
      for (const item of b.items) {
        const li = doc.createElement("li");
        appendRuns(doc, li, item);
        list.appendChild(li);
      }
      root.appendChild(list);
    } else if (b.type === "table") {
      const wrap = doc.createElement("div");
      wrap.className = "chat-md-table-wrap";
      const table = doc.createElement("table");
      const cell = (tag, runs, k) => {
        const c = doc.createElement(tag);
        if (b.align[k]) c.className = "chat-md-al-" + b.align[k];
        appendRuns(doc, c, runs);
        return c;
      };
      const thead = doc.createElement("thead");
      const htr = doc.createElement("tr");
      b.header.forEach((runs, k) => htr.appendChild(cell("th", runs, k)));
      thead.appendChild(htr);
      table.appendChild(thead);
      const tbody = doc.createElement("tbody");
      for (const row of b.rows) {
        const tr = doc.createElement("tr");
        row.forEach((runs, k) => tr.appendChild(cell("td", runs, k)));
        tbody.appendChild(tr);
      }
      table.appendChild(tbody);
      wrap.appendChild(table);
      root.appendChild(wrap);
      if (b.more > 0) {
        const more = doc.createElement("div");
        more.className = "chat-md-more";
        more.textContent = b.more === 1 ? "1 more row" : b.more + " more rows";
        root.appendChild(more);
      }
    }
  }
  return root;
}
