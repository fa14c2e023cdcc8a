#!/usr/bin/env python3
"""End-to-end benchmarks of tolvoctl against a Release tolvod, beside tmux.

snapshot: `tolvoctl snapshot` as a whole process (start, connect, greeting, one command, the
whole session printed as JSON), median and p90 of N runs at 1 and 10 panes, beside
`tmux list-panes -a` on as many panes. Target: within 1.5x of tmux.

watch-items: how long `tolvoctl watch` takes to print 1,000 attention items raised back to
back by one client, and how far behind the last raise the last line comes.

watch-follow: the CPU time `tolvoctl watch` uses while a pane prints 64 MiB (every event goes
to it), and whether it kept up: the bytes it read against the bytes a plain counting client
read (a resynchronising snapshot in place of lost events would make it read far less).

Run through bench/e2e/run-ctl, which builds the Release programs first.
"""

import argparse
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon, client and data helpers of the throughput bench)

ROWS, COLS = bench.ROWS, bench.COLS


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def timed_runs(argv, runs, env=None):
    """Median and p90 of the wall time, and the median CPU time (user and system) of the
    process, in ms. The CPU time is what a busy machine changes least."""
    times, cpu = [], []
    for _ in range(runs):
        started = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        times.append(time.perf_counter() - started)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            raise RuntimeError("%s failed" % argv)
        cpu.append(usage.ru_utime + usage.ru_stime)
    return (statistics.median(times) * 1000, percentile(times, 0.9) * 1000,
            statistics.median(cpu) * 1000)


def rchar(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise RuntimeError("no rchar")


# ---- snapshot ------------------------------------------------------------------------------

def ctl_snapshot(tolvod, tolvoctl, panes, runs):
    with tempfile.TemporaryDirectory(prefix="cs-") as work:
        daemon = bench.Tolvod(tolvod, work)
        try:
            client = daemon.connect()
            client.greet()
            for _ in range(panes - 1):
                client.request({"type": "create_tab"})
            client.sock.close()
            return timed_runs([tolvoctl, "--socket", daemon.socket_path, "snapshot"], runs)
        finally:
            daemon.stop()


def tmux_list_panes(panes, runs):
    with tempfile.TemporaryDirectory(prefix="ts-") as work:
        sock = os.path.join(work, "tmux.sock")
        base = ["tmux", "-S", sock, "-f", "/dev/null"]
        env = dict(os.environ, SHELL="/bin/sh", HOME=work)
        env.pop("TMUX", None)
        subprocess.run(base + ["new-session", "-d", "-s", "bench", "-x", "80", "-y", "24",
                               "/bin/sh"], check=True, env=env)
        try:
            for _ in range(panes - 1):
                subprocess.run(base + ["new-window", "-t", "bench", "/bin/sh"], check=True, env=env)
            return timed_runs(base + ["list-panes", "-a"], runs, env)
        finally:
            subprocess.run(base + ["kill-server"], env=env)


# ---- watch ---------------------------------------------------------------------------------

def raise_item(client):
    reply = client.request({"type": "agent_event", "event": {
        "pane_id": "pane-1", "kind": "request_approval", "body": "b"}})
    if reply.get("type") == "error":
        raise RuntimeError(reply["message"])


@contextlib.contextmanager
def daemon_and_watch(tolvod, tolvoctl, prepare=None):
    """A daemon, a greeted client, and a following watch whose stdout is a pipe, known to be
    connected: it has printed the item raised for that purpose."""
    with tempfile.TemporaryDirectory(prefix="cw-") as work:
        daemon = bench.Tolvod(tolvod, work)
        watch = None
        try:
            client = daemon.connect()
            client.greet()
            if prepare:
                prepare(client)
            watch = subprocess.Popen([tolvoctl, "--socket", daemon.socket_path, "watch"],
                                     stdout=subprocess.PIPE)
            raise_item(client)
            watch.stdout.readline()
            yield daemon, client, watch
        finally:
            if watch:
                watch.kill()
                watch.wait()
            daemon.stop()


def watch_items(tolvod, tolvoctl, count):
    with daemon_and_watch(tolvod, tolvoctl) as (_, client, watch):
        printed = []
        done = threading.Event()

        def read():
            for _ in range(count):
                line = watch.stdout.readline()
                if not line:
                    break
                printed.append(time.perf_counter())
            done.set()

        reader = threading.Thread(target=read)
        reader.start()
        started = time.perf_counter()
        for _ in range(count):
            raise_item(client)
        raised = time.perf_counter()
        done.wait(600)
        reader.join(1)
        last = printed[-1] if printed else float("nan")
        return len(printed), (raised - started) * 1000, (last - started) * 1000, \
            (last - raised) * 1000


def watch_follow(tolvod, tolvoctl, data):
    def prepare(client):
        client.request({"type": "resize", "pane_id": "pane-1", "rows": ROWS, "cols": COLS})
        client.request({"type": "pty_input", "pane_id": "pane-1", "data": list(b"stty -echo\r")})

    with daemon_and_watch(tolvod, tolvoctl, prepare) as (daemon, client, watch):
        time.sleep(1)  # let the prompt settle
        counter = daemon.connect()
        counter.greet()
        cpu_before = bench.cpu_seconds(watch.pid)
        read_before = rchar(watch.pid)
        typed = ("cat %s; %s\r" % (data, bench.FINISH)).encode()
        started = time.perf_counter()
        client.send({"type": "pty_input", "pane_id": "pane-1", "data": list(typed)})
        counted, tail, resyncs = 0, b"", 0
        while True:
            chunk = counter.sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("daemon closed the counting client")
            counted += len(chunk)
            resyncs += chunk.count(b'{"type":"snapshot"')
            if bench.MARKER in tail + chunk:
                break
            tail = chunk[-len(bench.MARKER):]
        elapsed = time.perf_counter() - started
        # The watch has read what the counter read once its reads stop growing.
        last, stable_since = rchar(watch.pid), time.time()
        while time.time() - stable_since < 1.0:
            time.sleep(0.1)
            now = rchar(watch.pid)
            if now != last:
                last, stable_since = now, time.time()
        return (elapsed, bench.cpu_seconds(watch.pid) - cpu_before, last - read_before, counted,
                resyncs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--tolvoctl", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--items", type=int, default=1000)
    parser.add_argument("--size-mib", type=int, default=64)
    args = parser.parse_args()

    print("tolvoctl snapshot as a whole process, %d runs (ms)" % args.runs)
    print("%6s %11s %8s %8s %12s %9s %9s %7s %9s" % (
        "panes", "ctl median", "ctl p90", "ctl cpu", "tmux median", "tmux p90", "tmux cpu",
        "ratio", "cpu ratio"))
    have_tmux = shutil.which("tmux") is not None
    for panes in (1, 10):
        ours = ctl_snapshot(args.tolvod, args.tolvoctl, panes, args.runs)
        theirs = tmux_list_panes(panes, args.runs) if have_tmux else (float("nan"),) * 3
        print("%6d %11.2f %8.2f %8.2f %12.2f %9.2f %9.2f %7.2f %9.2f" % (
            panes, ours[0], ours[1], ours[2], theirs[0], theirs[1], theirs[2],
            ours[0] / theirs[0], ours[2] / theirs[2]))
        sys.stdout.flush()

    printed, raising, total, behind = watch_items(args.tolvod, args.tolvoctl, args.items)
    print("watch: %d of %d items printed; raising them took %.0f ms, the last line came %.0f ms "
          "after the first raise (%.0f ms after the last)" % (printed, args.items, raising, total,
                                                              behind))
    sys.stdout.flush()

    os.makedirs(args.data_dir, exist_ok=True)
    data = os.path.join(args.data_dir, "plain-%d.txt" % args.size_mib)
    bench.generate(data, args.size_mib * bench.MIB, False)
    elapsed, cpu, read, counted, resyncs = watch_follow(args.tolvod, args.tolvoctl, data)
    print("watch following %d MiB of pane output (%.1f s): %.2f s CPU, %.0f MB read of the %.0f "
          "MB a counting client read (%.3f); resyncs seen by the counting client: %d"
          % (args.size_mib, elapsed, cpu, read / 1e6, counted / 1e6, read / counted, resyncs))


if __name__ == "__main__":
    main()
