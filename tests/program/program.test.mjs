// The whole program end to end: the real program and its real page on a
// virtual desktop with a private sound server (tests/program/suite.sh sets
// both up), against the stub service on an ephemeral port. The stub answers
// each transcription with the line being spoken, so the saved transcript can
// be checked line by line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startStub, DEFAULT_USER } from "../service/stub.mjs";
import { liveTranscript, signIn, startRecording } from "./flows.mjs";
import { programPath, startProgram } from "./program.mjs";
import { MIC, OUTPUT, say } from "./speech.mjs";
import { waitFor } from "./webdriver.mjs";
import { task } from "../e2e/tasks-page.mjs";

const work = process.env.TOVARIN_PROGRAM_WORK;
const logPath = join(work, "program.log");
const meetingsDir = join(process.env.XDG_DATA_HOME, "app.tovarin.desktop", "meetings");

const YOU_LINE = "Good morning everyone thanks for joining the weekly planning call";
const OTHERS_LINE = "Morning happy to be here the release notes are almost finished";
const CRASH_LINE = "This meeting was recorded when the program stopped suddenly";

const SPECK_ON = `const speck = document.createElement("div");
speck.id = "shotSpeck";
speck.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
document.body.appendChild(speck);
let on = false;
window.__shotTimer = setInterval(() => { on = !on; speck.style.background = on ? "rgba(0,0,0,0.02)" : "rgba(0,0,0,0.01)"; }, 50);`;
const SPECK_OFF = `clearInterval(window.__shotTimer); document.getElementById("shotSpeck")?.remove();`;

// What the page draws (the driver's picture) and what the screen shows.
async function shot(program, name) {
  // The driver's picture waits for the page's next paint, and a page at rest
  // without composited layers does not paint: a speck that changes colour
  // while the picture is taken gives it one.
  await program.driver.execute(SPECK_ON);
  try {
    writeFileSync(join(work, `${name}.png`), await program.driver.screenshot());
  } finally {
    await program.driver.execute(SPECK_OFF);
  }
  execFileSync("import", ["-window", "root", join(work, `${name}-screen.png`)]);
}

const journals = () => (existsSync(meetingsDir) ? readdirSync(meetingsDir) : []);

// The stub answers the next transcriptions with `text` (a spoken line may be
// cut into more than one segment).
function transcribeAs(stub, text) {
  stub.state.transcripts.length = 0;
  stub.state.transcripts.push(...Array(4).fill({ text, filtered: false }));
}

const transcribeCalls = (stub) => stub.state.requests.filter((r) => r.path === "/api/transcribe").length;
// Every meeting the stub keeps (of every account) and every save it got.
const stubMeetings = (stub) => stub.control("meetings");
const savesOf = (meetings, id) => meetings.saves.filter((save) => save.external_id === id);

// Waits until no transcription has been asked for 2 s: every segment of the
// line just spoken has been answered.
async function uploadsSettled(stub) {
  let seen = -1;
  let since = 0;
  await waitFor("the uploads to settle", () => {
    const now = transcribeCalls(stub);
    if (now !== seen) [seen, since] = [now, Date.now()];
    return Date.now() - since >= 2000;
  });
}

// Starts a recording; answers the id of the meeting folder it made.
async function startMeeting(program) {
  const before = journals();
  await startRecording(program);
  const fresh = journals().filter((id) => !before.includes(id));
  assert.equal(fresh.length, 1, `one new meeting folder (${fresh})`);
  return fresh[0];
}

test("a development build refuses a bad stub port at start", () => {
  const run = spawnSync(programPath, [], { env: { ...process.env, TOVARIN_DEV_SERVICE_PORT: "80a" }, encoding: "utf8" });
  assert.equal(run.status, 101);
  assert.match(run.stderr, /^\[tovarin\] TOVARIN_DEV_SERVICE_PORT must be a port number from 1 to 65535, not "80a"$/m);
});

test("the whole program end to end", { timeout: 600000 }, async (t) => {
  const stub = await startStub();
  let program;
  let sessionsLost = 0;
  t.after(async () => {
    if (program) await program.kill("SIGTERM");
    await stub.close();
    const lost = sessionsLost + (program?.driver.sessionsLost ?? 0);
    if (lost > 0) t.diagnostic(`WebDriver sessions lost and replaced: ${lost}`);
  });

  // Started as a desktop starts programs: a soft open-file limit of 1,024
  // under a higher hard one, which the program raises to the hard one.
  const openFiles = (pid) => readFileSync(`/proc/${pid}/limits`, "utf8").match(/Max open files\s+(\d+)\s+(\d+)/).slice(1).map(Number);
  const [, hardOpenFiles] = openFiles("self");
  program = await startProgram({ stubPort: stub.port, logPath, softOpenFiles: Math.min(1024, hardOpenFiles) });

  await t.test("raises its open-file limit to the hard one", () => {
    assert.deepEqual(openFiles(program.pid), [hardOpenFiles, hardOpenFiles]);
  });

  await t.test("signs in through the page", async () => {
    await signIn(program);
    const signIns = stub.state.requests.filter((r) => r.path.startsWith("/auth/v1/token?grant_type=password"));
    assert.equal(signIns.length, 1);
  });

  await t.test("the Tasks tab and a drafts card act on the service", async () => {
    const { driver } = program;
    await stub.control("tasks", [task(1, { title: "Follow up with Ana" }), task(2, { title: "Prepare the Q3 report" })]);
    await driver.click("#tabTasks");
    const titles = () => driver.execute("return [...document.querySelectorAll('#tasksList .task-title')].map((e) => e.textContent)");
    await waitFor("the task cards", async () => (await titles()).length === 2);
    assert.deepEqual(await titles(), ["Follow up with Ana", "Prepare the Q3 report"]);
    assert.equal(await driver.text("#tasksBadge"), "2");
    await driver.click("#tasksList .task-item:first-child .task-dismiss");
    await waitFor("the dismissed card to go", async () => (await titles()).length === 1);
    assert.deepEqual((await stub.control("tasks")).acts, [{ action: "dismiss", id: task(1).id }]);
    await shot(program, "tasks");

    const block = { type: "drafts", id: "drafts-p1", title: null, items: [{ key: "a", channel: "linkedin", name: "Bo Li", headline: "Head of Sales", body: "Hi Bo, good to meet you." }] };
    await stub.control("chat-script", { match: "draft a note to Bo", answer: { messages: [{ content: "Here is your draft.", card_ids: [block.id] }], ui_blocks: [block] } });
    await driver.click("#tabChat");
    await driver.type("#input", "draft a note to Bo\uE007");
    await waitFor("the drafts card", () => driver.execute("return !!document.querySelector('.drafts-card .send-msg')"));
    await driver.click(".drafts-card .send-msg-actions .send-btn--primary");
    await waitFor("the send", async () => (await stub.control("sends")).sends.length === 1);
    const [sent] = (await stub.control("sends")).sends;
    assert.deepEqual([sent.block_id, sent.key, sent.body], ["drafts-p1", "a", "Hi Bo, good to meet you."]);
    await waitFor("the outbox card", () => driver.execute("return !!document.querySelector('.outbox-card')"));
    await shot(program, "drafts-sent");
  });

  await t.test("records a meeting with both sides, stops it and saves it once", async () => {
    transcribeAs(stub, YOU_LINE);
    const id = await startMeeting(program);
    await say(work, MIC, YOU_LINE);
    await waitFor("the user's line in the live transcript", async () => (await liveTranscript(program)).includes(YOU_LINE));
    await uploadsSettled(stub);
    transcribeAs(stub, OTHERS_LINE);
    await say(work, OUTPUT, OTHERS_LINE);
    await waitFor("the other side's line", async () => (await liveTranscript(program)).includes(OTHERS_LINE));
    await uploadsSettled(stub);
    await shot(program, "recording");

    await program.driver.click("#recToggle");
    await waitFor("the save", async () => (await program.driver.text("#recTime")) === "Saved to Meetings");
    await shot(program, "saved");

    const stored = await stubMeetings(stub);
    assert.equal(stored.meetings.length, 1);
    const [meeting] = stored.meetings;
    assert.equal(meeting.external_id, id);
    assert.equal(meeting.user_id, DEFAULT_USER.id);
    assert.equal(meeting.complete, true);
    const lines = meeting.transcript.split("\n");
    assert.ok(lines.includes(`You: ${YOU_LINE}`), meeting.transcript);
    assert.ok(lines.includes(`Others: ${OTHERS_LINE}`), meeting.transcript);
    assert.ok(lines.every((line) => line === `You: ${YOU_LINE}` || line === `Others: ${OTHERS_LINE}`), meeting.transcript);
    assert.equal(savesOf(stored, id).length, 1);
    assert.deepEqual(journals(), []);
  });

  await t.test("a recording killed with SIGKILL is resumed and saved once by the next run", async () => {
    transcribeAs(stub, CRASH_LINE);
    const id = await startMeeting(program);
    await say(work, MIC, CRASH_LINE);
    await waitFor("the line in the live transcript", async () => (await liveTranscript(program)).includes(CRASH_LINE));
    await uploadsSettled(stub);
    assert.match(readFileSync(join(meetingsDir, id, "segments.jsonl"), "utf8"), /"status":"ok"/);

    sessionsLost += program.driver.sessionsLost;
    assert.equal((await program.kill("SIGKILL")).signal, "SIGKILL");
    program = undefined;
    assert.deepEqual(journals(), [id]);

    program = await startProgram({ stubPort: stub.port, logPath });
    // The page keeps its sign-in; the sync of kept meetings runs at start
    // and every 60 s after.
    assert.equal(await program.view(), "app");
    await waitFor(
      "the kept meeting to be saved",
      async () => savesOf(await stubMeetings(stub), id).length > 0 && journals().length === 0,
      { timeoutMs: 90000 },
    );
    const stored = await stubMeetings(stub);
    assert.equal(stored.meetings.length, 2);
    const meeting = stored.meetings.find((m) => m.external_id === id);
    assert.equal(meeting.complete, true);
    assert.ok(meeting.transcript.split("\n").some((line) => line.endsWith(CRASH_LINE)), meeting.transcript);
    assert.equal(savesOf(stored, id).length, 1);
    await shot(program, "resumed");
  });
});
