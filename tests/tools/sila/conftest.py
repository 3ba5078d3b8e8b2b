import pytest

from silarig import Server, Simulator


@pytest.fixture
def sim():
    s = Simulator()
    yield s
    s.close()


@pytest.fixture
def server(sim):
    s = Server(port=sim.port_name)
    yield s
    s.stop()
