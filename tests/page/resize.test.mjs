import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule } from "./ui.mjs";

const { resizeFrame, ResizeDrag, isFrame } = await uiModule("shell/resize.js");

test("resizeFrame keeps the opposite edge in place and the panel above its minimum", () => {
  const start = { x: 100, y: 50, w: 360, h: 520 };
  const cases = [
    ["West", 100, 0, { x: 140, y: 50, w: 320, h: 520 }],
    ["West", -40, 0, { x: 60, y: 50, w: 400, h: 520 }],
    ["East", -100, 0, { x: 100, y: 50, w: 320, h: 520 }],
    ["East", 30, 99, { x: 100, y: 50, w: 390, h: 520 }],
    ["North", 0, 200, { x: 100, y: 150, w: 360, h: 420 }],
    ["South", 0, 30, { x: 100, y: 50, w: 360, h: 550 }],
    ["NorthWest", -10, -10, { x: 90, y: 40, w: 370, h: 530 }],
    ["SouthEast", -500, -500, { x: 100, y: 50, w: 320, h: 420 }],
    ["NorthEast", 10, 10, { x: 100, y: 60, w: 370, h: 510 }],
    ["SouthWest", 10, 10, { x: 110, y: 50, w: 350, h: 530 }],
  ];
  for (const [direction, dx, dy, expected] of cases) {
    assert.deepEqual(resizeFrame(start, direction, dx, dy), expected, `${direction} ${dx},${dy}`);
  }
});

test("isFrame wants four finite numbers", () => {
  assert.equal(isFrame({ x: 0, y: 0, w: 1, h: 1 }), true);
  for (const bad of [null, {}, { x: 0, y: 0, w: 1 }, { x: 0, y: 0, w: 1, h: NaN }, { x: "0", y: 0, w: 1, h: 1 }, { x: 0, y: 0, w: Infinity, h: 1 }]) {
    assert.equal(isFrame(bad), false, JSON.stringify(bad));
  }
});

test("a resize drag keeps one call in flight and sends the newest frame last", async () => {
  const sent = [];
  const pending = [];
  const drag = new ResizeDrag({
    zone: "resizeE",
    direction: "East",
    pointerId: 1,
    startX: 500,
    startY: 300,
    send: (frame) => {
      sent.push(frame.w);
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
  });
  drag.moveTo(510, 300); // before the start frame is known: kept
  assert.deepEqual(sent, []);
  drag.setStartFrame({ x: 0, y: 0, w: 360, h: 520 });
  await Promise.resolve();
  assert.deepEqual(sent, [370]);
  drag.moveTo(520, 300);
  drag.moveTo(530, 300);
  drag.moveTo(540, 300);
  await Promise.resolve();
  assert.deepEqual(sent, [370], "nothing more while a call is in flight");
  pending.shift().reject(new Error("resize failed")); // a failed step is dropped
  await new Promise(setImmediate);
  assert.deepEqual(sent, [370, 400], "only the newest frame follows");
  pending.shift().resolve();
  await new Promise(setImmediate);
  assert.deepEqual(sent, [370, 400]);
});
