// What the page does with files read by the program, without the DOM: a file
// of a batch made safe to keep (`snapAttached`), its free name among the
// waiting files, the line that says why one was refused, its meta line, and
// how the waiting files share one message's budget (`attachPlan`).

import {
  ATTACH_FILE_MAX_CHARS,
  ATTACH_MAX_FILES,
  ATTACH_MIN_SHARE_CHARS,
  ATTACH_TEXT_MAX_CHARS,
  KIND_LABELS,
  ROW_KINDS,
  cleanFileName,
  cleanText,
  countOrNull,
  cutAtLine,
  cutChars,
  dataRows,
} from "./chat-entries.js";

export const ATTACH_EXT_MAX_CHARS = 10;
export const ATTACH_NOTE_MS = 5000;
export const DROP_LOGINS_MAX = 20;
export const ATTACH_KINDS = Object.keys(KIND_LABELS);
export const WAITS_LINE = "No room left in this message. It goes with your next one.";
export const PICKER_FAILED_LINE = "Tovarin could not open the file picker. Try again.";

const isRowKind = (kind) => ROW_KINDS.includes(kind);
const count = (n) => n.toLocaleString("en-US");

export function sizeLabel(n) {
  if (n < 1000) return `${n} ${n === 1 ? "byte" : "bytes"}`;
  const kb = Math.round(n / 1000);
  if (kb < 1000) return `${kb} KB`;
  const m = n / 1000000;
  return `${m < 10 ? Math.round(m * 10) / 10 : Math.round(m)} MB`;
}

// {kind, bytes, rows_total, rows, chars, cut} → "CSV, 1,204 rows, Tovarin reads the first 800".
export function fileMeta(f) {
  const parts = [KIND_LABELS[f.kind] ?? String(f.kind ?? "").toUpperCase()];
  const rows = countOrNull(f.rows);
  const total = isRowKind(f.kind) ? countOrNull(f.rows_total) ?? rows : null;
  if (total !== null) {
    parts.push(`${count(total)} ${total === 1 ? "row" : "rows"}`);
    if (f.cut) parts.push(rows !== null && rows < total ? `Tovarin reads the first ${count(rows)}` : "Tovarin reads part of it");
  } else {
    const bytes = countOrNull(f.bytes);
    if (bytes !== null) parts.push(sizeLabel(bytes));
    const chars = countOrNull(f.chars);
    if (f.cut) parts.push(chars !== null ? `Tovarin reads the first ${count(chars)} characters` : "Tovarin reads part of it");
  }
  return parts.join(", ");
}

export function attachErrorLine(reason, rawName) {
  const name = cleanFileName(rawName);
  switch (reason) {
    case "unsupported":
      return "Tovarin reads CSV, text, PDF and Word files. Save a spreadsheet as CSV first.";
    case "too_big":
      return `${name || "That file"} is too big (PDF and Word up to 20 MB, text up to 5 MB).`;
    case "empty":
      return `${name || "That file"} has no text.`;
    case "too_many":
      return `Up to ${ATTACH_MAX_FILES} files at a time.`;
    default:
      return `Tovarin could not read ${name || "that file"}.`;
  }
}

// A name no waiting file has (compared in lower case): "report.txt" becomes
// "report (2).txt", and so on up to 6; at most four other names are in use.
export function freeFileName(name, namesInUse) {
  const used = new Set(namesInUse.map((n) => n.toLowerCase()));
  if (!used.has(name.toLowerCase())) return name;
  const dot = name.lastIndexOf(".");
  const ext = dot > 0 && name.length - dot <= ATTACH_EXT_MAX_CHARS && !/\s/.test(name.slice(dot)) ? name.slice(dot) : "";
  const stem = ext ? name.slice(0, dot) : name;
  let candidate = name;
  for (let n = 2; n <= 6; n++) {
    const tail = ` (${n})${ext}`;
    candidate = cleanFileName(cutChars(stem, 120 - tail.length).trimEnd() + tail);
    if (!used.has(candidate.toLowerCase())) return candidate;
  }
  return candidate;
}

// One file of a batch → {file} to keep, or {line} saying why it was refused.
export function snapAttached(raw) {
  const f = raw !== null && typeof raw === "object" ? raw : {};
  const name = cleanFileName(f.name);
  const kind = typeof f.kind === "string" ? f.kind.trim().toLowerCase() : "";
  if (!ATTACH_KINDS.includes(kind)) return { line: attachErrorLine("unsupported", name) };
  if (!name) return { line: attachErrorLine("unreadable", name) };
  const given = typeof f.text === "string" ? f.text : "";
  const text = cleanText(cutChars(given, ATTACH_FILE_MAX_CHARS)).trimEnd();
  if (!text.trim()) return { line: attachErrorLine("empty", name) };
  // A table whose header alone does not fit a message cannot be sent at all.
  if (isRowKind(kind) && !cutAtLine(text, ATTACH_TEXT_MAX_CHARS, true)) return { line: attachErrorLine("unreadable", name) };
  return {
    file: {
      name,
      nameGiven: name,
      kind,
      bytes: countOrNull(f.bytes),
      text,
      chars_total: countOrNull(f.chars_total),
      rows_total: isRowKind(kind) ? countOrNull(f.rows_total) : null,
      cut: f.cut === true || given.length > ATTACH_FILE_MAX_CHARS,
    },
  };
}

// How the waiting files share one message: in order, each takes what is left
// of the budget (whole lines where it can); a file whose share would be under
// 200 characters, and shorter than the file, waits for the next message.
// Items: {file, waits, meta, entry?, payload?}.
export function attachPlan(files) {
  let room = ATTACH_TEXT_MAX_CHARS;
  return files.slice(0, ATTACH_MAX_FILES).map((file) => {
    const rowKind = isRowKind(file.kind);
    const fits = room > 0 && !(file.text.length > room && room < ATTACH_MIN_SHARE_CHARS);
    const kept = fits ? cutAtLine(file.text, room, rowKind) : "";
    const rowsTotal = rowKind ? (file.cut ? file.rows_total ?? dataRows(file.text) : dataRows(file.text)) : null;
    if (!kept.trim()) {
      return {
        file,
        waits: true,
        meta: { kind: file.kind, bytes: file.bytes, rows_total: rowsTotal, rows: null, chars: null, cut: false },
      };
    }
    room -= kept.length;
    const charsTotal = file.cut ? Math.max(file.chars_total ?? 0, file.text.length) : file.text.length;
    const rows = rowKind ? dataRows(kept) : null;
    const cut = file.cut || kept.length < file.text.length || (rowKind && rows < rowsTotal);
    const entry = { name: file.name, kind: file.kind, bytes: file.bytes, rows_total: rowsTotal, rows, chars: kept.length, cut };
    const payload = { name: file.name, type: file.kind, text: kept, size: file.bytes, rows_total: rowsTotal, chars_total: charsTotal };
    return { file, waits: false, meta: entry, entry, payload };
  });
}
