// The signatures card: the account's default e-mail signature and one row per
// e-mail campaign, each saying what the next e-mail gets, with a Change button
// that opens an editor and saves through the host. The card knows nothing of
// the service: the host hands it the document, the wording module and the
// save, refresh and rich-edit calls, and may keep the open editor's text
// (`typing`: get, set and drop by row key) so that drawing the card again
// opens that editor again as it was. Every text goes in as plain text.
//
// Reads and saves are ordered by `version`, raised by every save that
// succeeded: a read that started before it never lands over it, so the card
// never goes back to what it showed before a save. Nothing can be pressed
// twice while a read or a save is on its way, and the card never throws to
// the host once drawn.
import { isObj, clampUnits } from "./guards.js";
import { makeEl } from "./card-text.js";

const CAMPAIGNS_MAX = 25;
const TEXT_SHOWN_MAX = 600;

const CHANNEL_WORDS = { gmail: "Gmail", outlook: "Outlook", agentmail: "Tovarin inbox", smtp: "Email", email: "Email" };

const ACCOUNT_TITLE = "Default for every email campaign without its own";
const ACCOUNT_PLACEHOLDER = "Write the signature for every email campaign";
const CANT_CHANGE = "This signature can't be changed here right now. The list above was read again.";
const OUT_OF_DATE = "Tovarin could not read your signatures again just now, so this list may be out of date.";
const SAVED_RICH = "Saved. It replaced the older signature with an image or formatting.";
const NOT_REREAD = " This list could not be read again, so it may not show the change yet.";
const SAVE_FAILED = "Couldn't save the signature. Try again.";
const UNCONFIRMED_REREAD = "Tovarin could not confirm the save. The list above was read again: if your change is not there, save again.";
const UNCONFIRMED = "Tovarin could not confirm the save, and could not read your signatures again. Try again in a moment.";
const RICH_OPENED =
  "The campaign opened in Tovarin in your browser: make the change there (its Signature row has Formatting and images), then press Change here to see it.";
const FOLLOWUP_NOTE = "A follow-up campaign adds its signature its own way, so it has no setting here.";
const EXACT_COPY_NOTE = "This campaign sends its own styled email exactly as written, so a signature can't be added to it.";

const text = (v) => (typeof v === "string" ? v : "");
const typed = (v) => text(v).trim() !== "";
const isBlock = (b) => isObj(b) && Array.isArray(b.campaigns);

// What one row of the card shows and offers, worked out from the block.
function rowsOf(block, ui) {
  const ad = isObj(block.account_default) ? block.account_default : { unknown: true };
  const campaigns = block.campaigns.slice(0, CAMPAIGNS_MAX).filter(isObj);
  const anyGmail = campaigns.some((c) => c.channel === "gmail");
  const voiceNone = ad.voice_no_signature === true;
  const account = {
    key: "account",
    kind: "account",
    title: ACCOUNT_TITLE,
    channel: "",
    summary: ad.unknown ? "Not known right now" : text(ad.summary),
    below: ad.unknown || voiceNone ? "" : text(ad.signature),
    changeable: !ad.unknown,
    offersGmail: anyGmail,
    placeholder: ACCOUNT_PLACEHOLDER,
    start: { text: text(ad.signature), useGmail: ad.use_gmail_signature !== false },
    voiceNone,
  };
  const rows = campaigns.map((c) => {
    const setting = isObj(c.setting) ? c.setting : {};
    const fallback = isObj(setting.account_default) ? setting.account_default : ad;
    const effective = isObj(c.effective) ? c.effective : {};
    const unknown = !!c.unknown;
    let note = "";
    if (c.followup === true) note = FOLLOWUP_NOTE;
    else if (setting.exact_copy_html === true) note = setting.rich_signature === true ? ui.EXACT_COPY_HTML_SIGNATURE_NOTE : EXACT_COPY_NOTE;
    return {
      key: "c:" + text(c.sequence_id).slice(0, 40),
      kind: "campaign",
      campaign: c,
      title: text(c.name) || "Email campaign",
      channel: CHANNEL_WORDS[c.channel] || "",
      summary: unknown ? "Signature: not known right now" : text(c.summary),
      below: unknown || effective.kind === "none" || effective.kind === "unknown" ? "" : clampUnits(text(effective.text), TEXT_SHOWN_MAX),
      changeable: c.can_change === true && !unknown,
      offersGmail: c.channel === "gmail",
      placeholder: ui.SIGNATURE_PLACEHOLDER,
      start: ui.campaignSignatureEditorState({
        mode: setting.mode,
        signature: setting.own_signature,
        accountSignature: fallback.signature,
        accountUseGmail: fallback.use_gmail_signature,
        voiceNoSignature: setting.voice_no_signature,
        exactCopy: setting.exact_copy === true,
      }),
      note,
      rich: setting.rich_signature === true,
      ownSetting: !!setting.mode || typed(setting.own_signature) || setting.rich_signature === true,
      gmail: isObj(c.gmail) ? c.gmail : null,
    };
  });
  return { account, rows, complete: block.complete === true };
}

export function renderSignaturesCard(block, host = {}) {
  const doc = host.doc;
  if (!doc || typeof doc.createElement !== "function") throw new TypeError("renderSignaturesCard needs a document");
  const ui = host.ui;
  const richLabel = clampUnits(text(host.richEditLabel).trim(), 40) || "Add an image";
  const typing = isObj(host.typing) ? host.typing : null;

  const st = {
    block: isBlock(block) ? block : { campaigns: [], account_default: { unknown: true } },
    open: null, // {key, text, useGmail, start, error}
    busy: false,
    saving: false,
    version: 0,
    waiting: null, // {block, version}: a fresh read kept until the editor closes
    loadingKey: null,
    status: "",
    focus: null,
  };

  const el = (tag, cls, words) => makeEl(doc, tag, cls, words);
  const button = (cls, words, onClick) => {
    const b = el("button", cls, words);
    b.type = "button";
    b.addEventListener("click", onClick);
    return b;
  };

  const card = el("div", "sig-card");
  card.setAttribute("role", "group");
  card.setAttribute("aria-label", "Email signatures");
  card.setAttribute("data-block", clampUnits(text(isObj(block) ? block.id : ""), 80));
  let statusNode = null;

  async function ask(fn, arg) {
    if (typeof fn !== "function") return null;
    try {
      return (await fn(arg)) ?? null;
    } catch {
      return null;
    }
  }
  async function readFresh() {
    const fresh = await ask(host.refresh);
    return isBlock(fresh) ? fresh : null;
  }

  const model = () => rowsOf(st.block, ui);
  const findRow = (key) => {
    const m = model();
    return key === "account" ? m.account : m.rows.find((r) => r.key === key) || null;
  };

  function takeWaiting() {
    if (st.waiting && st.waiting.version === st.version) st.block = st.waiting.block;
    st.waiting = null;
  }
  const keepTyped = () => {
    if (typing && st.open) typing.set(st.open.key, { text: st.open.text, useGmail: st.open.useGmail });
  };
  function openEditor(row) {
    st.open = { key: row.key, text: row.start.text, useGmail: row.start.useGmail, start: { ...row.start }, error: "" };
    st.focus = "input:" + row.key;
    keepTyped();
  }
  function closeEditor() {
    if (st.open) {
      st.focus = "change:" + st.open.key;
      if (typing) typing.drop(st.open.key);
    }
    st.open = null;
    takeWaiting();
  }
  // The editor that was open when this card was last drawn, with its text and
  // box as they were, while its row can still be changed.
  function reopenTyped() {
    if (!typing) return;
    const m = model();
    for (const row of [m.account, ...m.rows]) {
      const kept = typing.get(row.key);
      if (!isObj(kept)) continue;
      if (st.open || !row.changeable) {
        typing.drop(row.key);
        continue;
      }
      st.open = { key: row.key, text: text(kept.text), useGmail: kept.useGmail === true, start: { ...row.start }, error: "" };
    }
  }

  function paintStatus() {
    if (!statusNode) return;
    statusNode.textContent = st.status;
    statusNode.hidden = !st.status;
  }

  // ---- drawing

  function helpFor(row, o) {
    if (row.kind === "account") {
      if (row.voiceNone) return ui.VOICE_NO_SIGNATURE_HELP;
      return ui.accountGmailSignatureHelpText({ text: o.text, useGmail: o.useGmail });
    }
    return ui.signatureHelpText({ text: o.text, gmailSender: row.offersGmail, useGmail: o.useGmail, gmailRead: row.gmail });
  }

  function drawEditor(row, box) {
    const o = st.open;
    const editor = el("div", "sig-editor");
    const input = el("textarea", "sig-input");
    input.rows = 4;
    input.setAttribute("maxlength", "600");
    input.setAttribute("aria-label", "Signature");
    input.setAttribute("placeholder", row.placeholder);
    input.value = o.text;
    input.disabled = st.busy;
    editor.appendChild(input);
    if (row.kind === "campaign" && row.rich) editor.appendChild(el("div", "sig-note", ui.RICH_SIGNATURE_REPLACE_NOTE));

    let check = null;
    let gmailBox = null;
    if (row.offersGmail) {
      gmailBox = el("label", "sig-gmail");
      check = el("input");
      check.type = "checkbox";
      check.checked = o.useGmail;
      gmailBox.appendChild(check);
      gmailBox.appendChild(el("span", null, ui.USE_GMAIL_SIGNATURE_LABEL));
      editor.appendChild(gmailBox);
    }
    const gmail = row.gmail;
    const gmailText = gmail && gmail.readable === true && typed(gmail.signature) ? el("div", "sig-text sig-gmail-text", gmail.signature) : null;
    if (gmailText) editor.appendChild(gmailText);
    const help = el("div", "sig-help");
    editor.appendChild(help);
    const error = el("div", "sig-error");
    error.setAttribute("role", "alert");
    editor.appendChild(error);

    // Typing changes only these parts in place, so the text box keeps focus.
    const paintTyping = () => {
      const hasText = typed(o.text);
      if (check) {
        check.disabled = st.busy || hasText;
        gmailBox.classList.toggle("is-muted", hasText);
      }
      if (gmailText) gmailText.hidden = hasText || !o.useGmail;
      help.textContent = helpFor(row, o);
      error.textContent = o.error;
      error.hidden = !o.error;
    };
    input.addEventListener("input", () => {
      o.text = input.value;
      o.error = "";
      keepTyped();
      paintTyping();
    });
    if (check) {
      check.addEventListener("change", () => {
        o.useGmail = !!check.checked;
        keepTyped();
        paintTyping();
      });
    }
    paintTyping();

    const actions = el("div", "sig-actions");
    const save = button("sig-btn sig-btn--primary", st.saving ? "Saving" : "Save signature", () => onSave(row));
    actions.appendChild(save);
    actions.appendChild(
      button("sig-btn", "Cancel", () => {
        if (st.busy) return;
        closeEditor();
        draw();
      }),
    );
    if (row.kind === "campaign" && row.ownSetting) actions.appendChild(button("sig-btn", "Use my default", () => send(row, { mode: "default" })));
    if (row.kind === "campaign" && typeof host.richEdit === "function") actions.appendChild(button("sig-btn", richLabel, () => richEdit(row)));
    for (const b of actions.childNodes) b.disabled = st.busy;
    editor.appendChild(actions);
    box.appendChild(editor);
    return input;
  }

  function drawRow(row, focusables) {
    const box = el("div", "sig-row");
    const head = el("div", "sig-row-head");
    head.appendChild(el("span", "sig-row-title", row.title));
    if (row.channel) head.appendChild(el("span", "sig-row-channel", row.channel));
    box.appendChild(head);
    if (row.summary) box.appendChild(el("div", "sig-row-summary", row.summary));
    const isOpen = st.open && st.open.key === row.key;
    if (isOpen) {
      box.classList.add("is-open");
      focusables.set("input:" + row.key, drawEditor(row, box));
      return box;
    }
    if (row.below) box.appendChild(el("div", "sig-text", row.below));
    if (row.note) box.appendChild(el("div", "sig-note", row.note));
    if (row.changeable) {
      const change = button("sig-btn sig-change", st.loadingKey === row.key ? "Loading" : "Change", () => onChange(row));
      change.setAttribute("aria-label", "Change the signature of " + row.title);
      change.disabled = st.busy || !!st.open;
      box.appendChild(change);
      focusables.set("change:" + row.key, change);
    }
    return box;
  }

  function draw() {
    card.textContent = "";
    const heading = el("div", "sig-heading", "Email signatures");
    heading.setAttribute("role", "heading");
    heading.setAttribute("aria-level", "3");
    card.appendChild(heading);
    const m = model();
    const focusables = new Map();
    card.appendChild(drawRow(m.account, focusables));
    if (!m.rows.length) card.appendChild(el("div", "sig-empty", "No active or paused email campaigns."));
    for (const row of m.rows) card.appendChild(drawRow(row, focusables));
    if (!m.complete && m.rows.length) card.appendChild(el("div", "sig-more", `Showing ${m.rows.length} of your email campaigns.`));
    statusNode = el("div", "sig-status");
    statusNode.setAttribute("role", "status");
    statusNode.setAttribute("aria-live", "polite");
    card.appendChild(statusNode);
    paintStatus();
    const target = st.focus && focusables.get(st.focus);
    st.focus = null;
    if (target && typeof target.focus === "function") target.focus();
  }

  // ---- actions

  async function onChange(row) {
    if (st.busy || st.open) return;
    st.status = "";
    takeWaiting();
    st.busy = true;
    st.loadingKey = row.key;
    draw();
    const version = st.version;
    const fresh = await readFresh();
    st.busy = false;
    st.loadingKey = null;
    if (fresh && st.version === version) st.block = fresh;
    const now = findRow(row.key);
    if (!now || !now.changeable) {
      st.status = fresh ? CANT_CHANGE : OUT_OF_DATE;
      st.focus = "change:" + row.key;
    } else {
      openEditor(now);
      if (!fresh) st.status = OUT_OF_DATE;
    }
    draw();
  }

  function onSave(row) {
    const o = st.open;
    if (!o || st.busy) return;
    const hasText = typed(o.text);
    const sameBox = hasText || !row.offersGmail || o.useGmail === o.start.useGmail;
    if (o.text.trim() === o.start.text.trim() && sameBox) {
      closeEditor();
      draw();
      return;
    }
    if (hasText) {
      const error = ui.signatureInputError(o.text);
      if (error) {
        o.error = error;
        draw();
        return;
      }
      send(row, { mode: "custom", text: o.text });
      return;
    }
    send(row, { mode: o.useGmail && (row.offersGmail || row.kind === "account") ? "gmail" : "none" });
  }

  function replaceCampaign(fresh) {
    st.block = { ...st.block, campaigns: st.block.campaigns.map((c) => (isObj(c) && c.sequence_id === fresh.sequence_id ? fresh : c)) };
  }

  async function send(row, value) {
    if (st.busy) return;
    const request = row.kind === "account" ? { target: "account", value } : { target: "campaign", sequence_id: row.campaign.sequence_id, value };
    st.busy = true;
    st.saving = true;
    st.status = "";
    draw();
    const answer = await ask(host.save, request);
    st.saving = false;
    if (isObj(answer) && answer.ok === true) {
      st.version += 1;
      const version = st.version;
      let shown = true;
      if (isBlock(answer.signatures)) st.block = answer.signatures;
      else if (row.kind === "campaign" && isObj(answer.campaign) && answer.campaign.sequence_id === row.campaign.sequence_id) replaceCampaign(answer.campaign);
      else {
        const fresh = await readFresh();
        shown = !!fresh;
        if (fresh && st.version === version) st.block = fresh;
      }
      st.busy = false;
      closeEditor();
      st.status = (answer.replaced_rich_signature === true ? SAVED_RICH : "Saved.") + (shown ? "" : NOT_REREAD);
      draw();
      return;
    }
    if (isObj(answer) && (answer.error || answer.save_message)) {
      st.busy = false;
      if (st.open) st.open.error = clampUnits(text(answer.save_message).trim(), 200) || SAVE_FAILED;
      draw();
      return;
    }
    // No answer: the save may still have happened, so the list is read again.
    const version = st.version;
    const fresh = await readFresh();
    st.busy = false;
    if (fresh && st.version === version) {
      st.block = fresh;
      const now = findRow(row.key);
      if (!now || !now.changeable) {
        closeEditor();
        st.status = CANT_CHANGE;
      } else if (st.open) st.open.error = UNCONFIRMED_REREAD;
    } else if (st.open) st.open.error = UNCONFIRMED;
    draw();
  }

  async function richEdit(row) {
    if (st.busy) return;
    st.busy = true;
    draw();
    const answer = await ask(host.richEdit, { target: "campaign", sequence_id: row.campaign.sequence_id });
    st.busy = false;
    if (answer === "saved") {
      st.version += 1;
      closeEditor();
      st.status = "Saved.";
      draw();
      background();
      return;
    }
    if (answer === "opened") {
      // The change happens in the browser; Change shows it once made.
      closeEditor();
      st.status = RICH_OPENED;
    } else if (isObj(answer) && answer.error) {
      st.status = clampUnits(String(answer.error), 200);
    }
    draw();
  }

  async function background() {
    const version = st.version;
    const fresh = await readFresh();
    if (st.version !== version) return;
    if (!fresh) {
      if (!st.status) {
        st.status = OUT_OF_DATE;
        paintStatus();
      }
      return;
    }
    if (st.open || st.busy) {
      st.waiting = { block: fresh, version };
      return;
    }
    st.block = fresh;
    draw();
  }

  card.refreshSignatures = () => {
    background();
  };
  reopenTyped();
  draw();
  if (isObj(block) && block.stale === true) background();
  return card;
}
