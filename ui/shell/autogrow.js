// A text box that grows with its draft, one row at a time, up to the maximum
// height its stylesheet gives it (then it scrolls), and shrinks back when the
// draft gets shorter or is sent.
export function installAutoGrow(box, win = globalThis) {
  let width = -1;
  const fit = () => {
    box.style.height = "auto";
    box.style.height = `${box.scrollHeight}px`;
  };
  box.addEventListener("input", fit);
  box.addEventListener("focus", fit);
  // A send empties the box from code, which raises no input event.
  box.form?.addEventListener("submit", () => win.setTimeout(fit, 0));
  // A wider or narrower panel wraps the draft differently; the box's own
  // height changes are not a reason to fit again.
  if (win.ResizeObserver) {
    new win.ResizeObserver(() => {
      if (box.clientWidth === width) return;
      width = box.clientWidth;
      fit();
    }).observe(box);
  }
  return fit;
}
