// A tiny document for node tests: elements and text nodes with the handful of
// calls the chat modules use. innerHTML and insertAdjacentHTML throw, so a
// module that builds markup from text fails loudly here.
class Node {
  constructor(doc) {
    this.ownerDocument = doc;
    this.childNodes = [];
    this.parentNode = null;
  }
  appendChild(n) {
    if (n.parentNode) n.parentNode.removeChild(n);
    n.parentNode = this;
    this.childNodes.push(n);
    return n;
  }
  insertBefore(n, ref) {
    if (!ref) return this.appendChild(n);
    if (n.parentNode) n.parentNode.removeChild(n);
    const i = this.childNodes.indexOf(ref);
    n.parentNode = this;
    this.childNodes.splice(i < 0 ? this.childNodes.length : i, 0, n);
    return n;
  }
  removeChild(n) {
    const i = this.childNodes.indexOf(n);
    if (i >= 0) this.childNodes.splice(i, 1);
    n.parentNode = null;
    return n;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  get firstChild() {
    return this.childNodes[0] ?? null;
  }
  get lastChild() {
    return this.childNodes[this.childNodes.length - 1] ?? null;
  }
  contains(n) {
    for (let x = n; x; x = x.parentNode) if (x === this) return true;
    return false;
  }
}

export class TextNode extends Node {
  constructor(doc, text) {
    super(doc);
    this.nodeType = 3;
    this.data = String(text);
  }
  get textContent() {
    return this.data;
  }
}

export class Element extends Node {
  constructor(doc, tag) {
    super(doc);
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.className = "";
    this.hidden = false;
    this.listeners = new Map();
    this.dataset = {};
    this.style = {};
    this.scrollTop = 0;
    this.scrollHeight = 0;
    this.clientHeight = 0;
    const self = this;
    this.classList = {
      add: (...c) => {
        const s = new Set(self.className.split(/\s+/).filter(Boolean));
        c.forEach((x) => s.add(x));
        self.className = [...s].join(" ");
      },
      remove: (...c) => {
        self.className = self.className
          .split(/\s+/)
          .filter((x) => x && !c.includes(x))
          .join(" ");
      },
      contains: (c) => self.className.split(/\s+/).includes(c),
      toggle: (c, on) => {
        const has = self.classList.contains(c);
        const want = on === undefined ? !has : !!on;
        if (want && !has) self.classList.add(c);
        if (!want && has) self.classList.remove(c);
        return want;
      },
    };
  }
  set innerHTML(_v) {
    throw new Error("innerHTML used");
  }
  get innerHTML() {
    throw new Error("innerHTML used");
  }
  insertAdjacentHTML() {
    throw new Error("insertAdjacentHTML used");
  }
  setAttribute(k, v) {
    this.attributes.set(k, String(v));
  }
  getAttribute(k) {
    return this.attributes.has(k) ? this.attributes.get(k) : null;
  }
  removeAttribute(k) {
    this.attributes.delete(k);
  }
  set textContent(v) {
    this.childNodes.forEach((n) => (n.parentNode = null));
    this.childNodes = [];
    if (v !== "" && v !== null && v !== undefined) this.appendChild(new TextNode(this.ownerDocument, v));
  }
  get textContent() {
    return this.childNodes.map((n) => n.textContent).join("");
  }
  replaceChildren(...nodes) {
    this.textContent = "";
    nodes.forEach((n) => this.appendChild(n));
  }
  append(...nodes) {
    nodes.forEach((n) => this.appendChild(typeof n === "string" ? new TextNode(this.ownerDocument, n) : n));
  }
  addEventListener(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(fn);
  }
  removeEventListener(type, fn) {
    const l = this.listeners.get(type);
    if (l) this.listeners.set(type, l.filter((f) => f !== fn));
  }
  dispatch(type, ev = {}) {
    const e = { type, target: this, stopPropagation() {}, preventDefault() {}, ...ev };
    for (const fn of this.listeners.get(type) ?? []) fn(e);
  }
  click() {
    this.dispatch("click");
  }
  getBoundingClientRect() {
    return { top: 0, bottom: 0, left: 0, right: 0, width: 0, height: 0 };
  }
  querySelectorAll(sel) {
    // Supports ".class" and "tag" only: enough for assertions in tests.
    const out = [];
    const match = (n) =>
      n.nodeType === 1 &&
      (sel.startsWith(".") ? n.classList.contains(sel.slice(1)) : n.tagName === sel.toUpperCase());
    const walk = (n) => {
      for (const c of n.childNodes) {
        if (match(c)) out.push(c);
        walk(c);
      }
    };
    walk(this);
    return out;
  }
  querySelector(sel) {
    return this.querySelectorAll(sel)[0] ?? null;
  }
}

export class FakeDocument {
  constructor() {
    this.body = new Element(this, "body");
  }
  createElement(tag) {
    return new Element(this, tag);
  }
  createTextNode(text) {
    return new TextNode(this, text);
  }
}

// A compact picture of a tree for assertions: tags, classes and text.
export function shape(node) {
  if (node.nodeType === 3) return node.data;
  const cls = node.className ? "." + node.className.split(/\s+/).join(".") : "";
  const attrs = [...node.attributes].map(([k, v]) => `[${k}=${v}]`).join("");
  return { [node.tagName.toLowerCase() + cls + attrs]: node.childNodes.map(shape) };
}
