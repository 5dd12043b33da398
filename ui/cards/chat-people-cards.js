// The cards that show what the agent found about people: the people card with
// its person rows and LinkedIn and e-mail chips, the competitor strip a
// competitor chat puts above its people, and the connect card that asks the
// user to connect an account. Names, titles and posts go in as text only;
// links open only through the page's checked openers (a LinkedIn chip through
// the https opener, an e-mail chip through the mail opener).
import { makeEl } from "../lib/card-text.js";

export const COMPETITOR_STATUS_LINE = {
  no_post: "No recent post with reactions or comments",
  nobody_new: "Everyone I could see is already in your outreach",
  no_prospects: "Only company pages or their own team engaged",
  shown_elsewhere: "Their new people are listed under another competitor",
  unreadable: "Couldn't read their posts just now",
};

export const COMPETITOR_POST_STATUS_LINE = {
  nobody_new: COMPETITOR_STATUS_LINE.nobody_new,
  no_prospects: COMPETITOR_STATUS_LINE.no_prospects,
  shown_elsewhere: COMPETITOR_STATUS_LINE.shown_elsewhere,
  unreadable: "Couldn't read who engaged just now",
};

export const CHANNEL_LABELS = {
  linkedin: "LinkedIn",
  gmail: "Gmail",
  outlook: "Outlook",
  email: "email",
  agentmail: "email",
  instagram: "Instagram",
  twitter: "X",
  x: "X",
  reddit: "Reddit",
  facebook: "Facebook",
  substack: "Substack",
  sms: "SMS",
};

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// The first character of the first two words, upper-cased; "?" for none.
export function competitorInitials(name) {
  const words = (typeof name === "string" ? name : "").replace(/[^\p{L}\p{N}]/gu, " ").split(" ").filter(Boolean);
  if (!words.length) return "?";
  const first = (w) => Array.from(w)[0];
  return (first(words[0]) + (words.length > 1 ? first(words[1]) : "")).toUpperCase();
}

const quoted = (text) => `“${text}”`;

// env: doc, openExternal(link), openMail(address), linkedinUrl, mailAddress,
// makeToggle(label, panel, classes, key, defaultOpen), toggleKey(...parts),
// sendLib (the send-cards module, or null), faviconService (an address).
export function createPeopleCards(env) {
  const doc = env.doc;
  const el = (tag, cls, words) => makeEl(doc, tag, cls, words);

  // A chip is a button; its label is its tooltip and accessible name, and the
  // stylesheet gives it its visible word. A press never reaches the row.
  function personChip(kind, label, onClick) {
    const chip = el("button", `person-chip person-chip-${kind}`);
    chip.type = "button";
    chip.setAttribute("title", label);
    chip.setAttribute("aria-label", label);
    chip.appendChild(el("span", "person-chip-icon"));
    chip.addEventListener("click", (event) => {
      if (event && event.stopPropagation) event.stopPropagation();
      onClick();
    });
    return chip;
  }

  function linkChip(cls, words, link) {
    const chip = el("button", `person-chip ${cls}`, words);
    chip.type = "button";
    chip.addEventListener("click", (event) => {
      if (event && event.stopPropagation) event.stopPropagation();
      env.openExternal(link);
    });
    return chip;
  }

  function personLinks(person) {
    const links = el("div", "person-links");
    const profile = env.linkedinUrl(person.linkedin_url);
    if (profile) links.appendChild(personChip("li", "Open LinkedIn profile", () => env.openExternal(profile)));
    const address = env.mailAddress(person.email);
    if (address) links.appendChild(personChip("mail", "Email " + address, () => env.openMail(address)));
    return links.childNodes.length ? links : null;
  }

  function personRow(person) {
    const row = el("div", "person");
    row.appendChild(el("div", "person-name", person.name || "No name listed"));
    const sub = person.title && person.company ? `${person.title} at ${person.company}` : person.title || person.company;
    if (sub) row.appendChild(el("div", "person-sub", sub));
    if (person.engagement) row.appendChild(el("div", "person-sub person-engagement", person.engagement));
    const links = personLinks(person);
    if (links) row.appendChild(links);
    return row;
  }

  function competitorBadge(competitor) {
    const badge = el("span", "competitor-logo");
    const sources = [];
    if (competitor.logo) sources.push(competitor.logo);
    if (competitor.site && env.faviconService) sources.push(`${env.faviconService}?sz=64&domain=${encodeURIComponent(competitor.site)}`);
    const showInitials = () => {
      badge.textContent = competitorInitials(competitor.name);
      badge.classList.add("is-initials");
    };
    if (!sources.length) {
      showInitials();
      return badge;
    }
    const img = el("img");
    img.setAttribute("alt", "");
    img.setAttribute("referrerpolicy", "no-referrer");
    img.setAttribute("loading", "lazy");
    let next = 0;
    img.addEventListener("error", () => {
      if (next < sources.length) img.setAttribute("src", sources[next++]);
      else showInitials();
    });
    img.setAttribute("src", sources[next++]);
    badge.appendChild(img);
    return badge;
  }

  function competitorRow(c) {
    const row = el("div", "competitor");
    const head = el("div", "competitor-head");
    head.appendChild(competitorBadge(c));
    const id = el("div", "competitor-id");
    id.appendChild(el("div", "competitor-name", c.name));
    if (c.post) {
      const parts = [c.post.day ? "Posted " + c.post.day : "Recent post", plural(c.post.reactions, "reaction", "reactions"), plural(c.post.comments, "comment", "comments")];
      id.appendChild(el("div", "competitor-meta", parts.join(", ")));
      const after = COMPETITOR_POST_STATUS_LINE[c.status];
      if (after) id.appendChild(el("div", "competitor-meta", after));
    } else {
      id.appendChild(el("div", "competitor-meta", COMPETITOR_STATUS_LINE[c.status] || "No recent post to show"));
    }
    head.appendChild(id);
    if (c.people > 0) head.appendChild(el("span", "competitor-people", plural(c.people, "person", "people") + " below"));
    row.appendChild(head);
    if (c.post) row.appendChild(el("div", "competitor-post", quoted(c.post.excerpt)));
    const links = el("div", "competitor-links");
    if (c.post && c.post.url) links.appendChild(linkChip("competitor-link", "View post", c.post.url));
    if (c.url) links.appendChild(linkChip("competitor-link", "LinkedIn page", c.url));
    if (links.childNodes.length) row.appendChild(links);
    return row;
  }

  function buildCompetitorStrip(card) {
    const strip = el("div", "competitors");
    for (const c of (card.competitors || []).slice(0, 3)) strip.appendChild(competitorRow(c));
    if (card.campaign_url) {
      const daily = el("button", "ghost-link competitors-daily", "Set up a daily competitor campaign");
      daily.type = "button";
      daily.setAttribute("title", "Opens Tovarin in your browser");
      daily.addEventListener("click", () => env.openExternal(card.campaign_url));
      strip.appendChild(daily);
    }
    return strip;
  }

  function postBlock(post) {
    const box = el("div", "people-post");
    const by = [post.author, post.day].filter(Boolean).join(", ");
    if (by) box.appendChild(el("div", "people-post-by", by));
    box.appendChild(el("div", "people-post-text", quoted(post.excerpt)));
    if (post.url) box.appendChild(linkChip("people-post-link", "View post", post.url));
    return box;
  }

  function buildPeopleCard(card) {
    const competitors = Array.isArray(card.competitors) && card.competitors.length > 0;
    const box = el("div", competitors ? "people-card people-card--competitors" : "people-card");
    if (competitors) box.appendChild(buildCompetitorStrip(card));
    else if (card.post && card.post.excerpt) box.appendChild(postBlock(card.post));
    const people = Array.isArray(card.people) ? card.people : [];
    if (!people.length) return box;
    const listBox = el("div", "people-list");
    for (const person of people) listBox.appendChild(personRow(person));
    // A competitor chat is about these people, so their list starts open.
    const key = env.toggleKey("people", card.id, people.length, people[0].name);
    box.appendChild(env.makeToggle(plural(people.length, "person", "people"), listBox, "card-toggle people-toggle", key, competitors));
    box.appendChild(listBox);
    return box;
  }

  // The send-cards module names the channel and draws its logo when it
  // loaded and knows the channel; else the label comes from the table here.
  function connectParts(card) {
    const lib = env.sendLib;
    let named = null;
    let logo = null;
    if (lib) {
      try {
        named = lib.connectChannel(card);
        logo = named ? lib.connectLogo(doc, card) : null;
      } catch {
        named = null;
        logo = null;
      }
    }
    const label = (named && named.label) || CHANNEL_LABELS[String(card.channel || "").trim().toLowerCase()] || "";
    return { label, logo };
  }

  function buildConnectCard(card) {
    const box = el("div", "connect-card");
    const { label, logo } = connectParts(card);
    if (logo) box.appendChild(logo);
    box.appendChild(el("div", "connect-text", label ? `Connect ${label} to keep going.` : "Connect your account to keep going."));
    const go = el("button", "primary-btn connect-btn", "Connect");
    go.type = "button";
    go.addEventListener("click", () => env.openExternal(card.url));
    box.appendChild(go);
    return box;
  }

  return { buildPeopleCard, buildCompetitorStrip, competitorBadge, personLinks, personChip, buildConnectCard };
}
