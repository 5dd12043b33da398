import { test } from "node:test";
import assert from "node:assert/strict";
import { validateSignatureInput } from "../../ui/lib/email-format.js";
import { campaignSignatureEditorState, signatureHelpText, accountGmailSignatureHelpText } from "../../ui/lib/email-signature-ui.js";

const LONG = "Your signature is over 600 characters. Shorten it.";
const LINES = "Your signature has more than 10 lines. Shorten it.";
const PLAIN = "Write your signature as plain text.";
const PLACEHOLDER = "Your signature has a placeholder like [Your Name]. Write your real details.";
const template = (line) => `"${line}" looks like a placeholder, not your details. Write your real name and details.`;

test("signature check: each rule, in its order", () => {
  const cases = [
    [null, { ok: true, value: "" }],
    [42, { ok: false, error: PLAIN }],
    [" ".repeat(1300), { ok: false, error: LONG }, "the length rule runs before cleaning"],
    ["\r\n \t\u0007", { ok: true, value: "" }],
    ["Sam\r\n\r\n\r\n\rRivera  \t\r\nAcme\u0000", { ok: true, value: "Sam\n\nRivera\nAcme" }],
    ["a".repeat(600), { ok: true, value: "a".repeat(600) }],
    ["a".repeat(601), { ok: false, error: LONG }],
    [Array(11).fill("line").join("\n"), { ok: false, error: LINES }],
    ["<b>" + "a".repeat(700), { ok: false, error: LONG }, "length before markup"],
    ["<b>[Your Name]</b>", { ok: false, error: PLAIN }, "markup before placeholders"],
    ["Sam Rivera <sam@acme.io>\n<https://acme.io/team?x#y>\n<www.acme.io>", { ok: true, value: "Sam Rivera <sam@acme.io>\n<https://acme.io/team?x#y>\n<www.acme.io>" }],
    ["Sam <<img src=x onerror=alert(1)>>", { ok: false, error: PLAIN }],
    ["Sam </div>", { ok: false, error: PLAIN }],
    ["Best,\n[ Your Name ]", { ok: false, error: PLACEHOLDER }],
    ["Hi {{first_name}}", { ok: false, error: PLACEHOLDER }],
    ["Sam {company}", { ok: false, error: PLACEHOLDER }],
    ["Sam %SENDER_NAME%", { ok: false, error: PLACEHOLDER }],
    ["Sam [Acme]", { ok: true, value: "Sam [Acme]" }, "a bracket without a template word is text"],
    ["Best,\nTBD.", { ok: false, error: template("TBD.") }],
    ["Same as my Gmail", { ok: false, error: template("Same as my Gmail") }],
    ["insert name here", { ok: false, error: template("insert name here") }],
    ["xxxx", { ok: false, error: template("xxxx") }],
    ["Sam\nFirst name & (title)", { ok: false, error: template("First name & (title)") }],
    ["Your full name, job title and company name".padEnd(50, "!"), { ok: false, error: template("Your full name, job title and company na") }],
    ["Sam Rivera\nCEO\nACME CORP", { ok: true, value: "Sam Rivera\nCEO\nACME CORP" }],
    ["The company", { ok: false, error: template("The company") }],
    ["The end", { ok: true, value: "The end" }, "connectors alone are no template"],
  ];
  for (const [input, want, why] of cases) assert.deepEqual(validateSignatureInput(input), want, why ?? JSON.stringify(input));
});

test("a campaign editor starts from its own choice, else from the default it falls back to", () => {
  const base = { accountSignature: "Best, Sam", accountUseGmail: false };
  const cases = [
    [{ mode: "custom", signature: "Own" }, { text: "Own", useGmail: false }],
    [{ mode: "custom", signature: null }, { text: "", useGmail: false }],
    [{ mode: "gmail", signature: "Own" }, { text: "", useGmail: true }],
    [{ mode: "none" }, { text: "", useGmail: false }],
    [{ signature: "Own" }, { text: "Own", useGmail: false }],
    [{ exactCopy: true }, { text: "", useGmail: false }],
    [{ voiceNoSignature: "account" }, { text: "", useGmail: false }],
    [{}, { text: "Best, Sam", useGmail: false }],
    [{ accountUseGmail: undefined, accountSignature: "" }, { text: "", useGmail: true }],
  ];
  for (const [args, want] of cases) assert.deepEqual(campaignSignatureEditorState({ ...base, ...args }), want, JSON.stringify(args));
});

test("help lines say what the next e-mail really gets", () => {
  const gmail = (read) => signatureHelpText({ text: "", gmailSender: true, useGmail: true, gmailRead: read });
  assert.equal(signatureHelpText({ text: "Sam", gmailSender: true }), "Your signature above is used instead of your Gmail signature.");
  assert.equal(signatureHelpText({ text: "Sam", gmailSender: false }), "Your signature above is added to every email.");
  assert.equal(signatureHelpText({ text: " ", gmailSender: false, useGmail: true }), "No signature is added.");
  assert.equal(signatureHelpText({ text: "", gmailSender: true, useGmail: false }), "No signature is added.");
  assert.equal(gmail({ readable: true, signature: "Sam" }), "Your Gmail signature is added to every email.");
  assert.equal(gmail({ readable: true, signature: "", has_image: true }), "Your Gmail signature (an image) is added to every email.");
  assert.equal(gmail({ readable: true, signature: "" }), "Your Gmail has no signature, so no signature is added. Write one above.");
  assert.match(gmail({ readable: false, reason: "needs_reconnect" }), /^This Gmail needs to be reconnected/);
  assert.match(gmail({ readable: false, reason: "not_connected" }), /^This Gmail needs to be reconnected/);
  assert.match(gmail({ readable: false, reason: "scope" }), /^Tovarin can send from this Gmail but can't read/);
  assert.match(gmail({ readable: null }), /^Tovarin could not check/);
  assert.match(gmail(null), /^Tovarin could not check/);
  assert.equal(accountGmailSignatureHelpText({ text: "", useGmail: false }), "No signature is added.");
  assert.match(accountGmailSignatureHelpText({ text: "", useGmail: true }), /^Gmail campaigns add the Gmail signature/);
});
