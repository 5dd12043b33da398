import { test } from "node:test";
import assert from "node:assert/strict";
import { bookingLinkMatch, bookingLinkHost, messagePlaceholders, splitMessageBody } from "../../ui/lib/send-body.js";

const rejoin = (segs) => segs.map((s) => (s.kind === "text" ? s.text : s.kind === "booking" ? s.url : s.token)).join("");

test("booking links: providers by path, custom domains by host or path, never a video join page", () => {
  const cases = [
    ["https://calendly.com/ana/30min", { host: "calendly.com", provider: true }],
    ["https://calendly.com/", null],
    ["https://CALENDLY.com./ana", { host: "calendly.com", provider: true }],
    ["  https://cal.com/ben  ", { host: "cal.com", provider: true }],
    ["https://ana.youcanbook.me/", { host: "ana.youcanbook.me", provider: true }],
    ["https://www.setmore.com/", null],
    ["https://youcanbook.me/", null],
    ["https://meetings.hubspot.com/ana", { host: "meetings.hubspot.com", provider: true }],
    ["https://meetings-eu1.hubspot.com/ana", { host: "meetings-eu1.hubspot.com", provider: true }],
    ["https://app.hubspot.com/meetings/ana", { host: "app.hubspot.com", provider: true }],
    ["https://www.hubspot.com/pricing", null],
    ["https://reclaim.ai/m/ana", { host: "reclaim.ai", provider: true }],
    ["https://reclaim.ai/pricing", null],
    ["https://app.usemotion.com/meet/ana", { host: "app.usemotion.com", provider: true }],
    ["https://calendar.google.com/calendar/appointments/schedules/AcZ", { host: "calendar.google.com", provider: true }],
    ["https://calendar.google.com/calendar/u/0/appointments/schedules/AcZ", { host: "calendar.google.com", provider: true }],
    ["https://calendar.google.com/calendar/r", null],
    ["https://calendar.app.google/xYz12", { host: "calendar.app.google", provider: true }],
    ["https://outlook.office.com/bookwithme/user/abc", { host: "outlook.office.com", provider: true }],
    ["https://outlook.office365.com/owa/calendar/Shop@x.com/bookings/", { host: "outlook.office365.com", provider: true }],
    ["https://outlook.office.com/mail/", null],
    ["https://doodle.com/bp/ana/meet", { host: "doodle.com", provider: true }],
    ["https://doodle.com/en/", null],
    ["https://book.acme.io/ana", { host: "book.acme.io", provider: false }],
    ["https://book.acme.io/", null],
    ["https://acme.io/ana", null],
    ["https://acme.io/Book-A-Demo", { host: "acme.io", provider: false }],
    ["https://calendly.com.evil.io/book/ana", { host: "calendly.com.evil.io", provider: false }],
    ["https://book.zoom.us/j/123", null],
    ["https://us02web.zoom.us/meet/123", null],
    ["https://meet.google.com/abc-defg-hij", null],
    ["http://calendly.com/ana", null],
    ["https://user:pw@calendly.com/ana", null],
    ["https://calendly.com/" + "a".repeat(490), null],
    ["not a link", null],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(bookingLinkMatch(text), want, text);
    assert.equal(bookingLinkHost(text), want ? want.host : "", text);
  }
});

test("placeholders: shapes widest first, calendar and other words, Markdown links left alone", () => {
  const cases = [
    ["Book here: [calendar link]", [{ token: "[calendar link]", kind: "calendar", index: 11 }]],
    ["Hi {{first_name}}!", [{ token: "{{first_name}}", kind: "other", index: 3 }]],
    ["Hi {{ whatever you like }}", [{ token: "{{ whatever you like }}", kind: "other", index: 3 }]],
    ["See [our site](https://a.io)", []],
    ["[[Your Calendly link here]]", [{ token: "[[Your Calendly link here]]", kind: "calendar", index: 0 }]],
    ["<<Company>> and {company_name} and %FIRST_NAME%", [
      { token: "<<Company>>", kind: "other", index: 0 },
      { token: "{company_name}", kind: "other", index: 16 },
      { token: "%FIRST_NAME%", kind: "other", index: 35 },
    ]],
    ["[Recipient's first name], [lead name]", [
      { token: "[Recipient's first name]", kind: "other", index: 0 },
      { token: "[lead name]", kind: "other", index: 26 },
    ]],
    ["[insert pain point] [XXX] [TBD]", [
      { token: "[insert pain point]", kind: "other", index: 0 },
      { token: "[XXX]", kind: "other", index: 20 },
      { token: "[TBD]", kind: "other", index: 26 },
    ]],
    ["[meeting url] [my calendar] [booking]", [
      { token: "[meeting url]", kind: "calendar", index: 0 },
      { token: "[my calendar]", kind: "calendar", index: 14 },
      { token: "[booking]", kind: "calendar", index: 28 },
    ]],
    ["[note] [xxxxx] {1abc} [inserted] %Ab%", []],
  ];
  for (const [body, want] of cases) assert.deepEqual(messagePlaceholders(body), want, body);
});

test("a body splits into text, booking chips and placeholder chips in order", () => {
  const body = "Hi {{first_name}}, pick a time: https://calendly.com/ana/intro. Or [calendar link] (also https://book.acme.io/ana).";
  assert.deepEqual(splitMessageBody(body), [
    { kind: "text", text: "Hi " },
    { kind: "gap", token: "{{first_name}}" },
    { kind: "text", text: ", pick a time: " },
    { kind: "booking", url: "https://calendly.com/ana/intro", host: "calendly.com" },
    { kind: "text", text: ". Or " },
    { kind: "missing", token: "[calendar link]" },
    { kind: "text", text: " (also " },
    { kind: "booking", url: "https://book.acme.io/ana", host: "book.acme.io", custom: true },
    { kind: "text", text: ")." },
  ]);
  assert.deepEqual(splitMessageBody(""), []);
  assert.deepEqual(splitMessageBody("line one\n\nline two"), [{ kind: "text", text: "line one\n\nline two" }]);
});

test("random bodies rejoin exactly", () => {
  const pieces = [
    "Hi ", "{{first_name}}", "[calendar link]", "https://calendly.com/a/b", "https://book.x.io/y.", "\n", " ", "(",
    ")", "[", "]", "{", "}", "{{", "}}", "%NAME%", "%", "<<", ">>", "https://", "é", "😀", "\ud83d", "[x](https://a.b)",
    "https://calendly.com/", "xx", "Book", "{company}", "\t", "https://meet.google.com/x",
  ];
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let i = 0; i < 2000; i++) {
    let body = "";
    const len = rand(14);
    for (let j = 0; j < len; j++) body += pieces[rand(pieces.length)];
    const segs = splitMessageBody(body);
    assert.equal(rejoin(segs), body, JSON.stringify(body));
    assert.ok(segs.every((s) => s.kind !== "text" || s.text.length > 0));
  }
});
