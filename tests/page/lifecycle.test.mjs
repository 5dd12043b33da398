import { test } from "node:test";
import assert from "node:assert/strict";
import { ask, answerFor, joinLifecycle, runStage } from "../../ui/lib/lifecycle.js";

test("stages run the features in their stated order, whatever order they joined in", () => {
  const seen = [];
  for (const feature of ["tasks", "chat", "meetings"]) {
    joinLifecycle(feature, {
      signIn: (account) => seen.push(`${feature} in ${account}`),
      signOut: () => seen.push(`${feature} out`),
    });
  }
  runStage("signIn", "u1");
  runStage("signOut");
  runStage("accountSwitch"); // nobody joined it
  assert.deepEqual(seen, ["tasks in u1", "meetings in u1", "chat in u1", "chat out", "meetings out", "tasks out"]);
  // Joining again replaces the feature's part; it does not add to it.
  joinLifecycle("chat", { signOut: () => seen.push("chat out again") });
  seen.length = 0;
  runStage("signOut");
  assert.deepEqual(seen, ["chat out again", "meetings out", "tasks out"]);
  assert.throws(() => joinLifecycle("chat", { tabShown: () => {} }), /chat has no place in the stage tabShown/);
});

test("a question is answered by its owner only, and without the owner the page's own answer stands", async () => {
  assert.equal(ask.recordingActive(), false);
  assert.equal(ask.chatUid(), null);
  assert.equal(ask.storeWithRoom("k", "v"), false);
  await ask.saveRecordingBeforeQuit();
  assert.throws(() => answerFor("tasks", { recordingActive: () => true }), /tasks does not own the question recordingActive/);
  assert.equal(ask.recordingActive(), false);
  answerFor("meetings", { recordingActive: () => true, recordingOwner: () => "u1" });
  assert.equal(ask.recordingActive(), true);
  assert.equal(ask.recordingOwner(), "u1");
});
