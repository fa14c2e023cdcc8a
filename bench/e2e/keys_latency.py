#!/usr/bin/env python3
"""Keystroke-to-screen latency of the full-screen client, side by side with tmux attach.

Both clients run on a pseudo-terminal of 200 x 50 in front of /bin/sh. For each keystroke one
printable character is written to the client's terminal input, and the clock runs until that
character comes back in the client's output (the shell echoes it into its pane, the server
renders the pane, the client draws the changed cell). The characters are taken from a set that
the clients' own chrome does not draw, and the line is cleared with Ctrl-U every 40 keys.
Between keys the script waits a random 20 to 60 ms, so that the keystrokes fall at every phase
of the client's 16 ms drawing pass.

tolvo: the built tolvod on a private socket, then tolvo --socket on the pseudo-terminal.
tmux: a private server with /bin/sh, then tmux attach on the pseudo-terminal.

Run through bench/e2e/run-keys, which builds the Release programs first.
"""

import argparse
import fcntl
import os
import pty
import random
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS = 50, 200
KEYS = b"qzxjvwkyQZXJVWKY"
CLEAR_EVERY = 40


def set_size(fd):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))


def read_until(fd, predicate, timeout):
    """Reads the client's output until predicate(bytes so far) holds; the bytes, or None."""
    got = b""
    end = time.perf_counter() + timeout
    while True:
        left = end - time.perf_counter()
        if left <= 0:
            return None
        r, _, _ = select.select([fd], [], [], left)
        if not r:
            continue
        try:
            chunk = os.read(fd, 1 << 20)
        except OSError:
            return None
        got += chunk
        if predicate(got):
            return got


def quiet(fd, seconds):
    """Drains output until none came for `seconds`."""
    while True:
        r, _, _ = select.select([fd], [], [], seconds)
        if not r:
            return
        try:
            os.read(fd, 1 << 20)
        except OSError:
            return


def answer_queries(fd, data):
    """Answers the start-up queries a real terminal would: the keyboard-enhancement query is
    left unanswered (legacy keys), the device attributes query gets a VT220 reply."""
    if b"\x1b[c" in data:
        os.write(fd, b"\x1b[?62;c")


def measure(fd, count, rng):
    samples = []
    for i in range(count):
        if i and i % CLEAR_EVERY == 0:
            os.write(fd, b"\x15")  # Ctrl-U
            quiet(fd, 0.15)
        time.sleep(rng.uniform(0.020, 0.060))
        quiet(fd, 0.0)
        key = KEYS[i % len(KEYS):i % len(KEYS) + 1]
        start = time.perf_counter()
        os.write(fd, key)
        if read_until(fd, lambda b: key in b, 5.0) is None:
            raise RuntimeError("the typed key never came back")
        samples.append((time.perf_counter() - start) * 1000.0)
    return samples


def spawn(argv, env):
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvpe(argv[0], argv, env)
        finally:
            os._exit(127)
    set_size(fd)
    os.kill(pid, signal.SIGWINCH)
    return pid, fd


def stop(pid, fd):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)


def base_env(work):
    env = dict(os.environ, SHELL="/bin/sh", HOME=work, TERM="xterm-256color",
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_RUNTIME_DIR=os.path.join(work, "run"), PS1="$ ")
    for name in ("TMUX", "TMUX_PANE", "TOLVO_SOCKET", "NO_COLOR"):
        env.pop(name, None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def tolvo_latency(bindir, work, count, rng):
    env = base_env(work)
    sock = os.path.join(work, "t.sock")
    daemon = subprocess.Popen([os.path.join(bindir, "tolvod"), "--socket", sock], env=env,
                              cwd=work, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pid = fd = None
    try:
        while b"supervisor ready" not in daemon.stdout.readline():
            if daemon.poll() is not None:
                raise RuntimeError("tolvod did not start")
        pid, fd = spawn([os.path.join(bindir, "tolvo"), "--socket", sock], env)
        first = read_until(fd, lambda b: b"\x1b[c" in b, 10.0) or b""
        answer_queries(fd, first)
        # The pane's shell prompt is on screen once the output goes quiet after the first frame.
        quiet(fd, 1.0)
        return measure(fd, count, rng)
    finally:
        if pid is not None:
            stop(pid, fd)
        daemon.terminate()
        daemon.wait(10)


def tmux_latency(work, count, rng):
    env = base_env(work)
    sock = os.path.join(work, "tmux.sock")
    base = ["tmux", "-S", sock, "-f", "/dev/null"]
    subprocess.run(base + ["new-session", "-d", "-s", "bench", "-x", str(COLS), "-y", str(ROWS),
                           "/bin/sh"], check=True, env=env)
    pid = fd = None
    try:
        pid, fd = spawn(base + ["attach-session", "-t", "bench"], env)
        quiet(fd, 1.0)
        return measure(fd, count, rng)
    finally:
        if pid is not None:
            stop(pid, fd)
        subprocess.run(base + ["kill-server"], env=env)


def report(name, samples):
    ordered = sorted(samples)
    p95 = ordered[min(len(ordered) - 1, int(round(0.95 * len(ordered))) - 1)]
    print("%-6s keys %4d  median %6.2f ms  p95 %6.2f ms  min %6.2f ms  max %6.2f ms"
          % (name, len(samples), statistics.median(samples), p95, ordered[0], ordered[-1]))
    return statistics.median(samples), p95


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bindir", required=True, help="folder of the built tolvod and tolvo")
    parser.add_argument("--keys", type=int, default=300)
    parser.add_argument("--seed", type=int, default=21)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tolvo-keys-") as work:
        for name in ("t", "m"):
            os.makedirs(os.path.join(work, name))
        tolvo = tolvo_latency(args.bindir, os.path.join(work, "t"), args.keys,
                              random.Random(args.seed))
        tmux = tmux_latency(os.path.join(work, "m"), args.keys, random.Random(args.seed))
    median, p95 = report("tolvo", tolvo)
    report("tmux", tmux)
    goal = median <= 25.0 and p95 <= 40.0
    print("goal (tolvo median <= 25 ms, p95 <= 40 ms): %s" % ("met" if goal else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
