import signal
import subprocess
import sys
import threading
import time

import pytest

import pyxola

# 75 μL of a 500 μL syringe at 1500 μL/min: 3 s on a device at its real pace.
VOLUME, FLOW = 75.0, 1500.0


@pytest.fixture
def two():
    with pyxola.Simulator(homed=True, port_name="tty.pyxsim-a", serial_number="PXSA") as a, \
            pyxola.Simulator(homed=True, port_name="tty.pyxsim-b", serial_number="PXSB") as b:
        with pyxola.Device(a.port) as pa, pyxola.Device(b.port) as pb:
            yield (a, pa), (b, pb)


def test_two_devices_move_at_once(two):
    (a, pa), (b, pb) = two
    logs = {pa.port: [], pb.port: []}
    pa.on_log = logs[pa.port].append
    pb.on_log = logs[pb.port].append

    pb.valve(4)

    # Started together and awaited together: about 3 s, not 6.
    start = time.monotonic()
    pa.pickup(VOLUME, flow_ul_min=FLOW, wait=False)
    pb.pickup(VOLUME, flow_ul_min=FLOW, wait=False)
    pyxola.wait_all([pa, pb])
    together = time.monotonic() - start
    print(f"two 3 s moves with wait_all: {together:.2f} s")
    assert together < 5.0
    assert a.state()["plunger_steps"] == 450 and b.state()["plunger_steps"] == 450

    # Blocking calls on two Python threads: each lets the other run.
    errors = []

    def back(pump):
        try:
            pump.dispense(VOLUME, flow_ul_min=FLOW)
        except Exception as error:  # reported below
            errors.append(error)

    start = time.monotonic()
    threads = [threading.Thread(target=back, args=(p,)) for p in (pa, pb)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    threaded = time.monotonic() - start
    print(f"two 3 s moves on two threads: {threaded:.2f} s")
    assert errors == [] and threaded < 5.0
    assert a.state()["plunger_steps"] == 0 and b.state()["plunger_steps"] == 0

    # Each log holds its own device's lines only.
    assert any("Switching valve onto PORT4" in line for line in logs[pb.port])
    assert not any("Switching valve" in line for line in logs[pa.port])
    assert sum("Picking up 75.000" in line for line in logs[pa.port]) == 1
    assert sum("Picking up 75.000" in line for line in logs[pb.port]) == 1


def test_close_from_another_thread_ends_its_wait():
    with pyxola.Simulator(homed=True) as sim:
        pump = pyxola.Device(sim.port)
        outcome = []

        def long_move():
            try:
                pump.pickup(400, flow_ul_min=1500)  # 16 s
                outcome.append("done")
            except pyxola.NotConnected as error:
                outcome.append(error)

        mover = threading.Thread(target=long_move)
        mover.start()
        deadline = time.monotonic() + 10
        while not sim.state()["busy"] and time.monotonic() < deadline:
            time.sleep(0.05)
        pump.close()
        mover.join(timeout=30)
        assert not mover.is_alive()
        assert len(outcome) == 1 and "closed" in str(outcome[0])
        with pytest.raises(pyxola.NotConnected):
            pump.valve(2)


@pytest.mark.parametrize("waiting", [
    "pump.pickup(400, flow_ul_min=1500)",  # 16 s
    "pump.pickup(400, flow_ul_min=1500, wait=False); pyxola.wait_all([pump])",
])
def test_ctrl_c_stops_the_run(tmp_path, waiting):
    with pyxola.Simulator(homed=True) as sim:
        script = tmp_path / "long.py"
        script.write_text(
            "import pyxola\n"
            f"pump = pyxola.Device({sim.port!r})\n"
            "print('moving', flush=True)\n"
            "try:\n"
            f"    {waiting}\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', flush=True)\n"
            "    raise\n")
        run = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert run.stdout.readline() == "moving\n"
        deadline = time.monotonic() + 10
        while not sim.state()["busy"] and time.monotonic() < deadline:
            time.sleep(0.05)
        assert sim.state()["busy"]
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=30)
        assert out == "interrupted\n"
        assert "KeyboardInterrupt" in err and run.returncode != 0
        state = sim.state()
        assert not state["busy"] and state["plunger_steps"] < 2400
        assert "/_T" in sim.received()
