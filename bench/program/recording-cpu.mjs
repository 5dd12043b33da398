// Measures the CPU time of the program's processes (the page's web process
// above all) over a window in which a recording runs with speech on both
// sides, so the page keeps drawing levels, live captions and transcript
// lines. Run through bench/program/run.sh.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startStub } from "../../tests/service/stub.mjs";
import { signIn, startRecording } from "../../tests/program/flows.mjs";
import { startProgram } from "../../tests/program/program.mjs";
import { waitFor } from "../../tests/program/webdriver.mjs";

const seconds = Number(process.env.TOVARIN_BENCH_SECONDS ?? 60);
const work = process.env.TOVARIN_PROGRAM_WORK;
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// pid → {name, ticks} for the process and every descendant.
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const tree = new Map();
  const visit = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      tree.set(pid, { name, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      return;
    }
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(root);
  return tree;
}

const percent = (ticks) => ((100 * ticks) / ticksPerSecond / seconds).toFixed(2);

const stub = await startStub();
const program = await startProgram({ stubPort: stub.port, logPath: join(work, "program.log") });
const talk = spawn("sh", ["tests/recording/conversation.sh", "loop"], { stdio: "ignore", detached: true });
try {
  await signIn(program);
  await startRecording(program);
  // The window starts once the page shows all three: a moving level, a
  // caption and a transcript line.
  await waitFor(
    "levels, a live caption and a transcript line",
    () =>
      program.driver.execute(`
        const level = document.getElementById("meterYou").style.transform;
        return level !== "" && level !== "scaleX(0)" && level !== "scaleX(0.000)" &&
          document.getElementById("liveCaption").hidden === false &&
          document.getElementById("transcript").children.length > 0;`),
    { timeoutMs: 90000, everyMs: 250 },
  );
  const linesBefore = await program.driver.execute("return document.getElementById('transcript').children.length");
  const before = processTree(program.pid);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = processTree(program.pid);
  const linesAfter = await program.driver.execute("return document.getElementById('transcript').children.length");

  console.log(`CPU over ${seconds} s of a recording with live captions and levels (% of one core):`);
  for (const [pid, { name, ticks }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    const role = pid === program.pid ? "program (UI process)" : name;
    console.log(`  ${role.padEnd(24)} ${percent(used).padStart(6)}%`);
  }
  console.log(`  transcript lines added meanwhile: ${linesAfter - linesBefore}`);
  const web = [...after].filter(([, { name }]) => name.startsWith("WebKitWebProces"));
  const webTicks = web.reduce((sum, [pid, { ticks }]) => sum + ticks - (before.get(pid)?.ticks ?? 0), 0);
  console.log(`web process: ${percent(webTicks)}% of one core (target below 5%)`);
} finally {
  process.kill(-talk.pid, "SIGTERM");
  await program.kill("SIGTERM");
  await stub.close();
}
