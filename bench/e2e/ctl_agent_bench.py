#!/usr/bin/env python3
"""End-to-end benchmarks of tolvoctl's agent commands against a Release tolvod.

wait: `tolvoctl agent wait` on a 10-pane session for a state that never comes, over its whole
time-out (10 s): how many passes it makes a second (each pass is a fresh connection with the
whole greeting and one get_snapshot, then a 100 ms pause; counted exactly as the connections it
opens, through strace limited to connect by seccomp) and the share of one core the daemon
spends serving it, beside the daemon's share over as long with no client.

send: `tolvoctl agent send --stdin` of the largest text that fits in one protocol line (text
whose bytes each take 3 bytes of JSON, about 341 KiB), as a whole command: start, snapshot,
resolution, read of standard input, the pty_input line and its reply; median and p90. Beside
it, tmux loading the same text into a buffer and pasting it into a pane (two processes), for
reference.

Run through bench/e2e/run-ctl-agents, which builds the Release programs first.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon and client helpers of the throughput bench)

LINE_LIMIT = 1024 * 1024


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def ten_panes(daemon):
    client = daemon.connect()
    client.greet()
    for _ in range(9):
        client.request({"type": "create_tab"})
    client.close()


def cpu_share_idle(daemon, seconds):
    before = bench.cpu_seconds(daemon.proc.pid)
    time.sleep(seconds)
    return (bench.cpu_seconds(daemon.proc.pid) - before) / seconds


def wait_passes(tolvod, tolvoctl, seconds):
    with tempfile.TemporaryDirectory(prefix="aw-") as work:
        daemon = bench.Tolvod(tolvod, work)
        try:
            ten_panes(daemon)
            time.sleep(2)  # let the new shells settle
            idle = cpu_share_idle(daemon, seconds)
            argv = [tolvoctl, "--socket", daemon.socket_path, "agent", "wait", "pane-1",
                    "--state", "exited", "--timeout", str(seconds)]
            trace = os.path.join(work, "connects")
            have_strace = shutil.which("strace") is not None
            if have_strace:
                argv = ["strace", "-f", "--seccomp-bpf", "-e", "trace=connect", "-o", trace] + argv
            before = bench.cpu_seconds(daemon.proc.pid)
            started = time.perf_counter()
            done = subprocess.run(argv, capture_output=True, text=True)
            elapsed = time.perf_counter() - started
            busy = (bench.cpu_seconds(daemon.proc.pid) - before) / elapsed
            if "timed out waiting for agent state" not in done.stderr:
                raise RuntimeError("agent wait ended otherwise: %s" % done.stderr)
            passes = None
            if have_strace:
                with open(trace) as f:
                    passes = sum(1 for line in f if daemon.socket_path in line)
            return passes, elapsed, busy, idle
        finally:
            daemon.stop()


def largest_text():
    """The longest text of bytes that each write two digits (a, b, c, space, line feed) whose
    pty_input line stays within the daemon's limit."""
    empty = len('{"type":"command","command":{"type":"pty_input","pane_id":"pane-1","data":[]}}')
    # Each byte writes two digits and a comma; the first has no comma.
    count = (LINE_LIMIT - empty + 1) // 3
    return (b"abc cab bca\n" * (count // 12 + 1))[:count]


def send_runs(tolvod, tolvoctl, runs):
    text = largest_text()
    with tempfile.TemporaryDirectory(prefix="as-") as work:
        path = os.path.join(work, "input.txt")
        with open(path, "wb") as f:
            f.write(text)
        daemon = bench.Tolvod(tolvod, work)
        try:
            client = daemon.connect()
            client.greet()
            # A pane that takes every byte at once.
            client.request({"type": "pty_input", "pane_id": "pane-1",
                            "data": list(b"stty raw -echo; cat > /dev/null\r")})
            client.close()
            time.sleep(1)
            times = []
            for _ in range(runs):
                with open(path, "rb") as stdin:
                    started = time.perf_counter()
                    subprocess.run([tolvoctl, "--socket", daemon.socket_path, "agent", "send",
                                    "pane-1", "--stdin"], stdin=stdin,
                                   stdout=subprocess.DEVNULL, check=True)
                    times.append(time.perf_counter() - started)
            return len(text), statistics.median(times) * 1000, percentile(times, 0.9) * 1000
        finally:
            daemon.stop()


def tmux_paste_runs(size, runs):
    text = largest_text()[:size]
    with tempfile.TemporaryDirectory(prefix="ts-") as work:
        path = os.path.join(work, "input.txt")
        with open(path, "wb") as f:
            f.write(text)
        sock = os.path.join(work, "tmux.sock")
        base = ["tmux", "-S", sock, "-f", "/dev/null"]
        env = dict(os.environ, SHELL="/bin/sh", HOME=work)
        env.pop("TMUX", None)
        subprocess.run(base + ["new-session", "-d", "-s", "bench", "-x", "80", "-y", "24",
                               "/bin/sh -c 'stty raw -echo; cat > /dev/null'"], check=True,
                       env=env)
        try:
            time.sleep(1)
            times = []
            for _ in range(runs):
                with open(path, "rb") as stdin:
                    started = time.perf_counter()
                    subprocess.run(base + ["load-buffer", "-b", "b", "-"], stdin=stdin,
                                   check=True, env=env)
                    subprocess.run(base + ["paste-buffer", "-d", "-b", "b", "-t", "bench"],
                                   check=True, env=env)
                    times.append(time.perf_counter() - started)
            return statistics.median(times) * 1000, percentile(times, 0.9) * 1000
        finally:
            subprocess.run(base + ["kill-server"], env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--tolvoctl", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()

    passes, elapsed, busy, idle = wait_passes(args.tolvod, args.tolvoctl, args.seconds)
    if passes is None:
        print("agent wait, 10 panes: no strace here to count passes; %.1f s" % elapsed)
    else:
        print("agent wait, 10 panes, %d s time-out: %d passes in %.2f s = %.2f passes/s "
              "(%.1f ms a pass, 100 ms of it the pause)"
              % (args.seconds, passes, elapsed, passes / elapsed, elapsed / passes * 1000))
    print("  daemon CPU: %.2f%% of a core while waited on, %.2f%% idle" % (busy * 100, idle * 100))
    sys.stdout.flush()

    size, median, p90 = send_runs(args.tolvod, args.tolvoctl, args.runs)
    print("agent send --stdin of %d bytes (the largest text that fits), %d runs: "
          "median %.1f ms, p90 %.1f ms" % (size, args.runs, median, p90))
    if shutil.which("tmux"):
        t_median, t_p90 = tmux_paste_runs(size, args.runs)
        print("  tmux load-buffer + paste-buffer of the same text: median %.1f ms, p90 %.1f ms"
              % (t_median, t_p90))


if __name__ == "__main__":
    main()
