/*
 * Answers the calls that cancel, pause or resume running commands, and those that read the
 * device's state and identity. Calls naming one execution go through readUuid() first, so a
 * missing or malformed UUID is refused before Movements is asked; what Movements returns is then
 * turned into a SiLA error or OK. The status calls change nothing and take their values from
 * device snapshots, once for a plain read and through observable::subscribe for the state.
 */
#include "devicefeatures.h"
#include "featurelist.h"
#include "movements.h"

#include <QRegularExpression>

namespace {

bool isUuid(const std::string &text)
{
    // Built once, on the first call. Upper-case hexadecimal digits do not match, so such a UUID is
    // refused.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

// The UUID parameter of both controllers: a validation error when missing or malformed.
template<typename Parameters>
grpc::Status readUuid(const Parameters *request, const std::string &parameter, std::string *uuid)
{
    // Both the parameter and the UUID message inside it can be absent. One that is present but
    // holds an empty string passes here and fails the pattern below.
    if (!request->has_commandexecutionuuid() || !request->commandexecutionuuid().has_uuid())
        return silaerror::validation(parameter, "the parameter CommandExecutionUUID is missing");
    *uuid = request->commandexecutionuuid().uuid().value();
    // `*uuid` already holds the refused text at this point, so callers must look at the status
    // before using it.
    if (!isUuid(*uuid))
        return silaerror::validation(parameter, "\"" + *uuid + "\" is not a UUID (36 lower-case characters)");
    return grpc::Status::OK;
}

} // namespace

grpc::Status CancelControllerImpl::CancelCommand(grpc::ServerContext *,
    const cancelcontroller::CancelCommand_Parameters *request, cancelcontroller::CancelCommand_Responses *)
{
    const std::string &feature = features::cancelController;
    std::string uuid;
    const grpc::Status valid
        = readUuid(request, features::parameter(feature, "CancelCommand", "CommandExecutionUUID"), &uuid);
    if (!valid.ok())
        return valid;
    // A well-formed UUID that matches no running execution gives this defined error, unlike a
    // malformed one, which has already ended as a validation error.
    if (!parts.movements.cancel(uuid))
        return silaerror::defined(features::error(feature, "InvalidCommandExecutionUUID"),
            "no command execution of this server with the UUID " + uuid + " is running");
    return grpc::Status::OK;
}

grpc::Status CancelControllerImpl::CancelAll(grpc::ServerContext *,
    const cancelcontroller::CancelAll_Parameters *, cancelcontroller::CancelAll_Responses *)
{
    // Nothing is checked or reported back, so the answer is OK even when nothing was running.
    parts.movements.cancelAll();
    return grpc::Status::OK;
}

namespace {

// Shared by Pause and Resume: `pausing` only picks the wording for WrongState, and `deviceText` is
// used only when the device failed.
grpc::Status pauseOutcome(
    Movements::PauseResult result, const std::string &uuid, const QString &deviceText, bool pausing)
{
    const std::string &feature = features::pauseController;
    switch (result) {
    case Movements::PauseResult::Done:
        return grpc::Status::OK;
    case Movements::PauseResult::NotRunning:
        return silaerror::defined(features::error(feature, "InvalidCommandExecutionUUID"),
            "no command execution of this server with the UUID " + uuid + " is running");
    case Movements::PauseResult::WrongState:
        return silaerror::defined(features::error(feature, "InvalidCommandState"),
            pausing ? "the execution " + uuid + " is paused already"
                    : "the execution " + uuid + " is not paused");
    case Movements::PauseResult::DeviceFailed:
        break;
    }
    // DeviceFailed ends here as an undefined error, which carries the device's own text instead of
    // an identifier from the feature.
    return silaerror::undefined("the device refused: " + deviceText.toStdString());
}

} // namespace

grpc::Status PauseControllerImpl::Pause(grpc::ServerContext *,
    const pausecontroller::Pause_Parameters *request, pausecontroller::Pause_Responses *)
{
    std::string uuid;
    const grpc::Status valid = readUuid(
        request, features::parameter(features::pauseController, "Pause", "CommandExecutionUUID"), &uuid);
    if (!valid.ok())
        return valid;
    QString text;
    // pause() fills `text` while the arguments are being evaluated, in no fixed order. This works
    // because pauseOutcome() takes the text by reference and reads it only once it runs; taken by
    // value, it could be copied while still empty.
    return pauseOutcome(parts.movements.pause(uuid, &text), uuid, text, true);
}

grpc::Status PauseControllerImpl::Resume(grpc::ServerContext *,
    const pausecontroller::Resume_Parameters *request, pausecontroller::Resume_Responses *)
{
    std::string uuid;
    const grpc::Status valid = readUuid(
        request, features::parameter(features::pauseController, "Resume", "CommandExecutionUUID"), &uuid);
    if (!valid.ok())
        return valid;
    QString text;
    return pauseOutcome(parts.movements.resume(uuid, &text), uuid, text, false);
}

grpc::Status PauseControllerImpl::Get_Paused(grpc::ServerContext *,
    const pausecontroller::Get_Paused_Parameters *, pausecontroller::Get_Paused_Responses *response)
{
    // mutable_paused() creates the inner message, so the field is present in the answer even when
    // the value is false.
    response->mutable_paused()->set_value(parts.movements.paused());
    return grpc::Status::OK;
}

grpc::Status DeviceStatusImpl::Subscribe_DeviceState(grpc::ServerContext *context,
    const devicestatus::Subscribe_DeviceState_Parameters *,
    grpc::ServerWriter<devicestatus::Subscribe_DeviceState_Responses> *writer)
{
    // The first function picks the watched value out of a snapshot, the second puts it into a
    // response message; the value is an owned string, so it does not depend on the snapshot's
    // lifetime.
    return observable::subscribe(
        parts, context, writer, [](const DeviceSnapshot &s) { return s.state().toStdString(); },
        [](devicestatus::Subscribe_DeviceState_Responses *m, const std::string &v) {
            m->mutable_devicestate()->set_value(v);
        });
}

grpc::Status DeviceStatusImpl::Get_DeviceType(grpc::ServerContext *,
    const devicestatus::Get_DeviceType_Parameters *, devicestatus::Get_DeviceType_Responses *response)
{
    // Each of these getters takes its own snapshot, so values fetched by separate calls may come
    // from different moments.
    response->mutable_devicetype()->set_value(parts.device.snapshot().typeName.toStdString());
    return grpc::Status::OK;
}

grpc::Status DeviceStatusImpl::Get_SerialNumber(grpc::ServerContext *,
    const devicestatus::Get_SerialNumber_Parameters *, devicestatus::Get_SerialNumber_Responses *response)
{
    response->mutable_serialnumber()->set_value(parts.device.snapshot().serialNumber.toStdString());
    return grpc::Status::OK;
}

grpc::Status DeviceStatusImpl::Get_FirmwareVersion(grpc::ServerContext *,
    const devicestatus::Get_FirmwareVersion_Parameters *,
    devicestatus::Get_FirmwareVersion_Responses *response)
{
    response->mutable_firmwareversion()->set_value(parts.device.snapshot().firmware.toStdString());
    return grpc::Status::OK;
}

grpc::Status DeviceStatusImpl::Get_LastDeviceError(grpc::ServerContext *,
    const devicestatus::Get_LastDeviceError_Parameters *,
    devicestatus::Get_LastDeviceError_Responses *response)
{
    // Without an error text the field is still sent, as an empty string, and the call succeeds.
    response->mutable_lastdeviceerror()->set_value(parts.device.snapshot().lastDeviceError.toStdString());
    return grpc::Status::OK;
}
