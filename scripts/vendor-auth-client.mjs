#!/usr/bin/env node
// Writes the page's copy of the authentication service's browser client from
// the pinned npm package: its published browser build, its licence as a
// leading comment, and an ES module export so main.js can import it.
//   node scripts/vendor-auth-client.mjs          write ui/vendor/supabase-js-<version>.js
//   node scripts/vendor-auth-client.mjs --print  print it instead
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

export function vendoredClient() {
  const pkgDir = join(root, "node_modules/@supabase/supabase-js");
  const { version } = JSON.parse(readFileSync(join(pkgDir, "package.json"), "utf8"));
  const licence = readFileSync(join(pkgDir, "LICENSE"), "utf8").trim().replace(/\*\//g, "* /");
  const build = readFileSync(join(pkgDir, "dist/umd/supabase.js"), "utf8").trimEnd();
  const text =
    `/*! @supabase/supabase-js ${version}: the published browser build (dist/umd/supabase.js), unchanged.\n\n${licence}\n*/\n` +
    `${build}\n` +
    "export const { createClient, isAuthRetryableFetchError } = supabase;\n" +
    "export default supabase;\n";
  return { version, path: join(root, `ui/vendor/supabase-js-${version}.js`), text };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { path, text } = vendoredClient();
  if (process.argv.includes("--print")) process.stdout.write(text);
  else writeFileSync(path, text);
}
