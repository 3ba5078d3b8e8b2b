/*
 * Turns client requests for dosing, drive control and syringe setup into device commands, and
 * device snapshots into answers. A request that moves the plunger is checked against one snapshot,
 * converted from µl and µl/min into steps and a speed, and packed into a plan that Movements
 * starts; the client gets back the UUID of the execution. Progress and results are then served by
 * the shared observable helpers, which find the execution by the same command identifier the plan
 * carried. Stop, pause, resume and the syringe volume go straight to the device and are answered
 * in the same call.
 */
#include "devicefeatures.h"
#include "featurelist.h"
#include "movements.h"
#include "units.h"

#include <cmath>

namespace {

const std::string &dosingFeature = features::dosing;
const std::string &driveFeature = features::driveControl;

// A Real parameter that is present and a number; else the validation error.
grpc::Status readReal(
    bool present, const sila::Real &value, const std::string &parameter, const char *name, double *out)
{
    // An absent message field would read as 0, a valid number, so presence has to be tested on its
    // own.
    if (!present)
        return silaerror::validation(parameter, std::string("the parameter ") + name + " is missing");
    // Refuses infinities as well as NaN. A NaN would slip through the later range checks, since
    // both `level < 0` and `level > s.syringeVolume` are false for it.
    if (!std::isfinite(value.value()))
        return silaerror::validation(parameter, std::string("the parameter ") + name + " is not a number");
    *out = value.value();
    return grpc::Status::OK;
}

// The pump's own conditions for a move: a syringe volume to compute with.
grpc::Status needSyringe(const DeviceSnapshot &s, const std::string &feature)
{
    // A volume of 0 or less counts as not set. Handlers call this before they convert between µl
    // and steps, which depends on the syringe.
    if (s.syringeVolume <= 0)
        return silaerror::defined(features::error(feature, "DeviceError"),
            "the device keeps no syringe volume: set it with SetSyringeVolume first");
    return grpc::Status::OK;
}

// Converts a flow rate into the device's speed setting. `u` is written only on success. The flow
// must be positive: callers with a signed flow pass its absolute value and keep the direction
// themselves.
grpc::Status flowSpeed(double flow, const DeviceSnapshot &s, const std::string &parameter, int *u)
{
    // The limits serve the error text alone; whether the flow is possible is decided by
    // `speedFor`.
    const units::SpeedLimits l = units::limits(s);
    // A flow of 0 or less never reaches `speedFor` and ends in the same range error as one that is
    // too slow or too fast.
    const std::optional<int> speed = flow > 0 ? units::speedFor(flow, s) : std::nullopt;
    if (!speed)
        return silaerror::validation(parameter,
            QStringLiteral("the flow rate %1 µl/min is outside this pump's range with its %2 µl syringe (%3 "
                           "to %4 µl/min)")
                .arg(units::number(flow))
                .arg(s.syringeVolume)
                .arg(units::number(l.flowMin), units::number(l.flowMax))
                .toStdString());
    *u = *speed;
    return grpc::Status::OK;
}

// `uuid` must stay a reference: callers write `confirm(start(..., &uuid), uuid, response)`, where
// the order of evaluating arguments is not fixed. Passed by value, the string could be copied
// before `start` fills it.
grpc::Status confirm(
    const grpc::Status &started, const std::string &uuid, sila::CommandConfirmation *response)
{
    if (started.ok())
        response->mutable_commandexecutionuuid()->set_value(uuid);
    return started;
}

// Stop, pause and resume act on the device whatever runs.
grpc::Status deviceAction(const DeviceSnapshot &before, const DeviceReply &reply, const std::string &feature)
{
    // The snapshot is tested first because callers hand over a default reply when the device was
    // already disconnected. The second test catches a connection lost between the snapshot and the
    // command.
    if (!before.connected || reply.outcome == DeviceReply::NoConnection)
        return silaerror::defined(
            features::error(feature, "DeviceDisconnected"), "the device is not connected");
    if (reply.outcome != DeviceReply::Accepted)
        return silaerror::defined(features::error(feature, "DeviceError"), reply.text.toStdString());
    return grpc::Status::OK;
}

// Asks the device itself rather than Movements, so it needs no execution UUID and works when no
// movement is known. `feature` decides under which feature the errors are named.
grpc::Status stopDevice(const ServerParts &parts, const std::string &feature)
{
    const DeviceSnapshot before = parts.device.snapshot();
    if (!before.connected)
        return silaerror::defined(
            features::error(feature, "DeviceDisconnected"), "the device is not connected");
    if (!parts.device.stop())
        return silaerror::defined(
            features::error(feature, "DeviceError"), "the device did not confirm the stop");
    return grpc::Status::OK;
}

// Serves both SetFillLevel and GenerateFlow, though it serializes the SetFillLevel message.
// GenerateFlow_Result parses these bytes as its own type, so both messages must keep the fill
// level under the same field number and type.
std::string fillLevelResponse(double level)
{
    dosing::SetFillLevel_Responses r;
    r.mutable_filllevel()->set_value(level);
    return r.SerializeAsString();
}

} // namespace

// Moves the plunger to an absolute level; whether that fills or empties the syringe follows from
// where it stands. All parameters are checked before the movement starts, so a refused request
// leaves no execution behind.
grpc::Status DosingImpl::SetFillLevel(grpc::ServerContext *, const dosing::SetFillLevel_Parameters *request,
    sila::CommandConfirmation *response)
{
    const std::string command = "SetFillLevel";
    double level = 0, flow = 0;
    grpc::Status status = readReal(request->has_filllevel(), request->filllevel(),
        features::parameter(dosingFeature, command, "FillLevel"), "FillLevel", &level);
    if (status.ok())
        status = readReal(request->has_flowrate(), request->flowrate(),
            features::parameter(dosingFeature, command, "FlowRate"), "FlowRate", &flow);
    if (!status.ok())
        return status;
    // One snapshot serves all the checks and conversions below, so that syringe volume and plunger
    // position belong to the same moment.
    const DeviceSnapshot s = parts.device.snapshot();
    if (!(status = needSyringe(s, dosingFeature)).ok())
        return status;
    // Both ends are allowed: 0 empties the syringe, and the full volume fills it.
    if (level < 0 || level > s.syringeVolume)
        return silaerror::validation(features::parameter(dosingFeature, command, "FillLevel"),
            QStringLiteral("the fill level %1 µl is outside the syringe (0 to %2 µl)")
                .arg(units::number(level))
                .arg(s.syringeVolume)
                .toStdString());
    int u = 0;
    if (!(status = flowSpeed(flow, s, features::parameter(dosingFeature, command, "FlowRate"), &u)).ok())
        return status;
    const long long target = units::stepsOf(level, s);
    Movements::Plan plan;
    plan.feature = dosingFeature;
    plan.command = features::command(dosingFeature, command);
    // Captures copies, since the plan is handed over to Movements and must not refer to this
    // handler's local variables.
    plan.send = [u, target](DeviceAdapter &d) { return d.movePlunger(int(target), u); };
    plan.kind = Movements::Plan::Kind::Plunger;
    plan.target = int(target);
    // The distance is signed: from step 2000 to step 500 it is -1500, while a move that fills the
    // syringe gives a positive number.
    plan.seconds = units::moveSeconds(target - s.plungerSteps, u, s);
    // The level comes from the state after the movement, not from the request, so it tells where
    // the plunger ended.
    plan.responses = [](const DeviceSnapshot &, const DeviceSnapshot &after) {
        return fillLevelResponse(after.fillLevel());
    };
    std::string uuid;
    return confirm(parts.movements.start(std::move(plan), &uuid), uuid, response);
}

grpc::Status DosingImpl::SetFillLevel_Info(grpc::ServerContext *context,
    const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer)
{
    // The identifier must be the one put into `plan.command`, as the lookup goes by it together
    // with the UUID.
    return observable::streamInfo(
        parts, context, features::command(dosingFeature, "SetFillLevel"), request, writer);
}

grpc::Status DosingImpl::SetFillLevel_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
    dosing::SetFillLevel_Responses *response)
{
    return observable::result(parts, features::command(dosingFeature, "SetFillLevel"), request, response);
}

// Moves a relative volume whose sign gives the direction. Internally it becomes a move to an
// absolute plunger position, worked out from the snapshot, with the flow rate as a separate
// positive number.
grpc::Status DosingImpl::DoseVolume(
    grpc::ServerContext *, const dosing::DoseVolume_Parameters *request, sila::CommandConfirmation *response)
{
    const std::string command = "DoseVolume";
    const std::string volumeParameter = features::parameter(dosingFeature, command, "Volume");
    double volume = 0, flow = 0;
    grpc::Status status
        = readReal(request->has_volume(), request->volume(), volumeParameter, "Volume", &volume);
    if (status.ok())
        status = readReal(request->has_flowrate(), request->flowrate(),
            features::parameter(dosingFeature, command, "FlowRate"), "FlowRate", &flow);
    if (!status.ok())
        return status;
    // Zero has no direction and is refused here. 5000 µl is also the largest syringe that
    // SetSyringeVolume accepts; the limit for the syringe in place follows below.
    if (volume == 0 || std::abs(volume) > 5000)
        return silaerror::validation(volumeParameter,
            "the volume must be between -5000 and 5000 µl and not 0 (positive dispenses, negative "
            "aspirates)");
    const DeviceSnapshot s = parts.device.snapshot();
    if (!(status = needSyringe(s, dosingFeature)).ok())
        return status;
    // Converted without its sign, so `steps` is a plain distance and `dispense` alone holds the
    // direction.
    const long long steps = units::stepsOf(std::abs(volume), s);
    // A volume too small to move the plunger would otherwise start a movement that goes nowhere.
    if (steps < 1)
        return silaerror::validation(volumeParameter,
            QStringLiteral("%1 µl is less than one plunger step (%2 µl)")
                .arg(units::number(std::abs(volume)), units::number(units::microlitresOf(1, s)))
                .toStdString());
    const bool dispense = volume > 0;
    // Compared in steps, the unit of the target, so that the target cannot fall below 0. With the
    // plunger at 1000, a dose of 1200 steps would end at -200 and is refused; exactly 1000 empties
    // the syringe.
    if (dispense && steps > s.plungerSteps)
        return silaerror::validation(volumeParameter,
            QStringLiteral("cannot dispense %1 µl: the syringe holds %2 µl")
                .arg(units::number(volume), units::number(s.fillLevel()))
                .toStdString());
    // The same check at the other end: with a full stroke of 3000 and the plunger at 2500, 500
    // steps just fit and 600 are refused.
    if (!dispense && s.plungerSteps + steps > s.fullStroke())
        return silaerror::validation(volumeParameter,
            QStringLiteral("cannot aspirate %1 µl: the syringe has room for %2 µl")
                .arg(units::number(-volume), units::number(s.syringeVolume - s.fillLevel()))
                .toStdString());
    int u = 0;
    if (!(status = flowSpeed(flow, s, features::parameter(dosingFeature, command, "FlowRate"), &u)).ok())
        return status;
    Movements::Plan plan;
    plan.feature = dosingFeature;
    plan.command = features::command(dosingFeature, command);
    // A dose is a move to where the plunger is to end: where it starts from is known.
    const int target = int(dispense ? s.plungerSteps - steps : s.plungerSteps + steps);
    // From step 1000, dispensing 200 steps sends the plunger to 800, and aspirating them sends it
    // to 1200. The two range checks above keep the target between 0 and the full stroke.
    plan.send = [u, target](DeviceAdapter &d) { return d.movePlunger(target, u); };
    plan.kind = Movements::Plan::Kind::Plunger;
    plan.target = target;
    plan.seconds = units::moveSeconds(steps, u, s);
    // The dosed volume is the difference of the levels and keeps the request's sign convention:
    // from 300 to 250 µl gives 50, from 300 to 350 µl gives -50.
    plan.responses = [](const DeviceSnapshot &before, const DeviceSnapshot &after) {
        dosing::DoseVolume_Responses r;
        r.mutable_dosedvolume()->set_value(before.fillLevel() - after.fillLevel());
        return r.SerializeAsString();
    };
    std::string uuid;
    return confirm(parts.movements.start(std::move(plan), &uuid), uuid, response);
}

grpc::Status DosingImpl::DoseVolume_Info(grpc::ServerContext *context,
    const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer)
{
    return observable::streamInfo(
        parts, context, features::command(dosingFeature, "DoseVolume"), request, writer);
}

grpc::Status DosingImpl::DoseVolume_Result(
    grpc::ServerContext *, const sila::CommandExecutionUUID *request, dosing::DoseVolume_Responses *response)
{
    return observable::result(parts, features::command(dosingFeature, "DoseVolume"), request, response);
}

// Runs the plunger at the given flow to the end of its stroke. There is no volume parameter: the
// sign of the flow picks the end, and the movement is over when the syringe is empty or full.
grpc::Status DosingImpl::GenerateFlow(grpc::ServerContext *, const dosing::GenerateFlow_Parameters *request,
    sila::CommandConfirmation *response)
{
    const std::string command = "GenerateFlow";
    const std::string flowParameter = features::parameter(dosingFeature, command, "FlowRate");
    double flow = 0;
    grpc::Status status
        = readReal(request->has_flowrate(), request->flowrate(), flowParameter, "FlowRate", &flow);
    if (!status.ok())
        return status;
    if (flow == 0)
        return silaerror::validation(
            flowParameter, "the flow rate must not be 0 (positive dispenses, negative aspirates)");
    const DeviceSnapshot s = parts.device.snapshot();
    if (!(status = needSyringe(s, dosingFeature)).ok())
        return status;
    const bool dispense = flow > 0;
    const int target = dispense ? 0 : s.fullStroke();
    // The plunger already stands at the end it would run to, so there is no distance left to move.
    if (s.plungerSteps == target)
        return silaerror::validation(flowParameter,
            dispense ? "the syringe is empty: there is nothing to dispense"
                     : "the syringe is full: there is no room to aspirate");
    int u = 0;
    // The sign has been used up in `target`; `flowSpeed` would refuse a negative number.
    if (!(status = flowSpeed(std::abs(flow), s, flowParameter, &u)).ok())
        return status;
    Movements::Plan plan;
    plan.feature = dosingFeature;
    plan.command = features::command(dosingFeature, command);
    plan.send = [u, target](DeviceAdapter &d) { return d.movePlunger(target, u); };
    plan.kind = Movements::Plan::Kind::Plunger;
    plan.target = target;
    plan.seconds = units::moveSeconds(target - s.plungerSteps, u, s);
    // How far the plunger went is not known beforehand to the client, so the answer is the level
    // it ended at.
    plan.responses = [](const DeviceSnapshot &, const DeviceSnapshot &after) {
        return fillLevelResponse(after.fillLevel());
    };
    std::string uuid;
    return confirm(parts.movements.start(std::move(plan), &uuid), uuid, response);
}

grpc::Status DosingImpl::GenerateFlow_Info(grpc::ServerContext *context,
    const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer)
{
    return observable::streamInfo(
        parts, context, features::command(dosingFeature, "GenerateFlow"), request, writer);
}

grpc::Status DosingImpl::GenerateFlow_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
    dosing::GenerateFlow_Responses *response)
{
    return observable::result(parts, features::command(dosingFeature, "GenerateFlow"), request, response);
}

grpc::Status DosingImpl::StopDosage(
    grpc::ServerContext *, const dosing::StopDosage_Parameters *, dosing::StopDosage_Responses *)
{
    return stopDevice(parts, dosingFeature);
}

grpc::Status DosingImpl::Get_MaxSyringeFillLevel(grpc::ServerContext *,
    const dosing::Get_MaxSyringeFillLevel_Parameters *, dosing::Get_MaxSyringeFillLevel_Responses *response)
{
    // Passes on the stored volume as it is, without the check for a missing syringe that the
    // dosing commands make.
    response->mutable_maxsyringefilllevel()->set_value(parts.device.snapshot().syringeVolume);
    return grpc::Status::OK;
}

grpc::Status DosingImpl::Subscribe_SyringeFillLevel(grpc::ServerContext *context,
    const dosing::Subscribe_SyringeFillLevel_Parameters *,
    grpc::ServerWriter<dosing::Subscribe_SyringeFillLevel_Responses> *writer)
{
    // The level is compared as an exact double, so even a change of a single plunger step is a new
    // value to send.
    return observable::subscribe(
        parts, context, writer, [](const DeviceSnapshot &s) { return s.fillLevel(); },
        [](dosing::Subscribe_SyringeFillLevel_Responses *m, double v) {
            m->mutable_syringefilllevel()->set_value(v);
        });
}

grpc::Status DosingImpl::Get_FlowRate(
    grpc::ServerContext *, const dosing::Get_FlowRate_Parameters *, dosing::Get_FlowRate_Responses *response)
{
    const DeviceSnapshot s = parts.device.snapshot();
    // Computed from the speed in the snapshot, not measured; whether the plunger is moving is not
    // looked at.
    response->mutable_flowrate()->set_value(units::flowOf(s.speed, s));
    return grpc::Status::OK;
}

grpc::Status DosingImpl::Get_MaxFlowRate(grpc::ServerContext *, const dosing::Get_MaxFlowRate_Parameters *,
    dosing::Get_MaxFlowRate_Responses *response)
{
    // Depends on the syringe in the snapshot. It is the same upper limit that the range error of
    // `flowSpeed` names.
    response->mutable_maxflowrate()->set_value(units::limits(parts.device.snapshot()).flowMax);
    return grpc::Status::OK;
}

// Goes through Movements like a dose, so it is refused while another movement runs. It needs no
// syringe volume, and the plan leaves `seconds` empty, giving no expected duration.
grpc::Status DriveControlImpl::InitializePumpDrive(
    grpc::ServerContext *, const drive::InitializePumpDrive_Parameters *, sila::CommandConfirmation *response)
{
    Movements::Plan plan;
    plan.feature = driveFeature;
    plan.command = features::command(driveFeature, "InitializePumpDrive");
    plan.send = [](DeviceAdapter &d) { return d.initialise(); };
    plan.kind = Movements::Plan::Kind::Initialisation;
    // The response has no content; an empty string parses as a message with no fields set, so the
    // result call needs no special case.
    plan.responses = [](const DeviceSnapshot &, const DeviceSnapshot &) { return std::string(); };
    std::string uuid;
    return confirm(parts.movements.start(std::move(plan), &uuid), uuid, response);
}

grpc::Status DriveControlImpl::InitializePumpDrive_Info(grpc::ServerContext *context,
    const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer)
{
    return observable::streamInfo(
        parts, context, features::command(driveFeature, "InitializePumpDrive"), request, writer);
}

grpc::Status DriveControlImpl::InitializePumpDrive_Result(grpc::ServerContext *,
    const sila::CommandExecutionUUID *request, drive::InitializePumpDrive_Responses *response)
{
    return observable::result(
        parts, features::command(driveFeature, "InitializePumpDrive"), request, response);
}

grpc::Status DriveControlImpl::PauseDrive(
    grpc::ServerContext *, const drive::PauseDrive_Parameters *, drive::PauseDrive_Responses *)
{
    const DeviceSnapshot before = parts.device.snapshot();
    // When the snapshot shows no connection the device is not asked. The default reply only fills
    // the argument, as `deviceAction` returns the disconnected error before it reads it.
    return deviceAction(before, before.connected ? parts.device.pause() : DeviceReply(), driveFeature);
}

grpc::Status DriveControlImpl::ResumeDrive(
    grpc::ServerContext *, const drive::ResumeDrive_Parameters *, drive::ResumeDrive_Responses *)
{
    const DeviceSnapshot before = parts.device.snapshot();
    return deviceAction(before, before.connected ? parts.device.resume() : DeviceReply(), driveFeature);
}

grpc::Status DriveControlImpl::StopDrive(
    grpc::ServerContext *, const drive::StopDrive_Parameters *, drive::StopDrive_Responses *)
{
    return stopDevice(parts, driveFeature);
}

grpc::Status DriveControlImpl::Subscribe_DriveState(grpc::ServerContext *context,
    const drive::Subscribe_DriveState_Parameters *,
    grpc::ServerWriter<drive::Subscribe_DriveState_Responses> *writer)
{
    // The state is turned into a std::string here, which makes that the type that is compared and
    // kept between updates.
    return observable::subscribe(
        parts, context, writer, [](const DeviceSnapshot &s) { return s.state().toStdString(); },
        [](drive::Subscribe_DriveState_Responses *m, const std::string &v) {
            m->mutable_drivestate()->set_value(v);
        });
}

grpc::Status SyringeConfigImpl::SetSyringeVolume(grpc::ServerContext *,
    const syringeconfig::SetSyringeVolume_Parameters *request, syringeconfig::SetSyringeVolume_Responses *)
{
    const std::string &feature = features::syringe;
    const std::string parameter = features::parameter(feature, "SetSyringeVolume", "SyringeVolume");
    if (!request->has_syringevolume())
        return silaerror::validation(parameter, "the parameter SyringeVolume is missing");
    static const long long sizes[] = { 25, 50, 100, 250, 500, 1000, 2500, 5000 };
    const long long volume = request->syringevolume().value();
    // The full 64-bit value is compared before it is narrowed to int further down. Narrowed first,
    // 4294967346 would commonly turn into 50 and pass as a valid size.
    if (std::find(std::begin(sizes), std::end(sizes), volume) == std::end(sizes))
        return silaerror::validation(parameter,
            "the pump takes syringes of 25, 50, 100, 250, 500, 1000, 2500 and 5000 µl, not "
                + std::to_string(volume));
    // The target steps and speed of a running movement were computed with the present volume, so
    // the volume must not change under it.
    if (parts.movements.moving())
        return silaerror::defined(features::error(feature, "MovementInProgress"),
            "a movement is running; the syringe stays as it is");
    const DeviceSnapshot before = parts.device.snapshot();
    return deviceAction(
        before, before.connected ? parts.device.setSyringeVolume(int(volume)) : DeviceReply(), feature);
}

grpc::Status SyringeConfigImpl::Get_SyringeVolume(grpc::ServerContext *,
    const syringeconfig::Get_SyringeVolume_Parameters *, syringeconfig::Get_SyringeVolume_Responses *response)
{
    response->mutable_syringevolume()->set_value(parts.device.snapshot().syringeVolume);
    return grpc::Status::OK;
}
