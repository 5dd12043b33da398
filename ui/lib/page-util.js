// Page-wide helpers shared by every part of the page. Nothing here touches the
// DOM when the module loads (`el` reaches for `document` only when called), so
// node:test imports this file as it is.
import { APP_ORIGIN, ALIAS_HOSTS } from "./settings.js";
import { invoke } from "./native.js";
import { clampCodePoints } from "./guards.js";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function str(value, max = 4000) {
  if (typeof value !== "string") return "";
  return clampCodePoints(value.trim(), max);
}

export function has(object, key) {
  return object !== null && object !== undefined && Object.prototype.hasOwnProperty.call(object, key);
}

export function timeOf(text) {
  return typeof text === "string" && text !== "" ? Date.parse(text) : NaN;
}

// Builds an element; the text is always set as text content, never parsed as
// markup, so service text cannot inject anything.
export function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function parseUrl(text, base) {
  try {
    return new URL(text, base);
  } catch {
    return null;
  }
}

const appOrigin = parseUrl(APP_ORIGIN)?.origin ?? "";

// A URL the browser may be asked to open, or null. App paths resolve onto the
// service origin; anything else must be an absolute https URL. A URL carrying
// a user name or password is refused: such a link can show one host while the
// browser reads another, and nothing the page opens needs one.
export function webUrl(value) {
  const text = str(value, 2000);
  if (!text) return null;
  let url;
  if (text.startsWith("/")) {
    if (text.startsWith("//") || text.startsWith("/\\")) return null;
    url = parseUrl(text, appOrigin);
    if (!url || url.origin !== appOrigin) return null;
  } else {
    url = parseUrl(text);
    if (!url || url.protocol !== "https:") return null;
  }
  if (url.username || url.password) return null;
  return url.href;
}

// Links to the web app's alias hosts open on the service origin itself.
export function onAppOrigin(value) {
  const url = parseUrl(value);
  if (!url || !ALIAS_HOSTS.includes(url.hostname.toLowerCase())) return value;
  return appOrigin + url.pathname + url.search + url.hash;
}

export function httpsUrl(value) {
  const text = str(value, 2000);
  const url = text ? parseUrl(text) : null;
  if (!url || url.protocol !== "https:" || !url.hostname) return null;
  if (url.username || url.password || url.port) return null;
  return text;
}

export function linkedinUrl(value) {
  const text = httpsUrl(value);
  if (!text) return null;
  const host = new URL(text).hostname.toLowerCase();
  return host === "linkedin.com" || host.endsWith(".linkedin.com") ? text : null;
}

const MAIL_RE = /^[A-Za-z0-9._+-]{1,64}@[A-Za-z0-9.-]{1,253}\.[A-Za-z]{2,24}$/;

export function mailAddress(value) {
  const text = str(value, 400);
  return MAIL_RE.test(text) ? text : "";
}

// Opens a checked link in the user's browser. Answers a promise of true once
// the program opened it; a refused link, a failure and the page outside the
// program answer false and open nothing.
export function openExternal(value) {
  const url = webUrl(value);
  if (!url || !invoke) return Promise.resolve(false);
  return Promise.resolve()
    .then(() => invoke("open_url", { url: onAppOrigin(url) }))
    .then(
      () => true,
      () => false,
    );
}

export function openMail(value) {
  const address = mailAddress(value);
  if (!address || !invoke) return;
  Promise.resolve()
    .then(() => invoke("open_url", { url: `mailto:${address}` }))
    .catch(() => {});
}
