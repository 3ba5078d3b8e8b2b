import logging
import os
import threading

import pytest

import pyxola


def moves(sim):
    """The command lines that would move something, among those the device received."""
    return [line for line in sim.received()
            if any(letter in line[2:] for letter in "ZPDAIOBgG") and not line.startswith("/_?")]


def test_ports_and_choosing_a_device(sim):
    listed = {p.name: p for p in pyxola.ports()}
    assert listed[sim.port].serial == sim.serial_number
    assert listed[sim.port].system_location == sim.system_location
    assert not listed[sim.port].in_use
    with pyxola.Device() as only:  # the one present
        assert only.port == sim.port
        assert {p.name: p for p in pyxola.ports()}[sim.port].in_use
        with pytest.raises(pyxola.PortInUse):
            pyxola.Device(sim.port)
    with pyxola.Device(serial=sim.serial_number) as by_serial:
        assert by_serial.port == sim.port
    with pytest.raises(pyxola.NotConnected):
        pyxola.Device("tty.no-such-port")
    with pytest.raises(pyxola.NotConnected):
        pyxola.Device(serial="NOSUCHSERIAL")


def test_info_and_data(pump, sim):
    info = pump.info
    assert (info.type, info.port, info.serial, info.address) == ("Pyxola", sim.port, sim.serial_number, "1")
    assert info.id == "PYX-000142" and info.checksum == "0x5A3C91E0"
    assert info.reduction_ratio == 1.0 and info.syringe_ul == 500
    data = pump.data
    assert data.state in ("AVAILABLE", "CONNECTED")
    assert (data.plunger_steps, data.plunger_ul, data.valve_ports, data.resolution) == (0, 0.0, 6, 3000)
    assert pump.syringe_ul == 500
    assert pump.send("/_?23") == info.firmware


def test_connecting_moves_nothing_and_a_move_needs_homing():
    with pyxola.Simulator(time_factor=0.1) as sim:
        with pyxola.Device(sim.port) as pump:
            assert not sim.state()["homed"]
            assert moves(sim) == []
            with pytest.raises(pyxola.NotInitialized, match="not initialized"):
                pump.pickup(10, flow_ul_min=1000)
            pump.initialize()
            assert sim.state()["homed"]
            assert pump.pickup(10, flow_ul_min=1000) == 10.0
        # init=True homes as the window does.
    with pyxola.Simulator(time_factor=0.1) as sim, pyxola.Device(sim.port, init=True):
        assert sim.state()["homed"]


def test_operations_reach_the_device(pump, sim):
    pump.valve(3, direction="clockwise")
    assert sim.state()["valve_port"] == 3
    assert pump.pickup(100.0, flow_ul_min=1500) == 100.0
    assert sim.state()["plunger_steps"] == 600
    # 0.1 μL is 0.6 of a step: the volume really moved is what the whole steps make.
    assert pump.dispense(0.1, flow_ul_min=1500) == pytest.approx(0.167, abs=1e-3)
    assert sim.state()["plunger_steps"] == 599
    pump.move_to(1500, flow_ul_min=1500)
    assert sim.state()["plunger_steps"] == 1500
    assert pump.data.plunger_steps == 1500 and pump.data.plunger_ul == 250.0
    pump.run("/_B2A0R", repeat=2)
    assert (sim.state()["valve_port"], sim.state()["plunger_steps"]) == (2, 0)
    assert sim.received().count("/_B2A0R") == 2
    pump.force = "Low"
    assert pump.force == "Low"
    pump.valve_ports = 8
    assert pump.valve_ports == 8
    pump.syringe_ul = 1000
    assert sim.state()["syringe_ul"] == 1000
    assert pump.pickup(100.0, flow_ul_min=1500) == 100.0
    assert sim.state()["plunger_steps"] == 300
    assert {"/_I3R", "/_!303", "/_!808", "/_@SYRINGE=1000R"} <= set(sim.received())


@pytest.mark.parametrize("call, message", [
    (lambda p: p.pickup(600), "syringe"),
    (lambda p: p.pickup(0), "above 0"),
    (lambda p: p.dispense(-1), "above 0"),
    (lambda p: p.pickup(10, flow_ul_min=-5), "flow_ul_min"),
    (lambda p: p.pickup(10, flow_ul_min=1e9), "flow_ul_min"),
    (lambda p: p.pickup(float("nan")), "above 0"),
    (lambda p: p.dispense(0.05, flow_ul_min=1500), "half a plunger step"),
    (lambda p: p.valve(2, direction="left"), "direction"),
    (lambda p: p.valve(7), "valve port"),
    (lambda p: p.valve(0), "valve port"),
    (lambda p: p.move_to(3001), "position"),
    (lambda p: setattr(p, "syringe_ul", 750), "syringe_ul"),
    (lambda p: setattr(p, "force", "Strong"), "force"),
    (lambda p: setattr(p, "force", 4), "force"),
    (lambda p: setattr(p, "valve_ports", 5), "valve_ports"),
    (lambda p: p.run(""), "empty"),
    (lambda p: p.run("/_ZR", repeat=0), "repeat"),
    (lambda p: p.send("/_ZR\r/_A0R"), "one line"),
    (lambda p: p.wait(timeout=-1), "timeout"),
])
def test_bad_arguments_send_nothing(pump, sim, call, message):
    sim.clear_received()
    with pytest.raises(ValueError, match=message):
        call(pump)
    # Readings (status, queries) may go out; no command does.
    assert [line for line in sim.received() if line != "/_Q" and not line.startswith("/_?")] == []


def test_a_valve_turns_but_has_no_plunger():
    with pyxola.Simulator(model="tarqe", homed=True, time_factor=0.1) as sim, pyxola.Device(sim.port) as valve:
        assert valve.info.type == "TARQE"
        valve.valve(4, direction="counter-clockwise")
        assert valve.data.valve_port == 4
        sim.clear_received()
        for move in (lambda: valve.pickup(10), lambda: valve.dispense(10), lambda: valve.move_to(0)):
            with pytest.raises(ValueError, match="no plunger"):
                move()
        assert [line for line in sim.received() if line != "/_Q"] == []


def test_device_errors_carry_the_device_text(pump, sim):
    with pytest.raises(pyxola.DeviceError, match="Invalid operand"):
        pump.send("/_A99999R")
    with pytest.raises(pyxola.DeviceError, match="Invalid command"):
        pump.send("/_XR")
    # An error that shows only in the polls after an accepted command ends the wait.
    sim.clear_received()
    pump.move_to(10, flow_ul_min=1500, wait=False)
    sim.inject_error(9)
    with pytest.raises(pyxola.DeviceError, match="Plunger overload"):
        pump.wait(timeout=10)


def test_wait_later_and_time_out(sim, pump):
    sim.set_time_factor(1.0)
    pump.pickup(50, flow_ul_min=1500, wait=False)  # 2 s
    assert pump.state in ("BUSY", "AVAILABLE")
    with pytest.raises(pyxola.Timeout):
        pump.wait(timeout=0.3)
    # The data follow the plunger while it moves.
    seen = {pump.data.plunger_steps for _ in range(3)}
    while not seen & set(range(1, 300)) and sim.state()["busy"]:
        seen.add(pump.data.plunger_steps)
    assert seen & set(range(1, 300)), seen
    pump.wait(timeout=30)
    assert sim.state()["plunger_steps"] == 300 and not sim.state()["busy"]


def test_stop_pause_resume(sim, pump):
    sim.set_time_factor(1.0)
    pump.pickup(400, flow_ul_min=1500, wait=False)  # 16 s
    pump.pause()
    pump.resume()
    while sim.state()["plunger_steps"] == 0:
        pass  # moving again
    pump.stop()
    state = sim.state()
    assert not state["busy"] and 0 < state["plunger_steps"] < 2400
    assert "/_T" in sim.received() and "/_H" in sim.received() and "/_R" in sim.received()


def test_silence_and_a_stop_not_confirmed(sim, pump):
    lines = []
    pump.on_log = lines.append
    sim.set_silent(True)
    with pytest.raises(pyxola.Timeout):
        pump.send("/_?23")
    assert lines[-1].endswith("Sending custom command : /_?23 -> No answer from the device")
    with pytest.raises(pyxola.StopNotConfirmed, match="did not confirm the stop"):
        pump.stop()


def test_console_lines_go_to_on_log_and_logging(pump, caplog):
    lines = []
    pump.on_log = lines.append
    with caplog.at_level(logging.INFO, logger="pyxola"):
        pump.valve(2)
    assert any(line.endswith("Switching valve onto PORT2. (Shortest Way) -> OK") for line in lines)
    assert lines[0][2] == ":" and " ---- " in lines[0]  # stamped as on the console
    assert any(r.name == "pyxola" and "Switching valve onto PORT2" in r.getMessage() for r in caplog.records)
    with pytest.raises(TypeError):
        pump.on_log = 5
    # A callback that raises does not stop the device's lines.
    pump.on_log = lambda line: 1 / 0
    pump.valve(3)
    pump.on_log = None


def test_unplugged_and_reconnect(sim, pump):
    sim.unplug()
    with pytest.raises(pyxola.Unplugged):
        pump.wait(timeout=10)
    sim.plug()
    pump.reconnect()
    pump.valve(4)
    assert sim.state()["valve_port"] == 4


def test_port_held_by_another_program(sim, tmp_path):
    script = tmp_path / "hold.py"
    script.write_text(
        "import sys, pyxola\n"
        f"d = pyxola.Device({sim.port!r})\n"
        "print('open', flush=True)\n"
        "sys.stdin.readline()\n")
    import subprocess
    import sys
    holder = subprocess.Popen([sys.executable, str(script)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "open\n"
        assert {p.name: p for p in pyxola.ports()}[sim.port].in_use
        with pytest.raises(pyxola.PortInUse, match="in use"):
            pyxola.Device(sim.port)
    finally:
        holder.communicate("\n", timeout=30)
    with pyxola.Device(sim.port):
        pass


def test_firmware_problems_are_named():
    with pyxola.Simulator(firmware="L1.0.10.gold") as sim:
        with pytest.raises(pyxola.FirmwareUnusable, match="L1.0.10.gold"):
            pyxola.Device(sim.port)
    with pyxola.Simulator(working_mode=1) as sim:
        with pytest.raises(pyxola.FirmwareUnusable, match="OEM"):
            pyxola.Device(sim.port)
    with pyxola.Simulator(broken_firmware=True) as sim:
        with pytest.raises(pyxola.FirmwareUnusable, match="broken"):
            pyxola.Device(sim.port)


def test_firmware_update_reports_progress(pump, tmp_path):
    image = bytearray((i * 31 + 7) & 0xFF for i in range(3000))
    image[16:20] = b"KEBU"
    image[24:38] = b"L1.0.80.gtest\0"
    path = tmp_path / "fw.bin"
    path.write_bytes(bytes(image))
    progress = []
    pump.update_firmware(path, progress=lambda written, total: progress.append((written, total)))
    assert progress[0] == (0, 4096) and progress[-1][0] < 4096
    assert all(total == 4096 for _, total in progress)
    assert [w for w, _ in progress] == sorted(w for w, _ in progress)
    assert pump.info.firmware == "L1.0.80.gtest"
    with pytest.raises(OSError):
        pump.update_firmware(str(tmp_path / "missing.bin"))


def test_nothing_lands_in_the_working_folder(pump):
    before = set(os.listdir("."))
    # More lines than one roll-over of the log holds.
    for _ in range(15100):
        pump.send("/_?23")
    assert set(os.listdir(".")) == before
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "Orvik", "pyxola")
    assert any(name.startswith("log-") for name in os.listdir(folder))
