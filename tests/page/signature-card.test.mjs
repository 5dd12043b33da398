import { test } from "node:test";
import assert from "node:assert/strict";
import { renderSignaturesCard } from "../../ui/lib/chat-signature-card.js";
import * as ui from "../../ui/lib/email-signature-ui.js";
import { createSignatureActions, signatureAnswer, OPEN_FAILED } from "../../ui/cards/card-actions-signatures.js";
import { useCardChecks } from "../../ui/cards/chat-cards.js";
import { FakeDocument } from "./fake-dom.mjs";

useCardChecks({ signatures: true });

const GMAIL_ID = "11111111-2222-4333-8444-555555555555";
const OWN_ID = "11111111-2222-4333-8444-666666666666";

function block(extra = {}) {
  return {
    type: "signatures",
    id: "sig-1",
    account_default: { signature: "Best, Sam", use_gmail_signature: true, voice_no_signature: false, summary: "Campaigns add this." },
    campaigns: [
      {
        sequence_id: GMAIL_ID,
        name: "Berlin <b>founders</b>",
        channel: "gmail",
        summary: "Gets your own signature.",
        effective: { kind: "custom", text: "Own text" },
        setting: { mode: "custom", own_signature: "Own text" },
        gmail: { readable: true, signature: "Sam from Gmail" },
        can_change: true,
      },
    ],
    complete: true,
    ...extra,
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function walk(node, out = []) {
  for (const c of node.childNodes || []) {
    out.push(c);
    walk(c, out);
  }
  return out;
}
const buttonNamed = (root, words) => walk(root).find((n) => n.tagName === "BUTTON" && n.textContent === words && !hiddenUp(n, root));
const hiddenUp = (n, root) => {
  for (let x = n; x && x !== root; x = x.parentNode) if (x.hidden) return true;
  return false;
};
const ofClass = (root, cls) => root.querySelector("." + cls);

function card(host = {}, b = block()) {
  const saves = [];
  const node = renderSignaturesCard(b, {
    doc: new FakeDocument(),
    ui,
    refresh: async () => block(),
    save: async (req) => {
      saves.push(req);
      return { ok: true };
    },
    ...host,
  });
  return { node, saves };
}

async function openCampaign(node) {
  buttonNamed(node, "Change").dispatch("click"); // the account row
  await flush();
  buttonNamed(node, "Cancel").dispatch("click");
  walk(node).filter((n) => n.tagName === "BUTTON" && n.textContent === "Change")[1].dispatch("click");
  await flush();
}

function type(node, words) {
  const input = ofClass(node, "sig-input");
  input.value = words;
  input.dispatch("input");
}

test("Save sends only a change: unchanged text saves nothing, a cleared Gmail campaign saves by its box", async () => {
  const { node, saves } = card();
  await openCampaign(node);
  assert.equal(ofClass(node, "sig-input").value, "Own text");
  type(node, "  Own text ");
  buttonNamed(node, "Save signature").dispatch("click");
  await flush();
  assert.deepEqual(saves, []);
  assert.equal(ofClass(node, "sig-input"), null, "the editor closed");

  for (const [checked, mode] of [[true, "gmail"], [false, "none"]]) {
    await openCampaign(node);
    type(node, "");
    const box = walk(node).find((n) => n.type === "checkbox");
    box.checked = checked;
    box.dispatch("change");
    buttonNamed(node, "Save signature").dispatch("click");
    await flush();
    assert.deepEqual(saves.pop(), { target: "campaign", sequence_id: GMAIL_ID, value: { mode } });
    assert.equal(ofClass(node, "sig-status").textContent, "Saved.");
  }
});

test("a typed signature is checked before it is saved, and typing hides the error", async () => {
  const { node, saves } = card();
  await openCampaign(node);
  type(node, "<b>Sam</b>");
  buttonNamed(node, "Save signature").dispatch("click");
  await flush();
  assert.deepEqual(saves, []);
  assert.equal(ofClass(node, "sig-error").textContent, "Write your signature as plain text.");
  type(node, "Sam Rivera");
  assert.equal(ofClass(node, "sig-error").hidden, true);
  assert.equal(ofClass(node, "sig-help").textContent, "Your signature above is used instead of your Gmail signature.");
  assert.equal(walk(node).find((n) => n.type === "checkbox").disabled, true, "the Gmail box waits while text is typed");
});

test("a save whose answer never comes, then a good read, keeps the typed text and says it could not confirm", async () => {
  const { node } = card({ save: async () => ({ ok: false }) });
  await openCampaign(node);
  type(node, "Sam Rivera\nAcme");
  buttonNamed(node, "Save signature").dispatch("click");
  await flush();
  await flush();
  assert.equal(ofClass(node, "sig-input").value, "Sam Rivera\nAcme");
  assert.equal(ofClass(node, "sig-error").textContent, "Tovarin could not confirm the save. The list above was read again: if your change is not there, save again.");

  const lost = card({ save: async () => { throw new Error("gone"); }, refresh: async () => null }).node;
  await openCampaignOffline(lost);
  type(lost, "Sam");
  buttonNamed(lost, "Save signature").dispatch("click");
  await flush();
  await flush();
  assert.equal(ofClass(lost, "sig-error").textContent, "Tovarin could not confirm the save, and could not read your signatures again. Try again in a moment.");
});

async function openCampaignOffline(node) {
  walk(node).filter((n) => n.tagName === "BUTTON" && n.textContent === "Change")[1].dispatch("click");
  await flush();
  assert.equal(ofClass(node, "sig-status").textContent, "Tovarin could not read your signatures again just now, so this list may be out of date.");
}

test("a refused save shows the service's sentence and keeps the editor open", async () => {
  const { node } = card({ save: async () => ({ ok: false, error: "not_changeable", save_message: "Not this one." }) });
  await openCampaign(node);
  type(node, "Sam");
  buttonNamed(node, "Save signature").dispatch("click");
  await flush();
  assert.equal(ofClass(node, "sig-error").textContent, "Not this one.");
  assert.equal(ofClass(node, "sig-status").hidden, true);
});

test("a background read that lands while an editor is open is applied when the editor closes", async () => {
  let answer = block();
  const { node } = card({ refresh: async () => answer });
  await openCampaign(node);
  answer = block({ campaigns: [{ ...block().campaigns[0], name: "Renamed" }] });
  node.refreshSignatures();
  await flush();
  assert.ok(!node.textContent.includes("Renamed"));
  buttonNamed(node, "Cancel").dispatch("click");
  assert.ok(node.textContent.includes("Renamed"));
  assert.ok(node.textContent.includes("Berlin") === false);
});

test("names and signatures are drawn as text", () => {
  const { node } = card();
  assert.ok(node.textContent.includes("Berlin <b>founders</b>"));
  assert.ok(!walk(node).some((n) => n.tagName === "B"));
});

test("a row that can no longer change stays closed; rich edit opens the browser or says the host's error", async () => {
  const locked = block({ campaigns: [{ ...block().campaigns[0], can_change: false }] });
  const { node } = card({ refresh: async () => locked });
  walk(node).filter((n) => n.tagName === "BUTTON" && n.textContent === "Change")[1].dispatch("click");
  await flush();
  assert.equal(ofClass(node, "sig-input"), null);
  assert.equal(ofClass(node, "sig-status").textContent, "This signature can't be changed here right now. The list above was read again.");

  const answers = [{ error: "x".repeat(300) }, "opened"];
  const targets = [];
  const rich = card({ richEditLabel: "Formatting and images", richEdit: async (target) => (targets.push(target), answers.shift()) });
  await openCampaign(rich.node);
  buttonNamed(rich.node, "Formatting and images").dispatch("click");
  await flush();
  assert.equal(ofClass(rich.node, "sig-status").textContent, "x".repeat(200));
  assert.ok(ofClass(rich.node, "sig-input"), "an error keeps the editor open");
  buttonNamed(rich.node, "Formatting and images").dispatch("click");
  await flush();
  assert.match(ofClass(rich.node, "sig-status").textContent, /^The campaign opened in Tovarin in your browser/);
  assert.equal(ofClass(rich.node, "sig-input"), null);
  assert.deepEqual(targets[0], { target: "campaign", sequence_id: GMAIL_ID });

  await openCampaign(rich.node);
  buttonNamed(rich.node, "Use my default").dispatch("click");
  await flush();
  assert.deepEqual(rich.saves.pop(), { target: "campaign", sequence_id: GMAIL_ID, value: { mode: "default" } });
});

// ---- the page's signature actions

test("signature answers: only 2xx is the service's word, 4xx a refusal, the rest unknown", async () => {
  const cases = [
    [{ status: 200, body: { ok: true, signatures: null } }, { ok: true, signatures: null }],
    [{ status: 302, body: { ok: true } }, { ok: false }],
    [{ status: 403, body: { ok: true } }, { ok: false, error: "refused" }],
    [{ status: 409, body: { error: "not_changeable", save_message: "No." } }, { ok: false, error: "not_changeable", save_message: "No." }],
    [{ status: 500, body: { ok: true } }, { ok: false }],
    [{ status: 0, body: {} }, { ok: false }],
    ["throw", { ok: false }],
  ];
  for (const [res, want] of cases) {
    const actions = createSignatureActions({
      epoch: () => 1,
      api: async () => {
        if (res === "throw") throw new Error("offline");
        return res;
      },
    });
    assert.deepEqual(await actions.signatureAction({ action: "signature_save" }), want, JSON.stringify(res));
    assert.deepEqual(signatureAnswer(res === "throw" ? null : res), want);
  }
});

test("a 403 answer saying ok is not Saved.", async () => {
  const actions = createSignatureActions({ epoch: () => 1, api: async () => ({ status: 403, body: { ok: true } }) });
  const { node } = card({ save: actions.saveSignatureShared });
  await openCampaign(node);
  type(node, "Sam Rivera");
  buttonNamed(node, "Save signature").dispatch("click");
  await flush();
  assert.equal(ofClass(node, "sig-error").textContent, "Couldn't save the signature. Try again.");
  assert.notEqual(ofClass(node, "sig-status").textContent, "Saved.");
});

test("two saves at once come back without signatures, and the shared read repeats after both ended", async () => {
  const log = [];
  const pending = [];
  let reads = 0;
  const api = (method, path, body) => {
    log.push(body.action);
    if (body.action === "signature_save") return new Promise((resolve) => pending.push(() => resolve({ status: 200, body: { ok: true, signatures: block() } })));
    reads += 1;
    const read = reads;
    return Promise.resolve({ status: 200, body: { ok: true, signatures: block({ id: "read-" + read }) } });
  };
  const actions = createSignatureActions({ epoch: () => 1, api });
  const a = actions.saveSignatureShared({ target: "account", value: { mode: "none" } });
  const b = actions.saveSignatureShared({ target: "account", value: { mode: "gmail" } });
  const read = actions.readSignaturesShared();
  assert.equal(actions.readSignaturesShared(), read, "one shared read at a time");
  await flush();
  pending[0]();
  pending[1]();
  const [ra, rb, fresh] = await Promise.all([a, b, read]);
  assert.equal(ra.signatures, null);
  assert.equal(rb.signatures, null);
  assert.equal(fresh.id, "read-2", "the read that overlapped the saves was made again");
  assert.deepEqual(log, ["signature_save", "signature_save", "signatures_read", "signatures_read"]);
});

test("a read is never shared across sign-ins, and one that lands after a sign-out answers nothing", async () => {
  let epoch = 1;
  const releases = [];
  const api = () => new Promise((resolve) => releases.push(() => resolve({ status: 200, body: { ok: true, signatures: block() } })));
  const actions = createSignatureActions({ epoch: () => epoch, api });
  const first = actions.readSignaturesShared();
  epoch = 2;
  const second = actions.readSignaturesShared();
  assert.notEqual(first, second);
  releases.forEach((release) => release());
  assert.equal(await first, null);
  assert.equal((await second).id, "sig-1");
});

test("the page's signatures card: marked stale once drawn, rich edit by campaign page, read again while on screen", async () => {
  const hosts = [];
  const opened = [];
  let settleOpen;
  const render = (b, host) => {
    hosts.push(host);
    return { isConnected: true, reads: 0, refreshSignatures() { this.reads += 1; } };
  };
  const actions = createSignatureActions({
    epoch: () => 1,
    api: async (m, p, body) => ({ status: 200, body: { ok: true, signatures: block({ id: body.sequence_ids ? "by-ids" : "all" }) } }),
    chatLib: { sig: { render: { renderSignaturesCard: render }, ui } },
    openExternal: (u) => (opened.push(u), new Promise((r) => (settleOpen = r))),
  });
  const full = block();
  const first = actions.buildSignaturesCard(full);
  assert.equal(full.stale, true);
  assert.equal(hosts[0].richEditLabel, "Formatting and images");
  assert.equal(await hosts[0].richEdit({ sequence_id: "not-a-uuid" }), false);
  // "opened" only once the browser took the link; a refusal is said as such.
  for (const [took, want] of [[true, "opened"], [false, { error: OPEN_FAILED }]]) {
    let answer = null;
    const asked = hosts[0].richEdit({ target: "campaign", sequence_id: GMAIL_ID }).then((a) => (answer = a));
    await flush();
    assert.equal(answer, null, "nothing said before the open resolved");
    settleOpen(took);
    await asked;
    assert.deepEqual(answer, want);
  }
  assert.deepEqual(opened, ["/campaigns-pro?seq=" + GMAIL_ID, "/campaigns-pro?seq=" + GMAIL_ID]);
  assert.equal((await hosts[0].refresh()).id, "all");
  const chosen = actions.buildSignaturesCard(block({ complete: false }));
  assert.equal((await hosts[1].refresh()).id, "by-ids", "a card of chosen campaigns reads those");
  first.isConnected = false;
  actions.refreshSignatureCards("pel_update_campaign");
  actions.refreshSignatureCards("pel_other_tool");
  assert.deepEqual([first.reads, chosen.reads], [0, 1]);
  assert.equal(createSignatureActions({ epoch: () => 1, chatLib: {} }).buildSignaturesCard(block()), null);
});

test("a save answered after a sign-out ends the card's work: nothing is read under the new sign-in", async () => {
  let epoch = 1;
  let answerSave;
  const calls = [];
  const api = (m, p, body) => {
    calls.push(body.action);
    if (body.action === "signature_save") return new Promise((r) => (answerSave = r));
    return Promise.resolve({ status: 200, body: { ok: true, signatures: block() } });
  };
  const actions = createSignatureActions({ epoch: () => epoch, api, doc: new FakeDocument(), chatLib: { sig: { render: { renderSignaturesCard }, ui } } });
  const node = actions.buildSignaturesCard(block(), { uid: "u1", id: "chat-1" });
  await openCampaign(node);
  type(node, "Sam Rivera");
  buttonNamed(node, "Save signature").dispatch("click");
  await flush();
  const before = calls.length;
  epoch = 2;
  answerSave({ status: 500, body: {} });
  await flush();
  await flush();
  assert.deepEqual(calls.slice(before), [], "no read under the other sign-in");
  assert.equal(calls.at(-1), "signature_save");
  assert.equal(ofClass(node, "sig-error").textContent, "", "the card says nothing of the earlier sign-in's save");
});
