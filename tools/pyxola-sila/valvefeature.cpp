/*
 * Offers the valve to SiLA clients as two long-running commands, a port count and a stream of
 * positions. A start call checks its request, describes the move as a Movements::Plan and hands
 * that to parts.movements, which accepts it and gives a UUID or returns an error status. The
 * client passes the UUID to the matching _Info and _Result calls, which go through the shared
 * observable helpers. Start, _Info and _Result must name the command with the same identifier,
 * since that text is what ties them together.
 */
#include "devicefeatures.h"
#include "featurelist.h"
#include "movements.h"

namespace {

const std::string &feature = features::valve;

} // namespace

grpc::Status ValveImpl::SwitchToPosition(grpc::ServerContext *,
    const valvecontrol::SwitchToPosition_Parameters *request, sila::CommandConfirmation *response)
{
    const std::string command = "SwitchToPosition";
    const std::string positionParameter = features::parameter(feature, command, "Position");
    const std::string directionParameter = features::parameter(feature, command, "Direction");
    // A missing message field would read as 0 and be reported as a bad port, so absence gets its
    // own error first.
    if (!request->has_position())
        return silaerror::validation(positionParameter, "the parameter Position is missing");
    if (!request->has_direction())
        return silaerror::validation(directionParameter, "the parameter Direction is missing");
    // Kept wide until the range check: narrowed to int at once, 4294967297 would typically turn
    // into port 1 and pass.
    const long long position = request->position().value();
    const DeviceSnapshot s = parts.device.snapshot();
    // A port count of 0 or less counts as unknown and is taken as 12, so port 12 passes and 13 is
    // refused.
    const int ports = s.portCount > 0 ? s.portCount : 12;
    if (position < 1 || position > ports)
        return silaerror::validation(positionParameter,
            "the valve has ports 1 to " + std::to_string(ports) + ", not " + std::to_string(position));
    const std::string direction = request->direction().value();
    int mode = 1; // the device's rotation modes: 1 shortest way, 2 clockwise, 3 counter-clockwise
    // The turning sense for the plan, beside the mode meant for the device; 0 leaves it open for
    // the shortest way.
    int way = 0;
    if (direction == "Clockwise") {
        mode = 2;
        way = 1;
    } else if (direction == "CounterClockwise") {
        mode = 3;
        way = -1;
    } else if (direction != "ShortestWay") {
        // The match is exact, so "clockwise" in lower case ends here. ShortestWay passes with mode
        // 1 and way 0 unchanged.
        return silaerror::validation(directionParameter,
            "the direction \"" + direction + "\" is none of ShortestWay, Clockwise and CounterClockwise");
    }
    Movements::Plan plan;
    plan.feature = feature;
    plan.command = features::command(feature, command);
    // Captures copies, because the request may be gone by the time the plan is sent. The cast
    // loses nothing after the range check above.
    plan.send = [position, mode](DeviceAdapter &d) { return d.turnValve(int(position), mode); };
    plan.kind = Movements::Plan::Kind::Valve;
    plan.target = int(position);
    plan.direction = way;
    // Answers with the port read after the move, not the one asked for, and as serialised bytes,
    // so the plan does not depend on the response type.
    plan.responses = [](const DeviceSnapshot &, const DeviceSnapshot &after) {
        valvecontrol::SwitchToPosition_Responses r;
        r.mutable_position()->set_value(after.valvePosition);
        return r.SerializeAsString();
    };
    std::string uuid;
    // The plan is moved away here and must not be used afterwards. The UUID reaches the client
    // only if the start succeeded.
    const grpc::Status started = parts.movements.start(std::move(plan), &uuid);
    if (started.ok())
        response->mutable_commandexecutionuuid()->set_value(uuid);
    return started;
}

grpc::Status ValveImpl::SwitchToPosition_Info(grpc::ServerContext *context,
    const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer)
{
    return observable::streamInfo(
        parts, context, features::command(feature, "SwitchToPosition"), request, writer);
}

grpc::Status ValveImpl::SwitchToPosition_Result(grpc::ServerContext *,
    const sila::CommandExecutionUUID *request, valvecontrol::SwitchToPosition_Responses *response)
{
    return observable::result(parts, features::command(feature, "SwitchToPosition"), request, response);
}

grpc::Status ValveImpl::InitializeValve(grpc::ServerContext *,
    const valvecontrol::InitializeValve_Parameters *, sila::CommandConfirmation *response)
{
    // Decided before a plan exists, so a refused pump does not move at all.
    if (parts.device.snapshot().pump)
        return silaerror::defined(features::error(feature, "DeviceError"),
            "a Pyxola pump is initialised with InitializePumpDrive of the PumpDriveControlService (it moves "
            "the "
            "plunger too)");
    Movements::Plan plan;
    plan.feature = feature;
    plan.command = features::command(feature, "InitializeValve");
    plan.send = [](DeviceAdapter &d) { return d.initialise(); };
    plan.kind = Movements::Plan::Kind::Initialisation;
    // A message with no field set serialises to zero bytes, so an empty string is a complete
    // response.
    plan.responses = [](const DeviceSnapshot &, const DeviceSnapshot &) { return std::string(); };
    std::string uuid;
    const grpc::Status started = parts.movements.start(std::move(plan), &uuid);
    if (started.ok())
        response->mutable_commandexecutionuuid()->set_value(uuid);
    return started;
}

grpc::Status ValveImpl::InitializeValve_Info(grpc::ServerContext *context,
    const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer)
{
    return observable::streamInfo(
        parts, context, features::command(feature, "InitializeValve"), request, writer);
}

grpc::Status ValveImpl::InitializeValve_Result(grpc::ServerContext *,
    const sila::CommandExecutionUUID *request, valvecontrol::InitializeValve_Responses *response)
{
    return observable::result(parts, features::command(feature, "InitializeValve"), request, response);
}

grpc::Status ValveImpl::Get_NumberOfPositions(grpc::ServerContext *,
    const valvecontrol::Get_NumberOfPositions_Parameters *,
    valvecontrol::Get_NumberOfPositions_Responses *response)
{
    // Passes the count on as it is; the fallback to 12 belongs to the range check in
    // SwitchToPosition alone.
    response->mutable_numberofpositions()->set_value(parts.device.snapshot().portCount);
    return grpc::Status::OK;
}

grpc::Status ValveImpl::Subscribe_Position(grpc::ServerContext *context,
    const valvecontrol::Subscribe_Position_Parameters *,
    grpc::ServerWriter<valvecontrol::Subscribe_Position_Responses> *writer)
{
    // The first function picks the watched value out of a snapshot, the second writes it into the
    // message to be streamed.
    return observable::subscribe(
        parts, context, writer, [](const DeviceSnapshot &s) { return s.valvePosition; },
        [](valvecontrol::Subscribe_Position_Responses *m, int v) { m->mutable_position()->set_value(v); });
}
