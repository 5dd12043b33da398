// Resizing the panel from its edges. The window has no system resize drag, so
// the page computes each frame from the frame at the press and the pointer's
// whole travel since, and sends one frame at a time.

export const PANEL_MIN_W = 320;
export const PANEL_MIN_H = 420;

export const RESIZE_ZONES = Object.freeze({
  resizeN: "North",
  resizeS: "South",
  resizeE: "East",
  resizeW: "West",
  resizeNE: "NorthEast",
  resizeNW: "NorthWest",
  resizeSE: "SouthEast",
  resizeSW: "SouthWest",
});

// The frame for a drag of (dx, dy) from `start` in `direction`; the edge
// opposite the dragged one stays where it was, also at the minimum size.
export function resizeFrame(start, direction, dx, dy) {
  let { x, y, w, h } = start;
  if (direction.includes("East")) w = Math.max(PANEL_MIN_W, start.w + dx);
  if (direction.includes("West")) {
    w = Math.max(PANEL_MIN_W, start.w - dx);
    x = start.x + start.w - w;
  }
  if (direction.includes("South")) h = Math.max(PANEL_MIN_H, start.h + dy);
  if (direction.includes("North")) {
    h = Math.max(PANEL_MIN_H, start.h - dy);
    y = start.y + start.h - h;
  }
  return { x, y, w, h };
}

export function isFrame(value) {
  return (
    value !== null &&
    typeof value === "object" &&
    ["x", "y", "w", "h"].every((key) => typeof value[key] === "number" && Number.isFinite(value[key]))
  );
}

// One resize in progress. `send(frame, direction)` asks for a frame; at most
// one is in flight, and the newest delta is sent once it settles, so
// intermediate moves are dropped and the last frame always arrives.
export class ResizeDrag {
  constructor({ zone, direction, pointerId, startX, startY, send }) {
    Object.assign(this, { zone, direction, pointerId, startX, startY, send });
    this.startFrame = null;
    this.delta = null;
    this.busy = false;
  }

  setStartFrame(frame) {
    this.startFrame = frame;
    this.pump();
  }

  moveTo(screenX, screenY) {
    this.delta = { dx: screenX - this.startX, dy: screenY - this.startY };
    this.pump();
  }

  pump() {
    if (this.busy || !this.startFrame || !this.delta) return;
    const frame = resizeFrame(this.startFrame, this.direction, this.delta.dx, this.delta.dy);
    this.delta = null;
    this.busy = true;
    Promise.resolve()
      .then(() => this.send(frame, this.direction))
      .catch(() => {})
      .finally(() => {
        this.busy = false;
        this.pump();
      });
  }
}
