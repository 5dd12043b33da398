// Merging a chat read from the service into the chat kept here. The service
// answers only its newest messages (a window), so a read must never shrink a
// long chat, lose a line kept here, or show a message or card twice; and what
// this machine knows better (where check-ins were shown, cards pressed here,
// drafts sent, a line's quote and files) survives the read. Pure functions on
// ChatEntry lists.

import { entryKey } from "./chat-entries.js";
import { fitOutbox } from "../cards/index.js";

const words = (e) => (e && typeof e.text === "string" ? e.text : "");
const cardsOf = (e) => (e && Array.isArray(e.cards) ? e.cards : []);
const detailsOf = (e) => (e && Array.isArray(e.details) ? e.details : []);
const isUser = (e) => e && e.role === "me";
const isAgent = (e) => e && e.role === "ai";
const cardKey = (c) => c.type + ":" + c.id;

// ---- proactive places

export function keepProactivePlaces(local, fresh) {
  const groups = [];
  const byKey = new Map();
  local.forEach((e, i) => {
    if (!isAgent(e) || !e.proactive || !words(e)) return;
    let g = byKey.get(e.proactive);
    if (!g) {
      g = { key: e.proactive, words: [], first: i };
      byKey.set(e.proactive, g);
      groups.push(g);
    }
    g.words.push(words(e));
  });
  if (!groups.length) return fresh;
  let out = fresh.slice();
  for (const g of groups) {
    const n = g.words.length;
    let at = -1;
    for (let s = 0; s + n <= out.length && at < 0; s++) {
      let ok = true;
      for (let k = 0; k < n && ok; k++) {
        const e = out[s + k];
        ok = isAgent(e) && !e.proactive && words(e) === g.words[k];
      }
      if (ok) at = s;
    }
    if (at < 0) continue;
    const copy = out.splice(at, n).map((e) => ({ ...e, proactive: g.key }));
    let anchorKey = null;
    for (let i = g.first - 1; i >= 0 && anchorKey === null; i--) anchorKey = entryKey(local[i]);
    let place = at;
    if (anchorKey !== null) {
      let found = -1;
      for (let i = Math.max(0, at - 1); i < out.length && found < 0; i++) if (entryKey(out[i]) === anchorKey) found = i;
      for (let i = at - 2; i >= 0 && found < 0; i--) if (entryKey(out[i]) === anchorKey) found = i;
      if (found >= 0) place = found + 1;
    }
    out.splice(place, 0, ...copy);
  }
  return out;
}

// ---- card states and send cards

export function carryCardStates(old, fresh) {
  const confirms = new Map();
  const tasks = new Map();
  for (const e of old) {
    for (const c of cardsOf(e)) {
      if (c.type === "confirm_action" && c.state && c.state !== "live" && c.pa) confirms.set(c.pa.confirm_token, c);
      if (c.type === "task" && c.settled) tasks.set(c.id, c.settled);
    }
  }
  for (const e of fresh) {
    for (const c of cardsOf(e)) {
      if (c.type === "task" && !c.settled && tasks.has(c.id)) c.settled = tasks.get(c.id);
      if (c.type === "confirm_action" && c.state === "live" && c.pa && confirms.has(c.pa.confirm_token)) {
        const was = confirms.get(c.pa.confirm_token);
        c.state = was.state;
        if (was.dashboard_url) c.dashboard_url = was.dashboard_url;
      }
    }
  }
}

export function carrySendCards(old, fresh) {
  const drafts = new Map();
  const outboxes = new Map();
  for (const e of old) {
    for (const c of cardsOf(e)) {
      if (c.type === "drafts" && c.sent_keys && c.sent_keys.length) drafts.set(c.id, c.sent_keys);
      if (c.type === "outbox") outboxes.set(c.id, c);
    }
  }
  for (const e of fresh) {
    for (const c of cardsOf(e)) {
      if (c.type === "drafts" && drafts.has(c.id)) {
        const on = new Set(c.items.map((d) => d.key));
        for (const k of drafts.get(c.id)) if (on.has(k) && !c.sent_keys.includes(k)) c.sent_keys.push(k);
      }
      if (c.type === "outbox" && outboxes.has(c.id)) {
        const was = new Map(outboxes.get(c.id).items.filter((it) => it.ref).map((it) => [it.ref, it]));
        c.items = c.items.map((it) => (it.ref && was.has(it.ref) ? { ...was.get(it.ref) } : it));
        fitOutbox(c);
      }
    }
  }
}

export function carryLineExtras(from, to) {
  if (!isUser(from) || !isUser(to)) return;
  if (!to.quote && from.quote) to.quote = from.quote;
  if (!(to.files && to.files.length) && from.files && from.files.length) to.files = from.files;
}

// ---- the window merge

function joinWords(list) {
  return list
    .map(words)
    .filter((w) => w)
    .join(" ");
}

function sameDetails(a, b) {
  return JSON.stringify(detailsOf(a)) === JSON.stringify(detailsOf(b));
}

// Lines up the local copy from j on with the window from f0 on.
function tryAnchor(local, fresh, lkeys, wkeys, windowCards, f0, j) {
  const kept = []; // {entry, place, order}
  const pairs = [];
  let confirmed = 0;
  let lacks = 0;
  const lacking = (e) => cardsOf(e).filter((c) => !windowCards.has(cardKey(c)));
  const nextUser = (p) => {
    let e = p + 1;
    while (e < fresh.length && !isUser(fresh[e])) e++;
    return e;
  };
  const keep = (entry, place, order) => kept.push({ entry, place, order });

  const settleRun = (run, p) => {
    if (!run.length) return;
    const end = nextUser(p);
    const found = new Array(run.length).fill(false);
    let k = p + 1;
    let allWordsFound = true;
    run.forEach(({ entry }, r) => {
      if (!words(entry)) return;
      let hit = -1;
      for (let i = k; i < end && hit < 0; i++) if (wkeys[i] === lkeys[run[r].j]) hit = i;
      if (hit >= 0) {
        found[r] = true;
        k = hit + 1;
      } else allWordsFound = false;
    });
    if (!allWordsFound && joinWords(fresh.slice(p + 1, end).filter(isAgent)) === joinWords(run.map((x) => x.entry))) {
      run.forEach(({ entry }, r) => {
        if (words(entry)) found[r] = true;
      });
    }
    run.forEach(({ entry, j: order }, r) => {
      let isFound = found[r];
      if (!words(entry)) {
        isFound =
          !detailsOf(entry).length ||
          fresh.slice(p + 1, end).some((w) => detailsOf(w).length && sameDetails(w, entry));
      }
      const cards = lacking(entry);
      if (isFound) {
        if (words(entry)) confirmed++;
        if (cards.length) keep({ role: "ai", text: "", details: [], cards }, end, order);
      } else {
        if (words(entry)) lacks++;
        const whole = { ...entry, cards };
        if (words(whole) || detailsOf(whole).length || cards.length) keep(whole, end, order);
      }
    });
  };

  const settleUnsent = (unsent, from, limit) => {
    let k = from + 1;
    for (const { entry, j: order } of unsent) {
      let hit = -1;
      for (let i = k; i < limit && hit < 0; i++) if (isUser(fresh[i]) && wkeys[i] === entryKey(entry)) hit = i;
      if (hit >= 0) {
        pairs.push([entry, fresh[hit]]);
        k = hit + 1;
      } else {
        let place = from + 1;
        while (place < limit && !isUser(fresh[place])) place++;
        keep(entry, place, order);
      }
    }
  };

  if (isUser(local[j])) pairs.push([local[j], fresh[f0]]);
  else {
    const cards = lacking(local[j]);
    if (cards.length) keep({ role: "ai", text: "", details: [], cards }, nextUser(f0), j);
  }
  let pos = f0;
  let run = [];
  let unsent = [];
  for (let i = j + 1; i < local.length; i++) {
    const e = local[i];
    if (isAgent(e)) {
      run.push({ entry: e, j: i });
      continue;
    }
    if (!isUser(e)) continue;
    if (e.unsent) {
      unsent.push({ entry: e, j: i });
      continue;
    }
    let g = -1;
    for (let w = pos + 1; w < fresh.length && g < 0; w++) if (wkeys[w] === lkeys[i]) g = w;
    if (g < 0) return null;
    settleRun(run, pos);
    settleUnsent(unsent, pos, g);
    run = [];
    unsent = [];
    pairs.push([e, fresh[g]]);
    pos = g;
    confirmed++;
  }
  settleRun(run, pos);
  settleUnsent(unsent, pos, fresh.length);
  if (!confirmed) {
    for (let f = 0; f < f0; f++) if (wkeys[f] !== null) return null;
  }
  return { f0, j, kept, pairs, confirmed, lacks };
}

export function mergeWindow(local, fresh) {
  if (!local.length) return fresh;
  const wkeys = fresh.map(entryKey);
  const lkeys = local.map((e) => (isUser(e) && e.unsent ? null : entryKey(e)));
  const windowCards = new Map();
  let content = false;
  for (const e of fresh) {
    for (const c of cardsOf(e)) {
      const lead = !content && !words(e) && !detailsOf(e).length;
      if (!windowCards.has(cardKey(c))) windowCards.set(cardKey(c), { card: c, lead });
    }
    if (isUser(e) || words(e) || detailsOf(e).length) content = true;
  }

  // The most lines an anchor at j could confirm: the keyed local entries
  // after it. Once the best anchor found has as many with nothing lacking,
  // no later anchor can beat it (ties go to the earliest), so the search
  // stops; this keeps chats of many equal lines cheap.
  const canConfirm = new Array(local.length + 1).fill(0);
  for (let j = local.length - 1; j >= 0; j--) canConfirm[j] = canConfirm[j + 1] + (lkeys[j] !== null ? 1 : 0);
  let best = null;
  for (let f0 = 0; f0 < fresh.length && !best; f0++) {
    if (wkeys[f0] === null) continue;
    for (let j = 0; j < local.length; j++) {
      if (best && (best.confirmed > canConfirm[j + 1] || (best.confirmed === canConfirm[j + 1] && best.lacks === 0))) break;
      if (lkeys[j] !== wkeys[f0]) continue;
      const a = tryAnchor(local, fresh, lkeys, wkeys, windowCards, f0, j);
      if (!a) continue;
      if (
        !best ||
        a.confirmed > best.confirmed ||
        (a.confirmed === best.confirmed && a.lacks < best.lacks)
      ) {
        best = a;
      }
    }
  }

  let older;
  let windowPart;
  if (best) {
    for (const [from, to] of best.pairs) carryLineExtras(from, to);
    let cut = best.j;
    const before = [];
    for (let f = 0; f < best.f0; f++) if (wkeys[f] !== null) before.push(fresh[f]);
    if (before.length && before.every(isAgent)) {
      let s = cut;
      while (s > 0 && isAgent(local[s - 1])) s--;
      const prior = local.slice(s, cut);
      if (
        prior.length &&
        joinWords(prior) === joinWords(before) &&
        prior.every((e) => cardsOf(e).every((c) => windowCards.has(cardKey(c))))
      ) {
        cut = s;
      }
    }
    older = local.slice(0, cut);
    const sorted = best.kept.slice().sort((a, b) => a.place - b.place || a.order - b.order);
    windowPart = [];
    let k = 0;
    for (let f = 0; f <= fresh.length; f++) {
      while (k < sorted.length && sorted[k].place === f) windowPart.push(sorted[k++].entry);
      if (f < fresh.length) windowPart.push(fresh[f]);
    }
    while (k < sorted.length) windowPart.push(sorted[k++].entry);
  } else {
    older = local.slice();
    windowPart = fresh.slice();
  }

  if (!windowCards.size) return older.concat(windowPart);
  const leadKept = new Set();
  const olderOut = [];
  for (const e of older) {
    if (!isAgent(e) || !cardsOf(e).length) {
      olderOut.push(e);
      continue;
    }
    const cards = [];
    for (const c of cardsOf(e)) {
      const w = windowCards.get(cardKey(c));
      if (!w) cards.push(c);
      else if (w.lead && !leadKept.has(cardKey(c))) {
        leadKept.add(cardKey(c));
        cards.push(w.card);
      }
    }
    const next = { ...e, cards };
    if (words(next) || detailsOf(next).length || cards.length) olderOut.push(next);
  }
  const windowOut = [];
  for (const e of windowPart) {
    if (!isAgent(e) || !leadKept.size || !cardsOf(e).some((c) => leadKept.has(cardKey(c)))) {
      windowOut.push(e);
      continue;
    }
    const next = { ...e, cards: cardsOf(e).filter((c) => !leadKept.has(cardKey(c))) };
    if (words(next) || detailsOf(next).length || next.cards.length) windowOut.push(next);
  }
  return olderOut.concat(windowOut);
}

function plainUser(e) {
  return JSON.stringify([e.role, e.text, !!e.queued, !!e.unsent, e.quote ?? null, e.files ?? null]);
}

export function sameEntries(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i] === b[i]) continue;
    if (isUser(a[i]) || isUser(b[i])) {
      if (!isUser(a[i]) || !isUser(b[i]) || plainUser(a[i]) !== plainUser(b[i])) return false;
    } else if (JSON.stringify(a[i]) !== JSON.stringify(b[i])) return false;
  }
  return true;
}
