#!/usr/bin/env python3
"""Verification runs of a Release tolvod against an instant stand-in dax.

One task on a real git work tree whose dax contract has 20 automatic checks; dax is stood in
by a tiny sh script (a check proves itself at once; the plan lists the 20 checks with their
statuses). The first run is started by hand; every later round prepares the proposal again,
which then starts the run by itself (every check has a known duration within the budget).
For each round:

- tolvod's own CPU time per check (user + system of the daemon process; its dax and git
  children are not counted), target at most 5 ms (per check: two publications and two digest
  refreshes, besides starting two children);
- the wall time per check, against the wall time of the check's two children (the check and
  the plan read after it) run one after the other by this script.

Run through bench/e2e/run-verify, which builds the Release daemon first.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon and client helpers of the throughput bench)

CHECKS = 20

STAND_IN = r"""#!/bin/sh
state=%(state)s
case "$1" in
  pass) : >"$state/proven-$2" ;;
  recheck) : >"$state/proven-$3" ;;
  status) echo '[]' ;;
  audit) echo '{}' ;;
  plan)
    printf '{"slug":"s","checks":['
    sep=
    for i in %(ids)s; do
      st=open
      [ -e "$state/proven-c$i" ] && st=proven
      printf '%%s{"id":"c%%s","desc":"check %%s","cmd":"true","expect":"ok","manual":false,"status":"%%s"}' "$sep" "$i" "$i" "$st"
      sep=,
    done
    printf ']}\n'
    ;;
esac
"""


def git(work, *args):
    subprocess.run(["git", "-c", "user.name=b", "-c", "user.email=b@example.com",
                    "-c", "commit.gpgsign=false"] + list(args), cwd=work, check=True,
                   capture_output=True)


def wait_for(client, done, timeout=120):
    """Reads events until a published snapshot satisfies `done`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = client.line(max(deadline - time.time(), 0.01))
        if line is None:
            raise RuntimeError("connection ended")
        if not line.startswith(b'{"type":"event","event":{"type":"snapshot_changed"'):
            continue
        snapshot = json.loads(line)["event"]["snapshot"]
        if done(snapshot):
            return snapshot
    raise RuntimeError("run did not end in time")


def proposal(snapshot):
    tasks = [t for t in snapshot["tasks"] if t["id"] == "task-1"]
    return (tasks[0].get("verification") if tasks else None) or {"status": "awaiting_selection"}


def children_wall(dax, work, state):
    """Wall time of one check's two children, run one after the other, per check."""
    start = time.perf_counter()
    for i in range(CHECKS):
        subprocess.run([dax, "pass", "c%d" % i, "--slug", "s"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([dax, "plan", "list", "--json", "--slug", "s"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) / CHECKS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tv-") as top:
        # The daemon's pane works in `top`, a git work tree holding one file; the daemon's own
        # files and the stand-in's are ignored, so that they never move the fingerprint.
        work = top
        state = os.path.join(top, "dax-state")
        os.makedirs(state)
        dax = os.path.join(top, "dax")
        with open(dax, "w") as f:
            f.write(STAND_IN % {"state": state, "ids": " ".join(str(i) for i in range(CHECKS))})
        os.chmod(dax, 0o755)
        git(work, "init", "-q")
        with open(os.path.join(work, "README"), "w") as f:
            f.write("bench\n")
        with open(os.path.join(work, ".gitignore"), "w") as f:
            f.write("/*\n!/README\n!/.gitignore\n")
        git(work, "add", ".")
        git(work, "commit", "-q", "-m", "start")

        child_wall = children_wall(dax, work, state)
        for name in os.listdir(state):
            os.remove(os.path.join(state, name))

        daemon = bench.Tolvod(args.tolvod, top, env={"DAX_BIN": dax})
        try:
            control = daemon.connect()
            control.greet()
            watcher = daemon.connect()
            watcher.greet()
            control.request({"type": "task_upsert", "task": {
                "id": "task-1", "title": "bench", "state": "working", "pane_id": "pane-1",
                "elapsed_secs": 0, "verify": {"status": "untracked", "proven": 0, "total": 0},
                "dax_slug": "s"}})
            reply = control.request({"type": "agent_event", "event": {
                "pane_id": "pane-1", "kind": "request_review", "body": "bench"}})
            digest = proposal(reply["snapshot"])["digest"]
            request_id = proposal(reply["snapshot"])["request_id"]

            print("verification run of %d automatic checks, instant stand-in dax" % CHECKS)
            print("children's own wall time per check (check + plan read): %.2f ms"
                  % (1000 * child_wall))
            print("%6s %10s %18s %20s" % ("round", "start", "tolvod CPU ms/check",
                                          "wall ms/check"))
            for round_ in range(args.rounds):
                for name in os.listdir(state):
                    os.remove(os.path.join(state, name))
                before = bench.cpu_seconds(daemon.proc.pid)
                start = time.perf_counter()
                if round_ == 0:
                    control.request({"type": "start_verification", "request_id": request_id,
                                     "proposal_digest": digest,
                                     "selected_check_ids": ["c%d" % i for i in range(CHECKS)],
                                     "manual_evidence": {}})
                    how = "by hand"
                else:
                    reply = control.request({"type": "prepare_verification",
                                             "request_id": request_id})
                    if "snapshot" not in reply:
                        raise RuntimeError("prepare failed: %s" % reply)
                    if proposal(reply["snapshot"])["status"] not in ("queued", "running"):
                        raise RuntimeError("the run did not start by itself")
                    how = "automatic"
                final = wait_for(watcher, lambda s: proposal(s)["status"] not in
                                 ("queued", "running", "awaiting_selection"))
                wall = time.perf_counter() - start
                used = bench.cpu_seconds(daemon.proc.pid) - before
                p = proposal(final)
                passed = sum(1 for c in p["checks"] if c["state"] == "passed")
                if p["status"] != "ready" or passed != CHECKS:
                    raise RuntimeError("run ended %s with %d passed: %s"
                                       % (p["status"], passed, p.get("error")))
                print("%6d %10s %18.2f %20.2f" % (round_ + 1, how, 1000 * used / CHECKS,
                                                  1000 * wall / CHECKS))
                sys.stdout.flush()
        finally:
            daemon.stop()


if __name__ == "__main__":
    main()
