// Placing a proactive message (check-in or recommendation) into a chat's
// entries. The service saves it when it is ready, so a read of the chat that
// ran during the ask may already have brought it in: such lines are not
// added twice, and when they landed inside a turn's answer they move to the
// end of that answer. The rest is added before the first line still queued,
// or at the end. Pure functions on ChatEntry lists.

const words = (e) => (e && typeof e.text === "string" ? e.text : "");
const isAnswer = (e) => e && e.role === "ai" && !e.note;
const cardKey = (c) => c.type + ":" + c.id;

// Answer texts are compared with runs of three or more line feeds made two.
export const answerWords = (text) => text.replace(/\n{3,}/g, "\n\n").trim();

// How often each answer text occurs in the entries.
export function answerCounts(msgs) {
  const counts = new Map();
  for (const e of msgs) {
    if (!isAnswer(e) || !words(e)) continue;
    const w = answerWords(words(e));
    counts.set(w, (counts.get(w) || 0) + 1);
  }
  return counts;
}

// A key "p" + the time in ms, raised until no entry carries it.
export function proactiveKey(msgs, at) {
  let n = Math.max(0, Math.floor(at));
  while (msgs.some((e) => e.proactive === "p" + n)) n++;
  return "p" + n;
}

// Moves the matched lines, when they form one block after a user line with
// more of that turn's answer after them, to the end of that answer.
function keepAfterTurn(msgs, lines, key) {
  const at = lines.map((e) => msgs.indexOf(e)).sort((a, b) => a - b);
  if (at[0] < 0 || at[at.length - 1] - at[0] !== at.length - 1) return msgs;
  let user = at[0] - 1;
  while (user >= 0 && msgs[user].role !== "me") user--;
  if (user < 0) return msgs;
  let end = at[at.length - 1] + 1;
  while (end < msgs.length && msgs[end].role !== "me") end++;
  const after = msgs.slice(at[at.length - 1] + 1, end);
  if (!after.some(isAnswer)) return msgs;
  const block = at.map((i) => ({ ...msgs[i], proactive: key }));
  return [...msgs.slice(0, at[0]), ...after, ...block, ...msgs.slice(end)];
}

const cardKeys = (msgs) => {
  const keys = new Set();
  for (const e of msgs) for (const c of e.cards || []) keys.add(cardKey(c));
  return keys;
};

// What a read of the chat already brought in of the answer's entries during
// the ask: an entry is here by its words when its text occurs more often now
// than when the ask began, or by its cards when all of them are in the chat.
// Each match uses up one line (the last with those words not matched yet, or
// a line holding one of its cards), and the line gets the entry's missing
// cards. Answers {here: matched lines, rest: entries not here, changed}.
export function proactiveAlreadyHere(msgs, entries, bases) {
  const counts = answerCounts(msgs);
  const used = new Map();
  const matched = new Set();
  const here = [];
  const rest = [];
  let changed = false;
  for (const entry of entries) {
    const w = words(entry) ? answerWords(words(entry)) : "";
    let line = null;
    if (w && (counts.get(w) || 0) - (bases.get(w) || 0) - (used.get(w) || 0) > 0) {
      used.set(w, (used.get(w) || 0) + 1);
      for (let i = msgs.length - 1; i >= 0 && !line; i--) {
        if (isAnswer(msgs[i]) && !matched.has(msgs[i]) && answerWords(words(msgs[i])) === w) line = msgs[i];
      }
    } else if ((entry.cards || []).length) {
      const keys = cardKeys(msgs);
      if (entry.cards.every((c) => keys.has(cardKey(c)))) {
        const mine = new Set(entry.cards.map(cardKey));
        for (let i = msgs.length - 1; i >= 0 && !line; i--) {
          if (isAnswer(msgs[i]) && !matched.has(msgs[i]) && (msgs[i].cards || []).some((c) => mine.has(cardKey(c)))) line = msgs[i];
        }
      }
    }
    if (!line) {
      rest.push(entry);
      continue;
    }
    matched.add(line);
    here.push(line);
    const have = new Set((line.cards || []).map(cardKey));
    const missing = (entry.cards || []).filter((c) => !have.has(cardKey(c)));
    if (missing.length) {
      line.cards = [...(line.cards || []), ...missing];
      changed = true;
    }
  }
  return { here, rest, changed };
}

// msgs: the chat's entries now; entries: the answer's; bases: answerCounts of
// the chat when the ask began. Answers {msgs, changed, redraw, added}: added
// are the new entries appended at the end (drawn on their own) when no redraw
// is needed.
export function placeProactiveEntries(msgs, entries, bases, key) {
  let out = msgs.slice();
  const { here, rest, changed: cardsAdded } = proactiveAlreadyHere(out, entries, bases);
  let changed = cardsAdded;
  let redraw = changed;
  if (here.length) {
    const moved = keepAfterTurn(out, here, key);
    if (moved !== out) {
      out = moved;
      changed = true;
      redraw = true;
    }
  }
  const keys = cardKeys(out);
  const added = [];
  for (const entry of rest) {
    const cards = (entry.cards || []).filter((c) => !keys.has(cardKey(c)));
    if (!words(entry) && !(entry.details || []).length && !cards.length) continue;
    added.push({ ...entry, cards, proactive: key });
  }
  if (added.length) {
    changed = true;
    const queued = out.findIndex((e) => e.role === "me" && e.queued);
    if (queued >= 0) {
      out.splice(queued, 0, ...added);
      redraw = true;
    } else out.push(...added);
  }
  return { msgs: out, changed, redraw, added: redraw ? [] : added };
}
