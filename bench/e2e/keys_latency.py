#!/usr/bin/env python3
"""Keystroke-to-screen latency of the full-screen client `tolvo`, beside `tmux attach`.

Both clients run on a pseudo-terminal of 200 x 50 (client_bench's PtyClient) in front of
/bin/sh, with a session of 20 panes behind them as in client_bench. For each keystroke one
printable character is written to the client's terminal input, and the clock runs until that
character comes back in the client's output: the shell echoes it into its pane, the server
renders the pane, the client draws the changed cell. The characters come from a set the
clients' own chrome does not draw, and the line is cleared with Ctrl-U every 40 keys. Between
keys the harness reads on for a random 20 to 60 ms, so that the keystrokes fall at every phase
of the client's 16 ms drawing pass.

Beside the clients the same keystrokes are timed through the daemon alone: a control
connection writes the key as pty_input and waits for the pane_output event that carries it
back, which is the daemon's 16 ms output batch and the floor under any client. Its minimum is
that floor; its median also holds how fast this Python reader takes the whole session snapshot
the daemon answers every pty_input with, ahead of the pane_output, so on a loaded machine it
can lie above the client's, whose reader is faster. With
--base-tolvo (and --base-tolvod) a second build of the client is timed in the same run, and with
--base-tolvod the second daemon alone as well ("b-daemon"). The
subjects take turns over --rounds rounds, so that a change of the machine's load falls on all
of them alike.

Goal: tolvo's median at most 17.5 ms and its 95th percentile at most 20 ms.

Run through bench/e2e/run-keys, which builds the Release programs first.
"""

import argparse
import os
import random
import select
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_bench  # noqa: E402  (the pseudo-terminal client, the sessions and tmux)
from ctl_bench import percentile  # noqa: E402

KEYS = b"qzxjvwkyQZXJVWKY"
CLEAR_EVERY = 40


def echo_latency(client, key, timeout=5.0):
    """Writes `key` and reads until it comes back; the milliseconds it took."""
    start = time.perf_counter()
    client.type(key)
    got = b""
    while key not in got:
        left = start + timeout - time.perf_counter()
        if left <= 0:
            raise RuntimeError("the typed key %r never came back; the client wrote %r"
                               % (key, (client.seen + got)[-400:]))
        r, _, _ = select.select([client.fd], [], [], left)
        if r:
            chunk = os.read(client.fd, 1 << 20)
            if not chunk:
                raise RuntimeError("the client ended")
            got += chunk
    elapsed = (time.perf_counter() - start) * 1000.0
    client.seen = (client.seen + got)[-(1 << 20):]
    return elapsed


def open_pane(client):
    """Leaves the home page the client starts on: Enter opens a pane once the session is in,
    which shows as a typed probe coming back."""
    for _ in range(10):
        client.pump(0.5)
        client.type(b"\r")
        client.pump(0.5)
        try:
            echo_latency(client, b"#", timeout=2.0)
        except RuntimeError:
            continue
        client.type(b"\x15")
        client.pump(0.2)
        return
    raise RuntimeError("tolvo never showed its pane")


def measure(client, count, rng):
    samples = []
    for i in range(count):
        if i and i % CLEAR_EVERY == 0:
            client.type(b"\x15")  # Ctrl-U
            client.pump(0.2)
        client.pump(rng.uniform(0.020, 0.060))
        samples.append(echo_latency(client, KEYS[i % len(KEYS):i % len(KEYS) + 1]))
    return samples


def drain(control, quiet=0.3):
    """Reads the control connection until it has been quiet for `quiet` s."""
    while True:
        try:
            if control.line(timeout=quiet) is None:
                raise RuntimeError("the daemon closed the control connection")
        except OSError:  # socket.timeout
            return


def daemon_echo(control, pane, key, timeout=5.0):
    """Writes `key` to the pane as pty_input and reads until a pane_output event of that pane
    carries it; the milliseconds it took."""
    prefix = b'{"type":"event","event":{"type":"pane_output","pane_id":"%s"' % pane.encode()
    start = time.perf_counter()
    control.send({"type": "pty_input", "pane_id": pane, "data": list(key)})
    while True:
        left = start + timeout - time.perf_counter()
        if left <= 0:
            raise RuntimeError("the typed key %r never came back from the daemon" % key)
        line = control.line(timeout=left)
        if line is None:
            raise RuntimeError("the daemon closed the control connection")
        if line.startswith(prefix):
            # Only the bytes are looked at: decoding the whole screen would time Python.
            at = line.find(b'"data":[', len(prefix))
            data = line[at + 8:line.find(b"]", at)].split(b",") if at >= 0 else []
            if str(key[0]).encode() in data:
                return (time.perf_counter() - start) * 1000.0


def daemon_latency(tolvod, work, count, rng):
    daemon, control, panes = client_bench.tolvod_with_panes(tolvod, work)
    try:
        drain(control)
        samples = []
        for i in range(count):
            if i and i % CLEAR_EVERY == 0:
                control.send({"type": "pty_input", "pane_id": panes[0], "data": [0x15]})
                drain(control, 0.2)
            time.sleep(rng.uniform(0.020, 0.060))
            drain(control, 0.0)
            samples.append(daemon_echo(control, panes[0], KEYS[i % len(KEYS):i % len(KEYS) + 1]))
        return samples
    finally:
        control.close()
        daemon.stop()


def tolvo_latency(tolvo, tolvod, work, count, rng):
    daemon, control, _ = client_bench.tolvod_with_panes(tolvod, work)
    try:
        client = client_bench.tolvo_client(tolvo, daemon, work)
        try:
            client.wait_for(b"Supervisor connected")
            open_pane(client)
            return measure(client, count, rng)
        finally:
            client.stop(b"\x11")
    finally:
        control.close()
        daemon.stop()


def tmux_latency(work, count, rng):
    server = client_bench.TmuxServer(work)
    try:
        client = server.attach(work)
        try:
            client.wait_for(b"FIRST-FRAME")
            client.pump(1.0)
            return measure(client, count, rng)
        finally:
            client.stop(b"\x02d")
    finally:
        server.stop()


def report(name, samples, anchors):
    median = statistics.median(samples)
    ratios = "  ".join("%.2fx %s" % (median / statistics.median(anchor), anchor_name)
                       for anchor_name, anchor in anchors if anchor is not samples)
    print("%-8s keys %4d  median %6.2f ms  p25-p75 %6.2f-%6.2f  p95 %6.2f ms  min %6.2f  "
          "max %6.2f  %s"
          % (name, len(samples), median, percentile(samples, 0.25), percentile(samples, 0.75),
             percentile(samples, 0.95), min(samples), max(samples), ratios))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvo", required=True)
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--base-tolvo", help="a second client build timed beside --tolvo")
    parser.add_argument("--base-tolvod", help="the daemon of --base-tolvo (default --tolvod)")
    parser.add_argument("--keys", type=int, default=300, help="keys per subject in all")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seed", type=int, default=21)
    args = parser.parse_args()
    per_round = max(1, args.keys // args.rounds)
    subjects = [("daemon", lambda work, n, rng: daemon_latency(args.tolvod, work, n, rng)),
                ("tolvo", lambda work, n, rng: tolvo_latency(args.tolvo, args.tolvod, work, n,
                                                             rng))]
    if args.base_tolvod:
        subjects.append(("b-daemon", lambda work, n, rng: daemon_latency(args.base_tolvod, work, n,
                                                                         rng)))
    if args.base_tolvo:
        base_tolvod = args.base_tolvod or args.tolvod
        subjects.append(("base", lambda work, n, rng: tolvo_latency(args.base_tolvo, base_tolvod,
                                                                    work, n, rng)))
    subjects.append(("tmux", lambda work, n, rng: tmux_latency(work, n, rng)))
    samples = {name: [] for name, _ in subjects}
    with tempfile.TemporaryDirectory(prefix="tolvo-keys-") as work:
        for round_index in range(args.rounds):
            # Each round starts with another subject, so none always runs first.
            shift = round_index % len(subjects)
            for name, run in subjects[shift:] + subjects[:shift]:
                folder = os.path.join(work, "%s-%d" % (name, round_index))
                os.makedirs(folder)
                samples[name] += run(folder, per_round,
                                     random.Random(args.seed * 1000 + round_index))
    anchors = [("tmux", samples["tmux"]), ("daemon", samples["daemon"])]
    for name, _ in subjects:
        report(name, samples[name], anchors)
    tolvo = samples["tolvo"]
    met = statistics.median(tolvo) <= 17.5 and percentile(tolvo, 0.95) <= 20.0
    print("goal (tolvo median <= 17.5 ms, p95 <= 20 ms): %s" % ("met" if met else "missed"))
    print("load average at the end: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
