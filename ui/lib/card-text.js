// Text, time and avatar rules the chat's cards share: how a service text is
// shortened for a card, when a value reads as a time, which picture links may
// load, and a person's initials and colour (the same person keeps one colour
// on every card), a task's cost in credits, and the one way a card makes an
// element with its text.
import { clampUnits } from "./guards.js";

// Bidirectional controls would let a name reorder the text drawn after it.
const BIDI_CONTROLS = /[\u200E\u200F\u061C\u202A-\u202E\u2066-\u2069]/g;

// Trimmed; over the cap, the first cap − 1 units, trimmed again, and "…".
export function shorten(value, cap) {
  if (typeof value !== "string") return "";
  const s = value.trim();
  if (s.length <= cap) return s;
  return clampUnits(s, cap - 1).trimEnd() + "…";
}

// One line: bidirectional controls removed, whitespace runs made single.
export function oneLine(value, cap) {
  if (typeof value !== "string") return "";
  return shorten(value.replace(BIDI_CONTROLS, "").replace(/\s+/g, " "), cap);
}

const MS_LIMIT = 8.64e15;

// Milliseconds since 1970, or null. Numbers below 10^11 are seconds (no
// service sends milliseconds from before 1973), a text of 9 to 13 digits is
// such a number, any other text a date.
export function timeMs(value) {
  let ms = NaN;
  if (typeof value === "number" && Number.isFinite(value)) ms = value < 1e11 ? value * 1000 : value;
  else if (typeof value === "string") {
    const s = value.trim();
    if (/^\d{9,13}$/.test(s)) return timeMs(Number(s));
    ms = s ? Date.parse(s) : NaN;
  }
  return Number.isFinite(ms) && Math.abs(ms) <= MS_LIMIT ? ms : null;
}

const LINKEDIN_CDN = "licdn.com";

// The URL of an https address of at most 2048 units without user name,
// password or port, else null.
export function plainHttpsUrl(value) {
  if (typeof value !== "string" || value.length > 2048) return null;
  let url;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return url.protocol !== "https:" || url.username || url.password || url.port || !url.hostname ? null : url;
}

// A picture link that may load: a plain https address, and not LinkedIn's
// generic silhouette (a picture of nobody).
export function avatarLink(value) {
  const url = plainHttpsUrl(value);
  if (!url) return null;
  const host = url.hostname.toLowerCase();
  if (host.endsWith("." + LINKEDIN_CDN)) {
    const sub = host.slice(0, -(LINKEDIN_CDN.length + 1));
    if (sub === "static" || /^static-exp\d+$/.test(sub)) return null;
  }
  return value;
}

export const AVATAR_COLOURS = 8;

export function avatarColour(name) {
  const s = typeof name === "string" ? name.trim().toLowerCase() : "";
  let h = 5381;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 33) ^ s.charCodeAt(i)) >>> 0;
  return h % AVATAR_COLOURS;
}

export function initials(name) {
  const words = (typeof name === "string" ? name : "").split(/\s+/).filter(Boolean);
  const first = (word) => {
    const m = /[\p{L}\p{N}]/u.exec(word);
    return m ? m[0] : "";
  };
  if (!words.length) return "?";
  const letters = first(words[0]) + (words.length > 1 ? first(words[words.length - 1]) : "");
  return letters ? letters.toUpperCase() : "?";
}

// An avatar: the picture while it loads, else the initials on the person's
// colour. `cls` names the avatar's classes; the first of them with "--img"
// marks it while a picture shows.
export function drawAvatar(doc, cls, name, url) {
  const box = doc.createElement("span");
  const fallback = () => {
    box.textContent = initials(name);
    box.className = `${cls} conv-av-c${avatarColour(name)}`;
  };
  const link = avatarLink(url);
  if (!link) {
    fallback();
    return box;
  }
  box.className = `${cls} ${cls.split(" ")[0]}--img`;
  const img = doc.createElement("img");
  img.setAttribute("alt", "");
  img.setAttribute("loading", "lazy");
  img.setAttribute("referrerpolicy", "no-referrer");
  img.addEventListener("error", fallback);
  img.setAttribute("src", link);
  box.appendChild(img);
  return box;
}

// An element of a card: its class and its text, never markup.
export function makeEl(doc, tag, cls, text) {
  const n = doc.createElement(tag);
  if (cls) n.className = cls;
  if (text !== undefined && text !== null) n.textContent = String(text);
  return n;
}

export const creditsLabel = (n) => `${n} ${n === 1 ? "credit" : "credits"}`;
