"""Discovery through the system's mDNS daemon (Avahi), found by python3-zeroconf: the server says
when there is no daemon, is announced once one runs, and again when its name changes. The test
starts the system message bus and avahi-daemon itself, and stops only what it started."""

import os
import shutil
import subprocess
import time

import pytest
from zeroconf import ServiceBrowser, ServiceListener, Zeroconf

import SiLAService_pb2 as ss
import SiLAService_pb2_grpc as ss_grpc
from silarig import WAIT, Server, wait_until

BUS_SOCKET = "/run/dbus/system_bus_socket"
AVAHI_PID = "/run/avahi-daemon/pid"
TYPE = "_sila._tcp.local."


def running(pid_file):
    try:
        with open(pid_file) as f:
            os.kill(int(f.read().strip()), 0)
        return True
    except (OSError, ValueError):
        return False


class Daemons:
    """The system bus and avahi-daemon, started here when they do not run yet."""

    def __init__(self):
        self.started = []
        self.avahi_was_running = running(AVAHI_PID)

    def start(self):
        if not shutil.which("dbus-daemon") or not shutil.which("avahi-daemon"):
            pytest.skip("dbus-daemon or avahi-daemon is not installed (scripts/install-deps.sh installs them)")
        if not os.path.exists(BUS_SOCKET) or not self._bus_answers():
            if os.path.exists("/run/dbus/pid"):
                os.unlink("/run/dbus/pid")
            out = subprocess.run(["dbus-daemon", "--system", "--fork", "--print-pid"], capture_output=True, text=True)
            if out.returncode != 0:
                pytest.skip(f"the system message bus cannot start here: {out.stderr.strip()}")
            self.started.append(int(out.stdout.split()[0]))
        if not running(AVAHI_PID):
            out = subprocess.run(["avahi-daemon", "--daemonize", "--no-drop-root", "--no-rlimits"],
                                 capture_output=True, text=True)
            if out.returncode != 0:
                pytest.skip(f"avahi-daemon cannot start here: {out.stderr.strip()}")
            wait_until(lambda: running(AVAHI_PID), "avahi-daemon's pid file", timeout=10)
            with open(AVAHI_PID) as f:
                self.started.append(int(f.read().strip()))

    def _bus_answers(self):
        return subprocess.run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                              capture_output=True).returncode == 0

    def stop(self):
        for pid in reversed(self.started):
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        for pid in self.started:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                try:
                    os.kill(pid, 0)
                except OSError:
                    break
                time.sleep(0.05)


class Found(ServiceListener):
    def __init__(self):
        self.names = set()

    def add_service(self, zc, type_, name):
        self.names.add(name)

    def update_service(self, zc, type_, name):
        self.names.add(name)

    def remove_service(self, zc, type_, name):
        self.names.discard(name)


def properties(zc, name):
    info = zc.get_service_info(TYPE, name, timeout=3000)
    if not info:
        return None, {}
    return info, {k.decode(): (v or b"").decode() for k, v in info.properties.items()}


def test_announced_with_uuid_text_records_and_ca_and_again_after_a_new_name(sim):
    daemons = Daemons()
    server = None
    try:
        if not daemons.avahi_was_running:
            # No daemon: the server says so and serves all the same.
            server = Server(port=sim.port_name)
            server.out.wait(r"^Discovery: the Avahi daemon is not running.*runs all the same")
            with server.channel() as channel:
                assert ss_grpc.SiLAServiceStub(channel).Get_ServerUUID(
                    ss.Get_ServerUUID_Parameters()).ServerUUID.value == server.uuid
        daemons.start()
        if server is None:
            server = Server(port=sim.port_name)
        instance = f"{server.uuid}._sila._tcp.local."
        server.out.wait(r"^Discovery: announced as " + server.uuid + r"\._sila\._tcp\.local on port %d" % server.port)

        zc = Zeroconf()
        try:
            found = Found()
            ServiceBrowser(zc, TYPE, found)
            wait_until(lambda: instance in found.names, f"{instance} browsed", timeout=WAIT)
            info, text = properties(zc, instance)
            assert info.port == server.port
            with server.channel() as channel:
                stub = ss_grpc.SiLAServiceStub(channel)
                version = stub.Get_ServerVersion(ss.Get_ServerVersion_Parameters()).ServerVersion.value
                description = stub.Get_ServerDescription(ss.Get_ServerDescription_Parameters()).ServerDescription.value
                assert text["version"] == version
                assert text["server_name"] == server.name
                assert text["description"] == description
                lines = [text[f"ca{i}"] for i in range(len([k for k in text if k.startswith("ca")]))]
                assert "\n".join(lines) + "\n" == server.certificate().decode()

                stub.SetServerName(ss.SetServerName_Parameters(ServerName=ss.SiLAFramework__pb2.String(value="Renamed pump")))
                server.out.wait(r"^Discovery: announced again")
                wait_until(lambda: properties(zc, instance)[1].get("server_name") == "Renamed pump",
                           "the new name in the announcement", timeout=WAIT)
                # A text record holds 255 bytes: the longest name is cut to fit, never dropped.
                long_name = "Pump " + "é" * 250
                stub.SetServerName(ss.SetServerName_Parameters(ServerName=ss.SiLAFramework__pb2.String(value=long_name)))
                announced = wait_until(lambda: (lambda n: n if n and n.startswith("Pump é") else None)(
                    properties(zc, instance)[1].get("server_name")), "the long name in the announcement", timeout=WAIT)
                assert long_name.startswith(announced) and len(("server_name=" + announced).encode()) <= 255
        finally:
            zc.close()
    finally:
        if server:
            server.stop()
        daemons.stop()
