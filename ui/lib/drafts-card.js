// The drafts card: messages the agent wrote, sent only when the user presses
// Send (or Send all). Each draft is idle, in flight, sent, failed or held; a
// sent draft never changes again. Held means a press went out and no answer
// came back: the message may have left, so it is not offered again until the
// page has asked the service (release). Editing is a separate flag: a draft
// being edited is never pressed, and Send all waits until its editor closes.
//
// options {doc, now, onSend(payload) → promise of result, onOutbox(outbox),
// sentKeys, held (keys held at drawing), edits {get(key), set(key, body)}
// (saved edits), typing {get(key), set(key, text), drop(key)} (the text of
// an editor still open, so a redraw opens it again as it was)}. Without
// onSend the card is a read-only preview.

import { isObj, obj, list, opaqueId } from "./guards.js";
import {
  DRAFTS_MAX,
  BODY_MAX,
  SEND_FAIL_COPY,
  SEND_UNKNOWN_COPY,
  SEND_PARTIAL_COPY,
  draftKey,
  oneLine,
  channelBadge,
  kindLabel,
  drawAvatar,
  drawMessageView,
  makeEl,
  makeButton,
  makeEditor,
  editProblem,
} from "./send-card-parts.js";

export function normaliseDrafts(items) {
  const out = [];
  for (const raw of list(items)) {
    if (out.length >= DRAFTS_MAX) break;
    const d = obj(raw);
    const key = draftKey(d.key);
    if (!key || out.some((x) => x.key === key)) continue;
    const channel = typeof d.channel === "string" ? d.channel.trim().toLowerCase().slice(0, 24) : "";
    if (channel !== "linkedin" && channel !== "email") continue;
    if (typeof d.body !== "string" || !d.body.trim() || d.body.length > BODY_MAX) continue;
    const name = oneLine(d.name, 120);
    const to = oneLine(d.to, 320);
    const emailChannel = ["gmail", "outlook", "agentmail"].includes(d.email_channel) ? d.email_channel : null;
    out.push({
      key,
      channel,
      body: d.body,
      badge: channel === "linkedin" ? "linkedin" : emailChannel ?? "email",
      name,
      to,
      display: name || to || "Unnamed",
      headline: oneLine(d.headline, 200),
      avatar: typeof d.avatar_url === "string" ? d.avatar_url : null,
      chatId: opaqueId(d.chat_id),
      subject: oneLine(d.subject, 300),
    });
  }
  return out;
}

function samePerson(a, b) {
  if (a.chatId && b.chatId && a.chatId === b.chatId) return true;
  if (a.to && b.to && a.to.toLowerCase() !== b.to.toLowerCase()) return false;
  return !!a.name && a.name.toLowerCase() === b.name.toLowerCase();
}

// Consecutive drafts to one person share a person line.
export function groupDrafts(drafts) {
  const groups = [];
  for (const d of drafts) {
    const last = groups[groups.length - 1];
    if (last && samePerson(last[last.length - 1], d)) last.push(d);
    else groups.push([d]);
  }
  return groups;
}

export function draftsTitle(block, count) {
  const t = oneLine(obj(block).title, 80);
  if (t) return t;
  if (!count) return "Drafts";
  return count === 1 ? "1 draft ready" : `${count} drafts ready`;
}

export function renderDraftsCard(block, options) {
  const opts = obj(options);
  const doc = opts.doc;
  if (!doc || typeof doc.createElement !== "function") throw new TypeError("renderDraftsCard needs opts.doc");
  const onSend = typeof opts.onSend === "function" ? opts.onSend : null;
  const edits = isObj(opts.edits) ? opts.edits : null;
  const typing = isObj(opts.typing) ? opts.typing : null;
  const drafts = normaliseDrafts(obj(block).items);
  const title = draftsTitle(block, drafts.length);
  const remembered = new Set(list(opts.sentKeys).filter((k) => typeof k === "string"));
  const held = new Set(list(opts.held));

  const card = makeEl(doc, "div", "send-card drafts-card");
  card.setAttribute("role", "group");
  const head = makeEl(doc, "div", "send-card-head");
  card.setAttribute("aria-label", title);
  head.appendChild(makeEl(doc, "div", "send-card-title", title));
  const sendAll = makeButton(doc, "send-btn send-btn--primary send-all", "Send all");
  if (onSend && drafts.length) head.appendChild(sendAll);
  card.appendChild(head);
  const status = makeEl(doc, "div", "send-card-status");
  status.setAttribute("role", "status");
  status.hidden = true;
  card.appendChild(status);

  let pressing = false;
  const setStatus = (text) => {
    status.textContent = text;
    status.hidden = !text;
  };

  if (!drafts.length) {
    card.appendChild(makeEl(doc, "div", "send-empty", "No drafts to show."));
    card.markSent = () => 0;
    card.hold = () => {};
    card.release = () => {};
    return card;
  }

  const views = [];
  const groupsEl = makeEl(doc, "div", "send-groups");
  for (const group of groupDrafts(drafts)) {
    const g = makeEl(doc, "div", "send-group");
    const person = makeEl(doc, "div", "send-person");
    const first = group[0];
    const headline = (group.find((d) => d.headline) ?? {}).headline;
    const avatar = (group.find((d) => d.avatar) ?? {}).avatar;
    person.appendChild(drawAvatar(doc, "send-avatar", first.display, avatar));
    const text = makeEl(doc, "div", "send-person-text");
    text.appendChild(makeEl(doc, "div", "send-person-name", first.display));
    if (headline) text.appendChild(makeEl(doc, "div", "send-person-headline", headline));
    person.appendChild(text);
    g.appendChild(person);
    const msgs = makeEl(doc, "div", "send-msgs");
    for (const d of group) {
      const v = draftView(d);
      views.push(v);
      msgs.appendChild(v.node);
    }
    g.appendChild(msgs);
    groupsEl.appendChild(g);
  }
  card.appendChild(groupsEl);

  function draftView(d) {
    const saved = edits && typeof edits.get(d.key) === "string" ? edits.get(d.key) : null;
    const v = {
      d,
      body: saved && !editProblem(saved) ? saved : d.body,
      edited: false,
      state: remembered.has(d.key) ? "sent" : held.has(d.key) ? "held" : "idle",
      failText: "",
      editing: false,
      marked: false,
    };
    v.edited = v.body !== d.body;
    const node = makeEl(doc, "div", "send-msg");
    const h = makeEl(doc, "div", "send-msg-head");
    const b = channelBadge(doc, d.badge);
    if (b) h.appendChild(b);
    h.appendChild(makeEl(doc, "span", "send-msg-kind", kindLabel(d.channel)));
    v.flag = makeEl(doc, "span", "send-msg-flag", "Edited");
    h.appendChild(v.flag);
    node.appendChild(h);
    v.viewEl = makeEl(doc, "div", "send-msg-view");
    node.appendChild(v.viewEl);
    v.editor = makeEditor(doc, "Edit message to " + d.display);
    node.appendChild(v.editor.box);
    const foot = makeEl(doc, "div", "send-msg-foot");
    v.stateEl = makeEl(doc, "span", "send-state");
    const actions = makeEl(doc, "div", "send-msg-actions");
    v.editBtn = makeButton(doc, "send-btn", "Edit");
    v.sendBtn = makeButton(doc, "send-btn send-btn--primary", "Send");
    actions.appendChild(v.editBtn);
    actions.appendChild(v.sendBtn);
    foot.appendChild(v.stateEl);
    foot.appendChild(actions);
    node.appendChild(foot);
    v.node = node;
    drawView(v);

    v.editBtn.addEventListener("click", () => openEditor(v));
    v.sendBtn.addEventListener("click", () => press([v]));
    v.editor.cancel.addEventListener("click", () => closeEditor(v));
    v.editor.save.addEventListener("click", () => saveEditor(v));
    v.editor.input.addEventListener("input", () => {
      if (typing && v.editing) typing.set(d.key, v.editor.input.value);
    });
    const open = typing ? typing.get(d.key) : undefined;
    if (typeof open === "string" && onSend && v.state !== "sent") {
      v.editing = true;
      v.editor.input.value = open;
    } else if (typing) typing.drop(d.key);
    return v;
  }

  function drawView(v) {
    const fresh = drawMessageView(doc, { kind: v.d.channel, name: v.d.name, to: v.d.to, subject: v.d.subject, body: v.body });
    v.node.insertBefore(fresh, v.viewEl);
    v.node.removeChild(v.viewEl);
    v.viewEl = fresh;
  }

  function openEditor(v) {
    if (!onSend || pressing || v.state === "sent" || v.state === "flight" || v.state === "held") return;
    v.editing = true;
    v.editor.input.value = v.body;
    v.editor.note.textContent = "";
    if (typing) typing.set(v.d.key, v.body);
    paint();
    if (typeof v.editor.input.focus === "function") v.editor.input.focus();
  }

  function closeEditor(v) {
    v.editing = false;
    if (typing) typing.drop(v.d.key);
    paint();
  }

  function saveEditor(v) {
    const text = v.editor.input.value;
    const problem = editProblem(text);
    if (problem) {
      v.editor.note.textContent = problem;
      return;
    }
    if (text !== v.body) {
      v.body = text;
      v.edited = true;
      if (edits) edits.set(v.d.key, text);
      drawView(v);
    }
    closeEditor(v);
  }

  const pressable = (v) => (v.state === "idle" || v.state === "failed") && !v.editing;

  async function press(chosen) {
    if (!onSend || pressing) return;
    const going = chosen.filter(pressable);
    if (!going.length) return;
    pressing = true;
    for (const v of going) {
      v.state = "flight";
      v.failText = "";
    }
    setStatus("");
    paint();
    let answer = null;
    try {
      answer = await onSend({ items: going.map((v) => ({ key: v.d.key, body: v.body })) });
    } catch {
      answer = null;
    }
    pressing = false;
    settle(going, isObj(answer) ? answer : null);
  }

  function settle(going, answer) {
    const failed = new Map();
    for (const f of list(answer && answer.failed)) {
      if (isObj(f) && typeof f.key === "string") failed.set(f.key, oneLine(f.message, 200));
    }
    const listed = answer && Array.isArray(answer.sent_keys) ? new Set(answer.sent_keys) : null;
    const ok = !!answer && answer.ok === true;
    let changed = 0;
    let markedMeanwhile = false;
    for (const v of going) {
      if (v.marked) {
        v.state = "sent";
        markedMeanwhile = true;
      } else if (failed.has(v.d.key)) {
        v.state = "failed";
        v.failText = failed.get(v.d.key) ? "Couldn't send: " + failed.get(v.d.key) : SEND_FAIL_COPY;
        changed++;
      } else if ((listed && listed.has(v.d.key)) || (ok && !listed)) {
        v.state = "sent";
        changed++;
      } else v.state = answer ? "idle" : "held";
    }
    if (!answer) setStatus(SEND_UNKNOWN_COPY);
    else if (!ok) setStatus(oneLine(answer.message, 200) || (changed ? SEND_PARTIAL_COPY : SEND_FAIL_COPY));
    else setStatus("");
    if (markedMeanwhile && views.every((v) => v.state === "sent")) setStatus("");
    paint();
    if (answer && isObj(answer.outbox) && typeof opts.onOutbox === "function") opts.onOutbox(answer.outbox);
  }

  // Marks drafts sent that were sent elsewhere (another box of this card, a
  // later turn, a read). A draft in flight takes the mark when its press
  // settles. Answers how many changed.
  card.markSent = (keys) => {
    let n = 0;
    for (const k of list(keys)) {
      if (typeof k !== "string") continue;
      remembered.add(k);
      for (const v of views) {
        if (v.d.key !== k || v.state === "sent") continue;
        if (v.state === "flight") {
          v.marked = true;
          continue;
        }
        v.state = "sent";
        v.failText = "";
        if (v.editing && typing) typing.drop(v.d.key);
        v.editing = false;
        n++;
      }
    }
    if (views.every((v) => v.state === "sent")) setStatus("");
    paint();
    return n;
  };

  // Another box of this card pressed these drafts and got no answer: they may
  // have gone out, so this box stops offering them too. Drafts in flight here
  // (this box's own press) are held when their press settles.
  card.hold = (keys) => {
    const named = new Set(list(keys));
    for (const v of views) if (named.has(v.d.key) && (v.state === "idle" || v.state === "failed")) v.state = "held";
    paint();
  };

  // The service has been asked about held drafts: those it did not name as
  // sent are offered again.
  card.release = () => {
    for (const v of views) if (v.state === "held") v.state = "idle";
    paint();
  };

  function paint() {
    const editorOpen = views.some((v) => v.editing);
    for (const v of views) {
      v.node.className = "send-msg" + (v.state === "sent" ? " is-sent" : v.state === "failed" ? " is-failed" : "");
      v.flag.hidden = !v.edited;
      v.editor.box.hidden = !v.editing;
      v.viewEl.hidden = v.editing;
      const text =
        v.state === "flight"
          ? "Sending…"
          : v.state === "held"
            ? "Checking…"
            : v.state === "sent"
              ? v.d.channel === "linkedin"
                ? "Queued"
                : "Sent"
              : v.state === "failed"
                ? v.failText
                : "";
      const tone = { flight: "sending", held: "sending", sent: "done", failed: "error" }[v.state] ?? "idle";
      v.stateEl.textContent = text;
      v.stateEl.className = "send-state send-state--" + tone;
      const hide = !onSend || v.editing || v.state === "sent" || v.state === "held";
      v.editBtn.hidden = hide;
      v.sendBtn.hidden = hide;
      v.editBtn.disabled = pressing;
      v.sendBtn.disabled = pressing;
    }
    const left = views.filter((v) => v.state !== "sent" && v.state !== "held").length;
    sendAll.textContent = "Send all " + left;
    sendAll.hidden = left < 2;
    sendAll.disabled = pressing || editorOpen;
  }

  sendAll.addEventListener("click", () => press(views));
  paint();
  return card;
}
