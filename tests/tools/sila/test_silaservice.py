"""SiLAService as a client sees it: the server's identity, its feature definitions (well-formed,
of the schema's structure, and matching the gRPC services they describe), and its name."""

import re
import subprocess

import grpc
import pytest

import CancelController_pb2
import DeviceStatusProvider_pb2
import PauseController_pb2
import PumpDriveControlService_pb2
import PumpFluidDosingService_pb2
import SiLAService_pb2 as ss
import SiLAService_pb2_grpc as ss_grpc
import SyringeConfigurationController_pb2
import ValvePositionController_pb2

import fdlcheck
from silarig import PUMP_FEATURES, VALVE_FEATURES, Server, Simulator, defined_error, validation_error

SERVICES = {
    "SiLAService": ss, "CancelController": CancelController_pb2, "PauseController": PauseController_pb2,
    "DeviceStatusProvider": DeviceStatusProvider_pb2, "PumpFluidDosingService": PumpFluidDosingService_pb2,
    "PumpDriveControlService": PumpDriveControlService_pb2,
    "SyringeConfigurationController": SyringeConfigurationController_pb2,
    "ValvePositionController": ValvePositionController_pb2,
}
FEATURE = "org.silastandard/core/SiLAService/v1"


def value(call):
    response = call(getattr(ss, call._method.decode().rsplit("/", 1)[1] + "_Parameters")())
    return getattr(response, response.DESCRIPTOR.fields[0].name)


def test_properties_of_the_server(server, sim):
    with server.channel() as channel:
        stub = ss_grpc.SiLAServiceStub(channel)
        uuid = stub.Get_ServerUUID(ss.Get_ServerUUID_Parameters()).ServerUUID.value
        assert uuid == server.uuid
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", uuid)
        assert stub.Get_ServerName(ss.Get_ServerName_Parameters()).ServerName.value == f"Pyxola {sim.serial}"
        assert stub.Get_ServerType(ss.Get_ServerType_Parameters()).ServerType.value == "Pyxola"
        version = stub.Get_ServerVersion(ss.Get_ServerVersion_Parameters()).ServerVersion.value
        assert re.fullmatch(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))?(_[_a-zA-Z0-9]+)?", version)
        assert re.fullmatch(r"https?://.+", stub.Get_ServerVendorURL(ss.Get_ServerVendorURL_Parameters()).ServerVendorURL.value)
        assert sim.serial in stub.Get_ServerDescription(ss.Get_ServerDescription_Parameters()).ServerDescription.value
        features = [f.value for f in stub.Get_ImplementedFeatures(ss.Get_ImplementedFeatures_Parameters()).ImplementedFeatures]
        assert features == PUMP_FEATURES


@pytest.mark.parametrize("model, expected", [("pyxola", PUMP_FEATURES), ("tarqe", VALVE_FEATURES)])
def test_every_feature_definition_is_sound_and_matches_its_service(model, expected, tmp_path):
    sim = Simulator("--model", model, serial=f"DEF-{model}")
    server = None
    try:
        server = Server(port=sim.port_name)
        with server.channel() as channel:
            stub = ss_grpc.SiLAServiceStub(channel)
            features = [f.value for f in stub.Get_ImplementedFeatures(ss.Get_ImplementedFeatures_Parameters()).ImplementedFeatures]
            assert features == expected
            for feature in features:
                xml = stub.GetFeatureDefinition(ss.GetFeatureDefinition_Parameters(
                    FeatureIdentifier=ss.SiLAFramework__pb2.String(value=feature))).FeatureDefinition.value
                path = tmp_path / (feature.replace("/", "_") + ".xml")
                path.write_text(xml, encoding="utf-8")
                lint = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
                assert lint.returncode == 0, f"{feature}: {lint.stderr}"
                assert fdlcheck.check_structure(xml) == [], feature
                assert fdlcheck.fully_qualified(xml) == feature
                identifier = feature.split("/")[2]
                module = SERVICES[identifier]
                assert fdlcheck.check_mapping(xml, module.DESCRIPTOR.services_by_name[identifier]) == [], feature
            # Identifiers are compared without regard to case.
            xml = stub.GetFeatureDefinition(ss.GetFeatureDefinition_Parameters(
                FeatureIdentifier=ss.SiLAFramework__pb2.String(value=FEATURE.upper().replace("/V1", "/v1"))))
            assert "<Identifier>SiLAService</Identifier>" in xml.FeatureDefinition.value
    finally:
        if server:
            server.stop()
        sim.close()


def test_the_structure_check_finds_faults():
    # The check itself must see what the schema forbids, or a passing definition proves nothing.
    good = open(fdlcheck.__file__.replace("fdlcheck.py", "") + "../../../tools/pyxola-sila/features/SiLAService.sila.xml",
                encoding="utf-8").read()
    assert fdlcheck.check_structure(good) == []
    broken = {
        "properties before commands": good.replace("<Command>", "<Commandx>", 1),
        "no originator": good.replace('Originator="org.silastandard"', ""),
        "lower-case identifier": good.replace("<Identifier>ServerName</Identifier>", "<Identifier>serverName</Identifier>", 1),
        "observable maybe": good.replace("<Observable>No</Observable>", "<Observable>Maybe</Observable>", 1),
        "unknown error": good.replace("<Identifier>UnimplementedFeature</Identifier>", "<Identifier>Nope</Identifier>", 1),
        "two basic types": good.replace("<Basic>String</Basic>", "<Basic>String</Basic><Basic>Real</Basic>", 1),
        "unknown constraint": good.replace("<MaximalLength>255</MaximalLength>", "<Longest>255</Longest>", 1),
        "description first": good.replace("<Identifier>SiLAService</Identifier>\n  <DisplayName>SiLA Service</DisplayName>",
                                          "<DisplayName>SiLA Service</DisplayName>\n  <Identifier>SiLAService</Identifier>", 1),
    }
    # An error block after the properties is the schema's order; one before them is not.
    error_block = good[good.index("  <DefinedExecutionError>"):good.index("</Feature>")]
    broken["error before the commands"] = good.replace(error_block, "").replace("  <Command>", error_block + "  <Command>", 1)
    for name, text in broken.items():
        assert fdlcheck.check_structure(text) != [], name


def test_feature_definition_errors(server):
    with server.channel() as channel:
        stub = ss_grpc.SiLAServiceStub(channel)
        String = ss.SiLAFramework__pb2.String
        with pytest.raises(grpc.RpcError) as e:
            stub.GetFeatureDefinition(ss.GetFeatureDefinition_Parameters(FeatureIdentifier=String(value="com.example/none/Nothing/v1")))
        assert defined_error(e.value)[0] == FEATURE + "/DefinedExecutionError/UnimplementedFeature"
        for bad in ["SiLAService", "org.silastandard/core/SiLAService", ""]:
            with pytest.raises(grpc.RpcError) as e:
                stub.GetFeatureDefinition(ss.GetFeatureDefinition_Parameters(FeatureIdentifier=String(value=bad)))
            assert validation_error(e.value)[0] == FEATURE + "/Command/GetFeatureDefinition/Parameter/FeatureIdentifier"


def test_server_name_is_set_kept_and_bounded(sim):
    server = Server(port=sim.port_name)
    try:
        with server.channel() as channel:
            stub = ss_grpc.SiLAServiceStub(channel)
            String = ss.SiLAFramework__pb2.String
            stub.SetServerName(ss.SetServerName_Parameters(ServerName=String(value="Bench 3 pump")))
            assert stub.Get_ServerName(ss.Get_ServerName_Parameters()).ServerName.value == "Bench 3 pump"
            with pytest.raises(grpc.RpcError) as e:
                stub.SetServerName(ss.SetServerName_Parameters(ServerName=String(value="x" * 256)))
            assert validation_error(e.value)[0] == FEATURE + "/Command/SetServerName/Parameter/ServerName"
            assert stub.Get_ServerName(ss.Get_ServerName_Parameters()).ServerName.value == "Bench 3 pump"
            stub.SetServerName(ss.SetServerName_Parameters(ServerName=String(value="é" * 255)))
            stub.SetServerName(ss.SetServerName_Parameters(ServerName=String(value="Bench 3 pump")))
    finally:
        server.stop()
    # The same device gets the same server again: UUID and name.
    again = Server(port=sim.port_name)
    try:
        assert again.uuid == server.uuid
        with again.channel() as channel:
            stub = ss_grpc.SiLAServiceStub(channel)
            assert stub.Get_ServerName(ss.Get_ServerName_Parameters()).ServerName.value == "Bench 3 pump"
    finally:
        again.stop()


def test_uuid_per_device_and_per_name():
    first, second = Simulator(serial="UUID-A"), Simulator(serial="UUID-B")
    try:
        a = Server(port=first.port_name)
        b = Server(port=second.port_name)
        a.stop()
        b.stop()
        assert a.uuid != b.uuid
        named = Server("--name", "Left pump", port=first.port_name)
        named.stop()
        assert named.uuid not in (a.uuid, b.uuid) and named.name == "Left pump"
        # The UUID follows the name, whichever device it drives.
        renamed = Server("--name", "Left pump", port=second.port_name)
        renamed.stop()
        assert renamed.uuid == named.uuid
        assert Server(port=first.port_name).stop() is not None
    finally:
        first.close()
        second.close()
