import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const { makeQuitRequestHandler } = await uiModule("shell/quit.js");

function rig({ active = false, save = async () => {} } = {}) {
  const order = [];
  const ask = {
    recordingActive: () => active,
    saveRecordingBeforeQuit: async () => {
      order.push("save");
      await save();
    },
  };
  const handler = makeQuitRequestHandler({ quitNow: async () => order.push("quit_now"), ask });
  return { order, handler };
}

test("quit-requested: idle quits at once, a recording is saved first, a failed save still quits", async () => {
  const cases = [
    ["idle", { recording: false }, {}, ["quit_now"]],
    ["native says recording", { recording: true }, {}, ["save", "quit_now"]],
    ["page still stopping", { recording: false }, { active: true }, ["save", "quit_now"]],
    ["save fails", { recording: true }, { save: async () => { throw new Error("offline"); } }, ["save", "quit_now"]],
    ["odd payload", null, {}, ["quit_now"]],
  ];
  for (const [name, payload, options, expected] of cases) {
    const { order, handler } = rig(options);
    await handler(payload);
    assert.deepEqual(order, expected, name);
  }
});
