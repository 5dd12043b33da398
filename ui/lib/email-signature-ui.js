// The words of the e-mail signature setting: what the next e-mail of a
// campaign really gets, and where a signature editor starts. Pure functions,
// no document: the signatures card draws whatever these answer, and checks a
// typed signature through this module.
export { signatureInputError } from "./email-format.js";

export const SIGNATURE_PLACEHOLDER = "Write the signature for this campaign's emails";
export const USE_GMAIL_SIGNATURE_LABEL = "Use my current Gmail signature";
export const RICH_SIGNATURE_REPLACE_NOTE =
  "This campaign's signature has an image or formatting this box can't show. Saving a change here replaces it with the text above.";
export const EXACT_COPY_HTML_SIGNATURE_NOTE =
  "This campaign sends its own styled email exactly as written, so its signature can't be changed here.";

const typed = (text) => typeof text === "string" && text.trim() !== "";

// Where a campaign's editor starts: its own choice when it has one, nothing
// when the campaign cannot carry a signature, else the account default.
export function campaignSignatureEditorState({ mode, signature, accountSignature, accountUseGmail, voiceNoSignature, exactCopy } = {}) {
  const own = typeof signature === "string" ? signature : "";
  if (mode === "custom") return { text: own, useGmail: false };
  if (mode === "gmail") return { text: "", useGmail: true };
  if (mode === "none") return { text: "", useGmail: false };
  if (typed(own)) return { text: own, useGmail: false };
  if (exactCopy || voiceNoSignature) return { text: "", useGmail: false };
  return { text: typeof accountSignature === "string" ? accountSignature : "", useGmail: accountUseGmail !== false };
}

// The help line of a campaign row. gmailRead is the row's answer about its
// Gmail signature ({readable, reason, signature, has_image}) or null.
export function signatureHelpText({ text, gmailSender, useGmail, gmailRead } = {}) {
  if (typed(text)) {
    return gmailSender ? "Your signature above is used instead of your Gmail signature." : "Your signature above is added to every email.";
  }
  if (!gmailSender || !useGmail) return "No signature is added.";
  const read = gmailRead && typeof gmailRead === "object" ? gmailRead : { readable: null };
  if (read.readable === true) {
    if (typed(read.signature)) return "Your Gmail signature is added to every email.";
    if (read.has_image === true) return "Your Gmail signature (an image) is added to every email.";
    return "Your Gmail has no signature, so no signature is added. Write one above.";
  }
  if (read.readable === false) {
    if (read.reason === "needs_reconnect" || read.reason === "not_connected") {
      return "This Gmail needs to be reconnected before Tovarin can read its signature. Reconnect it, or paste your signature above.";
    }
    return "Tovarin can send from this Gmail but can't read its signature, so your emails go out without one. Paste your signature above.";
  }
  return "Tovarin could not check your Gmail signature right now. Paste your signature above to be sure.";
}

// The help line of the account default's row.
export function accountGmailSignatureHelpText({ text, useGmail } = {}) {
  if (typed(text)) return "Your signature above is used instead of your Gmail signature.";
  if (!useGmail) return "No signature is added.";
  return "Gmail campaigns add the Gmail signature of the mailbox they send from, when Tovarin can read it.";
}

export const VOICE_NO_SIGNATURE_HELP =
  "Your Email voice asks for no signature, so campaigns without their own get none. Change the voice on your Personality page to add one.";
