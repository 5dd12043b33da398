// Files waiting in the composer: what the file picker and drops bring in,
// their chips, the note that says why a file was refused, and the drop
// overlay. The files go up with the next line that has room for them
// (chat-attach-rules.js plans the budget); neither native command takes a
// path, so the page can never point the program at a file.
//
// env: $, root, invoke (or undefined without the program), epoch(), chatUid(),
// expand() → promise, showChat(), onExtrasChanged() (the area above the
// composer changed), timers.

import { ATTACH_MAX_FILES } from "./chat-entries.js";
import {
  ATTACH_NOTE_MS,
  DROP_LOGINS_MAX,
  PICKER_FAILED_LINE,
  WAITS_LINE,
  attachErrorLine,
  attachPlan,
  fileMeta,
  freeFileName,
  snapAttached,
} from "./chat-attach-rules.js";

const BATCH_MAX = 50;

const isDropId = (v) => Number.isSafeInteger(v) && v > 0;

export function createAttachments(env) {
  const { $ } = env;
  const timers = env.timers ?? globalThis;
  let pendingFiles = [];
  const dropLogins = new Map();
  let noteTimer = null;

  const el = (tag, cls, text) => {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  };
  const inApp = () => env.root.dataset.view === "app";

  function showAttachNote(text) {
    const note = $("attachNote");
    if (noteTimer !== null) timers.clearTimeout(noteTimer);
    noteTimer = null;
    note.textContent = text;
    note.hidden = !text;
    if (text) {
      noteTimer = timers.setTimeout(() => {
        noteTimer = null;
        note.textContent = "";
        note.hidden = true;
        env.onExtrasChanged();
      }, ATTACH_NOTE_MS);
    }
    env.onExtrasChanged();
  }

  function removeFile(file) {
    pendingFiles = pendingFiles.filter((f) => f !== file);
    paintAttachChips();
    $("input").focus();
  }

  function paintAttachChips() {
    const box = $("attachChips");
    box.textContent = "";
    for (const item of attachPlan(pendingFiles)) {
      const chip = el("div", item.waits ? "attach-chip waits" : "attach-chip");
      chip.appendChild(el("span", "attach-chip-icon"));
      const body = el("div", "attach-chip-body");
      const name = el("span", "attach-chip-name", item.file.name);
      name.title = item.file.name;
      body.appendChild(name);
      body.appendChild(el("span", "attach-chip-meta", fileMeta(item.meta)));
      if (item.waits) body.appendChild(el("span", "attach-chip-waits", WAITS_LINE));
      chip.appendChild(body);
      const remove = el("button", "icon-btn attach-chip-remove");
      remove.type = "button";
      remove.title = `Remove ${item.file.name}`;
      remove.setAttribute("aria-label", `Remove ${item.file.name}`);
      remove.addEventListener("click", () => removeFile(item.file));
      chip.appendChild(remove);
      box.appendChild(chip);
    }
    box.hidden = pendingFiles.length === 0;
    env.onExtrasChanged();
  }

  // A batch of the picker or of a drop, read for the login of `epoch`.
  function takeAttachResult(batch, epoch) {
    if (epoch !== env.epoch() || !env.chatUid() || !inApp()) return false;
    const b = batch !== null && typeof batch === "object" ? batch : {};
    const lines = [];
    let taken = false;
    for (const raw of (Array.isArray(b.files) ? b.files : []).slice(0, BATCH_MAX)) {
      const snapped = snapAttached(raw);
      if (snapped.line) {
        lines.push(snapped.line);
        continue;
      }
      const f = snapped.file;
      if (pendingFiles.some((w) => w.nameGiven === f.nameGiven && w.bytes === f.bytes && w.text === f.text)) {
        taken = true;
        continue;
      }
      if (pendingFiles.length >= ATTACH_MAX_FILES) {
        lines.push(attachErrorLine("too_many", f.name));
        continue;
      }
      f.name = freeFileName(f.name, pendingFiles.map((w) => w.name));
      pendingFiles.push(f);
      taken = true;
    }
    for (const raw of (Array.isArray(b.errors) ? b.errors : []).slice(0, BATCH_MAX)) {
      const e = raw !== null && typeof raw === "object" ? raw : {};
      lines.push(attachErrorLine(e.reason, e.name));
    }
    if (taken) paintAttachChips();
    if (lines.length) showAttachNote([...new Set(lines)].join(" "));
    if (taken) $("input").focus();
    return taken;
  }

  async function pickAttachments() {
    if (!env.invoke || !inApp()) return;
    const epoch = env.epoch();
    let batch;
    try {
      batch = await env.invoke("pick_attachments");
    } catch (error) {
      // "busy": the dialog already shown answers for both presses.
      if (epoch === env.epoch() && error !== "busy") showAttachNote(PICKER_FAILED_LINE);
      return;
    }
    takeAttachResult(batch, epoch);
  }

  function showDropOverlay(show) {
    $("dropOverlay").hidden = !show;
  }

  function onAttachDrag(payload) {
    const p = payload !== null && typeof payload === "object" ? payload : {};
    showDropOverlay(p.over === true);
    if (!isDropId(p.drop)) return;
    dropLogins.delete(p.drop);
    dropLogins.set(p.drop, { epoch: env.epoch(), account: env.chatUid() });
    while (dropLogins.size > DROP_LOGINS_MAX) dropLogins.delete(dropLogins.keys().next().value);
  }

  // The overlay is not touched here: the drop's own "attach-drag" hid it.
  async function onFilesDropped(payload) {
    const p = payload !== null && typeof payload === "object" ? payload : {};
    const noted = isDropId(p.drop) ? dropLogins.get(p.drop) : undefined;
    if (isDropId(p.drop)) dropLogins.delete(p.drop);
    const sameLogin = () => !!noted && !!noted.account && noted.account === env.chatUid() && noted.epoch === env.epoch();
    if (!sameLogin() || !inApp()) return false;
    if (env.root.dataset.mode !== "panel") {
      await env.expand();
      if (!sameLogin()) return false;
    }
    env.showChat();
    return takeAttachResult(p, noted.epoch);
  }

  // Sign-out or account switch: files read for one login never go to the next.
  function reset() {
    pendingFiles = [];
    paintAttachChips();
    showAttachNote("");
    showDropOverlay(false);
  }

  // The composer's send: the files that fit go, the others keep waiting.
  function takeSendable() {
    const plan = attachPlan(pendingFiles);
    const sendable = plan.filter((item) => !item.waits);
    return {
      sendable,
      commit() {
        const sent = new Set(sendable.map((item) => item.file));
        pendingFiles = pendingFiles.filter((f) => !sent.has(f));
        paintAttachChips();
      },
    };
  }

  if (!env.invoke) $("attachBtn").hidden = true;
  $("attachBtn").addEventListener("click", () => pickAttachments());

  return {
    get pendingFiles() {
      return pendingFiles;
    },
    takeAttachResult,
    pickAttachments,
    onAttachDrag,
    onFilesDropped,
    paintAttachChips,
    showAttachNote,
    showDropOverlay,
    takeSendable,
    reset,
  };
}
