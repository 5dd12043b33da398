import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModule, settings } from "./ui.mjs";

const { str, webUrl, onAppOrigin, httpsUrl, linkedinUrl, mailAddress } = await uiModule("lib/page-util.js");
const origin = new URL(settings.APP_ORIGIN).origin;

test("webUrl opens app paths on the service origin and https pages only", () => {
  const cases = [
    ["/ai-agents?id=42", `${origin}/ai-agents?id=42`],
    ["  /tasks  ", `${origin}/tasks`],
    ["//evil.example/x", null],
    ["/\\evil.example", null],
    ["javascript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    ["http://example.com/", null],
    ["data:text/html,<b>x</b>", null],
    ["https://example.com/a b", "https://example.com/a%20b"],
    ["https://user:pass@example.com/", null],
    ["https://user@example.com/", null],
    ["/x/../..//evil.example", `${origin}//evil.example`],
    ["", null],
    [42, null],
    [`https://example.com/${"a".repeat(2100)}`, `https://example.com/${"a".repeat(2000 - 20)}`],
  ];
  for (const [input, expected] of cases) assert.equal(webUrl(input), expected, String(input).slice(0, 40));
});

test("onAppOrigin moves the web app's alias hosts onto the service origin", () => {
  const [alias] = settings.ALIAS_HOSTS;
  assert.equal(onAppOrigin(`https://${alias.toUpperCase()}/a?b=1#c`), `${origin}/a?b=1#c`);
  assert.equal(onAppOrigin("https://example.com/a"), "https://example.com/a");
  assert.equal(onAppOrigin("not a url"), "not a url");
});

test("httpsUrl and linkedinUrl refuse credentials, ports, other schemes and look-alike hosts", () => {
  const cases = [
    ["https://www.linkedin.com/in/someone", true, true],
    ["https://LINKEDIN.com/company/x", true, true],
    ["https://linkedin.com.evil.example/in/x", true, false],
    ["https://evillinkedin.com/in/x", true, false],
    ["https://example.com:8443/", false, false],
    ["https://a:b@linkedin.com/", false, false],
    ["http://linkedin.com/", false, false],
    ["mailto:a@b.example", false, false],
  ];
  for (const [input, https, linkedin] of cases) {
    assert.equal(httpsUrl(input), https ? input : null, input);
    assert.equal(linkedinUrl(input), linkedin ? input : null, input);
  }
});

test("mailAddress accepts plain addresses and nothing that could add mail headers", () => {
  const accepted = ["a@b.co", "first.last+tag@mail.example.org", " pad@example.com "];
  for (const input of accepted) assert.equal(mailAddress(input), input.trim(), input);
  const refused = [
    "a@b.c",
    "a@b",
    "@b.co",
    "a@b.co?cc=x@y.co",
    "a@b.co&subject=x",
    "a%40b@c.co",
    "a=b@c.co",
    "a b@c.co",
    "a@b.co\nBcc: x@y.co",
    `${"a".repeat(65)}@b.co`,
    "ä@b.co",
    null,
  ];
  for (const input of refused) assert.equal(mailAddress(input), "", String(input));
});

test("str trims and cuts by characters without splitting a pair", () => {
  assert.equal(str("  hi  "), "hi");
  assert.equal(str("abcdef", 3), "abc");
  assert.equal(str("😀😀😀", 2), "😀😀");
  assert.equal(str("a😀", 1), "a");
  assert.equal(str(12), "");
  assert.equal(str("x".repeat(5000)).length, 4000);
});
