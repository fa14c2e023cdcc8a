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

Goal: tolvo's median at most 25 ms and its 95th percentile at most 40 ms.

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


def report(name, samples):
    print("%-6s keys %4d  median %6.2f ms  p95 %6.2f ms  min %6.2f ms  max %6.2f ms"
          % (name, len(samples), statistics.median(samples), percentile(samples, 0.95),
             min(samples), max(samples)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvo", required=True)
    parser.add_argument("--tolvod", required=True)
    parser.add_argument("--keys", type=int, default=300)
    parser.add_argument("--seed", type=int, default=21)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tolvo-keys-") as work:
        for name in ("t", "m"):
            os.makedirs(os.path.join(work, name))
        tolvo = tolvo_latency(args.tolvo, args.tolvod, os.path.join(work, "t"), args.keys,
                              random.Random(args.seed))
        tmux = tmux_latency(os.path.join(work, "m"), args.keys, random.Random(args.seed))
    report("tolvo", tolvo)
    report("tmux", tmux)
    met = statistics.median(tolvo) <= 25.0 and percentile(tolvo, 0.95) <= 40.0
    print("goal (tolvo median <= 25 ms, p95 <= 40 ms): %s" % ("met" if met else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
