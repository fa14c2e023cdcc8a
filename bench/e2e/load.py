#!/usr/bin/env python3
"""tolvod under load: memory, large pastes, slow repositories and bursts of clients.

memory: a pane of ROWS x COLS prints a new background colour in every cell for SECONDS while
ten clients are connected: nine read everything (--readers), one never reads a byte; a new
client connects every two seconds and is timed until its greeting (hello and snapshot) has
arrived. Reports the daemon's peak resident memory (goal: under 256 MB) and the greetings.

paste: 16 MiB are pasted (as pty_input commands of 192 KiB, sent without waiting for their
replies) into a program that starts reading 3 s later and prints the md5 of what it read.
Reports whether it arrived whole and what it cost.

git: git answers `branch --show-current` only after SLEEP seconds (a stand-in first on the
daemon's PATH) while create_tab runs five times; meanwhile one client watches a pane that
prints every 20 ms and another connects every 100 ms. Reports the longest silence the watcher
saw and the slowest greeting.

burst: 40 panes, one client reading everything, 20 one-shot connections a second (connect,
greeting, close) for SECONDS, and a client asking get_snapshot every 50 ms. Reports the
latency of those replies and the greeting times.

Run through bench/e2e/run-load, which builds the Release daemon first; --tolvod runs another
build (for a before and after).
"""

import argparse
import hashlib
import json
import os
import random
import resource
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import Client as Conn, Tolvod, cpu_seconds, report_failures  # noqa: E402

MIB = 1024 * 1024
# The machine is shared: a daemon without bounds stops here rather than taking it down.
ADDRESS_SPACE_CAP = 6 * 1024 * MIB


def cap_memory():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_CAP, ADDRESS_SPACE_CAP))


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def command_line(command):
    return (json.dumps({"type": "command", "command": command}, separators=(",", ":"))
            + "\n").encode()


def drain_forever(conn, stats, stop):
    """Reads and drops everything; counts bytes and resynchronising snapshots."""
    buf = bytearray(1 << 20)
    tail = b""
    conn.sock.settimeout(0.5)
    while not stop.is_set():
        try:
            n = conn.sock.recv_into(buf)
        except socket.timeout:
            continue
        except OSError:
            return
        if n == 0:
            return
        chunk = tail + bytes(buf[:n])
        stats["bytes"] += n
        stats["snapshots"] += chunk.count(b'\n{"type":"snapshot"')
        tail = chunk[-32:]


# ---- memory --------------------------------------------------------------------------------

# Rows of exactly $0 cells, each in a new background colour, each row ended by CR LF (the
# flood never leans on the terminal's own line wrap).
FLOOD = ("while [ ! -e go ]; do sleep 0.05; done; "
         "awk -v cols=\"$0\" 'BEGIN { for (i = 0; ; i++) { printf \"\\033[48;2;%d;%d;%dm \", "
         "i % 256, int(i / 256) % 256, int(i / 65536) % 256; "
         "if (i % cols == cols - 1) printf \"\\033[0m\\r\\n\" } }'")


def memory(binary, rows, cols, seconds, readers=9):
    with tempfile.TemporaryDirectory(prefix="tl-") as work:
        daemon = Tolvod(binary, work, ["--command", "/bin/sh", "--", "-c", FLOOD, str(cols)],
                        preexec=cap_memory)
        pid = daemon.proc.pid
        stop = threading.Event()
        drains = []
        stats = []
        try:
            control = Conn(daemon.socket_path)
            control.greet()
            control.request({"type": "resize", "pane_id": "pane-1", "rows": rows, "cols": cols})
            never = Conn(daemon.socket_path)  # never reads a byte
            for _ in range(readers):
                c = Conn(daemon.socket_path)
                s = {"bytes": 0, "snapshots": 0}
                t = threading.Thread(target=drain_forever, args=(c, s, stop), daemon=True)
                t.start()
                drains.append((c, t))
                stats.append(s)
            control.close()
            cpu_before = cpu_seconds(pid)
            open(os.path.join(work, "go"), "w").close()
            started = time.time()
            greetings = []
            prober = threading.Thread(target=poll_greetings,
                                      args=(daemon.socket_path, greetings, stop, 2.0),
                                      daemon=True)
            prober.start()
            peak = 0
            died = None
            while time.time() - started < seconds:
                if daemon.proc.poll() is not None:
                    died = time.time() - started
                    break
                peak = max(peak, status_kib(pid, "VmRSS"))
                time.sleep(0.25)
            if died is None:
                peak = max(peak, status_kib(pid, "VmHWM"))
                cpu = cpu_seconds(pid) - cpu_before
            else:
                cpu = float("nan")
            stop.set()
            prober.join(timeout=60)
            received = sum(s["bytes"] for s in stats) / max(1, readers)
            resyncs = sum(s["snapshots"] for s in stats)
            never.close()
            return (peak / 1024, died, received / MIB, resyncs, cpu, daemon.proc.returncode,
                    greetings)
        finally:
            stop.set()
            for c, t in drains:
                c.close()
                t.join()
            if daemon.proc.poll() is None:
                try:
                    daemon.stop()
                except Exception:
                    daemon.proc.kill()
                    daemon.proc.wait()


# ---- paste ---------------------------------------------------------------------------------

PASTE_BYTES = 16 * MIB
PASTE_CHUNK = 192 * 1024
# The three seconds run from the moment the paste starts (the file "go").
PASTE_PROGRAM = ("stty raw -echo -iexten; while [ ! -e go ]; do sleep 0.01; done; sleep 3; "
                 "head -c %d | md5sum > md5.txt; exec sleep 1000" % PASTE_BYTES)


def paste(binary):
    data = random.Random(16).randbytes(PASTE_BYTES)
    want = hashlib.md5(data).hexdigest()
    chunks = [data[i:i + PASTE_CHUNK] for i in range(0, len(data), PASTE_CHUNK)]
    with tempfile.TemporaryDirectory(prefix="tp-") as work:
        daemon = Tolvod(binary, work, ["--command", "/bin/sh", "--", "-c", PASTE_PROGRAM],
                        preexec=cap_memory)
        pid = daemon.proc.pid
        try:
            c = Conn(daemon.socket_path)
            c.greet()
            lines = [command_line({"type": "pty_input", "pane_id": "pane-1", "data": list(chunk)})
                     for chunk in chunks]
            cpu_before = cpu_seconds(pid)
            started = time.time()
            open(os.path.join(work, "go"), "w").close()
            sender = threading.Thread(target=lambda: [c.sock.sendall(line) for line in lines],
                                      daemon=True)
            sender.start()
            errors = 0
            for _ in chunks:
                reply = c.reply(timeout=120)
                if reply is None:
                    raise RuntimeError("connection ended")
                if reply.startswith(b'{"type":"error"'):
                    errors += 1
            answered = time.time() - started
            sender.join()
            md5_path = os.path.join(work, "md5.txt")
            got = None
            deadline = time.time() + (60 if errors == 0 else 10)
            while time.time() < deadline:
                if os.path.exists(md5_path) and os.path.getsize(md5_path) > 0:
                    got = open(md5_path).read().split()[0]
                    break
                time.sleep(0.05)
            arrived = time.time() - started
            cpu = cpu_seconds(pid) - cpu_before
            peak = status_kib(pid, "VmHWM") / 1024
            c.close()
            return {
                "whole": got == want,
                "md5": got,
                "refused_chunks": errors,
                "answered_s": answered,
                "arrived_s": arrived if got else None,
                "cpu_s": cpu,
                "peak_mb": peak,
            }
        finally:
            daemon.stop()


# ---- git -----------------------------------------------------------------------------------

TICKER = "while :; do date +%s%N; sleep 0.02; done"


def slow_git(folder, seconds):
    path = os.path.join(folder, "git")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "case \"$*\" in *'branch --show-current'*) sleep %s; echo main; exit 0;; esac\n"
                "exec /usr/bin/git \"$@\"\n" % seconds)
    os.chmod(path, 0o755)


def watch_gaps(conn, arrivals, stop):
    conn.sock.settimeout(0.2)
    while not stop.is_set():
        try:
            line = conn.line(timeout=0.2)
        except socket.timeout:
            continue
        except OSError:
            return
        if line is None:
            return
        if line.startswith(b'{"type":"event","event":{"type":"pane_output","pane_id":"pane-1"'):
            arrivals.append(time.monotonic())


def poll_greetings(path, times, stop, period):
    while not stop.is_set():
        started = time.monotonic()
        c = Conn(path)
        c.greet()
        times.append(time.monotonic() - started)
        c.close()
        time.sleep(max(0, period - (time.monotonic() - started)))


def git_gap(binary, sleep_s):
    with tempfile.TemporaryDirectory(prefix="tg-") as work:
        bindir = os.path.join(work, "bin")
        os.makedirs(bindir)
        slow_git(bindir, sleep_s)
        env = {"PATH": bindir + ":" + os.environ.get("PATH", "")}
        daemon = Tolvod(binary, work, ["--command", "/bin/sh", "--", "-c", TICKER], env=env)
        stop = threading.Event()
        try:
            watcher = Conn(daemon.socket_path)
            watcher.greet()
            arrivals, greetings = [], []
            threads = [
                threading.Thread(target=watch_gaps, args=(watcher, arrivals, stop), daemon=True),
                threading.Thread(target=poll_greetings,
                                 args=(daemon.socket_path, greetings, stop, 0.1), daemon=True),
            ]
            for t in threads:
                t.start()
            time.sleep(1)
            commander = Conn(daemon.socket_path)
            commander.greet()
            started = time.monotonic()
            replies = []
            for _ in range(5):
                t0 = time.monotonic()
                commander.request({"type": "create_tab"})
                replies.append(time.monotonic() - t0)
            ended = time.monotonic()
            time.sleep(0.5)
            stop.set()
            for t in threads:
                t.join()
            during = [a for a in arrivals if started <= a <= ended]
            gaps = [b - a for a, b in zip(during, during[1:])]
            return {
                "create_tab_s": statistics.median(replies),
                "max_event_gap_ms": 1000 * max(gaps) if gaps else float("nan"),
                "max_greeting_ms": 1000 * max(greetings),
                "median_greeting_ms": 1000 * statistics.median(greetings),
            }
        finally:
            stop.set()
            daemon.stop()


# ---- burst ---------------------------------------------------------------------------------

# A screenful of text in 16 colours, then nothing: what a pane running a build or an editor
# shows.
COLOURED = ("awk 'BEGIN { for (r = 0; r < 23; r++) { for (c = 0; c < 20; c++) "
            "printf \"\\033[3%dmword\", (r + c) % 8; printf \"\\033[0m\\r\\n\" } }'; "
            "exec sleep 100000")


def burst(binary, seconds, rate, panes, coloured):
    with tempfile.TemporaryDirectory(prefix="tb-") as work:
        args = ["--command", "/bin/sh", "--", "-c", COLOURED] if coloured else []
        daemon = Tolvod(binary, work, args)
        stop = threading.Event()
        try:
            setup = Conn(daemon.socket_path)
            setup.greet()
            for _ in range(panes - 1):
                setup.request({"type": "create_tab"})
            setup.close()
            reader = Conn(daemon.socket_path)
            stats = {"bytes": 0, "snapshots": 0}
            drainer = threading.Thread(target=drain_forever, args=(reader, stats, stop),
                                       daemon=True)
            drainer.start()
            time.sleep(1)
            greetings = []
            latencies = []
            prober = Conn(daemon.socket_path)
            prober.greet()

            def probe():
                while not stop.is_set():
                    t0 = time.monotonic()
                    prober.send({"type": "get_snapshot"})
                    prober.reply()
                    latencies.append(time.monotonic() - t0)
                    time.sleep(0.05)

            def connect():
                period = 1.0 / rate
                nxt = time.monotonic()
                while not stop.is_set():
                    threading.Thread(target=lambda: poll_once(daemon.socket_path, greetings),
                                     daemon=True).start()
                    nxt += period
                    time.sleep(max(0, nxt - time.monotonic()))

            bytes_before = stats["bytes"]
            threads = [threading.Thread(target=probe, daemon=True),
                       threading.Thread(target=connect, daemon=True)]
            cpu_before = cpu_seconds(daemon.proc.pid)
            for t in threads:
                t.start()
            time.sleep(seconds)
            stop.set()
            for t in threads:
                t.join()
            cpu = cpu_seconds(daemon.proc.pid) - cpu_before
            drainer.join()
            latencies.sort()
            per_connection = (stats["bytes"] - bytes_before) / max(1, len(greetings))
            return {
                "probes": len(latencies),
                "p50_ms": 1000 * latencies[len(latencies) // 2],
                "p99_ms": 1000 * latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))],
                "max_ms": 1000 * latencies[-1],
                "connections": len(greetings),
                "max_greeting_ms": 1000 * max(greetings) if greetings else float("nan"),
                "kib_per_connection_to_reader": per_connection / 1024,
                "cpu_s": cpu,
            }
        finally:
            stop.set()
            daemon.stop()


def poll_once(path, times):
    started = time.monotonic()
    try:
        c = Conn(path)
        c.greet()
        times.append(time.monotonic() - started)
        c.close()
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("scenarios", nargs="*", default=["memory", "paste", "git", "burst"])
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--cols", type=int, default=2000)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--readers", type=int, default=9,
                        help="memory: clients that read everything, besides the one that never "
                        "reads")
    parser.add_argument("--git-sleep", type=float, default=1.5)
    parser.add_argument("--burst-seconds", type=int, default=10)
    parser.add_argument("--burst-coloured", action="store_true",
                        help="burst: every pane shows a screenful of coloured words, not a "
                        "shell prompt")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 when the daemon died, a paste arrived damaged "
                        "or a burst got no answer")
    args = parser.parse_args()
    args.tolvod = os.path.abspath(args.tolvod)
    failures = []
    for scenario in args.scenarios:
        if scenario == "memory":
            peak, died, received, resyncs, cpu, status, greetings = memory(
                args.tolvod, args.rows, args.cols, args.seconds, args.readers)
            print("memory %dx%d, %d s, %d clients (one never reads): peak RSS %.0f MB%s; "
                  "a reader got %.0f MiB, %d resynchronising snapshots in all; daemon CPU %.1f s; "
                  "%d greetings during the flood, median %.0f ms, max %.0f ms"
                  % (args.rows, args.cols, args.seconds, args.readers + 1, peak,
                     "" if died is None else " (daemon died after %.1f s, status %s)"
                     % (died, status), received, resyncs, cpu, len(greetings),
                     1000 * statistics.median(greetings) if greetings else float("nan"),
                     1000 * max(greetings) if greetings else float("nan")))
            if died is not None:
                failures.append("memory: the daemon died (status %s)" % status)
        elif scenario == "paste":
            result = paste(args.tolvod)
            print("paste 16 MiB into a program that reads after 3 s: %s" % result)
            if not result["whole"]:
                failures.append("paste: the program did not read what was pasted")
        elif scenario == "git":
            print("create_tab with git sleeping %.1f s: %s" % (args.git_sleep,
                                                                git_gap(args.tolvod,
                                                                        args.git_sleep)))
        elif scenario == "burst":
            result = burst(args.tolvod, args.burst_seconds, 20, 40, args.burst_coloured)
            print("burst of 20 connections/s for %d s with 40 %spanes: %s"
                  % (args.burst_seconds, "coloured " if args.burst_coloured else "", result))
            if result["probes"] == 0 or result["connections"] == 0:
                failures.append("burst: no snapshot or greeting was answered")
        sys.stdout.flush()
    report_failures(failures, args.check)


if __name__ == "__main__":
    main()
