// The page's own tooltips. The web view would draw an element's title as a
// native tooltip window, which without a compositor shows as a black box over
// the panel; here every title becomes a small label drawn by the page, shown
// after the pointer rests on its element.
export const TOOLTIP_DELAY_MS = 600;
const GAP_PX = 6;
const EDGE_PX = 4;

function takeTitle(node) {
  const title = node.getAttribute("title");
  if (title === null) return;
  node.removeAttribute("title");
  node.dataset.tip = title;
  // The title also named a control without a text of its own.
  if (!node.hasAttribute("aria-label") && node.textContent.trim() === "") node.setAttribute("aria-label", title);
}

function takeTitles(root) {
  if (root.nodeType !== 1) return;
  if (root.hasAttribute("title")) takeTitle(root);
  for (const node of root.querySelectorAll("[title]")) takeTitle(node);
}

export function installTooltips(doc = document, win = window) {
  const tip = doc.createElement("div");
  tip.className = "tooltip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  doc.body.appendChild(tip);

  takeTitles(doc.body);
  new win.MutationObserver((changes) => {
    for (const change of changes) {
      if (change.type === "attributes") takeTitles(change.target);
      else for (const node of change.addedNodes) takeTitles(node);
    }
  }).observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });

  let timer = null;
  let anchor = null;
  const hide = () => {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    anchor = null;
    tip.hidden = true;
  };
  const show = () => {
    timer = null;
    if (!anchor || !anchor.isConnected || !anchor.dataset.tip) return;
    tip.textContent = anchor.dataset.tip;
    tip.hidden = false;
    // Below the element, or above it when there is no room; always inside the window.
    const at = anchor.getBoundingClientRect();
    const own = tip.getBoundingClientRect();
    const maxLeft = win.innerWidth - own.width - EDGE_PX;
    const left = Math.max(EDGE_PX, Math.min(at.left + at.width / 2 - own.width / 2, maxLeft));
    let top = at.bottom + GAP_PX;
    if (top + own.height > win.innerHeight - EDGE_PX) top = at.top - GAP_PX - own.height;
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(Math.max(EDGE_PX, top))}px`;
  };

  doc.addEventListener("pointerover", (event) => {
    const target = event.target.closest?.("[data-tip]") ?? null;
    if (target === anchor) return;
    hide();
    if (!target) return;
    anchor = target;
    timer = win.setTimeout(show, TOOLTIP_DELAY_MS);
  });
  for (const type of ["pointerdown", "keydown", "wheel", "scroll"]) doc.addEventListener(type, hide, true);
  win.addEventListener("blur", hide);
  doc.documentElement.addEventListener("pointerleave", hide);
  return { hide };
}
