#!/usr/bin/env python3
"""Agent spawns through a Release tolvod with a small spawn budget.

One connection sends `spawn_agent` requests one after another (each waits for its reply), for
wrapped Codex-kind agents running /bin/cat; a second connection stops every agent as soon as
it has started (the `agent_spawned` reply, or the `queued_agent_started` event). With
--max-active-agents 4 the requests that find no room wait in the spawn queue until a stop
drains it. Every request must start; none may fail or stay queued.

Reported: the reply time of `spawn_agent` (p50, p99), the time from the first request to the
last start, the daemon's CPU time over the run, and the bytes the spawning connection received
(replies with their snapshots, and the events that carry snapshots) per start.

The CPU time of the children the daemon started and reaped over the run (git, with whatever
stands between it and the daemon; the agents themselves end only after the run) is reported
beside the daemon's own. With --baseline, a second daemon binary is measured in the same run,
the two alternating, and the median and spread of each are printed side by side.

Run through bench/e2e/run-agents, which builds the Release daemon first.
"""

import argparse
import json
import os
import queue
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon and client helpers of the throughput bench)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def children_cpu_seconds(pid):
    """User + system time of the reaped children of `pid` (and of theirs that they reaped)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")


def spawn_command(index, work):
    return {
        "type": "spawn_agent",
        "spec": {
            "name": "agent-%d" % index,
            "kind": "codex",
            "program": "/bin/cat",
            "args": [],
            "cwd": work,
            "env": {},
            "placement": {"type": "new_tab"},
            "task": {"title": "bench %d" % index},
        },
    }


class Stopper(threading.Thread):
    """Stops each pane put in `panes` on a connection of its own, until None comes."""

    def __init__(self, daemon):
        super().__init__(daemon=True)
        self.panes = queue.Queue()
        self.client = daemon.connect()
        self.client.greet()
        self.errors = []

    def run(self):
        while True:
            pane = self.panes.get()
            if pane is None:
                return
            reply = self.client.request({"type": "stop_agent", "pane_id": pane})
            if reply.get("type") == "error":
                self.errors.append(reply.get("message"))


def run(tolvod, count, max_active):
    with tempfile.TemporaryDirectory(prefix="sp-") as work:
        daemon = bench.Tolvod(tolvod, work, args=["--max-active-agents", str(max_active),
                                                    "--max-agents-per-workspace", str(max_active)])
        try:
            stopper = Stopper(daemon)
            stopper.start()
            client = daemon.connect()
            client.greet()
            greeting_bytes = client.received

            started = 0
            queued = 0
            failed = []
            latencies = []
            last_start = None

            def take_event(line):
                nonlocal started, last_start
                if b'"queued_agent_started"' in line:
                    event = json.loads(line)["event"]
                    started += 1
                    last_start = time.perf_counter()
                    stopper.panes.put(event["pane_id"])
                elif b'"queued_agent_failed"' in line:
                    failed.append(json.loads(line)["event"]["message"])

            cpu_before = bench.cpu_seconds(daemon.proc.pid)
            children_before = children_cpu_seconds(daemon.proc.pid)
            first_sent = time.perf_counter()
            for index in range(count):
                sent = time.perf_counter()
                client.send(spawn_command(index, work))
                while True:
                    line = client.line(timeout=60)
                    if line is None:
                        raise RuntimeError("the daemon closed the connection")
                    if line.startswith(b'{"type":"event"'):
                        take_event(line)
                        continue
                    break
                latencies.append(time.perf_counter() - sent)
                reply = json.loads(line)
                kind = reply.get("type")
                if kind == "agent_spawned":
                    started += 1
                    last_start = time.perf_counter()
                    stopper.panes.put(reply["pane_id"])
                elif kind == "agent_spawn_queued":
                    queued += 1
                else:
                    raise RuntimeError("spawn %d refused: %s" % (index, line[:300]))

            deadline = time.perf_counter() + 60
            while started + len(failed) < count:
                if time.perf_counter() > deadline:
                    raise RuntimeError("only %d of %d agents started" % (started, count))
                line = client.line(timeout=60)
                if line is None:
                    raise RuntimeError("the daemon closed the connection")
                if line.startswith(b'{"type":"event"'):
                    take_event(line)
            cpu = bench.cpu_seconds(daemon.proc.pid) - cpu_before
            children_cpu = children_cpu_seconds(daemon.proc.pid) - children_before
            received = client.received - greeting_bytes
            stopper.panes.put(None)
            stopper.join(timeout=60)

            # Nothing may stay queued.
            check = daemon.connect()
            check.greet()
            snapshot = check.request({"type": "get_snapshot"})["snapshot"]
            check.close()
            if failed or stopper.errors or snapshot["spawn_queue"]:
                raise RuntimeError("failed: %s; stop errors: %s; still queued: %d" % (
                    failed, stopper.errors, len(snapshot["spawn_queue"])))
            client.close()
            return {
                "requests": count,
                "queued": queued,
                "p50_ms": percentile(latencies, 0.5) * 1000,
                "p99_ms": percentile(latencies, 0.99) * 1000,
                "last_start_s": last_start - first_sent,
                "cpu_s": cpu,
                "children_cpu_s": children_cpu,
                "bytes_per_start": received / count,
            }
        finally:
            daemon.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--baseline", help="a second tolvod measured in the same run")
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--max-active-agents", type=int, default=4)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binaries = [("tolvod", args.tolvod)]
    if args.baseline:
        binaries.insert(0, ("baseline", args.baseline))
    results = {name: [] for name, _ in binaries}
    for number in range(args.runs):
        for name, binary in binaries:
            r = run(binary, args.count, args.max_active_agents)
            results[name].append(r)
            print("%s run %d: %d requests (%d queued), reply p50 %.2f ms p99 %.2f ms (target p99 "
                  "<= 50), last start %.2f s (target <= 10), tolvod CPU %.2f s, children CPU "
                  "%.2f s, %.0f bytes received per start"
                  % (name, number + 1, r["requests"], r["queued"], r["p50_ms"], r["p99_ms"],
                     r["last_start_s"], r["cpu_s"], r["children_cpu_s"], r["bytes_per_start"]))
            sys.stdout.flush()
    if args.baseline:
        print("%10s %22s %22s %22s %22s" % ("binary", "p50 ms median (range)",
                                            "p99 ms median (range)", "tolvod CPU s median",
                                            "children CPU s median"))
        for name, _ in binaries:
            def summary(key, rs=results[name]):
                values = sorted(r[key] for r in rs)
                return "%.2f (%.2f-%.2f)" % (values[len(values) // 2], values[0], values[-1])
            print("%10s %22s %22s %22s %22s" % (name, summary("p50_ms"), summary("p99_ms"),
                                                summary("cpu_s"), summary("children_cpu_s")))
    print("load: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
