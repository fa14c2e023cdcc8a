#!/usr/bin/env python3
"""Resident memory of tolvod through rounds of panes that fill their history and go, beside tmux.

A round opens TABS tabs whose pane prints LINES lines of 80 characters (the daemon's pane
command), waits until every pane has printed them all and the daemon has gone quiet, then closes
every one of those tabs and samples the daemon's resident memory (VmRSS in /proc) once it is
quiet again. The daemon's own first pane stays throughout, as a user's would. tmux takes the
same rounds (windows running the same command, history-limit 10000, no client attached).

Goal: after the panes go, tolvod is back within 30 MB of its figure before the first round and
does not climb from round to round. With --check the run exits with status 1 when it is not (the
last round above the first round's figure by more than --climb-mb counts as climbing).

With --reader a client reads everything tolvod sends while the panes print, as an attached
client would. Run through bench/e2e/run-pane-memory, which builds the Release daemon first;
--tolvod measures another build.
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import Tolvod, cpu_seconds, report_failures  # noqa: E402

# What every pane runs once the file "go" exists (the daemon's first pane, started before it,
# only waits): LINES lines of eight digits and 72 letters, 80 characters, then a file named for
# the pane's process in done/, and nothing more.
PRINT = ("[ -e go ] || exec sleep 1000000; "
         "awk 'BEGIN { s = sprintf(\"%72s\", \"\"); gsub(/ /, \"x\", s); "
         "for (i = 0; i < '\"$0\"'; i++) printf \"%08d%s\\n\", i, s }'; "
         ": > done/$$; exec sleep 1000000")


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def quiet(pids, step=0.2, limit=120):
    """Waits until the processes together used under 1 % of a CPU over `step` seconds."""
    end = time.time() + limit
    while time.time() < end:
        before = sum(cpu_seconds(p) for p in pids)
        time.sleep(step)
        if sum(cpu_seconds(p) for p in pids) - before < step / 100 + 0.011:
            return
    raise RuntimeError("the server never went quiet")


def wait_done(folder, count, limit=300):
    """Waits until `count` panes have finished printing."""
    end = time.time() + limit
    while time.time() < end:
        if len(os.listdir(folder)) >= count:
            return
        time.sleep(0.05)
    raise RuntimeError("%d of %d panes finished printing"
                       % (len(os.listdir(folder)), count))


def drain(sock, stop):
    sock.settimeout(0.2)
    buf = bytearray(1 << 20)
    while not stop.is_set():
        try:
            if sock.recv_into(buf) == 0:
                return
        except socket.timeout:
            continue
        except OSError:
            return


def tabs_when(client, done):
    """Reads what the daemon sends until a snapshot (a reply, or one pushed to every client)
    shows tabs for which `done` holds; returns those tab ids."""
    while True:
        line = client.line(timeout=120)
        if line is None:
            raise RuntimeError("connection ended")
        if line.startswith(b'{"type":"snapshot"'):
            snapshot = json.loads(line)["snapshot"]
        elif line.startswith(b'{"type":"event","event":{"type":"snapshot_changed"'):
            snapshot = json.loads(line)["event"]["snapshot"]
        else:
            continue
        tabs = [t["id"] for w in snapshot["session"]["workspaces"] for t in w["tabs"]]
        if done(tabs):
            return tabs


def measure_rounds(name, pid, work, rounds, tabs, open_tabs, close_tabs):
    """RSS of `pid` before the first round and after each: every round opens `tabs` panes
    (open_tabs(round) returns what close_tabs takes), waits until each has printed, closes them."""
    done = os.path.join(work, "done")
    figures = []
    quiet([pid])
    figures.append(rss_mb(pid))
    open(os.path.join(work, "go"), "w").close()
    for r in range(rounds):
        opened = open_tabs(r)
        wait_done(done, tabs * (r + 1))
        quiet([pid])
        close_tabs(opened)
        quiet([pid])
        figures.append(rss_mb(pid))
        print("  %-6s round %2d: %6.1f MB" % (name, r + 1, figures[-1]), flush=True)
    return figures


def tolvod_rounds(binary, rounds, tabs, lines, reader):
    with tempfile.TemporaryDirectory(prefix="tm-") as work:
        os.makedirs(os.path.join(work, "done"))
        daemon = Tolvod(binary, work, ["--command", "/bin/sh", "--", "-c", PRINT, str(lines)])

        def open_tabs(_):
            stop = threading.Event()
            drainer = watcher = None
            if reader:
                watcher = daemon.connect()
                drainer = threading.Thread(target=drain, args=(watcher.sock, stop))
                drainer.start()
            control = daemon.connect()
            control.greet()
            control.send({"type": "get_snapshot"})
            kept = set(tabs_when(control, lambda _: True))
            for _ in range(tabs):
                control.send({"type": "create_tab"})
            opened = [tab for tab in tabs_when(control, lambda t: len(t) >= len(kept) + tabs)
                      if tab not in kept]
            control.close()
            return opened, stop, drainer, watcher

        def close_tabs(round_state):
            opened, stop, drainer, watcher = round_state
            control = daemon.connect()
            control.greet()
            for tab in opened:
                control.send({"type": "close_tab", "tab_id": tab})
            tabs_when(control, lambda t: not set(opened) & set(t))
            control.close()
            stop.set()
            if drainer:
                drainer.join()
                watcher.close()

        try:
            return measure_rounds("tolvod", daemon.proc.pid, work, rounds, tabs, open_tabs,
                                  close_tabs)
        finally:
            daemon.stop()


def tmux_rounds(rounds, tabs, lines):
    with tempfile.TemporaryDirectory(prefix="tx-") as work:
        os.makedirs(os.path.join(work, "done"))
        base = ["tmux", "-S", os.path.join(work, "tmux.sock"), "-f", "/dev/null"]
        env = dict(os.environ, SHELL="/bin/sh", HOME=work)
        env.pop("TMUX", None)

        def run(*args):
            return subprocess.run(base + list(args), check=True, env=env, capture_output=True,
                                  text=True, cwd=work).stdout

        run("new-session", "-d", "-s", "m", "-x", "80", "-y", "24", "-c", work,
            "/bin/sh", "-c", PRINT, str(lines))
        run("set-option", "-g", "history-limit", "10000")
        pid = int(run("display-message", "-p", "#{pid}").strip())

        def open_tabs(_):
            return [run("new-window", "-d", "-P", "-F", "#{window_id}", "-t", "m", "-c",
                        work, "/bin/sh", "-c", PRINT, str(lines)).strip()
                    for _ in range(tabs)]

        def close_tabs(windows):
            for window in windows:
                run("kill-window", "-t", window)

        try:
            return measure_rounds("tmux", pid, work, rounds, tabs, open_tabs, close_tabs)
        finally:
            subprocess.run(base + ["kill-server"], env=env)


def describe(name, figures):
    rounds = " ".join("%.0f" % f for f in figures[1:])
    return "%s: %.0f MB before, after each round %s (last %+.0f MB)" % (
        name, figures[0], rounds, figures[-1] - figures[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--rounds", type=int, default=12)
    parser.add_argument("--tabs", type=int, default=40)
    parser.add_argument("--lines", type=int, default=12000)
    parser.add_argument("--reader", action="store_true",
                        help="a client reads everything tolvod sends while the panes print")
    parser.add_argument("--skip-tmux", action="store_true")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 when tolvod ends more than --within-mb above "
                        "where it started or climbs from round to round")
    parser.add_argument("--within-mb", type=float, default=30)
    parser.add_argument("--climb-mb", type=float, default=10)
    args = parser.parse_args()
    args.tolvod = os.path.abspath(args.tolvod)
    print("%d rounds of %d tabs, each pane printing %d lines of 80 characters, then closed%s"
          % (args.rounds, args.tabs, args.lines, ", a client reading" if args.reader else ""),
          flush=True)
    ours = tolvod_rounds(args.tolvod, args.rounds, args.tabs, args.lines, args.reader)
    print(describe("tolvod", ours))
    if not args.skip_tmux:
        print(describe("tmux  ", tmux_rounds(args.rounds, args.tabs, args.lines)))
    failures = []
    if ours[-1] - ours[0] > args.within_mb:
        failures.append("tolvod kept %.0f MB after its panes went (at most %.0f)"
                        % (ours[-1] - ours[0], args.within_mb))
    if len(ours) > 2 and ours[-1] - ours[1] > args.climb_mb:
        failures.append("tolvod climbed %.0f MB from the first round to the last (at most %.0f)"
                        % (ours[-1] - ours[1], args.climb_mb))
    report_failures(failures, args.check)


if __name__ == "__main__":
    main()
