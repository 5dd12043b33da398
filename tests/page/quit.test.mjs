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

test("quit-requested: a second request while saving saves once; a refused quit may be asked again", async () => {
  let release;
  const { order, handler } = rig({ active: true, save: () => new Promise((resolve) => (release = resolve)) });
  const first = handler({ recording: true });
  await handler({ recording: true });
  release();
  await first;
  assert.deepEqual(order, ["save", "quit_now"]);

  let refuse = true;
  const calls = [];
  const retry = makeQuitRequestHandler({
    quitNow: async () => {
      calls.push("quit_now");
      if (refuse) throw new Error("gone");
    },
    ask: { recordingActive: () => false, saveRecordingBeforeQuit: async () => {} },
  });
  await retry({});
  refuse = false;
  await retry({});
  assert.deepEqual(calls, ["quit_now", "quit_now"]);
});
