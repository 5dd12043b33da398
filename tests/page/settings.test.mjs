// The page's settings module and the native settings header are generated from
// one CMake cache; this checks that they agree value for value.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const buildDir = process.env.TOVARIN_BUILD_DIR ?? join(process.cwd(), "build");

function nativeSetting(header, name) {
  const match = header.match(new RegExp(`${name}(?:\\[2\\])? = ([^;]+);`));
  assert.ok(match, `${name} in the native header`);
  return match[1];
}

test("page and native settings agree", async () => {
  const page = await import(pathToFileURL(join(buildDir, "generated/ui/lib/settings.js")));
  const header = readFileSync(join(buildDir, "generated/tovarin_settings.h"), "utf8");
  const text = (name) => JSON.parse(nativeSetting(header, name));
  assert.equal(page.APP_ORIGIN, text("kServiceBaseUrl"));
  assert.equal(page.AUTH_URL, text("kAuthUrl"));
  assert.equal(page.AUTH_PUBLIC_KEY, text("kAuthPublicKey"));
  assert.equal(page.APP_IDENTIFIER, text("kAppIdentifier"));
  assert.equal(page.FAVICON_SERVICE, text("kFaviconService"));
  assert.deepEqual([...page.ALIAS_HOSTS], JSON.parse(nativeSetting(header, "kAliasHosts").replace("{", "[").replace("}", "]")));
});

test("the public key is three base64url parts of 208 characters", async () => {
  const page = await import(pathToFileURL(join(buildDir, "generated/ui/lib/settings.js")));
  assert.equal(page.AUTH_PUBLIC_KEY.length, 208);
  assert.match(page.AUTH_PUBLIC_KEY, /^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/);
});
