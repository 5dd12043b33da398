import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const { obj, isObj, clampUnits, clampCodePoints, opaqueId, shortId, isUuid } = await uiModule("lib/guards.js");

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

test("ids follow their rule whole or are refused, never cut", () => {
  const cases = [
    // [rule, input, expected]
    [opaqueId, " chat:1=a@b.c+d_e-f ", "chat:1=a@b.c+d_e-f"],
    [opaqueId, "x".repeat(200), "x".repeat(200)],
    [opaqueId, "x".repeat(201), null],
    [opaqueId, "a b", null],
    [opaqueId, "", null],
    [opaqueId, 42, null],
    [shortId, " batch_1-A ", "batch_1-A"],
    [shortId, "x".repeat(80), "x".repeat(80)],
    [shortId, "x".repeat(81), null],
    [shortId, "a.b", null],
  ];
  for (const [rule, input, expected] of cases) assert.equal(rule(input), expected, `${rule === opaqueId ? "opaque" : "short"} ${String(input).slice(0, 20)}`);
  assert.equal(isUuid("0f8fad5b-d9cb-469f-a165-70867728950e"), true);
  for (const v of [" 0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb469fa16570867728950e", null]) assert.equal(isUuid(v), false, String(v));
});
