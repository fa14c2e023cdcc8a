#!/usr/bin/env python3
"""End-to-end benchmarks of tolvoctl doctor and the Claude Code hook bridge, against a Release
tolvod.

doctor: `tolvoctl doctor` (text and --json) as a whole process, with one live daemon and 20
dead sibling sockets in its folder: median and p90 wall time and median CPU time of N runs.
Each dead socket costs one refused connection; the live one its two greeting lines.

hook-wait: the daemon's CPU while 10 bridges (`tolvoctl hook request-approval --claude`), one
per pane of a 10-pane session, wait for their decisions; against the same daemon idle with no
bridge. Every bridge polls every 50 ms on a new connection with the full greeting, so the
figures to watch are the daemon's share of a core and the bytes one poll reads (the greeting's
hello and snapshot, the hello answer and the snapshot asked for), measured with a client that
does what one poll does.

Run through bench/e2e/run-ctl-diag, which builds the Release programs first.
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon and client helpers)
import ctl_bench  # noqa: E402  (timed whole-process runs)


def dead_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


def doctor(tolvod, tolvoctl, runs, siblings):
    with tempfile.TemporaryDirectory(prefix="cd-") as work:
        daemon = bench.Tolvod(tolvod, work)
        try:
            folder = os.path.dirname(daemon.socket_path)
            for i in range(siblings):
                dead_socket(os.path.join(folder, "tolvo-dead-%02d.sock" % i))
            base = [tolvoctl, "--socket", daemon.socket_path, "doctor"]
            out = subprocess.run(base, check=True, capture_output=True, text=True).stdout
            if out.count("\n- ") != siblings + 1:
                raise RuntimeError("unexpected report:\n" + out)
            return ctl_bench.timed_runs(base, runs), ctl_bench.timed_runs(base + ["--json"], runs)
        finally:
            daemon.stop()


def poll_bytes(daemon):
    """The bytes one poll of the bridge reads: the greeting, the hello answer, the snapshot."""
    client = daemon.connect()
    client.greet()
    client.sock.sendall(b'{"type":"hello","schema_version":9}\n')
    client.reply()
    client.send({"type": "get_snapshot"})
    client.reply()
    received = client.received - len(client.buf)
    client.close()
    return received


def idle_daemon_cpu(daemon, seconds):
    before = bench.cpu_seconds(daemon.proc.pid)
    time.sleep(seconds)
    return (bench.cpu_seconds(daemon.proc.pid) - before) / seconds


def hook_wait(tolvod, tolvoctl, bridges, seconds):
    with tempfile.TemporaryDirectory(prefix="ch-") as work:
        daemon = bench.Tolvod(tolvod, work)
        procs = []
        try:
            client = daemon.connect()
            client.greet()
            panes = bench.shell_panes(client, bridges)
            client.close()
            time.sleep(2)  # the new shells settle
            idle = idle_daemon_cpu(daemon, seconds)
            one_poll = poll_bytes(daemon)

            payload = json.dumps({"hook_event_name": "PermissionRequest", "tool_name": "Bash",
                                  "tool_input": {"command": "make test"}}).encode()
            for pane in panes:
                proc = subprocess.Popen([tolvoctl, "--socket", daemon.socket_path, "hook",
                                         "request-approval", "--claude", "--pane", pane,
                                         "--timeout", "600"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                proc.stdin.write(payload)
                proc.stdin.close()
                procs.append(proc)
            deadline = time.time() + 30
            while True:
                probe = daemon.connect()
                probe.greet()
                requests = probe.request({"type": "get_snapshot"})["snapshot"]["requests"]
                probe.close()
                pending = [r["id"] for r in requests if r["status"] == "pending"]
                if len(pending) == len(panes):
                    break
                if time.time() > deadline:
                    raise RuntimeError("the bridges did not open their requests")
                time.sleep(0.05)

            read_before = [ctl_bench.rchar(p.pid) for p in procs]
            waiting = idle_daemon_cpu(daemon, seconds)
            read = sum(ctl_bench.rchar(p.pid) - b for p, b in zip(procs, read_before))

            decider = daemon.connect()
            decider.greet()
            for request_id in pending:
                decider.request({"type": "request_decision", "request_id": request_id,
                                 "decision": {"type": "approve"}})
            decider.close()
            answered = 0
            for proc in procs:
                out = proc.stdout.read()
                if proc.wait(timeout=30) == 0 and b'"behavior":"allow"' in out:
                    answered += 1
            procs = []
            return len(panes), idle, waiting, one_poll, read / seconds / len(panes), answered
        finally:
            for proc in procs:
                proc.kill()
                proc.wait()
            daemon.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--tolvoctl", required=True)
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--siblings", type=int, default=20)
    parser.add_argument("--bridges", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    text, as_json = doctor(args.tolvod, args.tolvoctl, args.runs, args.siblings)
    print("tolvoctl doctor, 1 live daemon and %d dead siblings, %d runs (ms)"
          % (args.siblings, args.runs))
    print("%8s %8s %8s %8s" % ("form", "median", "p90", "cpu"))
    for name, (median, p90, cpu) in (("text", text), ("json", as_json)):
        print("%8s %8.2f %8.2f %8.2f" % (name, median, p90, cpu))
    sys.stdout.flush()

    panes, idle, waiting, one_poll, per_bridge, answered = hook_wait(
        args.tolvod, args.tolvoctl, args.bridges, args.seconds)
    print("hook bridges waiting on a %d-pane session, %.0f s each:" % (panes, args.seconds))
    print("  daemon CPU idle: %.1f%% of a core; with %d bridges polling: %.1f%%"
          % (idle * 100, panes, waiting * 100))
    print("  one poll reads %d bytes; each bridge read %.0f bytes/s (%.1f polls/s)"
          % (one_poll, per_bridge, per_bridge / one_poll))
    print("  %d of %d bridges printed the allow answer once decided" % (answered, panes))


if __name__ == "__main__":
    main()
