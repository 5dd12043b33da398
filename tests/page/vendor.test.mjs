// The page's copy of the authentication client must be exactly the pinned
// package's browser build; a version bump without re-vendoring fails here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { vendoredClient } from "../../scripts/vendor-auth-client.mjs";

test("the vendored authentication client matches the pinned package", async () => {
  const { path, text, version } = vendoredClient();
  assert.equal(readFileSync(path, "utf8"), text, "run node scripts/vendor-auth-client.mjs");
  assert.deepEqual(readdirSync(new URL("../../ui/vendor/", import.meta.url)), [`supabase-js-${version}.js`]);
  assert.match(text, /MIT License/);
  const lock = JSON.parse(readFileSync(new URL("../../package-lock.json", import.meta.url), "utf8"));
  assert.equal(lock.packages["node_modules/@supabase/supabase-js"].version, version);
  const module = await import(new URL(`file://${path}`).href);
  assert.equal(typeof module.createClient, "function");
});
