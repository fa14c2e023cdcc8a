#!/usr/bin/env python3
"""End-to-end benchmarks of the full-screen client `tolvo` beside `tmux attach`.

Each client runs on a pseudo-terminal of its own, 200 x 50, read as fast as it writes; the
harness answers the device-attributes query as a terminal would, so neither client waits for a
terminal that never answers.

first-frame: from exec until the client shows the running session (tolvo: a frame with
"Supervisor connected"; tmux: the pane's marker line), with a daemon of 20 panes already
running; median and p90 of N runs. Goal: tolvo no slower than tmux attach. "Supervisor
connected" shows on the daemon's hello; the session itself (the home screen's "20 tasks")
arrives with the snapshot after it, and is timed in the same runs as "tolvo+s".

idle: CPU time of the connected client over 60 s with nothing happening. Goal: under 2 % of a
core.

rss: resident memory of the client after it has shown a session of 20 panes whose 200 x 50
screens are full; tmux's client and server beside it. Goal: at most 32 MB.

follow: CPU time of the client while a pane of the session prints 64 MiB, until the client is
idle again; tmux's attached client (and server) doing the same.

Run through bench/e2e/run-client, which builds the Release programs first.
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the daemon, client and data helpers of the throughput bench)
from ctl_bench import percentile  # noqa: E402

ROWS, COLS = bench.ROWS, bench.COLS
PANES = 20
DA_QUERY = b"\x1b[c"
DA_REPLY = b"\x1b[?62;22c"


class PtyClient:
    """A program on a pseudo-terminal of ROWS x COLS whose output is read and kept (the tail)."""

    def __init__(self, argv, env, cwd):
        self.started = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe(argv[0], argv, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.seen = b""
        self.total = 0

    def pump(self, seconds, until=None):
        """Reads for up to `seconds`, or until `until` has been written; answers
        device-attribute queries."""
        end = time.perf_counter() + seconds
        while until is None or until not in self.seen:
            left = end - time.perf_counter()
            if left <= 0:
                return
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                chunk = os.read(self.fd, 1 << 20)
            except OSError:
                return
            if not chunk:
                return
            self.total += len(chunk)
            if DA_QUERY in self.seen[-8:] + chunk:
                os.write(self.fd, DA_REPLY)
            self.seen = (self.seen + chunk)[-(1 << 20):]

    def wait_for(self, marker, timeout=60):
        """Seconds from exec until `marker` was written."""
        end = time.perf_counter() + timeout
        while marker not in self.seen:
            if time.perf_counter() > end:
                raise RuntimeError("no %r from the client" % marker)
            # The time is taken as the marker's chunk arrives, not at the end of a read slice.
            self.pump(0.05, marker)
        return time.perf_counter() - self.started

    def type(self, data):
        os.write(self.fd, data)

    def stop(self, quit_keys):
        try:
            os.write(self.fd, quit_keys)
            deadline = time.time() + 10
            while time.time() < deadline:
                self.pump(0.05)
                done, _ = os.waitpid(self.pid, os.WNOHANG)
                if done:
                    break
            else:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
        finally:
            os.close(self.fd)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fill_text(path):
    """A screen's worth of full 200-column lines, then a marker line."""
    with open(path, "w") as f:
        for row in range(ROWS):
            f.write(("%03d " % row + "abcdefghij" * 20)[:COLS] + "\n")


# ---- tolvo ----------------------------------------------------------------------------------

def session_env(work):
    env = dict(os.environ)
    for key in ("TOLVO_SOCKET", "TOLVO_CONFIG", "TOLVO_LANGUAGE", "TOLVO_THEME", "TMUX"):
        env.pop(key, None)
    env.update(HOME=os.path.join(work, "home"), XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), SHELL="/bin/sh", TERM="xterm-256color",
               LANG="C.UTF-8")
    return env


def tolvod_with_panes(binary, work, fill=None):
    daemon = bench.Tolvod(binary, work)
    control = daemon.connect()
    control.greet()
    for _ in range(PANES - 1):
        control.request({"type": "create_tab"})
    snapshot = control.request({"type": "get_snapshot"})
    panes = [p["id"] for w in snapshot["snapshot"]["session"]["workspaces"] for t in w["tabs"]
             for p in t["panes"]]
    for pane in panes:
        control.request({"type": "resize", "pane_id": pane, "rows": ROWS, "cols": COLS})
        if fill:
            command = "clear; cat %s\n" % fill
            control.request({"type": "pty_input", "pane_id": pane,
                             "data": list(command.encode())})
    return daemon, control, panes


def tolvo_client(tolvo, daemon, work):
    return PtyClient([tolvo, "--socket", daemon.socket_path], session_env(work), work)


def cpu_of(pid):
    return bench.cpu_seconds(pid)


class TolvoFirstFrame:
    """A daemon of 20 panes for the first frames of one client build, one client per run."""

    def __init__(self, tolvo, tolvod, work):
        self.tolvo, self.work = tolvo, work
        self.daemon, self.control, _ = tolvod_with_panes(tolvod, work)
        # When each run's frame showing the session's own content came.
        self.session_times = []

    def run(self):
        client = tolvo_client(self.tolvo, self.daemon, self.work)
        try:
            connected = client.wait_for(b"Supervisor connected")
            self.session_times.append(client.wait_for(b"%d tasks" % PANES))
            return connected
        finally:
            client.stop(b"\x11")

    def stop(self):
        self.control.close()
        self.daemon.stop()


def tolvo_idle(tolvo, tolvod, work, seconds):
    daemon, control, _ = tolvod_with_panes(tolvod, work)
    try:
        client = tolvo_client(tolvo, daemon, work)
        try:
            client.wait_for(b"Supervisor connected")
            client.pump(3)
            before = cpu_of(client.pid)
            client.pump(seconds)
            return cpu_of(client.pid) - before
        finally:
            client.stop(b"\x11")
    finally:
        control.close()
        daemon.stop()


def tolvo_rss(tolvo, tolvod, work):
    fill = os.path.join(work, "fill.txt")
    fill_text(fill)
    daemon, control, _ = tolvod_with_panes(tolvod, work, fill)
    try:
        time.sleep(2)  # every pane has printed its screen
        client = tolvo_client(tolvo, daemon, work)
        try:
            client.wait_for(b"Supervisor connected")
            client.pump(3)
            return rss_kib(client.pid), rss_kib(daemon.proc.pid)
        finally:
            client.stop(b"\x11")
    finally:
        control.close()
        daemon.stop()


def settle(client, pid, quiet=0.02, step=0.5, limit=300):
    """Pumps until the process used less than `quiet` CPU seconds in a `step`."""
    end = time.time() + limit
    while time.time() < end:
        before = cpu_of(pid)
        client.pump(step)
        if cpu_of(pid) - before < quiet:
            return
    raise RuntimeError("the client never went idle")


def tolvo_follow(tolvo, tolvod, work, data):
    daemon, control, panes = tolvod_with_panes(tolvod, work)
    try:
        client = tolvo_client(tolvo, daemon, work)
        try:
            client.wait_for(b"Supervisor connected")
            settle(client, client.pid)
            before = cpu_of(client.pid)
            started = time.perf_counter()
            command = "cat %s; %s\n" % (data, bench.FINISH)
            control.request({"type": "pty_input", "pane_id": panes[0],
                             "data": list(command.encode())})
            control.close()  # a connection left unread would slow the daemon down
            # The daemon's side: the marker has been printed when a pane_text read on a short
            # connection of its own shows it.
            while True:
                client.pump(0.5)
                probe = daemon.connect()
                probe.greet()
                reply = probe.request({"type": "read_pane_text", "pane_id": panes[0],
                                       "lines": 5})
                probe.close()
                if bench.MARKER.decode() in str(reply):
                    break
                if time.perf_counter() - started > 600:
                    raise RuntimeError("the pane never finished")
            settle(client, client.pid)
            return cpu_of(client.pid) - before, time.perf_counter() - started
        finally:
            client.stop(b"\x11")
    finally:
        control.close()
        daemon.stop()


# ---- tmux -----------------------------------------------------------------------------------

class TmuxServer:
    def __init__(self, work, fill=None):
        self.base = ["tmux", "-S", os.path.join(work, "tmux.sock"), "-f", "/dev/null"]
        self.env = session_env(work)
        self.run("new-session", "-d", "-s", "bench", "-x", str(COLS), "-y", str(ROWS), "/bin/sh")
        self.run("set-option", "-g", "status", "off")
        for _ in range(PANES - 1):
            self.run("new-window", "-d", "-t", "bench", "/bin/sh")
        for index in range(PANES):
            target = "bench:%d" % index
            if fill:
                self.run("send-keys", "-t", target, "clear; cat %s" % fill, "Enter")
        self.run("send-keys", "-t", "bench:0", "clear; echo FIRST-%s" % "FRAME", "Enter")
        self.pid = int(self.run("display-message", "-p", "#{pid}").strip())

    def run(self, *args):
        return subprocess.run(self.base + list(args), check=True, env=self.env,
                              capture_output=True, text=True).stdout

    def attach(self, work):
        return PtyClient(self.base + ["attach-session", "-t", "bench"], self.env, work)

    def stop(self):
        subprocess.run(self.base + ["kill-server"], env=self.env)


class TmuxFirstFrame:
    def __init__(self, work):
        self.work = work
        self.server = TmuxServer(work)
        time.sleep(0.5)

    def run(self):
        client = self.server.attach(self.work)
        try:
            return client.wait_for(b"FIRST-FRAME")
        finally:
            client.stop(b"\x02d")

    def stop(self):
        self.server.stop()


def first_frames(subjects, runs):
    """The first-frame times of every subject, taking turns run by run so that a change of
    the machine's load falls on all of them alike."""
    times = {name: [] for name, _ in subjects}
    try:
        for index in range(runs):
            shift = index % len(subjects)
            for name, subject in subjects[shift:] + subjects[:shift]:
                times[name].append(subject.run())
    finally:
        for _, subject in subjects:
            subject.stop()
    return times


def tmux_rss(work):
    fill = os.path.join(work, "fill.txt")
    fill_text(fill)
    server = TmuxServer(work, fill)
    try:
        time.sleep(2)
        client = server.attach(work)
        try:
            client.wait_for(b"FIRST-FRAME")
            client.pump(3)
            return rss_kib(client.pid), rss_kib(server.pid)
        finally:
            client.stop(b"\x02d")
    finally:
        server.stop()


def tmux_idle(work, seconds):
    server = TmuxServer(work)
    try:
        client = server.attach(work)
        try:
            client.wait_for(b"FIRST-FRAME")
            client.pump(3)
            before = cpu_of(client.pid)
            client.pump(seconds)
            return cpu_of(client.pid) - before
        finally:
            client.stop(b"\x02d")
    finally:
        server.stop()


def tmux_follow(work, data):
    server = TmuxServer(work)
    try:
        client = server.attach(work)
        try:
            client.wait_for(b"FIRST-FRAME")
            settle(client, client.pid)
            before = cpu_of(client.pid), cpu_of(server.pid)
            started = time.perf_counter()
            server.run("send-keys", "-t", "bench:0", "cat %s; %s" % (data, bench.FINISH),
                       "Enter")
            client.wait_for(bench.MARKER, timeout=600)
            settle(client, client.pid)
            return (cpu_of(client.pid) - before[0], cpu_of(server.pid) - before[1],
                    time.perf_counter() - started)
        finally:
            client.stop(b"\x02d")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvo", required=True)
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--base-tolvo", help="a second client build timed beside --tolvo "
                        "(first-frame only)")
    parser.add_argument("--base-tolvod", help="the daemon of --base-tolvo (default --tolvod)")
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--only", choices=["first-frame", "idle", "rss", "follow"])
    args = parser.parse_args()
    os.makedirs(args.data_dir, exist_ok=True)
    data = os.path.join(args.data_dir, "plain-%d.txt" % args.size_mib)
    bench.generate(data, args.size_mib * bench.MIB, False)

    def fresh():
        return tempfile.mkdtemp(prefix="tolvo-cb-")

    if args.only in (None, "first-frame"):
        subjects = [("tolvo", TolvoFirstFrame(args.tolvo, args.tolvod, fresh()))]
        if args.base_tolvo:
            subjects.append(("base", TolvoFirstFrame(args.base_tolvo,
                                                     args.base_tolvod or args.tolvod, fresh())))
        subjects.append(("tmux", TmuxFirstFrame(fresh())))
        times = first_frames(subjects, args.runs)
        for name, subject in list(subjects):
            if isinstance(subject, TolvoFirstFrame):
                times[name + "+s"] = subject.session_times
                subjects.append((name + "+s", subject))
        anchor = statistics.median(times["tmux"])
        print("first-frame (%d panes, %d runs):" % (PANES, args.runs))
        for name, _ in subjects:
            ms = [t * 1000 for t in times[name]]
            print("  %-7s median %6.1f ms  p25-p75 %6.1f-%6.1f  p90 %6.1f ms  %.2fx tmux attach"
                  % (name, statistics.median(ms), percentile(ms, 0.25), percentile(ms, 0.75),
                     percentile(ms, 0.9), statistics.median(times[name]) / anchor))
        print("  load average: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    if args.only in (None, "idle"):
        ours = tolvo_idle(args.tolvo, args.tolvod, fresh(), args.idle_seconds)
        theirs = tmux_idle(fresh(), args.idle_seconds)
        print("idle (%d s): tolvo %.2f s CPU (%.2f %% of a core); tmux client %.2f s (%.2f %%)" %
              (args.idle_seconds, ours, 100 * ours / args.idle_seconds, theirs,
               100 * theirs / args.idle_seconds))
    if args.only in (None, "rss"):
        ours, daemon = tolvo_rss(args.tolvo, args.tolvod, fresh())
        client, server = tmux_rss(fresh())
        print("rss (%d full %dx%d panes): tolvo %.1f MB (tolvod %.1f MB); "
              "tmux client %.1f MB, server %.1f MB" %
              (PANES, COLS, ROWS, ours / 1024, daemon / 1024, client / 1024, server / 1024))
    if args.only in (None, "follow"):
        ours, elapsed = tolvo_follow(args.tolvo, args.tolvod, fresh(), data)
        client, server, tmux_elapsed = tmux_follow(fresh(), data)
        print("follow (%d MiB): tolvo %.2f s CPU over %.1f s; tmux client %.2f s, server %.2f s "
              "over %.1f s" % (args.size_mib, ours, elapsed, client, server, tmux_elapsed))


if __name__ == "__main__":
    main()
