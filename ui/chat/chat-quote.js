// Quotes and copies of the agent's answers, without the DOM: the words a
// quote is matched by, whether a reply quotes the chat's newest answer, the
// plain text Copy puts on the clipboard, and what the service's read of a
// turn corrects in the user's line (its quote and files).

import { isObj } from "../lib/guards.js";
import { ROW_KINDS, cleanFileName, countOrNull } from "./chat-entries.js";
import { latestAgentEntry } from "./chat-turns.js";

export const QUOTE_MATCH_CHARS = 400;

const BLANKS = " \t\u00a0";
const isBlank = (c) => BLANKS.includes(c);
const trimBlanks = (s) => s.replace(/^[ \t\u00a0]+|[ \t\u00a0]+$/g, "");

// NFKC, lower case, every run of characters that are neither letters nor
// digits one space.
export function matchWords(text) {
  return String(text ?? "")
    .normalize("NFKC")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();
}

// The words a quote is known by: its first 400 characters of match words,
// without a last word the cut (or the quote's own "...") split.
export function quoteWords(quote) {
  const dots = quote.endsWith("...");
  const all = matchWords(dots ? quote.slice(0, -3) : quote);
  let words = all.slice(0, QUOTE_MATCH_CHARS);
  const cut = all.length > QUOTE_MATCH_CHARS;
  const split = cut && /[\p{L}\p{N}]/u.test(all[QUOTE_MATCH_CHARS]);
  if (split || (dots && !cut)) {
    const space = words.lastIndexOf(" ");
    if (space > 0) words = words.slice(0, space);
  }
  return words.trim();
}

// Whole words only: "ready" is not held in "already".
export function holdsWords(text, words) {
  return ` ${matchWords(text)} `.includes(` ${words} `);
}

// The reply picked the chat's newest answer with text, and no other answer of
// the chat holds its words: the service may take it as "the last message".
export function quotesLatest(chat, draft) {
  if (!chat || !draft || draft.entry !== latestAgentEntry(chat)) return false;
  const words = quoteWords(draft.text);
  if (!words) return false;
  return !chat.msgs.some((e) => e !== draft.entry && e.role === "ai" && !e.note && e.text && holdsWords(e.text, words));
}

function isSeparatorRow(line) {
  const t = trimBlanks(line);
  return t.includes("|") && t.includes("-") && /^[|\-: \t\u00a0]+$/.test(t);
}

export function unheading(line) {
  const m = /^[ \t\u00a0]*#{1,6}[ \t](.*)$/.exec(line);
  if (!m) return line;
  let rest = trimBlanks(m[1]);
  const closing = /^(.*?)#+$/.exec(rest);
  if (closing && (closing[1] === "" || isBlank(closing[1].at(-1)))) rest = trimBlanks(closing[1]);
  return rest === "" ? line : rest;
}

export function unbold(line) {
  let out = "";
  let at = 0;
  for (;;) {
    const open = line.indexOf("**", at);
    const close = open < 0 ? -1 : line.indexOf("**", open + 2);
    if (close < 0) return out + line.slice(at);
    const inner = line.slice(open + 2, close);
    if (inner && !isBlank(inner[0]) && !isBlank(inner.at(-1))) {
      out += line.slice(at, open) + inner;
      at = close + 2;
    } else {
      out += line.slice(at, open + 2);
      at = open + 2;
    }
  }
}

function plainOf(text, markdown) {
  if (!markdown) return text.trim();
  return text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .filter((line) => !isSeparatorRow(line))
    .map((line) => unbold(unheading(line)))
    .join("\n")
    .trim();
}

// What Copy puts on the clipboard: the answer as the user reads it, without
// markdown marks; its Details sections follow, a blank line apart.
export function copyText(entry, md) {
  const text = typeof entry.text === "string" ? entry.text : "";
  const parts = [plainOf(text, !!md && md.hasChatMarkdown(text))];
  for (const d of entry.details ?? []) {
    const body = plainOf(typeof d.body === "string" ? d.body : "", !!md);
    parts.push([d.title ?? "", body].filter(Boolean).join("\n").trim());
  }
  return parts.filter(Boolean).join("\n\n");
}

// Server files paired with the line's: by position when as many, else by
// name in order; null when one finds no pair.
function pairFiles(local, server) {
  if (server.length === local.length) return server.map((s, i) => [local[i], s]);
  const pairs = [];
  let at = 0;
  for (const s of server) {
    const name = cleanFileName(s.name);
    while (at < local.length && local[at].name !== name) at++;
    if (at >= local.length) return null;
    pairs.push([local[at++], s]);
  }
  return pairs;
}

function readFile(old, server) {
  return {
    ...old,
    rows: ROW_KINDS.includes(old.kind) ? countOrNull(server.rows) ?? old.rows : old.rows,
    chars: countOrNull(server.chars) ?? old.chars,
    cut: typeof server.cut === "boolean" ? server.cut : old.cut,
  };
}

// turn_extras {quote: false, files: [{name, rows, chars, cut}]}: the quote the
// service dropped goes, and the files say what it read of them (only the
// files it names stay). True when the line changed.
export function correctLine(line, extras) {
  if (!isObj(extras) || !line) return false;
  let changed = false;
  if (extras.quote === false && line.quote) {
    delete line.quote;
    changed = true;
  }
  const server = extras.files;
  const local = line.files ?? [];
  if (!Array.isArray(server) || !server.every(isObj) || !local.length || server.length > local.length) return changed;
  const pairs = pairFiles(local, server);
  if (!pairs || (!pairs.length && !line.text)) return changed;
  const files = pairs.map(([old, s]) => readFile(old, s));
  if (JSON.stringify(files) === JSON.stringify(local)) return changed;
  if (files.length) line.files = files;
  else delete line.files;
  return true;
}
