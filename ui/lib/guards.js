// Checks for untrusted JSON and text shared by every part of the page. Two
// text clamps exist because stored and sent fields differ on what `max`
// counts: UTF-16 units (the server's and storage's limits) or code points
// (what a person sees as characters). Neither ever splits a surrogate pair.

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
