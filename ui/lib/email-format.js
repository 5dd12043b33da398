// The plain-text e-mail signature check. A signature goes under every e-mail
// of a campaign as written, so anything that would arrive as markup, an
// unfilled template or an empty stand-in is refused with a sentence the person
// can act on. Lengths are UTF-16 code units, as the page's strings count them.
import { clampUnits } from "./guards.js";

export const SIGNATURE_MAX_CHARS = 600;
export const SIGNATURE_MAX_LINES = 10;

const PLAIN_TEXT = "Write your signature as plain text.";
const TOO_LONG = `Your signature is over ${SIGNATURE_MAX_CHARS} characters. Shorten it.`;
const TOO_MANY_LINES = `Your signature has more than ${SIGNATURE_MAX_LINES} lines. Shorten it.`;
const PLACEHOLDER = "Your signature has a placeholder like [Your Name]. Write your real details.";

// Addresses and links written in angle brackets are plain text, not tags.
const BRACKETED_ADDRESS = /<[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+>/g;
const BRACKETED_LINK = /<(?:https?:\/\/|www\.)[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+(?:[/?#][A-Za-z0-9._~%/?#+:-]*)?>/g;
const TAG = /<\/?[A-Za-z][^<>]*>/;

const PLACEHOLDERS = [
  /\[ *(?:your|insert|first|last|full|name|company|title|role|phone|email|website|link|calendar)\b[^\]\r\n]{0,40}\]/i,
  /\{\{[^}\r\n]{1,60}\}\}/,
  /\{[^{}\r\n]{1,60}\}/,
  /%[A-Za-z_]{2,40}%/,
];

const STAND_IN_LINE =
  /^(?:tbd|tba|todo|default|n\/a|na|none|not needed|leave blank|leave it blank|blank|same as gmail|same as outlook|same as before|same as my\s+\S+|x{3,}|placeholder|insert\s+\S+(?:\s+\S+)?)\.?$/i;

const WHO_WORDS = new Set([
  "name", "names", "first", "last", "full", "firstname", "lastname", "surname", "sender", "your", "my",
  "title", "job", "role", "position", "company", "business", "organization", "organisation", "rep", "signature",
]);
const CONNECTORS = new Set(["and", "at", "of", "the", "from", "with", "for", "&"]);

function clean(text) {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g, "")
    .replace(/[ \t]+$/gm, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// A line made only of words that describe a person's details ("First name
// and title") rather than giving them.
function isWhoLine(line) {
  let who = false;
  for (const raw of line.split(/[ \t]+/)) {
    const piece = raw.replace(/^[^\p{L}\p{N}&]+|[^\p{L}\p{N}&]+$/gu, "").toLowerCase();
    if (!piece) continue;
    if (WHO_WORDS.has(piece)) who = true;
    else if (!CONNECTORS.has(piece)) return false;
  }
  return who;
}

function templateLine(text) {
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (line && (STAND_IN_LINE.test(line) || isWhoLine(line))) return line;
  }
  return null;
}

// → {ok: true, value} with the cleaned text, or {ok: false, error}.
export function validateSignatureInput(raw) {
  if (raw === null || raw === undefined) return { ok: true, value: "" };
  if (typeof raw !== "string") return { ok: false, error: PLAIN_TEXT };
  // Checked before cleaning, so a huge paste is never scanned line by line.
  if (raw.length > SIGNATURE_MAX_CHARS * 2) return { ok: false, error: TOO_LONG };
  const text = clean(raw);
  if (!text) return { ok: true, value: "" };
  if (text.length > SIGNATURE_MAX_CHARS) return { ok: false, error: TOO_LONG };
  if (text.split("\n").length > SIGNATURE_MAX_LINES) return { ok: false, error: TOO_MANY_LINES };
  if (TAG.test(text.replace(BRACKETED_ADDRESS, "").replace(BRACKETED_LINK, ""))) return { ok: false, error: PLAIN_TEXT };
  if (PLACEHOLDERS.some((re) => re.test(text))) return { ok: false, error: PLACEHOLDER };
  const line = templateLine(text);
  if (line) {
    return { ok: false, error: `"${clampUnits(line, 40)}" looks like a placeholder, not your details. Write your real name and details.` };
  }
  return { ok: true, value: text };
}

export function signatureInputError(text) {
  const result = validateSignatureInput(text);
  return result.ok ? null : result.error;
}
