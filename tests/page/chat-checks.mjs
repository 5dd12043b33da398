// URL checks with the page's contracts, for node tests of the chat modules.
import { useCardChecks } from "../../ui/cards/chat-cards.js";

export const ORIGIN = "https://app.example.test";
const str = (v, max = 4000) => (typeof v === "string" ? v.trim().slice(0, max) : "");

export function webUrl(v) {
  const s = str(v, 2000);
  if (!s) return null;
  try {
    if (s.startsWith("/")) {
      if (s.startsWith("//") || s.startsWith("/\\")) return null;
      const u = new URL(s, ORIGIN);
      return u.origin === ORIGIN ? u.href : null;
    }
    const u = new URL(s);
    return u.protocol === "https:" && !u.username && !u.password ? u.href : null;
  } catch {
    return null;
  }
}
export function httpsUrl(v) {
  const s = str(v, 2000);
  try {
    const u = new URL(s);
    return u.protocol === "https:" && u.hostname && !u.username && !u.password && !u.port ? s : null;
  } catch {
    return null;
  }
}
export function linkedinUrl(v) {
  const s = httpsUrl(v);
  if (!s) return null;
  const h = new URL(s).hostname.toLowerCase();
  return h === "linkedin.com" || h.endsWith(".linkedin.com") ? s : null;
}
export function mailAddress(v) {
  const s = str(v, 400);
  return /^[A-Za-z0-9._+-]{1,64}@[A-Za-z0-9.-]{1,253}\.[A-Za-z]{2,24}$/.test(s) ? s : "";
}

export function installChecks(extra = {}) {
  useCardChecks({ webUrl, httpsUrl, linkedinUrl, mailAddress, taskCardView: null, signatures: false, ...extra });
}
