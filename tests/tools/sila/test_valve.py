"""The valve feature on a valve module alone: its port watched across moves in both directions."""

import threading

import grpc
import pytest

import SiLAFramework_pb2 as fw
import ValvePositionController_pb2 as vp
import ValvePositionController_pb2_grpc as vp_grpc
from silarig import WAIT, Server, Simulator, defined_error, validation_error, wait_until

VALVE = "com.orviklabs/valves/ValvePositionController/v1"
Status = fw.ExecutionInfo.CommandStatus


@pytest.fixture
def valve():
    sim = Simulator("--model", "tarxu", "--ports", "8", serial="VALVE-1")
    server = Server(port=sim.port_name)
    with server.channel() as channel:
        yield vp_grpc.ValvePositionControllerStub(channel), sim
    server.stop()
    sim.close()


def switch(stub, position, direction):
    started = stub.SwitchToPosition(vp.SwitchToPosition_Parameters(
        Position=fw.Integer(value=position), Direction=fw.String(value=direction)))
    uuid = fw.CommandExecutionUUID(value=started.commandExecutionUUID.value)
    infos = list(stub.SwitchToPosition_Info(uuid, timeout=WAIT))
    return infos, stub.SwitchToPosition_Result(uuid).Position.value


def test_position_subscription_follows_each_move(valve):
    stub, sim = valve
    assert stub.Get_NumberOfPositions(vp.Get_NumberOfPositions_Parameters()).NumberOfPositions.value == 8
    seen = []
    subscription = stub.Subscribe_Position(vp.Subscribe_Position_Parameters())

    def read():
        try:
            for message in subscription:
                seen.append(message.Position.value)
        except grpc.RpcError:
            pass

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    wait_until(lambda: seen, "the position's first value")
    assert seen == [1]

    # The simulated valve reports a port when it gets there; a subscription sends each change once.
    infos, position = switch(stub, 5, "Clockwise")
    assert position == 5 and "valve=5" in sim.state()
    assert [i.commandStatus for i in infos][-1] == Status.finishedSuccessfully
    assert {i.commandStatus for i in infos[:-1]} == {Status.running}
    wait_until(lambda: seen[-1] == 5, "the subscription at port 5")
    infos, position = switch(stub, 3, "CounterClockwise")
    assert position == 3
    infos, position = switch(stub, 8, "ShortestWay")
    assert position == 8
    wait_until(lambda: seen[-1] == 8, "the subscription at port 8")
    assert seen == [1, 5, 3, 8]
    subscription.cancel()
    reader.join(WAIT)


def test_bad_positions_and_directions_are_validation_errors(valve):
    stub, sim = valve
    before = sim.state()
    for position, direction, parameter in [(9, "Clockwise", "Position"), (0, "Clockwise", "Position"),
                                           (2, "Sideways", "Direction")]:
        with pytest.raises(grpc.RpcError) as e:
            stub.SwitchToPosition(vp.SwitchToPosition_Parameters(
                Position=fw.Integer(value=position), Direction=fw.String(value=direction)))
        assert validation_error(e.value)[0] == f"{VALVE}/Command/SwitchToPosition/Parameter/{parameter}"
    assert sim.state() == before


def test_a_valve_module_is_initialised_on_request_only():
    sim = Simulator("--model", "tarqe", homed=False, serial="VALVE-NOT-HOMED")
    server = None
    try:
        server = Server(port=sim.port_name)
        with server.channel() as channel:
            stub = vp_grpc.ValvePositionControllerStub(channel)
            positions = stub.Subscribe_Position(vp.Subscribe_Position_Parameters())
            assert next(positions).Position.value == 0
            with pytest.raises(grpc.RpcError) as e:
                stub.SwitchToPosition(vp.SwitchToPosition_Parameters(
                    Position=fw.Integer(value=2), Direction=fw.String(value="Clockwise")))
            assert defined_error(e.value) == (VALVE + "/DefinedExecutionError/DeviceError", "Device not initialized")
            started = stub.InitializeValve(vp.InitializeValve_Parameters())
            uuid = fw.CommandExecutionUUID(value=started.commandExecutionUUID.value)
            assert list(stub.InitializeValve_Info(uuid, timeout=WAIT))[-1].commandStatus == Status.finishedSuccessfully
            stub.InitializeValve_Result(uuid)
            assert next(positions).Position.value == 1
            positions.cancel()
    finally:
        if server:
            server.stop()
        sim.close()
