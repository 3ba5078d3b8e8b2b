/*
 * Builds the gRPC statuses that carry SiLA errors. Each public function fills one kind of
 * SiLAError, and a shared helper serializes it and encodes it as text.
 */
#include "silaerror.h"

#include "SiLAFramework.pb.h"

#include <QByteArray>

namespace silaerror {

namespace {

grpc::Status abort(const sila2::org::silastandard::SiLAError &error)
{
    const std::string bytes = error.SerializeAsString();
    // `fromRawData` does not copy, so `bytes` must live until `toBase64` has made its own array.
    const QByteArray text = QByteArray::fromRawData(bytes.data(), int(bytes.size())).toBase64();
    return grpc::Status(grpc::StatusCode::ABORTED, text.toStdString());
}

} // namespace

grpc::Status validation(const std::string &parameter, const std::string &message)
{
    sila2::org::silastandard::SiLAError error;
    error.mutable_validationerror()->set_parameter(parameter);
    error.mutable_validationerror()->set_message(message);
    return abort(error);
}

grpc::Status defined(const std::string &identifier, const std::string &message)
{
    sila2::org::silastandard::SiLAError error;
    error.mutable_definedexecutionerror()->set_erroridentifier(identifier);
    error.mutable_definedexecutionerror()->set_message(message);
    return abort(error);
}

grpc::Status undefined(const std::string &message)
{
    sila2::org::silastandard::SiLAError error;
    error.mutable_undefinedexecutionerror()->set_message(message);
    return abort(error);
}

grpc::Status framework(Framework type, const std::string &message)
{
    sila2::org::silastandard::SiLAError error;
    // The cast relies on the numbers in `Framework` matching those of the protobuf enum;
    // renumbering either one would send the wrong error type.
    error.mutable_frameworkerror()->set_errortype(
        static_cast<sila2::org::silastandard::FrameworkError_ErrorType>(type));
    error.mutable_frameworkerror()->set_message(message);
    return abort(error);
}

} // namespace silaerror
