#!/usr/bin/env python3
"""The CPU time of an idle full-screen client, side by side with tmux.

tolvo: a Release tolvod with one tab of three shell panes, and tolvo attached to it from a
120 x 40 pseudo-terminal whose output is read and dropped; the CPU time of the tolvo process over
`--seconds`. tmux: a session with the same three shell panes and `tmux attach` from a pseudo-
terminal of the same size; the CPU time of the attached client and of the server together.

Run through bench/e2e/run-client-idle, which builds the Release programs first.
"""

import argparse
import fcntl
import os
import pty
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import Tolvod, cpu_seconds, drain  # noqa: E402

ROWS, COLS = 40, 120


def attach(argv, env):
    """Runs argv on a new pseudo-terminal of ROWS x COLS; (pid, fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    return pid, fd


def measure(pids, fd, seconds):
    """CPU seconds of `pids` over `seconds`, reading the terminal all the while."""
    before = sum(cpu_seconds(p) for p in pids)
    drain(fd, seconds)
    return sum(cpu_seconds(p) for p in pids) - before


def stop(pid, fd):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    drain(fd, 0.5)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)


def tolvo_idle(tolvod, tolvo, work, seconds):
    daemon = Tolvod(tolvod, work)
    pid = fd = None
    try:
        c = daemon.connect()
        c.greet()
        c.request({"type": "split_pane", "pane_id": "pane-1", "direction": "vertical"})
        c.request({"type": "split_pane", "pane_id": "pane-1", "direction": "horizontal"})
        c.close()
        env = dict(os.environ, HOME=os.path.join(work, "home"), SHELL="/bin/sh",
                   TERM="xterm-256color", TOLVO_LANGUAGE="en", TMPDIR=work)
        pid, fd = attach([tolvo, "--socket", daemon.socket_path], env)
        drain(fd, 5.0)  # start-up, the first frames and the shells' prompts
        return measure([pid], fd, seconds)
    finally:
        if pid is not None:
            stop(pid, fd)
        daemon.stop()


def tmux_idle(work, seconds):
    sock = os.path.join(work, "tmux.sock")
    base = ["tmux", "-S", sock, "-f", "/dev/null"]
    env = dict(os.environ, SHELL="/bin/sh", HOME=work, TERM="xterm-256color")
    env.pop("TMUX", None)
    subprocess.run(base + ["new-session", "-d", "-s", "b", "-x", str(COLS), "-y", str(ROWS),
                           "/bin/sh"], check=True, env=env)
    subprocess.run(base + ["split-window", "-h", "-t", "b", "/bin/sh"], check=True, env=env)
    subprocess.run(base + ["split-window", "-v", "-t", "b", "/bin/sh"], check=True, env=env)
    pid, fd = attach(base + ["attach-session", "-t", "b"], env)
    try:
        server = int(subprocess.run(base + ["display-message", "-p", "#{pid}"], check=True,
                                    env=env, capture_output=True, text=True).stdout)
        drain(fd, 5.0)
        return measure([pid, server], fd, seconds)
    finally:
        subprocess.run(base + ["kill-server"], env=env)
        stop(pid, fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--tolvo", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tolvo-idle-") as work:
        os.chmod(work, 0o700)
        ours = tolvo_idle(os.path.abspath(args.tolvod), os.path.abspath(args.tolvo), work,
                          args.seconds)
    with tempfile.TemporaryDirectory(prefix="tmux-idle-") as work:
        theirs = tmux_idle(work, args.seconds)
    print("idle client, three shell panes, %d s:" % args.seconds)
    print("  tolvo         %.3f cpu-s  (%.2f %% of one core)" % (ours, 100 * ours / args.seconds))
    print("  tmux attach   %.3f cpu-s  (%.2f %% of one core, client and server)"
          % (theirs, 100 * theirs / args.seconds))


if __name__ == "__main__":
    main()
