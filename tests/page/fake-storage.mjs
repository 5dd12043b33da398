// A Web Storage stand-in for node tests of the page's modules. `quota` bounds
// the characters of keys and values together (a write beyond it throws as a
// full storage does); `refuse(key)` makes single writes fail; `removed`
// lists every key removed, in order.
export class MemStorage {
  constructor(quota = Infinity) {
    this.quota = quota;
    this.map = new Map();
    this.removed = [];
    this.refuse = () => false;
  }
  used(except) {
    let n = 0;
    for (const [k, v] of this.map) if (k !== except) n += k.length + v.length;
    return n;
  }
  get length() {
    return this.map.size;
  }
  key(i) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    if (this.refuse(k)) throw new Error("quota");
    if (this.used(k) + k.length + String(v).length > this.quota) throw new Error("QuotaExceededError");
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.removed.push(k);
    this.map.delete(k);
  }
}

export const tick = () => new Promise((r) => setImmediate(r));

// Lets the event loop turn until `cond` holds, at most 200 turns.
export async function until(cond, what) {
  for (let i = 0; i < 200; i++) {
    if (cond()) return;
    await tick();
  }
  throw new Error("timed out waiting for " + what);
}
