#!/usr/bin/python3
"""What a Python call adds to a device command, beside the exchange of bench_exchange.

Times pump.send("/_?23") through the module against the simulator and, in the same rounds, the
exchange itself on the device's thread (CommunicationManager::send, as bench_exchange times it);
the difference is the call, the hand-over to the device's thread and back, and the payload's
conversion. bench_exchange is run before and after as the second reference (its medians
averaged). Goal: the Python call adds at most 10 % to the exchange.

    bench/bench_pyxola.py [rounds]        (BUILD_DIR=... for another build than build/)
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


def bench_exchange_median():
    out = subprocess.run([os.path.join(build, "bin", "bench_exchange"), str(rounds)],
                         capture_output=True, text=True, check=False).stdout
    found = re.search(r"exchange \(send\)\s+median\s+([\d.]+) us", out)
    if not found:
        sys.exit("bench_exchange gave no median:\n" + out)
    return float(found.group(1))


before = bench_exchange_median()
with pyxola.Simulator() as sim, pyxola.Device(sim.port) as pump:
    expected = pump.send("/_?23")
    calls, exchanges = [], []
    for _ in range(rounds):
        start = time.perf_counter_ns()
        answer = pump.send("/_?23")
        calls.append((time.perf_counter_ns() - start) / 1000.0)
        exchanges.append(pump._last_exchange_us)
        if answer != expected:
            sys.exit(f"unexpected answer {answer!r}")
after = bench_exchange_median()

call = statistics.median(calls)
inner = statistics.median(exchanges)
added = statistics.median(c - e for c, e in zip(calls, exchanges))
reference = (before + after) / 2
ratio = (inner + added) / inner
print(f"rounds: {rounds}")
print(f"pump.send (Python call)      median {call:8.1f} us   p90 {statistics.quantiles(calls, n=10)[-1]:8.1f} us")
print(f"its exchange, device thread  median {inner:8.1f} us")
print(f"added by the call            median {added:8.1f} us")
print(f"bench_exchange send          median {reference:8.1f} us   (before {before:.1f}, after {after:.1f})")
print(f"added / bench_exchange: {added / reference:.3f}   call / bench_exchange: {call / reference:.3f}")
print(f"ratio (exchange + added) / exchange: {ratio:.3f} (goal: at most 1.10) {'met' if ratio <= 1.10 else 'NOT met'}")
sys.exit(0 if ratio <= 1.10 else 2)
