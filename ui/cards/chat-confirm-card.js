// The confirm card: what an action the service wants approved will do, and
// the button that runs it. Running it is the controller's; this draws the
// card and keeps every box of one token painted alike.

import { txt, linkedinHandle, LINKEDIN_DOMAIN } from "./chat-cards.js";
import { isObj, obj, list } from "../lib/guards.js";

export const MULTI_SEND_SHOWN = 25;
export const INVITES_SHOWN = 25;
export const CR_NOTE_MAX = 280;
export const CARD_STATE_LABEL = {
  done: "Done ✓",
  queued: "Queued, not delivered",
  used: "Already submitted",
  connect: "Connect first",
  failed: "Failed",
  closed: "Closed",
};
export const MULTI_SEND_TOOLS = ["pel_send_paced_dm_batch", "pel_schedule_messages", "pel_schedule_emails"];
export const CR_TOOL = "pel_linkedin_send_connection_request";

export function confirmSkipKey(key) {
  const k = String(key).toLowerCase();
  return k === "id" || k.endsWith("_id") || k.endsWith("_token") || k === "idempotency_key" || k === "confirmation_token";
}

// The people of a send to several recipients.
export function multiSendPeople(pa) {
  const args = obj(pa.args);
  return list(args.messages)
    .filter(isObj)
    .map((m) => ({
      name: txt(m.recipient_name, 120) || txt(m.name, 120) || txt(m.to_email, 200) || "Someone",
      subject: txt(m.subject, 200),
      body: txt(typeof m.body === "string" ? m.body : m.message, 2000),
    }));
}

export function multiSendHead(people) {
  const bodies = people.map((p) => p.body);
  const own = bodies.every((b) => b) && new Set(bodies).size === bodies.length;
  return people.length + (own ? " people, each gets their own message" : " people");
}

const MEMBER_RE = /^ACo[A-Za-z0-9_-]{10,}$/;

export function invitationsOf(pa) {
  const args = obj(pa.args);
  return list(args.invitations)
    .filter(isObj)
    .map((inv) => {
      const target = ["profile_url", "provider_id", "linkedin_url", "public_identifier"]
        .map((k) => (typeof inv[k] === "string" ? inv[k].trim() : ""))
        .find((v) => v) || "";
      const shown = linkedinHandle(target, true);
      const member = !shown && MEMBER_RE.test(target);
      const name = txt(inv.recipient_name, 120) || txt(inv.name, 120) || shown || (member ? "LinkedIn member" : "Someone");
      const to = shown
        ? (LINKEDIN_DOMAIN + "/in/" + shown).slice(0, 120)
        : member
          ? "LinkedIn member " + target.slice(0, 16) + "…"
          : "";
      const noteRaw = typeof inv.note === "string" ? inv.note : typeof inv.message === "string" ? inv.message : "";
      return { name, to, handle: shown.toLowerCase(), note: noteRaw.trim().slice(0, CR_NOTE_MAX) };
    });
}

export function namesLine(names) {
  if (names.length <= 1) return names.join("");
  if (names.length <= 3) return names.slice(0, -1).join(", ") + " and " + names[names.length - 1];
  return names.slice(0, 3).join(", ") + " and " + (names.length - 3) + " more";
}

export function confirmTitle(pa) {
  const view = obj(pa.view);
  const summary = pa.summary;
  const s = obj(summary);
  const options = [view.title, obj(pa.campaign).display_name, s.action, typeof summary === "string" ? summary : null];
  for (const o of options) {
    const t = txt(o, 160);
    if (t) return t;
  }
  return "Approve this action?";
}

export function confirmRows(pa, skipTo) {
  const view = obj(pa.view);
  if (isObj(pa.view) && Array.isArray(view.details)) {
    const rows = [];
    for (const d of view.details) {
      if (rows.length >= 12) break;
      const label = txt(obj(d).label, 60);
      const v = obj(d).value;
      const value = typeof v === "number" && Number.isFinite(v) ? String(v) : txt(v, 400);
      if (label && value && !(skipTo && label === "To")) rows.push([label, value]);
    }
    return rows;
  }
  const rows = [];
  for (const [k, v] of Object.entries(obj(pa.args))) {
    if (rows.length >= 6) break;
    if (confirmSkipKey(k) || v === null || v === undefined || v === "") continue;
    let value;
    if (Array.isArray(v)) value = v.length + (v.length === 1 ? " item" : " items");
    else if (typeof v === "object") continue;
    else value = String(v).slice(0, 400);
    const label = k.replace(/_/g, " ").slice(0, 60);
    if (skipTo && label === "To") continue;
    rows.push([label, value]);
  }
  return rows;
}

// ctx: env (openExternal), el(tag, cls, text), threadEl(), chat() (the
// controller), makeToggle and toggleKey of the thread view.
export function createConfirmCards({ env, el, threadEl, chat, makeToggle, toggleKey }) {
  // Boxes on screen by confirm token; one token can be drawn more than once.
  const byToken = new Map();

  function registerView(token, view) {
    if (!byToken.has(token)) byToken.set(token, new Set());
    byToken.get(token).add(view);
  }

  function pruneConfirmViews() {
    const box = threadEl();
    for (const [token, views] of byToken) {
      for (const v of views) if (!box || !box.contains(v.box)) views.delete(v);
      if (!views.size) byToken.delete(token);
    }
  }

  function repaintConfirm(token) {
    for (const v of byToken.get(token) || []) v.paint();
  }

  // The cards of a token drawn in the thread, with the entries they are in.
  const confirmsShown = (token) => [...(byToken.get(token) || [])].map((v) => ({ card: v.card, entry: v.entry }));

  // A replaced card's boxes leave the thread.
  function dropConfirm(token) {
    for (const v of byToken.get(token) || []) if (v.box.parentNode) v.box.parentNode.removeChild(v.box);
    byToken.delete(token);
  }

  function peopleFacts(thread) {
    const byHandle = new Map();
    const byName = new Map();
    for (const e of thread ? thread.msgs : []) {
      for (const c of e.cards || []) {
        if (c.type !== "contacts_table") continue;
        for (const p of c.people) {
          const h = p.linkedin_url ? linkedinHandle(p.linkedin_url) : p.handle || "";
          if (h && !byHandle.has(h)) byHandle.set(h, p);
          if (p.name) {
            const n = p.name.toLowerCase();
            if (!byName.has(n)) byName.set(n, p);
            else if (byName.get(n) !== p && byName.get(n) !== null) {
              const other = byName.get(n);
              if (other.name !== p.name || other.linkedin_url !== p.linkedin_url || other.handle !== p.handle) byName.set(n, null);
            }
          }
        }
      }
    }
    return (inv) => {
      if (inv.handle && byHandle.has(inv.handle)) return byHandle.get(inv.handle);
      const p = byName.get(inv.name.toLowerCase());
      if (!p) return null;
      const ph = p.linkedin_url ? linkedinHandle(p.linkedin_url) : p.handle || "";
      if (ph && inv.handle && ph !== inv.handle) return null;
      return p;
    };
  }

  function buildConfirmCard(card, entry, thread) {
    const pa = obj(card.pa);
    const box = el("div", "confirm-card");
    box.appendChild(el("div", "confirm-text confirm-title", confirmTitle(pa)));
    const sub = txt(obj(pa.view).subtitle, 200);
    if (sub) box.appendChild(el("div", "confirm-sub", sub));
    let invites = [];
    if (MULTI_SEND_TOOLS.includes(pa.tool)) {
      const people = multiSendPeople(pa);
      if (people.length > 1) {
        const wrap = el("div", "confirm-people");
        wrap.appendChild(el("div", "confirm-people-head", multiSendHead(people)));
        for (const p of people.slice(0, MULTI_SEND_SHOWN)) {
          const row = el("div", "confirm-person");
          row.appendChild(el("div", "confirm-person-name", p.name));
          if (p.subject) row.appendChild(el("div", "confirm-person-subject", p.subject));
          if (p.body) row.appendChild(el("div", "confirm-person-body", p.body));
          wrap.appendChild(row);
        }
        if (people.length > MULTI_SEND_SHOWN) wrap.appendChild(el("div", "confirm-people-more", "and " + (people.length - MULTI_SEND_SHOWN) + " more"));
        box.appendChild(wrap);
      }
    }
    if (pa.tool === CR_TOOL) {
      invites = invitationsOf(pa);
      if (invites.length > 1) {
        const facts = peopleFacts(thread);
        const wrap = el("div", "confirm-invites");
        const notes = invites.map((i) => i.note);
        let head = invites.length + " people";
        if (notes.every((n) => n) && new Set(notes).size === notes.length) head += ", each with their own note";
        else if (notes.every((n) => !n)) head += ", no note";
        wrap.appendChild(el("div", "confirm-people-head", head));
        wrap.appendChild(el("div", "confirm-people-names", namesLine(invites.map((i) => i.name))));
        const panel = el("div", "confirm-people");
        for (const inv of invites.slice(0, INVITES_SHOWN)) {
          const row = el("div", "confirm-person");
          row.appendChild(el("div", "confirm-person-name", inv.name));
          if (inv.to) row.appendChild(el("div", "confirm-person-to", inv.to));
          const p = facts(inv);
          if (p) {
            const role = p.title && p.company ? p.title + " at " + p.company : p.title || p.company;
            if (role) row.appendChild(el("div", "confirm-person-subject", role));
            if (p.engagement) row.appendChild(el("div", "confirm-person-subject", p.engagement));
          }
          row.appendChild(el("div", "confirm-person-body" + (inv.note ? "" : " is-empty"), inv.note || "No note"));
          panel.appendChild(row);
        }
        if (invites.length > INVITES_SHOWN) panel.appendChild(el("div", "confirm-people-more", "and " + (invites.length - INVITES_SHOWN) + " more"));
        if (invites.some((i) => i.note)) {
          panel.appendChild(el("div", "confirm-people-more", "If your LinkedIn account has used its weekly note budget, a request goes out without its note."));
        }
        const key = toggleKey("invites", thread && thread.id, invites.map((i) => i.handle || i.name).join(","));
        wrap.appendChild(makeToggle("Review the " + invites.length + " people and notes", panel, "card-toggle invites-toggle", key, false));
        wrap.appendChild(panel);
        box.appendChild(wrap);
      }
    }
    const rows = confirmRows(pa, invites.length > 1);
    if (rows.length) {
      const panel = el("div", "card-details");
      for (const [k, v] of rows) {
        const kv = el("div", "kv");
        kv.appendChild(el("span", "kv-label", k));
        kv.appendChild(el("span", "kv-value", v));
        panel.appendChild(kv);
      }
      box.appendChild(makeToggle("Details", panel, "card-toggle", toggleKey("confirm", pa.confirm_token), false));
      box.appendChild(panel);
    }
    const actions = el("div", "confirm-actions");
    const btn = el("button", "primary-btn confirm-btn");
    btn.type = "button";
    const open = el("button", "ghost-link card-open", "Open in Tovarin");
    open.type = "button";
    actions.appendChild(btn);
    actions.appendChild(open);
    box.appendChild(actions);
    const token = pa.confirm_token;
    const view = { card, entry, box, paint: null };
    view.paint = () => {
      const working = card.state === "live" && !!chat() && chat().isConfirming(token);
      const live = card.state === "live" && !working;
      if (working) btn.textContent = "Working…";
      else if (live) {
        if (card.retry) btn.textContent = "Try again";
        else if (invites.length > 1) btn.textContent = "Send all " + invites.length;
        else btn.textContent = txt(obj(pa.view).action_label, 40) || "Launch";
      } else btn.textContent = CARD_STATE_LABEL[card.state] || "Closed";
      btn.disabled = !live;
      box.classList.toggle("settled", !live && !working);
      open.hidden = !((card.state === "done" || card.state === "queued") && card.dashboard_url);
    };
    btn.addEventListener("click", () => chat() && chat().confirm(card, entry, thread));
    open.addEventListener("click", () => env.openExternal(card.dashboard_url));
    registerView(token, view);
    view.paint();
    return box;
  }

  return { buildConfirmCard, pruneConfirmViews, repaintConfirm, confirmsShown, dropConfirm };
}
