#!/usr/bin/env python3
"""Whole-command times of the cut-over's last steps, Release build.

On a Mardo session at the restore limits (64 workspaces, 128 tabs, one pane each), over a
previous default session of the same size: `session mardo-cutover smoke-test` (a private tolvod
on a copy of the candidate, one pane driven through resize, input, scrollback and reconnect),
then `install --replace-default-session` (backup, journal, the candidate in place, a private
tolvod's health proof) and `rollback --restore-backup`, alternately, so that each install
starts from the restored previous session. Goals: smoke-test 3 s, install 4 s, rollback 100 ms.
The phases of the private daemon run are measured by bench/ctl (tolvo_ctl_bench).

Run through bench/e2e/run-ctl-cutover, which builds the Release programs first.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session_bench import mardo_session, timed  # noqa: E402  (timed whole-process runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvoctl", required=True)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    ctl = args.tolvoctl

    with tempfile.TemporaryDirectory(prefix="cb-") as work:
        home = os.path.join(work, "home")
        folder = os.path.join(work, "project")
        runtime = os.path.join(work, "run")
        os.makedirs(folder)
        os.makedirs(runtime, mode=0o700)
        mardo = os.path.join(home, ".config", "mardo", "session.json")
        os.makedirs(os.path.dirname(mardo))
        with open(mardo, "w") as f:
            json.dump(mardo_session(folder), f, indent=2)
        env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_RUNTIME_DIR=runtime, TMPDIR=work, SHELL="/bin/sh")
        env.pop("TOLVO_SOCKET", None)
        cut = [ctl, "session", "mardo-cutover"]
        subprocess.run(cut + ["prepare"], env=env, check=True, stdout=subprocess.DEVNULL)

        # A previous default session: the candidate with other workspace names.
        state = os.path.join(work, "state", "tolvo")
        previous = os.path.join(state, "session-v1.json")
        out = subprocess.run(cut + ["status", "--json"], env=env, stdout=subprocess.PIPE)
        candidate = json.loads(out.stdout)["paths"]["candidate"]
        manifest = json.load(open(candidate))
        for ws in manifest["session"]["workspaces"]:
            ws["name"] = "before-" + ws["name"]
        with open(previous, "w") as f:
            json.dump(manifest, f)

        smoke = timed(cut + ["smoke-test"], args.runs, env)
        install = cut + ["install", "--replace-default-session"]
        rollback = cut + ["rollback", "--restore-backup"]

        # Each install starts from the restored previous session, each rollback from an
        # installed one: the other command runs untimed before each.
        def then(other, argv):
            def before(_):
                subprocess.run(other, env=env, check=True, stdout=subprocess.DEVNULL)
                return argv
            return before

        subprocess.run(install, env=env, check=True, stdout=subprocess.DEVNULL)
        rows = [("smoke-test", smoke, 3000),
                ("rollback", timed(None, args.runs, env, before=then(install, rollback)), 100)]
        subprocess.run(rollback, env=env, check=True, stdout=subprocess.DEVNULL)
        rows.insert(1, ("install", timed(None, args.runs, env, before=then(rollback, install)),
                        4000))

    print("tolvoctl session mardo-cutover, 64 workspaces / 128 tabs / 128 panes, %d runs (ms)"
          % args.runs)
    print("%-12s %8s %8s %8s %8s" % ("command", "median", "p90", "cpu", "goal"))
    for name, (median, p90, cpu), goal in rows:
        print("%-12s %8.1f %8.1f %8.1f %8d" % (name, median, p90, cpu, goal))


if __name__ == "__main__":
    main()
