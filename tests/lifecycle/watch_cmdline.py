"""Runs a program the way a desktop runs a link's opener and watches, from the
first instant, what every local user can read of it: /proc/PID/cmdline.

    watch_cmdline.py RESULT STOP PROGRAM [ARGS...]

The link (the last argument the program gets) comes in $WATCH_LINK, so that it
is in no command line but the program's. This process forks a watcher and
then becomes PROGRAM itself (the caller's $! is the program's process id);
the watcher reads the process's cmdline, and its executable before and after,
until the file STOP exists or the process ends, and then writes RESULT:

    program N launcher M span-us S

N: reads that found the link's session text while the process was the
program (not PROGRAM's own launcher, whose name ends in "-launch"); M: such
reads while it was still the launcher; S: microseconds from the first such
read to the last (0 when there were none).
"""
import os
import sys
import time


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def watch(pid, secret, result, stop):
    program = launcher = 0
    first = last = None
    path = f"/proc/{pid}/cmdline"
    while not os.path.exists(stop):
        before = executable(pid)
        try:
            with open(path, "rb") as f:
                text = f.read()
        except OSError:
            break
        after = executable(pid)
        if secret in text:
            now = time.monotonic_ns()
            first = first or now
            last = now
            if before == after and not before.endswith("-launch") and before.startswith("/"):
                program += 1
            else:
                launcher += 1
    span = (last - first) // 1000 if first else 0
    with open(result + ".tmp", "w") as f:
        f.write(f"program {program} launcher {launcher} span-us {span}\n")
    os.rename(result + ".tmp", result)


def main():
    result, stop, program, *args = sys.argv[1:]
    environment = dict(os.environ)
    link = environment.pop("WATCH_LINK")
    secret = link.split("#session=", 1)[1].encode()
    pid = os.getpid()
    ready_read, ready_write = os.pipe()
    if os.fork() == 0:
        # The watcher leaves this process's family at once (its parent ends),
        # so the program never has a child it did not start.
        if os.fork() != 0:
            os._exit(0)
        os.close(ready_read)
        with open(f"/proc/{pid}/cmdline", "rb"):
            pass
        os.write(ready_write, b"x")
        os.close(ready_write)
        watch(pid, secret, result, stop)
        os._exit(0)
    os.close(ready_write)
    os.wait()
    os.read(ready_read, 1)
    os.close(ready_read)
    os.execve(program, [program, *args, link], environment)


main()
