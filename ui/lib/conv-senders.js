// Who an e-mail says it is from. A sender controls both the display name and
// the address it shows, so the conversations card shows an address only when
// it reads as exactly one address (no look-alike forms), and never lets a
// sender borrow the names the card uses for the user or for the product.

const RESERVED = ["you", "me", "tovarin"];

// Letters that look like the Latin letters of the reserved names.
const LOOK_ALIKES = {
  y: "\u0423\u0443\u04AE\u04AF\u03A5\u03B3\u028F\u13A9",
  o: "\u041E\u043E\u039F\u03BF\u0555\u0585\u1D0F\u2C9E\u2C9F0",
  u: "\u03C5\u057D\u054D\u1D1C",
  m: "\u041C\u043C\u039C\u1D0D\u13B7",
  e: "\u0415\u0435\u0395\u1D07\u13AC",
  r: "\u0433\u0280\u13A1",
  n: "\u043F\u039D\u03B7\u0274\u0578",
  t: "\u0422\u0442\u03A4\u03C4\u1D1B\u13A2",
  v: "\u0474\u0475\u03BD\u1D20\u13D9\u2174",
  a: "\u0410\u0430\u0391\u03B1\u1D00\u13AA",
  i: "\u0406\u0456\u0399\u03B9\u04C0\u0131\u026A\u13A51l",
};
const TO_LATIN = new Map();
for (const [latin, forms] of Object.entries(LOOK_ALIKES)) for (const c of forms) TO_LATIN.set(c, latin);

const mapLookAlikes = (s) => Array.from(s, (c) => TO_LATIN.get(c) ?? c).join("");
const INVISIBLE = /[\p{Default_Ignorable_Code_Point}\u2800]/gu;
const OTHER_SCRIPT_LETTER = /^(?!\p{Script=Latin})\p{L}$/u;

// A reserved word in disguise: as long as the word, at least one of its own
// letters in place, and every other character that letter or a letter of a
// script other than Latin. A genuine name written wholly in one other script
// has none of the word's letters, so it never matches.
function disguised(chars, word) {
  if (chars.length !== word.length) return false;
  let own = 0;
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    if (c.toLowerCase() === word[i]) own += 1;
    else if (!OTHER_SCRIPT_LETTER.test(c)) return false;
  }
  return own > 0;
}

export function looksReserved(name) {
  if (typeof name !== "string") return false;
  const folded = mapLookAlikes(mapLookAlikes(name).normalize("NFKC").replace(INVISIBLE, "")).trim().toLowerCase();
  if (RESERVED.includes(folded)) return true;
  const chars = Array.from(name.trim());
  return RESERVED.some((word) => disguised(chars, word));
}

const HOLDS_ADDRESS = /[^\s<>@]@[^\s<>@]+\.[^\s<>@]/u;

// A name that may not stand for the sender.
export function isBorrowedName(name) {
  if (typeof name !== "string" || !name.trim()) return false;
  return looksReserved(name) || HOLDS_ADDRESS.test(name.normalize("NFKC"));
}

const ADDRESS_RE = /^[^\s@<>"'`]{1,64}@[^\s@<>"'`]{1,253}\.[^\s@<>"'`.]{2,63}$/u;

// The address as it may be shown, lower-cased, or null. International and
// punycode domains pass; anything compatibility normalisation would change
// (full-width letters, the Kelvin sign…) does not.
export function checkedAddress(value) {
  if (typeof value !== "string" || value.normalize("NFKC") !== value) return null;
  const s = value.trim().toLowerCase();
  return s.length <= 254 && ADDRESS_RE.test(s) ? s : null;
}
