# How the module lives in a process: its own Qt application or the program's, and its exit.
import subprocess
import sys

import pyxola

PROGRAM_WITH_QT = """
import sys
from PyQt5.QtCore import QCoreApplication, QTimer
app = QCoreApplication(sys.argv)
import pyxola
assert QCoreApplication.instance() is app
with pyxola.Simulator(homed=True, time_factor=0.1) as sim, pyxola.Device(sim.port) as pump:
    # Blocking calls work before the program's loop runs and from inside it.
    pump.valve(2)
    def from_the_loop():
        pump.valve(3)
        print("valve", sim.state()["valve_port"], flush=True)
        app.quit()
    QTimer.singleShot(0, from_the_loop)
    app.exec_()
"""

LEFT_OPEN = """
import pyxola
sim = pyxola.Simulator(homed=True, time_factor=0.1)
pump = pyxola.Device(sim.port)
pump.on_log = lambda line: None
pump.valve(2, wait=False)
print("leaving", flush=True)
"""


def run(script):
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)


def test_inside_a_program_with_its_own_qt_application():
    result = run(PROGRAM_WITH_QT)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "valve 3\n"


def test_exit_with_devices_left_open():
    result = run(LEFT_OPEN)
    assert (result.returncode, result.stdout) == (0, "leaving\n"), result.stderr
    assert "Traceback" not in result.stderr and "QThread" not in result.stderr


def test_module_help_and_stub():
    import os
    assert "several devices" in pyxola.__doc__
    assert pyxola.Timeout.__module__ == "pyxola" and issubclass(pyxola.Timeout, TimeoutError)
    assert issubclass(pyxola.PortInUse, pyxola.NotConnected) and issubclass(pyxola.NotInitialized, pyxola.DeviceError)
    stub = os.path.join(os.path.dirname(pyxola.__file__), "pyxola.pyi")
    with open(stub, encoding="utf-8") as f:
        text = f.read()
    for name in ("Device", "Simulator", "ports", "wait_all", "read_sequences", "write_sequences", "StopNotConfirmed"):
        assert name in text and hasattr(pyxola, name)
    for method in ("pickup", "dispense", "move_to", "valve", "run", "send", "stop", "pause", "resume", "wait",
                   "update_firmware", "reconnect", "initialize"):
        assert f"def {method}(" in text and getattr(pyxola.Device, method).__doc__
