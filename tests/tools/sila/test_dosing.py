"""Dosing and drive control against the simulated pump: observable moves with their progress and
result, the fill level as it changes, validation and device errors, pause, resume and cancel."""

import threading
import time

import grpc
import pytest

import CancelController_pb2 as cc
import CancelController_pb2_grpc as cc_grpc
import DeviceStatusProvider_pb2 as ds
import DeviceStatusProvider_pb2_grpc as ds_grpc
import PauseController_pb2 as pc
import PauseController_pb2_grpc as pc_grpc
import PumpDriveControlService_pb2 as dc
import PumpDriveControlService_pb2_grpc as dc_grpc
import PumpFluidDosingService_pb2 as pd
import PumpFluidDosingService_pb2_grpc as pd_grpc
import SiLAFramework_pb2 as fw
import ValvePositionController_pb2 as vp
import ValvePositionController_pb2_grpc as vp_grpc
from silarig import WAIT, Server, Simulator, defined_error, sila_error, validation_error, wait_until

DOSING = "com.orviklabs/pumps.syringepumps/PumpFluidDosingService/v1"
DRIVE = "com.orviklabs/pumps.syringepumps/PumpDriveControlService/v1"
Status = fw.ExecutionInfo.CommandStatus
# The simulated pump: a 500 µl syringe, reduction ratio 1, so 15000 µl/min moves half a syringe in 1 s.
FAST = 15000.0


def R(v):
    return fw.Real(value=v)


def uuid_of(confirmation):
    return fw.CommandExecutionUUID(value=confirmation.commandExecutionUUID.value)


class FillLevels:
    """A subscription to the fill level, gathered on a thread."""

    def __init__(self, stub):
        self.values = []
        self.call = stub.Subscribe_SyringeFillLevel(pd.Subscribe_SyringeFillLevel_Parameters())
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            for message in self.call:
                self.values.append(message.SyringeFillLevel.value)
        except grpc.RpcError as e:
            assert e.code() == grpc.StatusCode.CANCELLED

    def close(self):
        self.call.cancel()
        self.thread.join(WAIT)


@pytest.fixture
def dosing(server):
    with server.channel() as channel:
        yield pd_grpc.PumpFluidDosingServiceStub(channel), channel


def fill_level(stub):
    levels = stub.Subscribe_SyringeFillLevel(pd.Subscribe_SyringeFillLevel_Parameters())
    value = next(levels).SyringeFillLevel.value
    levels.cancel()
    return value


def test_observable_moves_report_progress_fill_level_and_result(dosing, sim):
    stub, _ = dosing
    assert stub.Get_MaxSyringeFillLevel(pd.Get_MaxSyringeFillLevel_Parameters()).MaxSyringeFillLevel.value == 500
    levels = FillLevels(stub)
    wait_until(lambda: levels.values, "the fill level's first value")
    assert levels.values[0] == 0

    started = stub.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(250), FlowRate=R(FAST)))
    infos = list(stub.SetFillLevel_Info(uuid_of(started), timeout=WAIT))
    result = stub.SetFillLevel_Result(uuid_of(started))
    assert result.FillLevel.value == 250
    assert "plunger=1500" in sim.state()

    statuses = [i.commandStatus for i in infos]
    assert statuses[0] == Status.running and statuses[-1] == Status.finishedSuccessfully
    assert set(statuses[:-1]) == {Status.running}
    progress = [i.progressInfo.value for i in infos]
    assert progress == sorted(progress) and progress[-1] == 1
    assert any(0 < p < 1 for p in progress), f"no progress between start and end: {progress}"
    remaining = [i.estimatedRemainingTime.seconds + i.estimatedRemainingTime.nanos / 1e9
                 for i in infos if i.HasField("estimatedRemainingTime")]
    assert 0.5 < remaining[0] < 3, remaining  # the move takes about 1 s
    assert remaining == sorted(remaining, reverse=True)

    # Dispensing is positive, aspirating negative; the result is what moved.
    started = stub.DoseVolume(pd.DoseVolume_Parameters(Volume=R(100), FlowRate=R(FAST)))
    list(stub.DoseVolume_Info(uuid_of(started), timeout=WAIT))
    assert stub.DoseVolume_Result(uuid_of(started)).DosedVolume.value == pytest.approx(100)
    started = stub.DoseVolume(pd.DoseVolume_Parameters(Volume=R(-50), FlowRate=R(FAST)))
    list(stub.DoseVolume_Info(uuid_of(started), timeout=WAIT))
    assert stub.DoseVolume_Result(uuid_of(started)).DosedVolume.value == pytest.approx(-50)
    wait_until(lambda: levels.values[-1] == pytest.approx(200), "the fill level after the doses")
    levels.close()

    values = levels.values
    rising = values[:values.index(250) + 1]
    assert rising == sorted(rising) and len(set(rising)) > 2, f"the fill level did not stream the move: {values}"
    assert 150 in values and values[-1] == 200

    # A flow runs until the syringe is empty.
    started = stub.GenerateFlow(pd.GenerateFlow_Parameters(FlowRate=R(FAST)))
    list(stub.GenerateFlow_Info(uuid_of(started), timeout=WAIT))
    assert stub.GenerateFlow_Result(uuid_of(started)).FillLevel.value == 0
    assert stub.Get_FlowRate(pd.Get_FlowRate_Parameters()).FlowRate.value == pytest.approx(FAST, rel=1e-4)


def test_bad_parameters_are_validation_errors_and_move_nothing(dosing, sim):
    stub, _ = dosing
    p = DOSING + "/Command/{}/Parameter/{}"
    cases = [
        ("SetFillLevel", pd.SetFillLevel_Parameters(FillLevel=R(501), FlowRate=R(FAST)), "FillLevel", "0 to 500"),
        ("SetFillLevel", pd.SetFillLevel_Parameters(FillLevel=R(-1), FlowRate=R(FAST)), "FillLevel", "outside"),
        ("SetFillLevel", pd.SetFillLevel_Parameters(FlowRate=R(FAST)), "FillLevel", "missing"),
        ("SetFillLevel", pd.SetFillLevel_Parameters(FillLevel=R(float("nan")), FlowRate=R(FAST)), "FillLevel", "number"),
        ("SetFillLevel", pd.SetFillLevel_Parameters(FillLevel=R(10), FlowRate=R(0)), "FlowRate", "range"),
        ("SetFillLevel", pd.SetFillLevel_Parameters(FillLevel=R(10), FlowRate=R(20000)), "FlowRate", "to 16000"),
        ("DoseVolume", pd.DoseVolume_Parameters(Volume=R(10), FlowRate=R(FAST)), "Volume", "holds 0"),
        ("DoseVolume", pd.DoseVolume_Parameters(Volume=R(-501), FlowRate=R(FAST)), "Volume", "room for 500"),
        ("DoseVolume", pd.DoseVolume_Parameters(Volume=R(0), FlowRate=R(FAST)), "Volume", "not 0"),
        ("DoseVolume", pd.DoseVolume_Parameters(Volume=R(-0.05), FlowRate=R(FAST)), "Volume", "one plunger step"),
        ("GenerateFlow", pd.GenerateFlow_Parameters(FlowRate=R(100)), "FlowRate", "empty"),
        ("GenerateFlow", pd.GenerateFlow_Parameters(FlowRate=R(0)), "FlowRate", "not be 0"),
    ]
    before = sim.state()
    for command, parameters, parameter, text in cases:
        with pytest.raises(grpc.RpcError) as e:
            getattr(stub, command)(parameters)
        got_parameter, message = validation_error(e.value)
        assert got_parameter == p.format(command, parameter), (command, parameter)
        assert text in message, (command, message)
    assert sim.state() == before


def test_a_device_error_ends_the_move_with_the_device_text(dosing, server, sim):
    stub, channel = dosing
    started = stub.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(400), FlowRate=R(1000)))
    info = stub.SetFillLevel_Info(uuid_of(started), timeout=WAIT)
    assert next(info).commandStatus == Status.running
    sim.command("error 9", r"^ok")  # the plunger is overloaded
    assert [i.commandStatus for i in info][-1] == Status.finishedWithError
    with pytest.raises(grpc.RpcError) as e:
        stub.SetFillLevel_Result(uuid_of(started))
    assert defined_error(e.value) == (DOSING + "/DefinedExecutionError/DeviceError", "Plunger overload")
    status = ds_grpc.DeviceStatusProviderStub(channel)
    assert status.Get_LastDeviceError(ds.Get_LastDeviceError_Parameters()).LastDeviceError.value == "Plunger overload"
    dc_grpc.PumpDriveControlServiceStub(channel).StopDrive(dc.StopDrive_Parameters())


def test_results_and_infos_of_unknown_or_running_executions_are_framework_errors(dosing):
    stub, _ = dosing
    with pytest.raises(grpc.RpcError) as e:
        stub.SetFillLevel_Result(fw.CommandExecutionUUID(value="00000000-0000-0000-0000-000000000000"))
    assert sila_error(e.value).frameworkError.errorType == fw.FrameworkError.INVALID_COMMAND_EXECUTION_UUID
    started = stub.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(300), FlowRate=R(3000)))
    with pytest.raises(grpc.RpcError) as e:
        stub.SetFillLevel_Result(uuid_of(started))
    assert sila_error(e.value).frameworkError.errorType == fw.FrameworkError.COMMAND_EXECUTION_NOT_FINISHED
    # The UUID of one command is no execution of another.
    with pytest.raises(grpc.RpcError) as e:
        list(stub.DoseVolume_Info(uuid_of(started), timeout=WAIT))
    assert sila_error(e.value).frameworkError.errorType == fw.FrameworkError.INVALID_COMMAND_EXECUTION_UUID
    stub.StopDosage(pd.StopDosage_Parameters())
    assert list(stub.SetFillLevel_Info(uuid_of(started), timeout=WAIT))[-1].commandStatus == Status.finishedWithError


def test_pause_resume_and_cancel_act_on_our_own_execution(dosing, sim):
    stub, channel = dosing
    pause = pc_grpc.PauseControllerStub(channel)
    cancel = cc_grpc.CancelControllerStub(channel)
    started = stub.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(400), FlowRate=R(2000)))  # about 12 s
    uuid = started.commandExecutionUUID.value
    wait_until(lambda: fill_level(stub) > 0, "the plunger moving")

    pause.Pause(pc.Pause_Parameters(CommandExecutionUUID=pc.DataType_UUID(UUID=fw.String(value=uuid))))
    assert "paused" in sim.state()
    assert pause.Get_Paused(pc.Get_Paused_Parameters()).Paused.value
    with pytest.raises(grpc.RpcError) as e:
        pause.Pause(pc.Pause_Parameters(CommandExecutionUUID=pc.DataType_UUID(UUID=fw.String(value=uuid))))
    assert defined_error(e.value)[0] == "org.silastandard/core.commands/PauseController/v1/DefinedExecutionError/InvalidCommandState"
    held = fill_level(stub)
    time.sleep(0.5)  # a paused plunger stays where it is
    assert fill_level(stub) == held
    info = next(stub.SetFillLevel_Info(uuid_of(started), timeout=WAIT))
    assert info.commandStatus == Status.running  # pausing leaves the execution's status alone

    pause.Resume(pc.Resume_Parameters(CommandExecutionUUID=pc.DataType_UUID(UUID=fw.String(value=uuid))))
    wait_until(lambda: fill_level(stub) > held, "the plunger moving again")
    assert not pause.Get_Paused(pc.Get_Paused_Parameters()).Paused.value

    for bad, kind in [("00000000-0000-0000-0000-000000000000", "defined"), ("not-a-uuid", "validation")]:
        with pytest.raises(grpc.RpcError) as e:
            cancel.CancelCommand(cc.CancelCommand_Parameters(CommandExecutionUUID=cc.DataType_UUID(UUID=fw.String(value=bad))))
        if kind == "defined":
            assert defined_error(e.value)[0].endswith("CancelController/v1/DefinedExecutionError/InvalidCommandExecutionUUID")
        else:
            assert validation_error(e.value)[0].endswith("CancelCommand/Parameter/CommandExecutionUUID")

    cancel.CancelCommand(cc.CancelCommand_Parameters(CommandExecutionUUID=cc.DataType_UUID(UUID=fw.String(value=uuid))))
    infos = list(stub.SetFillLevel_Info(uuid_of(started), timeout=WAIT))
    assert infos[-1].commandStatus == Status.finishedWithError
    with pytest.raises(grpc.RpcError) as e:
        stub.SetFillLevel_Result(uuid_of(started))
    identifier, message = defined_error(e.value)
    assert identifier == DOSING + "/DefinedExecutionError/CommandCancelled" and "cancelled" in message
    assert "ready" in sim.state() and 0 < fill_level(stub) < 400
    # A finished execution can no longer be cancelled.
    with pytest.raises(grpc.RpcError) as e:
        cancel.CancelCommand(cc.CancelCommand_Parameters(CommandExecutionUUID=cc.DataType_UUID(UUID=fw.String(value=uuid))))
    assert defined_error(e.value)[0].endswith("InvalidCommandExecutionUUID")


def test_drive_control_initialises_pauses_and_stops(dosing, sim):
    stub, channel = dosing
    drive = dc_grpc.PumpDriveControlServiceStub(channel)
    states = drive.Subscribe_DriveState(dc.Subscribe_DriveState_Parameters())
    assert next(states).DriveState.value == "Ready"

    started = stub.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(400), FlowRate=R(2000)))
    assert next(states).DriveState.value == "Busy"
    drive.PauseDrive(dc.PauseDrive_Parameters())
    assert next(states).DriveState.value == "Paused"
    drive.ResumeDrive(dc.ResumeDrive_Parameters())
    assert next(states).DriveState.value == "Busy"
    drive.StopDrive(dc.StopDrive_Parameters())
    assert "ready" in sim.state()
    with pytest.raises(grpc.RpcError) as e:
        list(stub.SetFillLevel_Info(uuid_of(started), timeout=WAIT))
        stub.SetFillLevel_Result(uuid_of(started))
    assert defined_error(e.value)[0] == DOSING + "/DefinedExecutionError/CommandCancelled"

    started = drive.InitializePumpDrive(dc.InitializePumpDrive_Parameters())
    infos = list(drive.InitializePumpDrive_Info(uuid_of(started), timeout=WAIT))
    assert infos[-1].commandStatus == Status.finishedSuccessfully
    drive.InitializePumpDrive_Result(uuid_of(started))
    assert fill_level(stub) == 0 and "valve=1 plunger=0" in sim.state()
    states.cancel()


def test_a_pump_that_is_not_initialised_moves_only_when_a_client_initialises_it():
    # Initialising moves the plunger home, pushing out what the syringe holds: never unasked.
    sim = Simulator(homed=False, serial="NOT-HOMED")
    server = None
    try:
        server = Server(port=sim.port_name)
        with server.channel() as channel:
            stub = pd_grpc.PumpFluidDosingServiceStub(channel)
            status = ds_grpc.DeviceStatusProviderStub(channel)
            states = status.Subscribe_DeviceState(ds.Subscribe_DeviceState_Parameters())
            assert next(states).DeviceState.value == "NotInitialized"
            assert "homed=0" in sim.state() and "ready" in sim.state()
            with pytest.raises(grpc.RpcError) as e:
                stub.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(10), FlowRate=R(FAST)))
            assert defined_error(e.value) == (DOSING + "/DefinedExecutionError/DeviceError", "Device not initialized")
            valve = vp_grpc.ValvePositionControllerStub(channel)
            with pytest.raises(grpc.RpcError) as e:
                valve.InitializeValve(vp.InitializeValve_Parameters())
            assert "InitializePumpDrive" in defined_error(e.value)[1]

            drive = dc_grpc.PumpDriveControlServiceStub(channel)
            started = drive.InitializePumpDrive(dc.InitializePumpDrive_Parameters())
            assert list(drive.InitializePumpDrive_Info(uuid_of(started), timeout=WAIT))[-1].commandStatus == \
                Status.finishedSuccessfully
            for state in states:
                if state.DeviceState.value == "Ready":
                    break
            states.cancel()
            started = stub.SetFillLevel(pd.SetFillLevel_Parameters(FillLevel=R(10), FlowRate=R(FAST)))
            list(stub.SetFillLevel_Info(uuid_of(started), timeout=WAIT))
            assert stub.SetFillLevel_Result(uuid_of(started)).FillLevel.value == 10
    finally:
        if server:
            server.stop()
        sim.close()
