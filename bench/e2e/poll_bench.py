#!/usr/bin/env python3
"""The dax status poll of a Release tolvod under load.

20 shell panes each showing a full screen, 20 tasks naming a dax slug (one per pane), and dax
stood in by a tiny sh script that answers `status --json` with every slug. With 1 and then 10
connected clients that read everything, over --seconds of polling:

- tolvod's own CPU time per poll cycle (user + system of the daemon process; the dax children
  are not counted), target at most 5 ms, and beside it the CPU time of the children it started
  and reaped in the same time (the dax stand-ins, with whatever stands between them and the
  daemon), so that what the daemon spends beyond its children shows;
- the bytes each client received per cycle (the snapshot every cycle publishes, serialised once
  for all clients);
- the same with one client and no task naming a slug, for what publishing alone costs.

Then the idle measurement of bench.py again, now that the poll runs: 10 idle shell panes, one
client, target under 1% of one core.

With --baseline, a second daemon binary (for example a build of the previous commit) is
measured in the same run, the two alternating --repeats times, and the median and the spread of
each are printed side by side.

Run through bench/e2e/run-poll, which builds the Release daemon first.
"""

import argparse
import json
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon and client helpers of the throughput bench)

PANES = 20
CYCLE_SECONDS = 2.0


def write_dax(work):
    path = os.path.join(work, "dax")
    entries = ",".join('{"slug":"task-%d","done":false,"proven":1,"total":3}' % i
                       for i in range(PANES))
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho '[%s]'\n" % entries)
    os.chmod(path, 0o755)
    return path


def children_cpu_seconds(pid):
    """User + system time of the reaped children of `pid` (and of theirs that they reaped)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


class Reader(threading.Thread):
    """A client that reads everything and counts bytes and published snapshots."""

    def __init__(self, client):
        super().__init__(daemon=True)
        self.client = client
        self.snapshots = 0
        self.stop = False

    def run(self):
        self.client.sock.settimeout(0.5)
        while not self.stop:
            try:
                line = self.client.line(0.5)
            except OSError:
                continue
            if line is None:
                return
            if line.startswith(b'{"type":"event","event":{"type":"snapshot_changed"'):
                self.snapshots += 1


def poll_load(binary, work, clients, seconds, slugs=True):
    dax = write_dax(work)
    daemon = bench.Tolvod(binary, work, env={"DAX_BIN": dax})
    try:
        control = daemon.connect()
        control.greet()
        panes = bench.shell_panes(control, PANES)
        fill = "ls -la /usr/bin | head -200\n"
        for i, pane in enumerate(panes):
            control.request({"type": "pty_input", "pane_id": pane, "data": list(fill.encode())})
            control.request({"type": "task_upsert", "task": {
                "id": "task-%d" % i, "title": "bench %d" % i, "state": "working",
                "pane_id": pane, "elapsed_secs": 0,
                "verify": {"status": "untracked", "proven": 0, "total": 0},
                "dax_slug": ("task-%d" % i) if slugs else None}})
        readers = []
        for _ in range(clients):
            c = daemon.connect()
            c.greet()
            readers.append(Reader(c))
        for r in readers:
            r.start()
        time.sleep(2 * CYCLE_SECONDS)  # screens drawn, first cycles done
        start_bytes = [r.client.received for r in readers]
        start_snapshots = readers[0].snapshots
        before = bench.cpu_seconds(daemon.proc.pid)
        children_before = children_cpu_seconds(daemon.proc.pid)
        time.sleep(seconds)
        used = bench.cpu_seconds(daemon.proc.pid) - before
        children = children_cpu_seconds(daemon.proc.pid) - children_before
        cycles = readers[0].snapshots - start_snapshots
        received = [r.client.received - b for r, b in zip(readers, start_bytes)]
        for r in readers:
            r.stop = True
        for r in readers:
            r.join()
        return cycles, used, received, children
    finally:
        daemon.stop()


def compare(args):
    """The baseline and the daemon under test alternating, 1 client, 20 tasks with slugs."""
    binaries = [("baseline", args.baseline), ("tolvod", args.tolvod)]
    results = {name: {"daemon": [], "children": []} for name, _ in binaries}
    print("dax status poll, 1 client, %d tasks with slugs, %d s per run, %d runs each, alternating"
          % (PANES, args.seconds, args.repeats))
    print("%10s %4s %7s %18s %20s" % ("binary", "run", "cycles", "daemon ms / cycle",
                                      "children ms / cycle"))
    for repeat in range(args.repeats):
        for name, binary in binaries:
            with tempfile.TemporaryDirectory(prefix="tp-") as work:
                cycles, used, _, children = poll_load(binary, work, 1, args.seconds)
            daemon_ms = 1000 * used / max(cycles, 1)
            children_ms = 1000 * children / max(cycles, 1)
            results[name]["daemon"].append(daemon_ms)
            results[name]["children"].append(children_ms)
            print("%10s %4d %7d %18.2f %20.2f" % (name, repeat + 1, cycles, daemon_ms, children_ms))
            sys.stdout.flush()
    print("%10s %28s %28s" % ("binary", "daemon ms / cycle: median", "children ms / cycle: median"))
    for name, _ in binaries:
        d = results[name]["daemon"]
        c = results[name]["children"]
        print("%10s %12.2f (%.2f-%.2f) %16.2f (%.2f-%.2f)" % (
            name, median(d), min(d), max(d), median(c), min(c), max(c)))
    print("load: %s" % open("/proc/loadavg").read().strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--baseline", help="a second tolvod measured in the same run")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--idle-seconds", type=int, default=60)
    args = parser.parse_args()
    if args.baseline:
        compare(args)
        return

    print("dax status poll: %d shell panes with full screens, %d tasks with slugs, %d s"
          % (PANES, PANES, args.seconds))
    print("%8s %7s %16s %22s %20s" % ("clients", "cycles", "CPU ms / cycle", "KiB / cycle / client",
                                      "children ms / cycle"))
    for clients in (1, 10):
        with tempfile.TemporaryDirectory(prefix="tp-") as work:
            cycles, used, received, children = poll_load(args.tolvod, work, clients, args.seconds)
        per_client = sum(received) / len(received) / max(cycles, 1)
        print("%8d %7d %16.2f %22.1f %20.2f" % (clients, cycles, 1000 * used / max(cycles, 1),
                                                per_client / 1024, 1000 * children / max(cycles, 1)))
        sys.stdout.flush()

    # The same without slugs: what publishing the snapshot alone costs a cycle.
    with tempfile.TemporaryDirectory(prefix="tp-") as work:
        cycles, used, received, _ = poll_load(args.tolvod, work, 1, args.seconds, slugs=False)
    print("%8s %7d %16.2f %22.1f   (no task names a slug: no dax runs)"
          % ("1", cycles, 1000 * used / max(cycles, 1), sum(received) / max(cycles, 1) / 1024))

    with tempfile.TemporaryDirectory(prefix="ti-") as work:
        panes, used = bench.idle_cpu(args.tolvod, work, args.idle_seconds)
    print("idle with the poll: %d shell panes, %.3f s CPU in %d s = %.3f%% of one core"
          % (panes, used, args.idle_seconds, 100 * used / args.idle_seconds))


if __name__ == "__main__":
    main()
