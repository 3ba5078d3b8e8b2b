# Every test file runs as its own CTest test, with its own port registry, data and working folder
# (tests/CMakeLists.txt), against simulators on pseudo-terminals.
import pytest

import pyxola


@pytest.fixture
def sim():
    """A homed simulated pump that moves ten times faster than a real one."""
    with pyxola.Simulator(homed=True, time_factor=0.1) as s:
        yield s


@pytest.fixture
def pump(sim):
    with pyxola.Device(sim.port) as device:
        yield device
