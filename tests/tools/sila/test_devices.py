"""Devices and clients around one server: an unplugged device mid-command and its return, two
clients at once with one movement at a time, and servers side by side."""

import threading

import grpc
import pytest

import DeviceStatusProvider_pb2 as ds
import DeviceStatusProvider_pb2_grpc as ds_grpc
import PumpFluidDosingService_pb2 as pd
import PumpFluidDosingService_pb2_grpc as pd_grpc
import SiLAFramework_pb2 as fw
import SiLAService_pb2 as ss
import SiLAService_pb2_grpc as ss_grpc
import ValvePositionController_pb2 as vp
import ValvePositionController_pb2_grpc as vp_grpc
from silarig import WAIT, Server, Simulator, defined_error, wait_until

DOSING = "com.orviklabs/pumps.syringepumps/PumpFluidDosingService/v1"
VALVE = "com.orviklabs/valves/ValvePositionController/v1"
Status = fw.ExecutionInfo.CommandStatus


def R(v):
    return fw.Real(value=v)


def uuid_of(confirmation):
    return fw.CommandExecutionUUID(value=confirmation.commandExecutionUUID.value)


class States:
    """A subscription to the device state, gathered on a thread."""

    def __init__(self, channel):
        self.values = []
        self.call = ds_grpc.DeviceStatusProviderStub(channel).Subscribe_DeviceState(ds.Subscribe_DeviceState_Parameters())
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            for m in self.call:
                self.values.append(m.DeviceState.value)
        except grpc.RpcError:
            pass

    def close(self):
        self.call.cancel()
        self.thread.join(WAIT)


def test_unplugged_mid_command_ends_it_and_the_device_is_taken_back(server, sim):
    with server.channel() as channel:
        dosing = pd_grpc.PumpFluidDosingServiceStub(channel)
        states = States(channel)
        started = dosing.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(400), FlowRate=R(2000)))
        info = dosing.SetFillLevel_Info(uuid_of(started), timeout=WAIT)
        assert next(info).commandStatus == Status.running
        sim.command("unplug", r"^unplugged")
        assert [i.commandStatus for i in info][-1] == Status.finishedWithError
        with pytest.raises(grpc.RpcError) as e:
            dosing.SetFillLevel_Result(uuid_of(started))
        identifier, message = defined_error(e.value)
        assert identifier == DOSING + "/DefinedExecutionError/DeviceDisconnected" and "unplugged" in message
        wait_until(lambda: states.values and states.values[-1] == "Disconnected", "the state Disconnected")

        # The server stays up and says so; a command meanwhile is refused.
        assert ss_grpc.SiLAServiceStub(channel).Get_ServerUUID(ss.Get_ServerUUID_Parameters()).ServerUUID.value == server.uuid
        with pytest.raises(grpc.RpcError) as e:
            dosing.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(10), FlowRate=R(2000)))
        assert defined_error(e.value)[0] == DOSING + "/DefinedExecutionError/DeviceDisconnected"

        # The same serial number comes back on a fresh port: the server takes it again.
        sim.command("plug", r"^plugged")
        wait_until(lambda: states.values[-1] == "Ready", "the device back and ready", timeout=WAIT)
        server.out.wait(r"^Connected to the Pyxola .*serial number PXS00001", start=1)
        started = dosing.DoseVolume(pd.DoseVolume_Parameters(Volume=R(-20), FlowRate=R(6000)))
        assert list(dosing.DoseVolume_Info(uuid_of(started), timeout=WAIT))[-1].commandStatus == Status.finishedSuccessfully
        states.close()
        assert "Busy" in states.values[:states.values.index("Disconnected")]


def test_two_clients_one_movement_at_a_time_and_reads_go_on(server, sim):
    with server.channel() as first, server.channel() as second:
        mover = pd_grpc.PumpFluidDosingServiceStub(first)
        other = pd_grpc.PumpFluidDosingServiceStub(second)
        valve = vp_grpc.ValvePositionControllerStub(second)
        levels = other.Subscribe_SyringeFillLevel(pd.Subscribe_SyringeFillLevel_Parameters())
        assert next(levels).SyringeFillLevel.value == 0

        started = mover.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(250), FlowRate=R(7500)))  # about 2 s
        for refused in (lambda: other.DoseVolume(pd.DoseVolume_Parameters(Volume=R(-10), FlowRate=R(6000))),
                        lambda: valve.SwitchToPosition(vp.SwitchToPosition_Parameters(
                            Position=fw.Integer(value=3), Direction=fw.String(value="Clockwise")))):
            with pytest.raises(grpc.RpcError) as e:
                refused()
            identifier, message = defined_error(e.value)
            assert identifier.endswith("/DefinedExecutionError/MovementInProgress"), identifier
            assert started.commandExecutionUUID.value in message

        # The second client reads and watches while the first one's move runs.
        assert valve.Get_NumberOfPositions(vp.Get_NumberOfPositions_Parameters()).NumberOfPositions.value == 6
        during = next(levels).SyringeFillLevel.value
        assert 0 < during <= 250
        infos = list(mover.SetFillLevel_Info(uuid_of(started), timeout=WAIT))
        assert infos[-1].commandStatus == Status.finishedSuccessfully
        for message in levels:
            if message.SyringeFillLevel.value == 250:
                break
        levels.cancel()
        # Now the other client may move it.
        started = valve.SwitchToPosition(vp.SwitchToPosition_Parameters(
            Position=fw.Integer(value=3), Direction=fw.String(value="Clockwise")))
        list(valve.SwitchToPosition_Info(uuid_of(started), timeout=WAIT))
        assert valve.SwitchToPosition_Result(uuid_of(started)).Position.value == 3


def test_servers_side_by_side_each_with_its_own_device_uuid_certificate_and_port():
    sims, servers = [], []
    try:
        sims = [Simulator(serial="SIDE-1"), Simulator("--model", "tarqe", serial="SIDE-2")]
        for s in sims:
            servers.append(Server(port=s.port_name))
        assert len({s.uuid for s in servers}) == 2
        assert len({s.port for s in servers}) == 2
        assert servers[0].certificate() != servers[1].certificate()
        with servers[0].channel() as pump_channel, servers[1].channel() as valve_channel:
            pump_valve = vp_grpc.ValvePositionControllerStub(pump_channel)
            valve = vp_grpc.ValvePositionControllerStub(valve_channel)
            started = valve.SwitchToPosition(vp.SwitchToPosition_Parameters(
                Position=fw.Integer(value=4), Direction=fw.String(value="ShortestWay")))
            list(valve.SwitchToPosition_Info(uuid_of(started), timeout=WAIT))
            assert "valve=4" in sims[1].state() and "valve=1" in sims[0].state()
            levels = pump_valve.Subscribe_Position(vp.Subscribe_Position_Parameters())
            assert next(levels).Position.value == 1
            levels.cancel()
            # A channel that trusts the other server's certificate does not get through.
            crossed = grpc.secure_channel(f"localhost:{servers[0].port}",
                                          grpc.ssl_channel_credentials(root_certificates=servers[1].certificate()))
            with pytest.raises(grpc.RpcError) as e:
                ss_grpc.SiLAServiceStub(crossed).Get_ServerUUID(ss.Get_ServerUUID_Parameters(), timeout=10)
            assert e.value.code() == grpc.StatusCode.UNAVAILABLE
            crossed.close()
    finally:
        for s in servers:
            s.stop()
        for s in sims:
            s.close()


def test_a_second_server_for_the_same_device_says_the_port_is_taken(server, sim):
    second = Server(port=sim.port_name, wait_ready=False)
    try:
        second.out.wait(r"^Port " + sim.port_name + r" is in use by another program; trying again")
        assert second.proc.poll() is None  # it waits for the port
    finally:
        second.proc.kill()
        second.proc.wait()
    with server.channel() as channel:
        assert ss_grpc.SiLAServiceStub(channel).Get_ServerUUID(ss.Get_ServerUUID_Parameters()).ServerUUID.value == server.uuid


def test_a_silent_device_is_an_error_until_it_answers_again(server, sim):
    with server.channel() as channel:
        states = States(channel)
        wait_until(lambda: states.values == ["Ready"], "the first state")
        sim.command("silent on", r"^ok")
        wait_until(lambda: states.values[-1] == "Error", "the state Error while the device is silent")
        sim.command("silent off", r"^ok")
        wait_until(lambda: states.values[-1] == "Ready", "the state Ready once it answers again")
        states.close()
