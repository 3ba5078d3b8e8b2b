import pytest

from silarig import Server, Simulator


@pytest.fixture(autouse=True)
def own_settings(tmp_path, monkeypatch):
    """Each test starts without kept UUIDs, names and certificates."""
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))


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
