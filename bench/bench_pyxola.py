#!/usr/bin/python3
"""A command from Python beside the C++ exchange of bench_exchange, on the simulator's line.

Runs build/bin/bench_exchange before and after its own rounds (their medians are averaged, so
drift of a shared machine hits both alike), then times pump.send("/_?23") through the module:
the call, the hand-over to the device's thread and back, and the answer's payload. Goal: the
Python call adds at most 10 % to the exchange.

    PYTHONPATH=build/python bench/bench_pyxola.py [rounds]
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.environ.get("BUILD_DIR", os.path.join(here, "..", "build"))
sys.path.insert(0, os.path.join(build, "python"))
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 2000

# Our own port registry, so no other simulator or program interferes.
os.environ["DEVOLINK_VIRTUAL_PORTS"] = tempfile.mkdtemp(prefix="bench-pyxola-")
import pyxola  # noqa: E402  (after the registry is chosen)


def exchange_median():
    out = subprocess.run([os.path.join(build, "bin", "bench_exchange"), str(rounds)],
                         capture_output=True, text=True, check=False).stdout
    found = re.search(r"exchange \(send\)\s+median\s+([\d.]+) us", out)
    if not found:
        sys.exit("bench_exchange gave no median:\n" + out)
    return float(found.group(1))


before = exchange_median()
with pyxola.Simulator() as sim, pyxola.Device(sim.port) as pump:
    expected = pump.send("/_?23")
    times = []
    for _ in range(rounds):
        start = time.perf_counter_ns()
        answer = pump.send("/_?23")
        times.append((time.perf_counter_ns() - start) / 1000.0)
        if answer != expected:
            sys.exit(f"unexpected answer {answer!r}")
after = exchange_median()

python = statistics.median(times)
exchange = (before + after) / 2
ratio = python / exchange
print(f"rounds: {rounds}")
print(f"bench_exchange send  median {exchange:8.1f} us   (before {before:.1f}, after {after:.1f})")
print(f"pump.send (Python)   median {python:8.1f} us   p90 {statistics.quantiles(times, n=10)[-1]:8.1f} us")
print(f"ratio of medians: {ratio:.3f} (goal: at most 1.10) {'met' if ratio <= 1.10 else 'NOT met'}")
sys.exit(0 if ratio <= 1.10 else 2)
