// Parts of the panel that move the window: a press with the primary button
// on one of them (not on a control, nor on its scrollbar) hands the press to
// the window manager as a move.
const CONTROLS = "button, input, textarea, select, a, label, [role=menu]";

// startDrag(): asks the shell to move the window with the press in progress.
export function installDragRegions(regions, startDrag) {
  for (const region of regions) {
    region.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || event.target.closest(CONTROLS)) return;
      // The region's scrollbar belongs to it but lies outside its client box.
      if (event.target === region && (event.offsetX >= region.clientWidth || event.offsetY >= region.clientHeight)) {
        return;
      }
      Promise.resolve()
        .then(startDrag)
        .catch(() => {});
    });
  }
}
