// Imports the page's modules under node:test. The page imports its settings
// as "./settings.js" next to its library modules, where the program serves the
// generated module; here that import is pointed at the build's copy.
import { register } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const repo = join(import.meta.dirname ?? new URL(".", import.meta.url).pathname, "../..");
const buildDir = process.env.TOVARIN_BUILD_DIR ?? join(repo, "build");
const settingsUrl = pathToFileURL(join(buildDir, "generated/ui/lib/settings.js")).href;

const hook = `
export async function resolve(specifier, context, next) {
  if (context.parentURL && specifier.endsWith("settings.js") && new URL(specifier, context.parentURL).href.endsWith("/ui/lib/settings.js")) {
    return { url: ${JSON.stringify(settingsUrl)}, shortCircuit: true };
  }
  return next(specifier, context);
}`;
register(`data:text/javascript,${encodeURIComponent(hook)}`);

export function uiModule(path) {
  return import(pathToFileURL(join(repo, "ui", path)).href);
}

export const settings = await import(settingsUrl);
