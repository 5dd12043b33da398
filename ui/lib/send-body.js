// Reading a message body for what the send cards mark: links to booking
// pages and unfilled placeholders. The rules are the service's own, so a card
// marks exactly what a send would refuse. A booking link becomes a chip that
// is text, never a link; a page that only the custom-domain rule accepts keeps
// its host visible, so a look-alike domain is never hidden behind friendly
// words.

// Scheduling providers: a booking page is any path under these hosts or their
// subdomains, except where PROVIDER_PATHS narrows it.
const PROVIDER_HOSTS = [
  "calendly.com",
  "cal.com",
  "cal.eu",
  "savvycal.com",
  "chilipiper.com",
  "zcal.co",
  "tidycal.com",
  "youcanbook.me",
  "acuityscheduling.com",
  "as.me",
  "koalendar.com",
  "vimcal.com",
  "calendar.app.google",
  "calendar.google.com",
  "oncehub.com",
  "setmore.com",
  "simplybook.me",
  "meetergo.com",
  "hubspot.com",
  "reclaim.ai",
  "usemotion.com",
  "outlook.office.com",
  "outlook.office365.com",
  "doodle.com",
];

// Providers that give every user a subdomain page: any path of such a
// subdomain is that user's booking page.
const SUBDOMAIN_PROVIDERS = ["youcanbook.me", "as.me", "simplybook.me", "setmore.com"];
const NOT_USER_LABELS = ["www", "app", "help", "support", "blog"];

// Hosts that only serve booking pages under certain paths (path lower-cased).
const PROVIDER_PATHS = {
  "hubspot.com": (host, path) => /^meetings(-[a-z0-9]+)?\.hubspot\.com$/.test(host) || path.startsWith("/meetings/"),
  "reclaim.ai": (_h, path) => path.startsWith("/m/"),
  "usemotion.com": (_h, path) => path.startsWith("/meet/"),
  "calendar.google.com": (_h, path) => path.startsWith("/calendar/appointments/") || /^\/calendar\/u\/\d+\/appointments\//.test(path),
  "outlook.office.com": (_h, path) => path.startsWith("/bookwithme/") || path.includes("/bookings/"),
  "outlook.office365.com": (_h, path) => path.startsWith("/book/") || path.includes("/bookings/"),
  "doodle.com": (_h, path) => path.startsWith("/bp/") || path.startsWith("/mm/"),
};

// Video-meeting join pages are never booking pages, whatever their host or
// path looks like.
const VIDEO_HOSTS = [
  "zoom.us",
  "teams.microsoft.com",
  "teams.live.com",
  "meet.google.com",
  "whereby.com",
  "meet.jit.si",
  "webex.com",
  "gotomeeting.com",
];

const CUSTOM_FIRST_LABELS = ["cal", "book", "booking", "bookings", "schedule", "scheduling", "appointments", "meetings"];
const CUSTOM_FIRST_SEGMENTS = [
  "book",
  "booking",
  "bookings",
  "schedule",
  "scheduling",
  "appointment",
  "appointments",
  "meet",
  "meetings",
  "book-a-demo",
  "book-a-call",
  "book-a-meeting",
  "book-a-time",
];

const LINK_MAX = 500;

const under = (host, base) => host === base || host.endsWith("." + base);

// {host, provider} for an https link to a booking page, else null: provider
// true for a listed scheduling provider, false for a page on the user's own
// domain.
export function bookingLinkMatch(text) {
  if (typeof text !== "string") return null;
  const s = text.trim();
  if (!s || s.length > LINK_MAX) return null;
  let url;
  try {
    url = new URL(s);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username || url.password) return null;
  const host = url.hostname.toLowerCase().replace(/\.$/, "");
  if (!host) return null;
  const path = url.pathname.toLowerCase();
  const listed = PROVIDER_HOSTS.find((base) => under(host, base));
  if (listed) return providerPage(host, path, listed) ? { host, provider: true } : null;
  if (VIDEO_HOSTS.some((base) => under(host, base))) return null;
  const labels = host.split(".");
  const byHost = labels.length >= 3 && CUSTOM_FIRST_LABELS.includes(labels[0]) && path.length > 1;
  const firstSegment = path.split("/")[1] ?? "";
  const byPath = CUSTOM_FIRST_SEGMENTS.includes(firstSegment);
  return byHost || byPath ? { host, provider: false } : null;
}

function providerPage(host, path, base) {
  if (PROVIDER_PATHS[base]) return PROVIDER_PATHS[base](host, path);
  if (SUBDOMAIN_PROVIDERS.includes(base) && host !== base && !NOT_USER_LABELS.includes(host.split(".")[0])) return true;
  // A provider's bare home page is nobody's booking page.
  return path.length > 1;
}

export function bookingLinkHost(text) {
  const m = bookingLinkMatch(text);
  return m ? m.host : "";
}

// ---- placeholders

// Token shapes, widest first. Group 1 is the inner text.
const TOKEN_SHAPES = [
  { re: /\{\{([^{}\r\n]{1,60})\}\}/g, braces: true },
  { re: /\[\[([^[\]\r\n]{1,60})\]\]/g },
  { re: /<<([^<>\r\n]{1,60})>>/g },
  // Not followed by "(": that is a Markdown link.
  { re: /\[([^[\]\r\n]{1,60})\](?!\()/g },
  { re: /\{(\p{L}[\p{L} _.-]{0,40})\}/gu },
  { re: /%([A-Z][A-Z_]{2,30})%/g },
];

const DETERMINER = "(?:(?:your|my|the|a|our) )?";
const CALENDAR_WORDS = "(?:calendar|booking|meeting|scheduling|schedule|demo|call|cal|calendly|cal\\.com|calcom|zoom)";
const CALENDAR_RES = [
  new RegExp(`^${DETERMINER}(?:${CALENDAR_WORDS} )?(?:link|url|page)(?: here)?$`),
  new RegExp(`^${DETERMINER}(?:calendar|calendly|cal\\.com|calcom|booking)$`),
];
const FIELDS = [
  "first name",
  "last name",
  "full name",
  "name",
  "firstname",
  "lastname",
  "company",
  "company name",
  "title",
  "job title",
  "role",
  "position",
  "industry",
  "city",
  "location",
  "time",
  "times",
  "date",
  "day",
  "slot",
  "time slot",
  "email",
  "email address",
  "phone",
  "phone number",
  "website",
  "product",
  "pain point",
  "personalization",
  "personalized line",
  "sender",
  "sender name",
  "signature",
];
const OWNER = "(?:(?:their|his|her|(?:recipient|prospect|contact|lead)(?:'s|'|s)?) )?";
const FIELD_RE = new RegExp(`^${OWNER}(?:${FIELDS.join("|")})$`);
const INSTRUCTION_RE = /^(?:insert|add|placeholder|tbd|todo|fill in|fill|replace|x{1,4})(?: |$)/;

// "calendar", "other" or null for a token's inner text.
export function placeholderKind(inner) {
  const s = inner.toLowerCase().replace(/[_-]/g, " ").replace(/\s+/g, " ").trim();
  if (!s || s.length > 60) return null;
  if (CALENDAR_RES.some((re) => re.test(s))) return "calendar";
  if (FIELD_RE.test(s) || INSTRUCTION_RE.test(s)) return "other";
  return null;
}

// The unfilled placeholders of a body in text order: {token, kind, index}.
export function messagePlaceholders(body) {
  if (typeof body !== "string" || !body) return [];
  const found = [];
  const overlaps = (start, end) => found.some((t) => start < t.index + t.token.length && end > t.index);
  for (const shape of TOKEN_SHAPES) {
    shape.re.lastIndex = 0;
    for (const m of body.matchAll(shape.re)) {
      const start = m.index;
      const end = start + m[0].length;
      if (overlaps(start, end)) continue;
      const kind = placeholderKind(m[1]) ?? (shape.braces && m[1].trim() ? "other" : null);
      if (kind) found.push({ token: m[0], kind, index: start });
    }
  }
  return found.sort((a, b) => a.index - b.index);
}

// ---- the whole body

// Runs that could be links: "https://" up to whitespace or a bracket or
// quote, without trailing sentence punctuation.
const LINK_RUN_RE = /https:\/\/[^\s<>"'()[\]{}]+/g;

function linkMarks(body) {
  const marks = [];
  for (const m of body.matchAll(LINK_RUN_RE)) {
    const url = m[0].replace(/[.,;:!?]+$/, "");
    const match = bookingLinkMatch(url);
    if (!match) continue;
    const seg = { kind: "booking", url, host: match.host };
    if (!match.provider) seg.custom = true;
    marks.push({ start: m.index, end: m.index + url.length, seg });
  }
  return marks;
}

// The body in order as segments: {kind "text", text}, {kind "booking", url,
// host, custom?}, {kind "missing", token} (a calendar placeholder) and {kind
// "gap", token} (any other). Joining every segment's text, url or token gives
// the body back exactly.
export function splitMessageBody(body) {
  if (typeof body !== "string" || !body) return [];
  const marks = messagePlaceholders(body).map((p) => ({
    start: p.index,
    end: p.index + p.token.length,
    seg: { kind: p.kind === "calendar" ? "missing" : "gap", token: p.token },
  }));
  marks.push(...linkMarks(body));
  marks.sort((a, b) => a.start - b.start || b.end - a.end);
  const out = [];
  let at = 0;
  for (const mark of marks) {
    if (mark.start < at) continue;
    if (mark.start > at) out.push({ kind: "text", text: body.slice(at, mark.start) });
    out.push(mark.seg);
    at = mark.end;
  }
  if (at < body.length) out.push({ kind: "text", text: body.slice(at) });
  return out;
}
