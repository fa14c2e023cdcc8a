#!/usr/bin/env python3
"""End-to-end benchmarks of tolvod, side by side with tmux.

throughput: 64 MiB of plain text and of SGR-heavy text are `cat` in a 200 x 50 pane while
one client takes every message the server sends: for tolvod a socket client (reader.c, so that
the client never sets the pace) reading every pane_output event, for tmux a client attached
from a pseudo-terminal of its own. The clock runs
from the moment the command is typed until the client has received the screen that shows the
end marker printed after the file.

The anchor is the raw pseudo-terminal: the same command in a pty of the same size whose output
a C reader (pty_reader.c) takes and drops, measured in the same rounds, so that the figures
compare across a loaded machine as ratios. --tolvod-base measures a second build beside it.

idle: the CPU time tolvod uses over 60 s with 10 idle shell panes.

Run through bench/e2e/run, which builds the Release daemon first.
"""

import argparse
import fcntl
import json
import os
import pty
import random
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

MIB = 1024 * 1024
MARKER = b"END-OF-BENCH"
# Typed as printf 'END-OF-%s\n' BENCH so that the typed command line never shows the marker.
FINISH = "printf 'END-OF-%s\\n' BENCH"
ROWS, COLS = 50, 200

WORDS = (
    "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november "
    "oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu supervisor "
    "terminal pane socket snapshot session workspace review agent verify build test cache "
    "make install deploy compile linker warning error note help info debug trace"
).split()


def generate(path, size, sgr):
    """Random words in lines of 40 to 160 columns; with sgr, runs of 256-colour, RGB, bold and
    dim styles between them."""
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return
    rng = random.Random(64 if sgr else 32)
    out = bytearray()
    while len(out) < size:
        width = rng.randint(40, 160)
        line = bytearray()
        while len(line) < width:
            if sgr:
                pick = rng.random()
                if pick < 0.3:
                    line += b"\x1b[38;5;%dm" % rng.randint(0, 255)
                elif pick < 0.5:
                    line += b"\x1b[38;2;%d;%d;%dm" % (rng.randint(0, 255), rng.randint(0, 255),
                                                     rng.randint(0, 255))
                elif pick < 0.6:
                    line += b"\x1b[48;5;%dm" % rng.randint(0, 255)
                elif pick < 0.7:
                    line += b"\x1b[1m"
                elif pick < 0.8:
                    line += b"\x1b[2m"
                elif pick < 0.9:
                    line += b"\x1b[0m"
            line += rng.choice(WORDS).encode() + b" "
        if sgr:
            line += b"\x1b[0m"
        out += line + b"\n"
    # Whole lines only (a cut escape sequence would swallow what follows it), padded to the
    # exact size.
    cut = out.rfind(b"\n", 0, size - 1) + 1
    data = bytes(out[:cut]) + b" " * (size - cut - 1) + b"\n"
    with open(path, "wb") as f:
        f.write(data)


# ---- tolvod --------------------------------------------------------------------------------

class Tolvod:
    """tolvod on a socket of its own in `work`; `args` are added to its command line, `env` to
    its environment, and `preexec` runs in the child before it starts (resource limits)."""

    def __init__(self, binary, work, args=(), env=None, preexec=None):
        self.work = work
        self.socket_path = os.path.join(work, "s", "b.sock")
        environment = dict(os.environ)
        for key in ("TOLVO_SOCKET", "TOLVO_SESSION_FILE", "TOLVO_LOG", "XDG_RUNTIME_DIR"):
            environment.pop(key, None)
        environment.update(HOME=os.path.join(work, "home"),
                           XDG_STATE_HOME=os.path.join(work, "state"), SHELL="/bin/sh",
                           TMPDIR=work)
        environment.update(env or {})
        os.makedirs(environment["HOME"], exist_ok=True)
        self.log = open(os.path.join(work, "tolvod.log"), "wb")
        self.proc = subprocess.Popen([binary, "--socket", self.socket_path, "--workspace", work]
                                     + list(args),
                                     env=environment, stdout=self.log, stderr=subprocess.STDOUT,
                                     cwd=work, preexec_fn=preexec)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if b"supervisor ready" in open(os.path.join(work, "tolvod.log"), "rb").read():
                    break
            except OSError:
                pass
            time.sleep(0.02)
        else:
            raise RuntimeError("tolvod did not start")

    def connect(self):
        return Client(self.socket_path)

    def stop(self):
        c = self.connect()
        c.greet()
        c.send({"type": "shutdown", "force": True})
        # A lagging connection gets snapshots that look like replies, and the daemon writes
        # whole lines: read until it closes the connection after the real reply, or it may wait
        # on this client for good.
        c.sock.settimeout(30)
        while c.sock.recv(1 << 20):
            pass
        self.proc.wait(timeout=30)


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = bytearray()
        self.scanned = 0  # bytes of buf known to hold no line end
        self.received = 0

    def line(self, timeout=None):
        """The next line; None at the end of the stream; socket.timeout after `timeout` s."""
        while True:
            # Only what arrived since the last look is searched: a line of tens of MB (a large
            # screen) would otherwise be scanned again from its start for every chunk.
            nl = self.buf.find(b"\n", self.scanned)
            if nl >= 0:
                line = bytes(self.buf[:nl])
                del self.buf[:nl + 1]
                self.scanned = 0
                return line
            self.scanned = len(self.buf)
            self.sock.settimeout(timeout)
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                return None
            self.received += len(chunk)
            self.buf += chunk

    def lines(self):
        """Every complete line received so far, then waits for more."""
        while True:
            line = self.line()
            if line is None:
                return
            yield line

    def send(self, command):
        self.sock.sendall((json.dumps({"type": "command", "command": command}) + "\n").encode())

    def reply(self, timeout=None):
        """The next line that is not an event, unparsed; None at the end of the stream."""
        while True:
            line = self.line(timeout)
            if line is None or not line.startswith(b'{"type":"event"'):
                return line

    def request(self, command):
        self.send(command)
        line = self.reply()
        if line is None:
            raise RuntimeError("connection ended")
        return json.loads(line)

    def greet(self):
        self.line()
        self.line()

    def close(self):
        self.sock.close()


def shell_panes(client, count):
    """Opens tabs until the session has `count` shell panes (one tab each); returns their ids."""
    for _ in range(count - 1):
        client.request({"type": "create_tab"})
    snapshot = client.request({"type": "get_snapshot"})["snapshot"]
    return [p["id"] for w in snapshot["session"]["workspaces"] for t in w["tabs"]
            for p in t["panes"]]


def tolvod_throughput(binary, reader, data, work):
    """Seconds, CPU seconds of the daemon, events, resynchronising snapshots."""
    daemon = Tolvod(binary, work)
    try:
        before = cpu_seconds(daemon.proc.pid)
        out = subprocess.run([reader, daemon.socket_path, data, str(ROWS), str(COLS)],
                             check=True, capture_output=True, text=True, timeout=600).stdout
        cpu = cpu_seconds(daemon.proc.pid) - before
        elapsed, events, lagged = out.split()
        return float(elapsed), cpu, int(events), int(lagged)
    finally:
        daemon.stop()


# ---- tmux ----------------------------------------------------------------------------------

def tmux_throughput(data, work):
    sock = os.path.join(work, "tmux.sock")
    base = ["tmux", "-S", sock, "-f", "/dev/null"]
    env = dict(os.environ, SHELL="/bin/sh", HOME=work)
    env.pop("TMUX", None)
    subprocess.run(base + ["new-session", "-d", "-s", "bench", "-x", str(COLS), "-y", str(ROWS),
                           "/bin/sh"], check=True, env=env)
    subprocess.run(base + ["set-option", "-g", "status", "off"], check=True, env=env)
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe("tmux", base + ["attach-session", "-t", "bench"], env)
    server = None
    try:
        server = int(subprocess.run(base + ["display-message", "-p", "#{pid}"], check=True,
                                    env=env, capture_output=True, text=True).stdout)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        os.kill(pid, signal.SIGWINCH)
        drain(fd, 1.0)
        subprocess.run(base + ["send-keys", "-t", "bench", "stty -echo", "Enter"], check=True,
                       env=env)
        drain(fd, 0.5)
        cpu_before = cpu_seconds(server) + cpu_seconds(pid)
        started = time.perf_counter()
        subprocess.run(base + ["send-keys", "-t", "bench", "cat %s; %s" % (data, FINISH), "Enter"],
                       check=True, env=env)
        tail = b""
        while True:
            r, _, _ = select.select([fd], [], [], 120)
            if not r:
                raise RuntimeError("tmux client showed no end marker")
            chunk = os.read(fd, 1 << 20)
            if MARKER in tail + chunk:
                break
            tail = chunk[-len(MARKER):]
        elapsed = time.perf_counter() - started
        # Server and attached client together: both are tmux's share of the work.
        return elapsed, cpu_seconds(server) + cpu_seconds(pid) - cpu_before
    finally:
        subprocess.run(base + ["kill-server"], env=env)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(fd)


def drain(fd, seconds):
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], max(0, end - time.time()))
        if r:
            try:
                os.read(fd, 1 << 20)
            except OSError:
                return


# ---- idle ----------------------------------------------------------------------------------

def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def idle_cpu(binary, work, seconds):
    daemon = Tolvod(binary, work)
    try:
        client = daemon.connect()
        client.greet()
        panes = len(shell_panes(client, 10))
        # A connected client that reads everything, as a user's client would be.
        client.sock.setblocking(False)
        time.sleep(3)
        before = cpu_seconds(daemon.proc.pid)
        end = time.time() + seconds
        while time.time() < end:
            try:
                client.sock.recv(1 << 20)
            except BlockingIOError:
                pass
            time.sleep(0.2)
        used = cpu_seconds(daemon.proc.pid) - before
        client.sock.setblocking(True)
        return panes, used
    finally:
        daemon.stop()


def raw_throughput(pty_reader, data):
    """Seconds for the same output read straight from a pseudo-terminal: the limit."""
    out = subprocess.run([pty_reader, data, str(ROWS), str(COLS)], check=True,
                         capture_output=True, text=True, timeout=600).stdout
    return float(out)


def report_failures(failures, check):
    """Prints each failure; with --check, a failure ends the run with status 1."""
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    if check and failures:
        sys.exit(1)


def spread(values):
    """Median and range of a list of figures, as text."""
    return "%7.1f [%6.1f-%6.1f]" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--tolvod-base", help="a second tolvod (for example a build of main), "
                        "measured in the same rounds")
    parser.add_argument("--reader", required=True, help="the compiled reader.c")
    parser.add_argument("--pty-reader", help="the compiled pty_reader.c: the raw pseudo-terminal "
                        "limit, measured in the same rounds")
    parser.add_argument("--no-tmux", action="store_true")
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--skip-idle", action="store_true")
    parser.add_argument("--repeat", type=int, default=3,
                        help="rounds of each measurement; in a round every contender runs once, "
                        "one after the other")
    args = parser.parse_args()
    # The daemons run in folders of their own.
    for name in ("tolvod", "tolvod_base", "reader", "pty_reader"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    os.makedirs(args.data_dir, exist_ok=True)
    size = args.size_mib * MIB
    mb = size / 1e6
    sets = [("plain", os.path.join(args.data_dir, "plain-%d.txt" % args.size_mib), False),
            ("sgr", os.path.join(args.data_dir, "sgr-%d.txt" % args.size_mib), True)]
    for _, path, sgr in sets:
        generate(path, size, sgr)

    contenders = [("tolvod", args.tolvod)]
    if args.tolvod_base:
        contenders.append(("base", args.tolvod_base))
    have_tmux = shutil.which("tmux") is not None and not args.no_tmux

    print("pane throughput, %d MiB through a %d x %d pane, one client reading everything "
          "(load average %.1f)" % (args.size_mib, COLS, ROWS, os.getloadavg()[0]))
    print("(%d rounds; MB/s as median [min-max]; '%% raw' is the median of each round's ratio "
          "to the raw pseudo-terminal read in the same round; resyncs: snapshots a lagging "
          "client got in place of events)" % args.repeat)
    for name, path, _ in sets:
        speeds = {c: [] for c, _ in contenders}
        cpus = {c: [] for c, _ in contenders}
        resyncs = {c: 0 for c, _ in contenders}
        raw, tmux, tmux_cpu = [], [], []
        for _ in range(args.repeat):
            if args.pty_reader:
                raw.append(mb / raw_throughput(args.pty_reader, path))
            for contender, binary in contenders:
                with tempfile.TemporaryDirectory(prefix="tb-") as work:
                    elapsed, cpu, events, lagged = tolvod_throughput(binary, args.reader, path,
                                                                     work)
                speeds[contender].append(mb / elapsed)
                cpus[contender].append(mb / cpu)
                resyncs[contender] += lagged
            if have_tmux:
                with tempfile.TemporaryDirectory(prefix="tm-") as work:
                    elapsed, cpu = tmux_throughput(path, work)
                tmux.append(mb / elapsed)
                tmux_cpu.append(mb / cpu)
        print("%s:  (load average %.1f at the end)" % (name, os.getloadavg()[0]))
        if raw:
            print("  %-8s %s MB/s" % ("raw pty", spread(raw)))
        for contender, _ in contenders:
            line = "  %-8s %s MB/s  %s MB/cpu-s" % (contender, spread(speeds[contender]),
                                                    spread(cpus[contender]))
            if raw:
                line += "  %5.1f %% raw" % (100 * statistics.median(
                    [s / r for s, r in zip(speeds[contender], raw)]))
            if tmux:
                line += "  %4.2fx tmux" % statistics.median(
                    [s / t for s, t in zip(speeds[contender], tmux)])
            line += "  resyncs %d" % resyncs[contender]
            print(line)
        if tmux:
            line = "  %-8s %s MB/s  %s MB/cpu-s" % ("tmux", spread(tmux), spread(tmux_cpu))
            if raw:
                line += "  %5.1f %% raw" % (100 * statistics.median(
                    [t / r for t, r in zip(tmux, raw)]))
            print(line)
        sys.stdout.flush()

    if not args.skip_idle:
        with tempfile.TemporaryDirectory(prefix="ti-") as work:
            panes, used = idle_cpu(args.tolvod, work, args.idle_seconds)
        print("idle: %d shell panes, %.3f s CPU in %d s = %.3f%% of one core"
              % (panes, used, args.idle_seconds, 100 * used / args.idle_seconds))


if __name__ == "__main__":
    main()
