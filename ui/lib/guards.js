// Checks for untrusted JSON and text shared by every part of the page: the
// shapes of untrusted values, the id rules the service's ids must follow, and
// the short month names every date line uses. Two text clamps exist because
// stored and sent fields differ on what `max` counts: UTF-16 units (the
// server's and storage's limits) or code points (what a person sees as
// characters). Neither ever splits a surrogate pair.

export const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// A plain object, else a fresh empty one, so fields of untrusted JSON can be
// read without checking each level.
export const obj = (v) => (isObj(v) ? v : {});

// An array, else a fresh empty one, for lists in untrusted JSON.
export const list = (v) => (Array.isArray(v) ? v : []);

// At most `max` UTF-16 units, never ending on the first half of a surrogate
// pair (one left at the end is dropped, cut or not).
export function clampUnits(s, max) {
  let out = s.slice(0, max);
  const c = out.charCodeAt(out.length - 1);
  if (out.length && c >= 0xd800 && c <= 0xdbff) out = out.slice(0, -1);
  return out;
}

// At most `max` code points; a surrogate pair counts as one.
export function clampCodePoints(s, max) {
  if (s.length <= max) return s;
  let units = 0;
  let count = 0;
  while (units < s.length && count < max) {
    const code = s.charCodeAt(units);
    units += code >= 0xd800 && code <= 0xdbff && units + 1 < s.length ? 2 : 1;
    count += 1;
  }
  return s.slice(0, units);
}

// ---- ids from the service. An id is the trimmed value when it follows its
// rule, else null: an id that does not fit is refused rather than cut, since a
// cut one could name something else.

export const idRule = (re) => (v) => {
  if (typeof v !== "string") return null;
  const s = v.trim();
  return re.test(s) ? s : null;
};

// Provider chat ids, outbox references and reply targets.
export const opaqueId = idRule(/^[A-Za-z0-9_\-=.:@+]{1,200}$/);
// Outbox sources (paced batches, queue sequences) and card ids.
export const shortId = idRule(/^[A-Za-z0-9_-]{1,80}$/);

const UUID_RE = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

// Exactly a UUID as text (no spaces around it): ids the page sends back as
// they came, such as a campaign's sequence id.
export const isUuid = (v) => typeof v === "string" && UUID_RE.test(v);

export const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
