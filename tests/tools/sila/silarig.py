"""What the SiLA server's tests share: the simulator and the server as processes, TLS channels,
and SiLA errors read back from gRPC statuses."""

import base64
import os
import re
import signal
import subprocess
import threading
import time

import grpc

import SiLAFramework_pb2 as fw

BIN = os.environ["PYX_BIN_DIR"]
SOURCE = os.environ["PYX_SOURCE_DIR"]

WAIT = 30  # seconds: generous, the machine is shared


class Lines:
    """The lines a process writes, gathered on a thread, waited for by pattern."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait(self, pattern, timeout=WAIT, start=0):
        """The first match of pattern in a line from index start on; fails after timeout."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            index = start
            while True:
                while index < len(self.lines):
                    line = self.lines[index]
                    if line is None:
                        raise AssertionError(f"process ended without a line matching {pattern!r}: {self.text()}")
                    match = regex.search(line)
                    if match:
                        return match
                    index += 1
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no line matching {pattern!r} within {timeout} s: {self.text()}")
                self.cond.wait(remaining)

    def count(self):
        with self.cond:
            return len(self.lines)

    def text(self):
        with self.cond:
            return "\n".join(l for l in self.lines if l is not None)


class Simulator:
    """pyxola-sim on a pseudo-terminal, driven through its standard input."""

    def __init__(self, *args, serial="PXS00001", homed=True):
        command = [f"{BIN}/pyxola-sim", "--serial", serial] + (["--homed"] if homed else []) + list(args)
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.out = Lines(self.proc.stdout)
        try:
            self.port_name = self.out.wait(r"^tty\.\S+").group(0)
            self.out.wait(r"^/dev/")
        except AssertionError:
            self.proc.kill()
            self.proc.wait()
            raise
        self.serial = serial

    def command(self, line, answer=r"."):
        start = self.out.count()
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.out.wait(answer, start=start).group(0)

    def state(self):
        return self.command("state", r"^(un)?plugged .*")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class Server:
    """pyxola-sila on a free port, its console gathered."""

    def __init__(self, *args, port=None, sila_port="0", wait_ready=True, env=None):
        command = [f"{BIN}/pyxola-sila", "--sila-port", sila_port] + (["--port", port] if port else []) + list(args)
        environment = dict(os.environ)
        environment.update(env or {})
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     bufsize=1, env=environment)
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)
        self.insecure = "--insecure" in args
        self.uuid = self.port = None
        if wait_ready:
            try:
                match = self.out.wait(r'^SiLA server "(.*)" \(UUID ([0-9a-f-]{36})\) .* port (\d+), ')
            except AssertionError:
                self.proc.kill()
                self.proc.wait()
                raise
            self.name, self.uuid, self.port = match.group(1), match.group(2), int(match.group(3))

    def certificate_file(self):
        return os.path.join(os.environ["XDG_DATA_HOME"], "Orvik", "pyxola-sila", self.uuid, "certificate.pem")

    def certificate(self):
        with open(self.certificate_file(), "rb") as f:
            return f.read()

    def channel(self):
        target = f"localhost:{self.port}"
        if self.insecure:
            return grpc.insecure_channel(target)
        return grpc.secure_channel(target, grpc.ssl_channel_credentials(root_certificates=self.certificate()))

    def stop(self):
        """Ends the server as Ctrl-C would; it must end cleanly (a sanitizer's report fails it)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError(f"the server did not stop within 15 s: {self.out.text()}")
            self.err.thread.join(5)
            report = [l for l in self.err.text().splitlines() if "Sanitizer" in l or "runtime error:" in l]
            assert self.proc.returncode == 0 and not report, \
                f"the server ended with {self.proc.returncode}: {self.err.text()}"
        return self.proc.returncode


def sila_error(error):
    """The SiLAError an ABORTED status carries."""
    assert isinstance(error, grpc.RpcError), error
    assert error.code() == grpc.StatusCode.ABORTED, f"{error.code()}: {error.details()}"
    message = fw.SiLAError()
    message.ParseFromString(base64.b64decode(error.details()))
    return message


def defined_error(error):
    """(identifier, message) of a defined execution error."""
    e = sila_error(error)
    assert e.WhichOneof("error") == "definedExecutionError", e
    return e.definedExecutionError.errorIdentifier, e.definedExecutionError.message


def validation_error(error):
    """(parameter, message) of a validation error."""
    e = sila_error(error)
    assert e.WhichOneof("error") == "validationError", e
    return e.validationError.parameter, e.validationError.message


def wait_until(predicate, what, timeout=WAIT, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"not within {timeout} s: {what}")


def run_to_end(info_call, uuid):
    """Every ExecutionInfo of an execution until it has finished."""
    return list(info_call(fw.CommandExecutionUUID(value=uuid), timeout=WAIT))


PUMP_FEATURES = [
    "org.silastandard/core/SiLAService/v1",
    "org.silastandard/core.commands/CancelController/v1",
    "org.silastandard/core.commands/PauseController/v1",
    "com.orviklabs/devices/DeviceStatusProvider/v1",
    "com.orviklabs/pumps.syringepumps/PumpFluidDosingService/v1",
    "com.orviklabs/pumps.syringepumps/PumpDriveControlService/v1",
    "com.orviklabs/pumps.syringepumps/SyringeConfigurationController/v1",
    "com.orviklabs/valves/ValvePositionController/v1",
]
VALVE_FEATURES = [f for f in PUMP_FEATURES if "/pumps." not in f]
