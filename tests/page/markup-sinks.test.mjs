// Service text reaches the page only as text: no page module may hand a text
// to the HTML parser, and the document runs no inline script.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const ui = new URL("../../ui/", import.meta.url).pathname;

function pageScripts(dir = ui) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "vendor" ? [] : pageScripts(path);
    return entry.name.endsWith(".js") ? [path] : [];
  });
}

test("no page module uses an HTML parsing sink", () => {
  const sinks = /\b(innerHTML|outerHTML|insertAdjacentHTML|document\.write|DOMParser|createContextualFragment|srcdoc)\b/;
  const files = pageScripts();
  assert.ok(files.some((path) => path.endsWith("main.js")));
  for (const path of files) {
    const lines = readFileSync(path, "utf8").split("\n");
    lines.forEach((line, i) => assert.doesNotMatch(line, sinks, `${path}:${i + 1}`));
  }
});

test("the document loads main.js as its only script and has no inline handlers", () => {
  const html = readFileSync(join(ui, "index.html"), "utf8");
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(
    scripts.map((m) => [m[0].match(/src="([^"]+)"/)?.[1], /type="module"/.test(m[0]), m[1].trim()]),
    [["./main.js", true, ""]],
  );
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  assert.doesNotMatch(html, /javascript:/i);
});
