// Speech into the private sound server of tests/support/pulse-daemon.sh:
// lines for the microphone go into the sink behind the default source
// ("micsink"), lines of the other side into the default sink ("speakers"),
// whose monitor the program records as system audio.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const MIC = "micsink";
export const OUTPUT = "speakers";

// Speaks `text` into `sink` and answers when it has been played out.
export async function say(dir, sink, text) {
  const wav = join(dir, `line-${Date.now()}-${Math.random().toString(16).slice(2)}.wav`);
  await run("espeak-ng", ["-s", "150", "-w", wav, text]);
  await run("paplay", [`--device=${sink}`, wav]);
}
