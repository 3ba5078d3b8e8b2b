/*
 * Declares the gRPC services that offer cancelling, pausing, status, dosing, drive, syringe and
 * valve functions to SiLA 2 clients. Each class overrides handlers of one generated service and
 * holds its own copy of the ServerParts it is given. A long-running command is split over three
 * handlers: the first returns a confirmation with an execution UUID, and the client passes that
 * UUID to the _Info handler for progress and to the _Result handler for the outcome. Get_ calls
 * answer once, while Subscribe_ calls keep a stream open. gRPC does not own a registered service,
 * so these objects must outlive the server.
 */
#pragma once

#include "observable.h"

#include "CancelController.grpc.pb.h"
#include "DeviceStatusProvider.grpc.pb.h"
#include "PauseController.grpc.pb.h"
#include "PumpDriveControlService.grpc.pb.h"
#include "PumpFluidDosingService.grpc.pb.h"
#include "SyringeConfigurationController.grpc.pb.h"
#include "ValvePositionController.grpc.pb.h"

namespace sila = sila2::org::silastandard;
namespace cancelcontroller = sila2::org::silastandard::core::commands::cancelcontroller::v1;
namespace pausecontroller = sila2::org::silastandard::core::commands::pausecontroller::v1;
namespace dosing = sila2::com::orviklabs::pumps::syringepumps::pumpfluiddosingservice::v1;
namespace drive = sila2::com::orviklabs::pumps::syringepumps::pumpdrivecontrolservice::v1;
namespace syringeconfig = sila2::com::orviklabs::pumps::syringepumps::syringeconfigurationcontroller::v1;
namespace valvecontrol = sila2::com::orviklabs::valves::valvepositioncontroller::v1;
namespace devicestatus = sila2::com::orviklabs::devices::devicestatusprovider::v1;

// Cancels this server's own observable command executions by stopping the device.
class CancelControllerImpl final : public cancelcontroller::CancelController::Service {
public:
    // The parts are copied, so the argument itself may be a temporary.
    explicit CancelControllerImpl(const ServerParts &parts) : parts(parts) { }
    // Concerns the one execution named in the request, whereas CancelAll needs no UUID. The
    // override keyword matters throughout: a handler whose signature no longer fits the generated
    // one fails to compile instead of leaving the base class to answer UNIMPLEMENTED.
    grpc::Status CancelCommand(grpc::ServerContext *,
        const cancelcontroller::CancelCommand_Parameters *request,
        cancelcontroller::CancelCommand_Responses *) override;
    grpc::Status CancelAll(grpc::ServerContext *, const cancelcontroller::CancelAll_Parameters *,
        cancelcontroller::CancelAll_Responses *) override;

private:
    // Const because gRPC runs handlers on several threads at once: they can all read this member
    // without a lock. Anything that changes has to be guarded where it lives.
    const ServerParts parts;
};

// Pauses and resumes this server's own observable command executions by pausing the device.
class PauseControllerImpl final : public pausecontroller::PauseController::Service {
public:
    explicit PauseControllerImpl(const ServerParts &parts) : parts(parts) { }
    // The adapter keeps a single paused flag for the whole device, so holding one execution holds
    // whatever the device is doing.
    grpc::Status Pause(grpc::ServerContext *, const pausecontroller::Pause_Parameters *request,
        pausecontroller::Pause_Responses *) override;
    grpc::Status Resume(grpc::ServerContext *, const pausecontroller::Resume_Parameters *request,
        pausecontroller::Resume_Responses *) override;
    // Answers with the value at the time of the call; a client that wants to follow it has to ask
    // again.
    grpc::Status Get_Paused(grpc::ServerContext *, const pausecontroller::Get_Paused_Parameters *,
        pausecontroller::Get_Paused_Responses *response) override;

private:
    const ServerParts parts;
};

// Declares reads only, with no handler that returns a confirmation. The state is the one stream
// among them; type, serial number, firmware and last error are single answers.
class DeviceStatusImpl final : public devicestatus::DeviceStatusProvider::Service {
public:
    explicit DeviceStatusImpl(const ServerParts &parts) : parts(parts) { }
    // The stream lasts as long as this method runs and occupies a thread of the synchronous server
    // meanwhile. The context is where a client's cancellation shows. Context and writer belong to
    // gRPC and must not be kept after the return.
    grpc::Status Subscribe_DeviceState(grpc::ServerContext *context,
        const devicestatus::Subscribe_DeviceState_Parameters *,
        grpc::ServerWriter<devicestatus::Subscribe_DeviceState_Responses> *writer) override;
    grpc::Status Get_DeviceType(grpc::ServerContext *, const devicestatus::Get_DeviceType_Parameters *,
        devicestatus::Get_DeviceType_Responses *response) override;
    grpc::Status Get_SerialNumber(grpc::ServerContext *, const devicestatus::Get_SerialNumber_Parameters *,
        devicestatus::Get_SerialNumber_Responses *response) override;
    grpc::Status Get_FirmwareVersion(grpc::ServerContext *,
        const devicestatus::Get_FirmwareVersion_Parameters *,
        devicestatus::Get_FirmwareVersion_Responses *response) override;
    grpc::Status Get_LastDeviceError(grpc::ServerContext *,
        const devicestatus::Get_LastDeviceError_Parameters *,
        devicestatus::Get_LastDeviceError_Responses *response) override;

private:
    const ServerParts parts;
};

// Three commands of the three-handler kind, one plain stop, and reads of the fill level and flow
// rate with their upper limits.
class DosingImpl final : public dosing::PumpFluidDosingService::Service {
public:
    explicit DosingImpl(const ServerParts &parts) : parts(parts) { }
    // The confirmation is not the result: it tells the client that an execution exists, and the
    // movement may go on long after this call has returned.
    grpc::Status SetFillLevel(grpc::ServerContext *, const dosing::SetFillLevel_Parameters *request,
        sila::CommandConfirmation *response) override;
    // Ends for the client when this method returns, so returning early cuts off the progress of an
    // execution that may still be running.
    grpc::Status SetFillLevel_Info(grpc::ServerContext *context, const sila::CommandExecutionUUID *request,
        grpc::ServerWriter<sila::ExecutionInfo> *writer) override;
    // The UUID has the same message type for every command, so one that belongs to DoseVolume can
    // arrive here as well. The type system cannot tell them apart; only looking the execution up
    // can.
    grpc::Status SetFillLevel_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
        dosing::SetFillLevel_Responses *response) override;
    grpc::Status DoseVolume(grpc::ServerContext *, const dosing::DoseVolume_Parameters *request,
        sila::CommandConfirmation *response) override;
    grpc::Status DoseVolume_Info(grpc::ServerContext *context, const sila::CommandExecutionUUID *request,
        grpc::ServerWriter<sila::ExecutionInfo> *writer) override;
    grpc::Status DoseVolume_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
        dosing::DoseVolume_Responses *response) override;
    // Follows the same pattern as the two commands above, with a result type of its own.
    grpc::Status GenerateFlow(grpc::ServerContext *, const dosing::GenerateFlow_Parameters *request,
        sila::CommandConfirmation *response) override;
    grpc::Status GenerateFlow_Info(grpc::ServerContext *context, const sila::CommandExecutionUUID *request,
        grpc::ServerWriter<sila::ExecutionInfo> *writer) override;
    grpc::Status GenerateFlow_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
        dosing::GenerateFlow_Responses *response) override;
    // Answers in a single exchange without a confirmation, so there is no UUID to follow and no
    // result to fetch.
    grpc::Status StopDosage(grpc::ServerContext *, const dosing::StopDosage_Parameters *,
        dosing::StopDosage_Responses *) override;
    grpc::Status Get_MaxSyringeFillLevel(grpc::ServerContext *,
        const dosing::Get_MaxSyringeFillLevel_Parameters *,
        dosing::Get_MaxSyringeFillLevel_Responses *response) override;
    // A stream, unlike the maximum above, because the level changes throughout a movement.
    grpc::Status Subscribe_SyringeFillLevel(grpc::ServerContext *context,
        const dosing::Subscribe_SyringeFillLevel_Parameters *,
        grpc::ServerWriter<dosing::Subscribe_SyringeFillLevel_Responses> *writer) override;
    // A single answer although the flow can change, so a client has to repeat the call to follow
    // it.
    grpc::Status Get_FlowRate(grpc::ServerContext *, const dosing::Get_FlowRate_Parameters *,
        dosing::Get_FlowRate_Responses *response) override;
    grpc::Status Get_MaxFlowRate(grpc::ServerContext *, const dosing::Get_MaxFlowRate_Parameters *,
        dosing::Get_MaxFlowRate_Responses *response) override;

private:
    const ServerParts parts;
};

// Only the initialisation is a three-handler command here; pausing, resuming and stopping each
// finish within their call.
class DriveControlImpl final : public drive::PumpDriveControlService::Service {
public:
    explicit DriveControlImpl(const ServerParts &parts) : parts(parts) { }
    // Initialising moves the plunger home and pushes out what the syringe holds. Connecting leaves
    // it out, so it takes a request of its own.
    grpc::Status InitializePumpDrive(grpc::ServerContext *, const drive::InitializePumpDrive_Parameters *,
        sila::CommandConfirmation *response) override;
    grpc::Status InitializePumpDrive_Info(grpc::ServerContext *context,
        const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer) override;
    grpc::Status InitializePumpDrive_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
        drive::InitializePumpDrive_Responses *response) override;
    // Carries no confirmation, and neither do the two calls after it: they act on a movement that
    // is already running and start no execution of their own.
    grpc::Status PauseDrive(
        grpc::ServerContext *, const drive::PauseDrive_Parameters *, drive::PauseDrive_Responses *) override;
    grpc::Status ResumeDrive(grpc::ServerContext *, const drive::ResumeDrive_Parameters *,
        drive::ResumeDrive_Responses *) override;
    grpc::Status StopDrive(
        grpc::ServerContext *, const drive::StopDrive_Parameters *, drive::StopDrive_Responses *) override;
    // Holds its thread for as long as the client listens, like the other subscriptions.
    grpc::Status Subscribe_DriveState(grpc::ServerContext *context,
        const drive::Subscribe_DriveState_Parameters *,
        grpc::ServerWriter<drive::Subscribe_DriveState_Responses> *writer) override;

private:
    const ServerParts parts;
};

// Has no three-handler command, since storing the volume moves nothing.
class SyringeConfigImpl final : public syringeconfig::SyringeConfigurationController::Service {
public:
    explicit SyringeConfigImpl(const ServerParts &parts) : parts(parts) { }
    // The volume is the scale of the fill level: 1500 of 3000 steps are 250 microlitres with a 500
    // microlitre syringe and 500 with a 1000 one. Changing it therefore changes the level computed
    // for a plunger that has not moved.
    grpc::Status SetSyringeVolume(grpc::ServerContext *,
        const syringeconfig::SetSyringeVolume_Parameters *request,
        syringeconfig::SetSyringeVolume_Responses *) override;
    grpc::Status Get_SyringeVolume(grpc::ServerContext *, const syringeconfig::Get_SyringeVolume_Parameters *,
        syringeconfig::Get_SyringeVolume_Responses *response) override;

private:
    const ServerParts parts;
};

// Two commands of the three-handler kind, for turning and for initialising, with the number of
// positions as a single answer and the current position as a stream.
class ValveImpl final : public valvecontrol::ValvePositionController::Service {
public:
    explicit ValveImpl(const ServerParts &parts) : parts(parts) { }
    // Confirms first and reports later, as a turn takes time; the next two handlers belong to the
    // same execution.
    grpc::Status SwitchToPosition(grpc::ServerContext *,
        const valvecontrol::SwitchToPosition_Parameters *request,
        sila::CommandConfirmation *response) override;
    grpc::Status SwitchToPosition_Info(grpc::ServerContext *context,
        const sila::CommandExecutionUUID *request, grpc::ServerWriter<sila::ExecutionInfo> *writer) override;
    grpc::Status SwitchToPosition_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
        valvecontrol::SwitchToPosition_Responses *response) override;
    // Its UUIDs go to its own two handlers below, not to those of SwitchToPosition.
    grpc::Status InitializeValve(grpc::ServerContext *, const valvecontrol::InitializeValve_Parameters *,
        sila::CommandConfirmation *response) override;
    grpc::Status InitializeValve_Info(grpc::ServerContext *context, const sila::CommandExecutionUUID *request,
        grpc::ServerWriter<sila::ExecutionInfo> *writer) override;
    grpc::Status InitializeValve_Result(grpc::ServerContext *, const sila::CommandExecutionUUID *request,
        valvecontrol::InitializeValve_Responses *response) override;
    grpc::Status Get_NumberOfPositions(grpc::ServerContext *,
        const valvecontrol::Get_NumberOfPositions_Parameters *,
        valvecontrol::Get_NumberOfPositions_Responses *response) override;
    // In DeviceSnapshot the position 0 stands for a valve that is not initialised, so 0 is not a
    // port there.
    grpc::Status Subscribe_Position(grpc::ServerContext *context,
        const valvecontrol::Subscribe_Position_Parameters *,
        grpc::ServerWriter<valvecontrol::Subscribe_Position_Responses> *writer) override;

private:
    const ServerParts parts;
};
