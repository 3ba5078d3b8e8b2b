#pragma once

#include <grpcpp/support/status.h>

#include <string>

// SiLA errors travel as an ABORTED status whose message is the base64 of a serialized SiLAError.
namespace silaerror {

enum class Framework {
    CommandExecutionNotAccepted = 0,
    InvalidCommandExecutionUuid = 1,
    CommandExecutionNotFinished = 2,
    InvalidMetadata = 3,
    NoMetadataAllowed = 4,
};

// parameter: the fully qualified parameter identifier.
grpc::Status validation(const std::string &parameter, const std::string &message);
// error: the fully qualified defined execution error identifier.
grpc::Status defined(const std::string &error, const std::string &message);
grpc::Status undefined(const std::string &message);
grpc::Status framework(Framework type, const std::string &message);

} // namespace silaerror
