// The fixed pictures of task icons, drawn as small line icons. A name the page
// does not know draws spark. Built element by element: no markup is parsed.

const SVG_NS = "http://www.w3.org/2000/svg";

// Each icon: a list of [element, attributes] on a 16 × 16 grid.
const TASK_ICONS = {
  linkedin: [
    ["rect", { x: 2, y: 2, width: 12, height: 12, rx: 2 }],
    ["path", { d: "M5 7v4M5 5v.01M8 11V7M8 9a2 2 0 014 0v2" }],
  ],
  mail: [
    ["rect", { x: 2, y: 3.5, width: 12, height: 9, rx: 1.5 }],
    ["path", { d: "M2.5 4.5L8 9l5.5-4.5" }],
  ],
  github: [
    ["circle", { cx: 5, cy: 4, r: 1.5 }],
    ["circle", { cx: 5, cy: 12, r: 1.5 }],
    ["circle", { cx: 11, cy: 6, r: 1.5 }],
    ["path", { d: "M5 5.5v5M11 7.5c0 2-2 2.5-6 3" }],
  ],
  search: [
    ["circle", { cx: 7, cy: 7, r: 4 }],
    ["path", { d: "M10 10l3.5 3.5" }],
  ],
  spark: [["path", { d: "M8 2l1.5 4.5L14 8l-4.5 1.5L8 14l-1.5-4.5L2 8l4.5-1.5z" }]],
  alert: [
    ["path", { d: "M8 2.5l6 11H2z" }],
    ["path", { d: "M8 6.5v3.5M8 12v.01" }],
  ],
  plug: [["path", { d: "M6 2v3M10 2v3M4.5 5h7v2.5a3.5 3.5 0 01-7 0zM8 11v3" }]],
  inbox: [
    ["path", { d: "M2 9l2-6h8l2 6v4H2z" }],
    ["path", { d: "M2 9h3.5l1 1.5h3l1-1.5H14" }],
  ],
};

export function taskIcon(name, doc = globalThis.document) {
  const shapes = Object.prototype.hasOwnProperty.call(TASK_ICONS, name) ? TASK_ICONS[name] : TASK_ICONS.spark;
  const svg = doc.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "task-icon");
  for (const [tag, attributes] of shapes) {
    const shape = doc.createElementNS(SVG_NS, tag);
    for (const [key, value] of Object.entries(attributes)) shape.setAttribute(key, String(value));
    svg.appendChild(shape);
  }
  return svg;
}
