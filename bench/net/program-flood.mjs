// Hung calls against the next ones, in the real program: the program started
// as a desktop starts it (soft open-file limit 1,024, the hard one above it),
// its page sends N service calls to a server that never answers them, then a
// sign-in and a new service call are timed from the page, as the page itself
// makes them. Run by bench/net/flood.sh inside tests/program/with-desktop.sh.
//
// The server (in this process) holds every request whose path says "hang" and
// answers every other one at once; at the end it goes away, which ends every
// hung call, and the program must still be running.
import { createServer } from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram } from "../../tests/program/program.mjs";
import { waitFor } from "../../tests/program/webdriver.mjs";

const hung = Number(process.env.TOVARIN_FLOOD_CALLS ?? 1000);
const softOpenFiles = Number(process.env.TOVARIN_FLOOD_SOFT_FILES ?? 1024);
const probes = 10;

let held = 0;
const sockets = new Set();
const server = createServer((request, response) => {
  if (request.url.includes("hang")) {
    held += 1;
    request.socket.once("close", () => (held -= 1));
    return;
  }
  const body = request.url.startsWith("/auth/") ? '{"access_token":"t","token_type":"bearer"}' : '{"ok":true}';
  response.writeHead(200, { "content-type": "application/json" }).end(body);
});
server.requestTimeout = 0;
server.headersTimeout = 0;
server.on("connection", (socket) => {
  sockets.add(socket);
  socket.once("close", () => sockets.delete(socket));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const port = server.address().port;
const origin = `http://127.0.0.1:${port}`;

const work = process.env.TOVARIN_PROGRAM_WORK;
const program = await startProgram({ stubPort: port, logPath: join(work, "program.log"), softOpenFiles });
const limits = readFileSync(`/proc/${program.pid}/limits`, "utf8").match(/Max open files\s+(\d+)\s+(\d+)/);
const openFiles = () => readdirSync(`/proc/${program.pid}/fd`).length;
const filesBefore = openFiles();

// The calls go out from the page; each one's end is counted there.
await program.driver.execute(
  `window.__flood = { ended: 0, failed: [] };
   for (let i = 0; i < arguments[0]; i += 1) {
     __TOVARIN__.core.invoke("tovarin_api", { method: "GET", path: "/api/meetings?hang=" + i, token: "t" })
       .catch((error) => window.__flood.failed.push(String(error)))
       .finally(() => (window.__flood.ended += 1));
   }`,
  hung,
);
await waitFor(`${hung} calls held by the server`, async () => held >= hung, { timeoutMs: 60000, everyMs: 50 });
const filesFlood = openFiles();

// One sign-in and one service call at a time, timed in the page.
const timeCall = (command, args) =>
  program.driver.execute(
    `const started = performance.now();
     return __TOVARIN__.core.invoke(arguments[0], arguments[1]).then(
       (answer) => ({ ms: performance.now() - started, status: answer.status }),
       (error) => ({ ms: performance.now() - started, error: String(error) }));`,
    command,
    args,
  );
const signIns = [];
const serviceCalls = [];
for (let i = 0; i < probes; i += 1) {
  signIns.push(
    await timeCall("supabase_auth", {
      method: "POST",
      url: `${origin}/auth/v1/token?grant_type=password`,
      headers: [["apikey", "anon"], ["content-type", "application/json"]],
      body: '{"email":"a@b.c","password":"p"}',
    }),
  );
  serviceCalls.push(await timeCall("tovarin_api", { method: "GET", path: "/api/tasks?action=list", token: "t" }));
}
const shown = (answers) => {
  const failed = answers.find((a) => a.status !== 200);
  if (failed) return `failed: ${failed.error ?? `status ${failed.status}`}`;
  const ms = answers.map((a) => a.ms).sort((a, b) => a - b);
  return `median ${ms[ms.length >> 1].toFixed(1)} ms, max ${ms[ms.length - 1].toFixed(1)} ms (${ms.length} calls)`;
};

console.log(`program: open-file limit at start ${softOpenFiles} soft; in the program ${limits[1]} soft, ${limits[2]} hard`);
console.log(`program: calls waiting on server   ${held} of ${hung}`);
console.log(`program: open files               ${filesBefore} before, ${filesFlood} with the calls hung`);
console.log(`program: next sign-in             ${shown(signIns)}`);
console.log(`program: next service call        ${shown(serviceCalls)}`);

// The server goes away: every hung call ends, with an error, in the page.
server.close();
for (const socket of sockets) socket.destroy();
await waitFor("every hung call to end", async () => (await program.driver.execute("return window.__flood.ended")) >= hung, {
  timeoutMs: 60000,
});
const failed = await program.driver.execute("return window.__flood.failed");
console.log(`program: hung calls ended          ${failed.length} of ${hung} with an error after the server went away`);
if (program.pid && (await Promise.race([program.exited, new Promise((r) => setTimeout(() => r(null), 100))]))) {
  throw new Error("the program is gone");
}
const end = await program.kill("SIGTERM");
if (end.code !== 0) throw new Error(`the program ended with ${JSON.stringify(end)}`);
