import { test } from "node:test";
import assert from "node:assert/strict";
import { createPeopleCards, competitorInitials } from "../../ui/cards/chat-people-cards.js";
import { snapPeople, snapConnect } from "../../ui/cards/chat-cards.js";
import { installChecks, linkedinUrl, mailAddress } from "./chat-checks.mjs";
import { FakeDocument } from "./fake-dom.mjs";

installChecks();

function cards(extra = {}) {
  const opened = [];
  const mailed = [];
  const toggles = [];
  const doc = new FakeDocument();
  const people = createPeopleCards({
    doc,
    openExternal: (u) => opened.push(u),
    openMail: (a) => mailed.push(a),
    linkedinUrl,
    mailAddress,
    toggleKey: (...parts) => parts.join("|"),
    makeToggle: (label, panel, classes, key, open) => {
      toggles.push({ label, key, open });
      return doc.createElement("button");
    },
    sendLib: null,
    faviconService: "https://icons.test/favicon",
    ...extra,
  });
  return { people, opened, mailed, toggles };
}
const texts = (root, cls) => root.querySelectorAll("." + cls).map((n) => n.textContent);

test("competitor strip: meta lines by status and post, people pill, chips and the daily campaign", () => {
  const card = snapPeople([], "c1", null, {
    competitors: [
      { name: "Acme", status: "nobody_new", people: 1, url: "https://www.linkedin.com/company/acme", post: { day: "Mar 2", excerpt: "We ship", reactions: 1, comments: 3, url: "https://www.linkedin.com/posts/1" } },
      { name: "Beta", status: "unreadable" },
      { name: "Gamma", status: "people" },
    ],
    campaign_url: "/campaigns-v3/competitor?from=chat",
  });
  const { people, opened, toggles } = cards();
  const node = people.buildPeopleCard(card);
  assert.deepEqual(texts(node, "competitor-meta"), [
    "Posted Mar 2, 1 reaction, 3 comments",
    "Everyone I could see is already in your outreach",
    "Couldn't read their posts just now",
    "No recent post to show",
  ]);
  assert.deepEqual(texts(node, "competitor-people"), ["1 person below"]);
  assert.deepEqual(texts(node, "competitor-post"), ["“We ship”"]);
  assert.deepEqual(texts(node, "competitor-link"), ["View post", "LinkedIn page"]);
  node.querySelectorAll(".competitor-link").forEach((b) => b.click());
  node.querySelector(".competitors-daily").click();
  assert.deepEqual(opened, ["https://www.linkedin.com/posts/1", "https://www.linkedin.com/company/acme", "/campaigns-v3/competitor?from=chat"]);
  assert.deepEqual(toggles, [], "a competitor chat with nobody new has no people toggle");
});

test("people rows: chips only for a checked LinkedIn link or address, and a press stays on the chip", () => {
  const card = snapPeople(
    [
      { name: "Dana <b>", title: "CTO", company: "Acme", linkedin_url: "https://www.linkedin.com/in/dana", email: "dana@acme.io", engagement: "liked  the post" },
      { title: "Founder", linkedin_url: "javascript:alert(1)", email: "not an address" },
    ],
    "p1",
    { excerpt: "A post", author: "Sam", day: "Mon", url: "https://www.linkedin.com/posts/2" },
    {},
  );
  const { people, opened, mailed, toggles } = cards();
  const node = people.buildPeopleCard(card);
  assert.deepEqual(texts(node, "person-name"), ["Dana <b>", "No name listed"]);
  assert.deepEqual(texts(node, "person-sub"), ["CTO at Acme", "liked the post", "Founder"]);
  assert.deepEqual(texts(node, "people-post-by"), ["Sam, Mon"]);
  const chips = node.querySelectorAll(".person-chip").filter((c) => !c.classList.contains("people-post-link"));
  assert.deepEqual(chips.map((c) => c.getAttribute("aria-label")), ["Open LinkedIn profile", "Email dana@acme.io"]);
  let stopped = 0;
  for (const chip of chips) chip.dispatch("click", { stopPropagation: () => stopped++ });
  assert.equal(stopped, 2);
  assert.deepEqual(opened, ["https://www.linkedin.com/in/dana"]);
  assert.deepEqual(mailed, ["dana@acme.io"]);
  assert.deepEqual(toggles, [{ label: "2 people", key: "people|p1|2|Dana <b>", open: false }]);
});

test("a competitor badge tries the logo, then the site's icon, then shows initials", () => {
  const { people } = cards();
  const badge = people.competitorBadge({ name: "acme-labs inc", logo: "https://media.licdn.com/logo.png", site: "acme.io" });
  const img = badge.querySelector("img");
  assert.equal(img.getAttribute("src"), "https://media.licdn.com/logo.png");
  img.dispatch("error");
  assert.equal(img.getAttribute("src"), "https://icons.test/favicon?sz=64&domain=acme.io");
  img.dispatch("error");
  assert.equal(badge.textContent, "AL");
  assert.ok(badge.classList.contains("is-initials"));
  assert.equal(badge.querySelector("img"), null);
  assert.equal(people.competitorBadge({ name: "Zeta" }).textContent, "Z");
  assert.equal(competitorInitials("—"), "?");
  assert.equal(competitorInitials("école 42"), "É4");
});

test("connect card: named by the send-cards module when it can, else by the channel table", () => {
  const cases = [
    [{ auth_url: "https://app.test/connect", channel: "twitter" }, null, "Connect X to keep going."],
    [{ auth_url: "https://app.test/connect", channel: "carrier-pigeon" }, null, "Connect your account to keep going."],
    [
      { auth_url: "https://app.test/connect?connect=gmail", channel: "" },
      { connectChannel: () => ({ id: "gmail", label: "Gmail", cls: "gmail" }), connectLogo: (doc) => doc.createElement("span") },
      "Connect Gmail to keep going.",
    ],
    [{ auth_url: "https://app.test/connect", channel: "sms" }, { connectChannel: () => { throw new Error("broken"); }, connectLogo: () => null }, "Connect SMS to keep going."],
  ];
  for (const [cc, sendLib, words] of cases) {
    const { people, opened } = cards({ sendLib });
    const node = people.buildConnectCard(snapConnect(cc, "k1"));
    assert.equal(node.querySelector(".connect-text").textContent, words);
    node.querySelector(".connect-btn").click();
    assert.deepEqual(opened, [cc.auth_url]);
  }
});
