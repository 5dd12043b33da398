// The page's dependency rules: `lib/` is what every feature shares and imports
// nothing of a feature; a feature folder reaches another feature only through
// that feature's entry module (its index.js); main.js, the page's program,
// installs the features. The same rule the native side's check-layout keeps.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join, dirname, relative, resolve, sep } from "node:path";

const ui = new URL("../../ui/", import.meta.url).pathname;

function scripts(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "vendor" ? [] : scripts(path);
    return entry.name.endsWith(".js") ? [path] : [];
  });
}

// Static imports, re-exports and dynamic imports with a literal path.
function importsOf(text) {
  return [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}\/[^"']+)["']/g)].map((m) => m[1]);
}

// The folder a page file belongs to: "lib", a feature's name, or "" for the
// files at the page's root (main.js).
const areaOf = (rel) => {
  const parts = rel.split(sep);
  return parts.length > 1 ? parts[0] : "";
};

export function layoutFaults(root = ui) {
  const faults = [];
  for (const file of scripts(root)) {
    const from = relative(root, file);
    const area = areaOf(from);
    for (const spec of importsOf(readFileSync(file, "utf8"))) {
      const target = relative(root, resolve(dirname(file), spec));
      const to = areaOf(target);
      if (to === area || to === "vendor" || area === "") continue;
      if (to === "lib") continue;
      if (area === "lib") faults.push(`${from} imports ${target}: lib/ imports no feature`);
      else if (target !== `${to}/index.js`) faults.push(`${from} imports ${target}: only ${to}/index.js is open to other features`);
    }
  }
  return faults.sort();
}

test("features reach each other only through their entry modules, and lib/ through none", () => {
  assert.deepEqual(layoutFaults(), []);
});

test("the check catches a feature reaching into another and lib/ reaching into a feature", async () => {
  const { mkdtempSync, mkdirSync, writeFileSync, rmSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const root = mkdtempSync(join(tmpdir(), "layout-"));
  try {
    const files = {
      "main.js": 'import { installChat } from "./chat/chat-app.js";',
      "chat/chat-app.js": 'import { x } from "../cards/index.js";\nimport { y } from "./chat-turns.js";',
      "chat/chat-turns.js": 'import { z } from "../lib/guards.js";',
      "tasks/tasks-app.js": 'import { mine } from "../chat/chat-entries.js";\nexport * from "../chat/index.js";',
      "lib/guards.js": 'const m = await import("../chat/index.js");',
    };
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    assert.deepEqual(layoutFaults(root), [
      "lib/guards.js imports chat/index.js: lib/ imports no feature",
      "tasks/tasks-app.js imports chat/chat-entries.js: only chat/index.js is open to other features",
    ]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
