"""The framework messages and SiLAService as the standard defines them, transcribed here by hand.
The client stubs come from the server's own .proto files and would accept their mistakes; this
table does not."""

from google.protobuf.descriptor import FieldDescriptor as F

import SiLAFramework_pb2 as fw
import SiLAService_pb2 as ss

FW = "sila2.org.silastandard."
SS = "sila2.org.silastandard.core.silaservice.v1."

# message: [(field, number, type, repeated)]; a type is a scalar type name or a message name.
FRAMEWORK = {
    "String": [("value", 1, "string", False)],
    "Integer": [("value", 1, "int64", False)],
    "Real": [("value", 1, "double", False)],
    "Boolean": [("value", 1, "bool", False)],
    "Binary": [("value", 1, "bytes", False), ("binaryTransferUUID", 2, "string", False)],
    "Date": [("day", 1, "uint32", False), ("month", 2, "uint32", False), ("year", 3, "uint32", False),
             ("timezone", 4, FW + "Timezone", False)],
    "Time": [("second", 1, "uint32", False), ("minute", 2, "uint32", False), ("hour", 3, "uint32", False),
             ("timezone", 4, FW + "Timezone", False), ("millisecond", 5, "uint32", False)],
    "Timestamp": [("second", 1, "uint32", False), ("minute", 2, "uint32", False), ("hour", 3, "uint32", False),
                  ("day", 4, "uint32", False), ("month", 5, "uint32", False), ("year", 6, "uint32", False),
                  ("timezone", 7, FW + "Timezone", False), ("millisecond", 8, "uint32", False)],
    "Timezone": [("hours", 1, "int32", False), ("minutes", 2, "uint32", False)],
    "Any": [("type", 1, "string", False), ("payload", 2, "bytes", False)],
    "Duration": [("seconds", 1, "int64", False), ("nanos", 2, "int32", False)],
    "CommandExecutionUUID": [("value", 1, "string", False)],
    "CommandConfirmation": [("commandExecutionUUID", 1, FW + "CommandExecutionUUID", False),
                            ("lifetimeOfExecution", 2, FW + "Duration", False)],
    "ExecutionInfo": [("commandStatus", 1, FW + "ExecutionInfo.CommandStatus", False),
                      ("progressInfo", 2, FW + "Real", False),
                      ("estimatedRemainingTime", 3, FW + "Duration", False),
                      ("updatedLifetimeOfExecution", 4, FW + "Duration", False)],
    "SiLAError": [("validationError", 1, FW + "ValidationError", False),
                  ("definedExecutionError", 2, FW + "DefinedExecutionError", False),
                  ("undefinedExecutionError", 3, FW + "UndefinedExecutionError", False),
                  ("frameworkError", 4, FW + "FrameworkError", False)],
    "ValidationError": [("parameter", 1, "string", False), ("message", 2, "string", False)],
    "DefinedExecutionError": [("errorIdentifier", 1, "string", False), ("message", 2, "string", False)],
    "UndefinedExecutionError": [("message", 1, "string", False)],
    "FrameworkError": [("errorType", 1, FW + "FrameworkError.ErrorType", False), ("message", 2, "string", False)],
}
ONEOFS = {"Binary": ("union", ["value", "binaryTransferUUID"]),
          "SiLAError": ("error", ["validationError", "definedExecutionError", "undefinedExecutionError",
                                  "frameworkError"])}
ENUMS = {
    "ExecutionInfo.CommandStatus": [("waiting", 0), ("running", 1), ("finishedSuccessfully", 2),
                                    ("finishedWithError", 3)],
    "FrameworkError.ErrorType": [("COMMAND_EXECUTION_NOT_ACCEPTED", 0), ("INVALID_COMMAND_EXECUTION_UUID", 1),
                                 ("COMMAND_EXECUTION_NOT_FINISHED", 2), ("INVALID_METADATA", 3),
                                 ("NO_METADATA_ALLOWED", 4)],
}

SILA_SERVICE_MESSAGES = {
    "GetFeatureDefinition_Parameters": [("FeatureIdentifier", 1, FW + "String", False)],
    "GetFeatureDefinition_Responses": [("FeatureDefinition", 1, FW + "String", False)],
    "SetServerName_Parameters": [("ServerName", 1, FW + "String", False)],
    "SetServerName_Responses": [],
}
for prop in ["ServerName", "ServerType", "ServerUUID", "ServerDescription", "ServerVersion", "ServerVendorURL"]:
    SILA_SERVICE_MESSAGES[f"Get_{prop}_Parameters"] = []
    SILA_SERVICE_MESSAGES[f"Get_{prop}_Responses"] = [(prop, 1, FW + "String", False)]
SILA_SERVICE_MESSAGES["Get_ImplementedFeatures_Parameters"] = []
SILA_SERVICE_MESSAGES["Get_ImplementedFeatures_Responses"] = [("ImplementedFeatures", 1, FW + "String", True)]
SILA_SERVICE_METHODS = {"GetFeatureDefinition", "SetServerName", "Get_ServerName", "Get_ServerType", "Get_ServerUUID",
                        "Get_ServerDescription", "Get_ServerVersion", "Get_ServerVendorURL", "Get_ImplementedFeatures"}

SCALARS = {F.TYPE_STRING: "string", F.TYPE_INT64: "int64", F.TYPE_DOUBLE: "double", F.TYPE_BOOL: "bool",
           F.TYPE_BYTES: "bytes", F.TYPE_UINT32: "uint32", F.TYPE_INT32: "int32"}


def fields(message):
    out = []
    for f in message.fields:
        if f.type == F.TYPE_MESSAGE:
            kind = f.message_type.full_name
        elif f.type == F.TYPE_ENUM:
            kind = f.enum_type.full_name
        else:
            kind = SCALARS.get(f.type, f"type {f.type}")
        out.append((f.name, f.number, kind, f.label == F.LABEL_REPEATED))
    return out


def test_framework_messages_are_the_standard_ones():
    assert fw.DESCRIPTOR.package == "sila2.org.silastandard"
    assert fw.DESCRIPTOR.syntax == "proto3"
    assert set(fw.DESCRIPTOR.message_types_by_name) == set(FRAMEWORK)
    for name, expected in FRAMEWORK.items():
        assert fields(fw.DESCRIPTOR.message_types_by_name[name]) == expected, name
    for name, (oneof, members) in ONEOFS.items():
        message = fw.DESCRIPTOR.message_types_by_name[name]
        assert [o.name for o in message.oneofs] == [oneof], name
        assert [f.name for f in message.oneofs_by_name[oneof].fields] == members, name
    for name, values in ENUMS.items():
        owner, enum = name.split(".")
        descriptor = fw.DESCRIPTOR.message_types_by_name[owner].enum_types_by_name[enum]
        assert [(v.name, v.number) for v in descriptor.values] == values, name


def test_sila_service_is_the_standard_one():
    assert ss.DESCRIPTOR.package == "sila2.org.silastandard.core.silaservice.v1"
    assert set(ss.DESCRIPTOR.message_types_by_name) == set(SILA_SERVICE_MESSAGES)
    for name, expected in SILA_SERVICE_MESSAGES.items():
        assert fields(ss.DESCRIPTOR.message_types_by_name[name]) == expected, name
    service = ss.DESCRIPTOR.services_by_name["SiLAService"]
    assert service.full_name == SS + "SiLAService"
    assert {m.name for m in service.methods} == SILA_SERVICE_METHODS
    for m in service.methods:
        stem = m.name
        assert (m.input_type.full_name, m.output_type.full_name) == (SS + stem + "_Parameters", SS + stem + "_Responses")
        assert not m.client_streaming and not m.server_streaming, m.name
