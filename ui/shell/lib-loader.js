// The chat library modules. Each loads on its own: a module that fails to load
// or lacks an export leaves its entry null, and the page goes on without that
// card kind (and does not announce its capability to the service).

export const LIB_MODULES = Object.freeze({
  md: "./lib/chat-markdown.js",
  conv: "./lib/chat-conversations-card.js",
  send: "./lib/chat-send-cards.js",
  task: "./lib/chat-task-card.js",
  sigRender: "./lib/chat-signature-card.js",
  sigUi: "./lib/email-signature-ui.js",
});

const REQUIRED = {
  md: ["renderChatMarkdown", "hasChatMarkdown"],
  conv: ["renderConversationsCard"],
  send: ["renderDraftsCard", "renderOutboxCard"],
  task: ["renderTaskCard", "taskCardView"],
  sigRender: ["renderSignaturesCard"],
  sigUi: ["signatureHelpText"],
};

function complete(module, names) {
  return module && names.every((name) => typeof module[name] === "function") ? module : null;
}

// `importer(path)` imports one module (paths relative to main.js); they all load at once.
export async function loadChatLib(importer) {
  const keys = Object.keys(LIB_MODULES);
  const loaded = await Promise.all(keys.map((key) => Promise.resolve().then(() => importer(LIB_MODULES[key])).catch(() => null)));
  const byKey = Object.fromEntries(keys.map((key, i) => [key, complete(loaded[i], REQUIRED[key])]));
  const { md, conv, send, task, sigRender, sigUi } = byKey;
  return {
    md,
    conv,
    send,
    task,
    sig: sigRender && sigUi ? { render: sigRender, ui: sigUi } : null,
  };
}
