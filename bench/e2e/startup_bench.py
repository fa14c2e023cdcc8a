#!/usr/bin/env python3
"""Start-up of the four programs, and `tolvoctl snapshot`, beside tmux.

version: `--version` of tolvod, tolvoctl, tolvo and tolvo-remote as whole processes, beside
`tmux -V`. Every round runs each command once, in a fresh random order, so that a load that
comes and goes on a shared machine falls on all of them alike.

snapshot: `tolvoctl snapshot` on a session of N panes (default 10) beside `tmux list-panes -a`
on as many panes, alternated the same way. The daemon's own share is measured apart: the time
from sending `get_snapshot` on a greeted connection to the whole reply, and from connecting to
the end of the greeting (hello and snapshot).

With --before DIR the programs of another build (for example the one a change started from) run
in the same rounds, so before and after are measured under the same load.

Run through bench/e2e/run-startup, which builds the Release programs first.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon and client helpers of the throughput bench)

PROGRAMS = ("tolvod", "tolvoctl", "tolvo", "tolvo-remote")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def clean_environment(home):
    """The environment the programs start in: none of the developer's TOLVO_* settings, a home
    of our own, so that nothing a program might read or write is the user's."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVO_")}
    env.pop("TMUX", None)
    env.update(HOME=home, XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), SHELL="/bin/sh")
    env.pop("XDG_RUNTIME_DIR", None)
    return env


def run_once(argv, env):
    """Wall time and CPU time (user and system) of one whole process, in seconds. posix_spawn
    costs the driver less than a fork of the interpreter, so less of it falls on the measure."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        started = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - started
    finally:
        os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed with %d" % (argv, os.waitstatus_to_exitcode(status)))
    return elapsed, usage.ru_utime + usage.ru_stime


def alternate(commands, runs, env):
    """Runs every (name, argv) once per round, in a new random order each round; returns the
    wall and CPU times per name."""
    walls = {name: [] for name, _ in commands}
    cpus = {name: [] for name, _ in commands}
    order = list(commands)
    for name, argv in order:  # warm the page cache and the dynamic loader's caches
        run_once(argv, env)
    for _ in range(runs):
        random.shuffle(order)
        for name, argv in order:
            wall, cpu = run_once(argv, env)
            walls[name].append(wall)
            cpus[name].append(cpu)
    return walls, cpus


def print_table(title, commands, walls, cpus, anchor):
    print(title)
    print("%-28s %8s %8s %8s %8s %8s %7s %9s" % (
        "command", "median", "p10", "p90", "IQR", "cpu", "ratio", "cpu ratio"))
    anchor_wall = statistics.median(walls[anchor])
    anchor_cpu = statistics.median(cpus[anchor])
    for name, _ in commands:
        w = [t * 1000 for t in walls[name]]
        c = statistics.median(cpus[name]) * 1000
        iqr = percentile(w, 0.75) - percentile(w, 0.25)
        print("%-28s %8.3f %8.3f %8.3f %8.3f %8.3f %7.2f %9.2f" % (
            name, statistics.median(w), percentile(w, 0.1), percentile(w, 0.9), iqr, c,
            statistics.median(w) / (anchor_wall * 1000),
            (c / (anchor_cpu * 1000)) if anchor_cpu > 0 else float("nan")))
    sys.stdout.flush()


def builds(args):
    found = [("", args.bin)]
    if args.before:
        found.append((" (before)", args.before))
    return found


def version(args, home):
    env = clean_environment(home)
    commands = [("tmux -V", [shutil.which("tmux"), "-V"])]
    for program in PROGRAMS:
        for label, folder in builds(args):
            path = os.path.join(folder, program)
            if os.path.exists(path):
                commands.append((program + label, [path, "--version"]))
    walls, cpus = alternate(commands, args.runs, env)
    print_table("--version as a whole process, %d rounds (ms; ratio to tmux -V)" % args.runs,
                commands, walls, cpus, "tmux -V")


def tmux_session(work, panes):
    sock = os.path.join(work, "tmux.sock")
    base = [shutil.which("tmux"), "-S", sock, "-f", "/dev/null"]
    env = clean_environment(work)
    subprocess.run(base + ["new-session", "-d", "-s", "bench", "-x", "80", "-y", "24",
                           "/bin/sh"], check=True, env=env)
    for _ in range(panes - 1):
        subprocess.run(base + ["new-window", "-t", "bench", "/bin/sh"], check=True, env=env)
    return base


def daemon_share(daemon, runs):
    """Median ms of the daemon's greeting (connect to the end of the initial snapshot) and of
    its answer to get_snapshot on a greeted connection, and the reply's size in bytes."""
    greeting, answer, size = [], [], 0
    for _ in range(runs):
        started = time.perf_counter()
        client = daemon.connect()
        client.greet()
        greeted = time.perf_counter()
        client.send({"type": "get_snapshot"})
        line = client.reply()
        answered = time.perf_counter()
        client.close()
        size = len(line)
        greeting.append((greeted - started) * 1000)
        answer.append((answered - greeted) * 1000)
    return statistics.median(greeting), statistics.median(answer), size


def snapshot(args, home):
    env = clean_environment(home)
    daemons = []
    with tempfile.TemporaryDirectory(prefix="ss-") as work:
        try:
            commands = []
            for index, (label, folder) in enumerate(builds(args)):
                daemon_work = os.path.join(work, "d%d" % index)
                os.makedirs(daemon_work)
                daemon = bench.Tolvod(os.path.join(folder, "tolvod"), daemon_work)
                daemons.append((label, daemon))
                client = daemon.connect()
                client.greet()
                bench.shell_panes(client, args.panes)
                client.close()
                commands.append(("tolvoctl snapshot" + label,
                                 [os.path.join(folder, "tolvoctl"), "--socket",
                                  daemon.socket_path, "snapshot"]))
            tmux_work = os.path.join(work, "t")
            os.makedirs(tmux_work)
            tmux = tmux_session(tmux_work, args.panes)
            commands.append(("tmux list-panes -a", tmux + ["list-panes", "-a"]))
            try:
                walls, cpus = alternate(commands, args.runs, env)
            finally:
                subprocess.run(tmux + ["kill-server"], env=env)
            print_table("snapshot with %d panes as a whole process, %d rounds (ms; ratio to tmux)"
                        % (args.panes, args.runs), commands, walls, cpus, "tmux list-panes -a")
            for label, daemon in daemons:
                greeting, answer, size = daemon_share(daemon, args.runs)
                print("daemon%s: greeting %.3f ms, get_snapshot answered in %.3f ms (%d bytes)"
                      % (label, greeting, answer, size))
        finally:
            for _, daemon in daemons:
                daemon.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of the programs to measure")
    parser.add_argument("--before", help="folder of another build's programs, run alongside")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--panes", type=int, default=10)
    parser.add_argument("--only", choices=("version", "snapshot"))
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)  # the daemons run in folders of their own
    args.before = args.before and os.path.abspath(args.before)
    with open("/proc/loadavg") as f:
        print("load average at start: %s" % " ".join(f.read().split()[:3]))
    with tempfile.TemporaryDirectory(prefix="su-") as home:
        if args.only in (None, "version"):
            version(args, home)
        if args.only in (None, "snapshot"):
            snapshot(args, home)
    with open("/proc/loadavg") as f:
        print("load average at end: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
