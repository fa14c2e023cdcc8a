#!/usr/bin/env python3
"""Whole-command times of tolvoctl's session migration commands, Release build.

On a Mardo session of 64 workspaces and 128 tabs (one pane each, the restore limits):
`session migrate-mardo` (dry run), `session mardo-cutover prepare` (first run, writing the
candidate into a fresh state folder; and again, proving the existing candidate) and
`session mardo-cutover status`. Then `status` beside 256 generation folders: 255 stale ones
plus the current one, first as empty folders, then as installed generations whose journals and
candidates the generation scan must check one by one (its worst case). Goals: 100 ms for each of
the first three, 300 ms beside 256 folders.

Run through bench/e2e/run-ctl-session, which builds the Release programs first.
"""

import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ctl_bench  # noqa: E402  (timed whole-process runs)


def mardo_session(folder, workspaces=64, tabs_each=2):
    return {
        "version": 3,
        "active": 0,
        "workspaces": [
            {
                "id": "ws-%d" % w,
                "identity_cwd": folder,
                "active_tab": 0,
                "tabs": [
                    {"focused": 1, "panes": {"1": {"cwd": folder}}, "layout": {"Pane": 1}}
                    for _ in range(tabs_each)
                ],
            }
            for w in range(workspaces)
        ],
    }


def timed(argv, runs, env, ok_status=(0,), before=None):
    """Median and p90 wall time and median CPU time in ms; `before` runs untimed before each."""
    times, cpu = [], []
    for i in range(runs):
        if before:
            argv_i = before(i)
        else:
            argv_i = argv
        started = time.perf_counter()
        proc = subprocess.Popen(argv_i, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        times.append(time.perf_counter() - started)
        code = os.waitstatus_to_exitcode(status)
        if code not in ok_status:
            raise RuntimeError("%s exited with %d" % (argv_i, code))
        cpu.append(usage.ru_utime + usage.ru_stime)
    return (statistics.median(times) * 1000, ctl_bench.percentile(times, 0.9) * 1000,
            statistics.median(cpu) * 1000)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvoctl", required=True)
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    ctl = args.tolvoctl

    with tempfile.TemporaryDirectory(prefix="sb-") as work:
        home = os.path.join(work, "home")
        folder = os.path.join(work, "project")
        os.makedirs(folder)
        mardo = os.path.join(home, ".config", "mardo", "session.json")
        os.makedirs(os.path.dirname(mardo))
        with open(mardo, "w") as f:
            json.dump(mardo_session(folder), f, indent=2)
        env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(work, "state"))
        env.pop("TOLVO_SOCKET", None)
        state = os.path.join(work, "state", "tolvo", "mardo-cutover-v2")
        generation = hashlib.sha256(open(mardo, "rb").read()).hexdigest()

        rows = []
        rows.append(("migrate-mardo (dry run)", timed(
            [ctl, "session", "migrate-mardo", "--input", mardo, "--output",
             os.path.join(work, "out.json")], args.runs, env)))
        rows.append(("prepare (writes candidate)", timed(
            None, args.runs, env,
            before=lambda i: [ctl, "session", "mardo-cutover", "prepare", "--state-dir",
                              os.path.join(work, "fresh-%d" % i)])))
        prepare = [ctl, "session", "mardo-cutover", "prepare"]
        subprocess.run(prepare, env=env, check=True, stdout=subprocess.DEVNULL)
        rows.append(("prepare (proves candidate)", timed(prepare, args.runs, env)))
        status = [ctl, "session", "mardo-cutover", "status"]
        rows.append(("status", timed(status, args.runs, env, ok_status=(1,))))

        generations = os.path.join(state, "generations")
        stale = ["%064x" % (i + 1) for i in range(255)]
        for name in stale:
            os.makedirs(os.path.join(generations, name))
        assert len(os.listdir(generations)) == 256
        rows.append(("status, 255 empty stale folders", timed(status, args.runs, env,
                                                              ok_status=(1,))))

        candidate = os.path.join(generations, generation, "candidate-session-v1.json")
        candidate_bytes = open(candidate, "rb").read()
        digest = hashlib.sha256(candidate_bytes).hexdigest()
        for name in stale:
            with open(os.path.join(generations, name, "candidate-session-v1.json"), "wb") as f:
                f.write(candidate_bytes)
            journal = {
                "version": 1, "source_sha256": name, "manifest_sha256": digest,
                "destination": os.path.join(work, "state", "tolvo", "session-v1.json"),
                "previous_manifest_sha256": None, "backup": None, "prepared_at_ms": 1,
                "installed_at_ms": 2, "health": None, "rolled_back_at_ms": None,
            }
            with open(os.path.join(generations, name, "install-journal.json"), "w") as f:
                json.dump(journal, f, indent=2)
        rows.append(("status, 255 installed stale generations", timed(status, args.runs, env,
                                                                      ok_status=(1,))))

    print("tolvoctl session commands, 64 workspaces / 128 tabs, %d runs each (ms)" % args.runs)
    print("%-42s %8s %8s %8s" % ("command", "median", "p90", "cpu"))
    for name, (median, p90, cpu) in rows:
        print("%-42s %8.2f %8.2f %8.2f" % (name, median, p90, cpu))


if __name__ == "__main__":
    main()
