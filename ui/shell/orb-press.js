// Presses on the orb: one that stays within 5 px is a click that expands the
// panel; one that travels further hands the press to the window manager as a
// move of the window.
//
// The window manager keeps the move's release to itself, so the page may never
// see a pointerup for a press that became a move: the press is forgotten as
// soon as the move ends, and every new pointerdown starts afresh. The pointer
// is captured on the orb, so a fast first move that leaves the 64 px window
// still reaches it.
export const ORB_DRAG_THRESHOLD_PX = 5;

// orb: the element; startDrag(): promise that settles when the window move
// ends; expand(); releaseFocus(): hands the keyboard back after a move.
export function installOrbPress(orb, { startDrag, expand, releaseFocus }) {
  let press = null;

  const forget = (which) => {
    if (press === which) press = null;
  };

  orb.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    press = { id: event.pointerId, x: event.screenX, y: event.screenY, moved: false };
    try {
      orb.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the press still works while the pointer stays on the orb.
    }
  });

  orb.addEventListener("pointermove", async (event) => {
    const current = press;
    if (!current || current.moved || event.pointerId !== current.id) return;
    const dx = Math.abs(event.screenX - current.x);
    const dy = Math.abs(event.screenY - current.y);
    if (dx <= ORB_DRAG_THRESHOLD_PX && dy <= ORB_DRAG_THRESHOLD_PX) return;
    current.moved = true;
    try {
      await startDrag();
    } catch {
      // The orb simply stays where it is.
    }
    forget(current);
    await releaseFocus();
  });

  orb.addEventListener("pointerup", (event) => {
    const current = press;
    if (event.button !== 0 || !current || event.pointerId !== current.id) return;
    forget(current);
    if (!current.moved) expand();
  });

  for (const type of ["pointercancel", "lostpointercapture"]) {
    orb.addEventListener(type, (event) => {
      if (press && !press.moved && event.pointerId === press.id) press = null;
    });
  }

  // Keyboard activation (Enter or Space on the focused orb) has no pointer press.
  orb.addEventListener("click", (event) => {
    if (event.detail === 0) expand();
  });
}
