import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const { loadChatLib, LIB_MODULES } = await uiModule("shell/lib-loader.js");

const fn = () => {};
const complete = {
  [LIB_MODULES.md]: { renderChatMarkdown: fn, hasChatMarkdown: fn },
  [LIB_MODULES.conv]: { renderConversationsCard: fn },
  [LIB_MODULES.send]: { renderDraftsCard: fn, renderOutboxCard: fn },
  [LIB_MODULES.task]: { renderTaskCard: fn, taskCardView: fn },
  [LIB_MODULES.sigRender]: { renderSignaturesCard: fn },
  [LIB_MODULES.sigUi]: { signatureHelpText: fn },
};

test("every library module that loads with its exports gets its entry", async () => {
  const requested = [];
  const lib = await loadChatLib(async (path) => {
    requested.push(path);
    return complete[path];
  });
  assert.equal(requested.length, 6);
  assert.ok(!requested.some((path) => path.includes("task-eligibility")));
  assert.equal(lib.md, complete[LIB_MODULES.md]);
  assert.deepEqual(lib.sig, { render: complete[LIB_MODULES.sigRender], ui: complete[LIB_MODULES.sigUi] });
});

test("a module that fails, throws at once or lacks an export becomes null alone", async () => {
  const lib = await loadChatLib((path) => {
    if (path === LIB_MODULES.md) return Promise.reject(new SyntaxError("broken"));
    if (path === LIB_MODULES.conv) throw new Error("sync failure");
    if (path === LIB_MODULES.send) return { renderDraftsCard: fn };
    if (path === LIB_MODULES.sigUi) return { signatureHelpText: "not a function" };
    return complete[path];
  });
  assert.equal(lib.md, null);
  assert.equal(lib.conv, null);
  assert.equal(lib.send, null);
  assert.equal(lib.sig, null, "the signatures entry needs both of its modules");
  assert.equal(lib.task, complete[LIB_MODULES.task]);
});
