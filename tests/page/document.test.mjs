// The document's skeleton is the contract between the page's features: every
// id they look up, in document order, and the texts written in it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const html = readFileSync(new URL("../../ui/index.html", import.meta.url), "utf8");

test("every element id the page relies on is present once, in document order", () => {
  const ids = [
    "orb", "orbRec", "orbTasksBadge", "collapseFab", "browserLogin", "loginForm", "email", "password", "loginBtn",
    "loginError", "tabChat", "tabMeetings", "tabTasks", "tasksBadge", "historyBtn", "historyBadge",
    "meetingsHistoryBtn", "logoutBtn", "collapseBtn", "historyMenu", "meetingsHistoryMenu", "chatEmpty",
    "checkinNudge", "chatEmptyExtras", "thread", "threadNew", "composerExtras", "replyBar", "replySnippet",
    "replyCancel", "attachChips", "attachNote", "composer", "attachBtn", "input", "sendBtn", "chatAnnounce",
    "recToggle", "recToggleLabel", "recTime", "saveRetry", "recMeter", "meterYou", "meterOthersRow", "meterOthers",
    "recStatus", "sysAudio", "sysAudioText", "sysOpenSettings", "sysAskAgain", "micHelp", "micHelpText",
    "openMicSettings", "micAskAgain", "liveWrap", "transcript", "liveCaption", "liveCaptionText", "meetingDetail",
    "detailBack", "detailTitle", "detailBody", "tasksSub", "tasksStatus", "tasksList", "tasksEmpty", "dropOverlay",
    "resizeN", "resizeS", "resizeE", "resizeW", "resizeNE", "resizeNW", "resizeSE", "resizeSW",
  ];
  const found = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(found.filter((id) => ids.includes(id)), ids);
  assert.equal(new Set(found).size, found.length, "ids are unique");
});

test("the root starts as the orb in the loading view, and the static texts are in place", () => {
  assert.match(html, /<html lang="en" data-mode="circle" data-view="loading" data-tab="chat" data-rec="off" data-recstate="idle" data-live="off">/);
  assert.doesNotMatch(html, /data-docked/);
  const texts = [
    "<title>Tovarin</title>", 'aria-label="Open Tovarin"', 'alt="Tovarin"', 'title="Collapse to circle"',
    'aria-label="Loading"', "Hey, I'm Tovarin<",
    "Connect your account and I'll run your outreach and take meeting notes, right here.",
    ">Continue with Google<", "<span>or</span>", 'placeholder="Email"', 'placeholder="Password"',
    ">Connect with email<", ">Chat<", ">Meetings<", ">Tasks<", 'title="Chats"', 'title="Past meetings"',
    'title="Log out"', "Hey, I'm Tovarin. What can I help you with?", ">New message<", "Replying to Tovarin",
    'title="Stop replying"', 'title="Attach files"', 'placeholder="Ask Tovarin anything…"', 'title="Send"',
    ">Start recording<", "Record a meeting and I'll transcribe it live and save it to your Meetings.", ">Retry<",
    ">You<", ">Others<", ">Open Settings<", ">Ask again<", "Tovarin is blocked from your microphone.",
    ">Open Settings<", ">Live<", ">Back<", "Things Tovarin found worth doing for you.",
    "You're all caught up",
    "Nothing to do right now. I'm scanning for new opportunities and will drop fresh ideas here.",
    "Drop files to attach", './assets/mascot-binoculars.webp', './assets/mascot-working.webp',
    './assets/mascot-radar.webp', './assets/tovarin-mark-alpha.png', 'href="./styles.css"', 'href="./lib/chat-ui.css"',
  ];
  for (const text of texts) assert.ok(html.includes(text), text);
});
