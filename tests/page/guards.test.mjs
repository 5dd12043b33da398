import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const { obj, isObj, clampUnits, clampCodePoints } = await uiModule("lib/guards.js");

test("obj and isObj accept only plain objects", () => {
  for (const v of [[1], null, undefined, "x", 3]) {
    assert.equal(isObj(v), false, String(v));
    assert.deepEqual(obj(v), {});
  }
  const plain = { a: 1 };
  assert.equal(isObj(plain), true);
  assert.equal(obj(plain), plain);
});

test("the two clamps count units and code points and never split a pair", () => {
  const cases = [
    // [input, max, by units, by code points]
    ["abcdef", 3, "abc", "abc"],
    ["ab", 5, "ab", "ab"],
    ["a😀b", 2, "a", "a😀"],
    ["a😀b", 3, "a😀", "a😀b"],
    ["😀😀😀", 2, "😀", "😀😀"],
    ["", 0, "", ""],
    // A lone first half at the end is dropped by the unit clamp even uncut.
    ["a\ud83d", 5, "a", "a\ud83d"],
  ];
  for (const [input, max, units, points] of cases) {
    assert.equal(clampUnits(input, max), units, `units ${JSON.stringify(input)} ${max}`);
    assert.equal(clampCodePoints(input, max), points, `points ${JSON.stringify(input)} ${max}`);
  }
});
