/*
 * Carries the client-facing side of long-running commands and of observed properties. Info and
 * result calls first look up the execution by its UUID and command; the info call then streams its
 * state, while the result call hands out the stored response bytes. Subscriptions work on device
 * snapshots instead and send a value when it differs from the last one sent. The streaming loops
 * share one pattern: write, look for cancellation or server shutdown, then wait at most one short
 * step for a change.
 */
#pragma once

#include "deviceadapter.h"
#include "executions.h"
#include "silaerror.h"

#include "SiLAFramework.pb.h"

#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <type_traits>

// What the services of one server share.
struct ServerParts {
    // These are references, not owned objects, so all four must outlive the handlers and streams
    // that use them.
    DeviceAdapter &device;
    Executions &executions;
    class Movements &movements;
    const std::atomic<bool> &stopping;
};

namespace observable {

// Streams never wait longer than this without looking whether the client left.
constexpr std::chrono::milliseconds watchStep(200);

inline void setDuration(sila2::org::silastandard::Duration *d, double seconds)
{
    // Splits the seconds into whole and fraction: 2.75 becomes 2 s and 750000000 ns. Taking the
    // floor keeps the nanosecond part from going negative.
    const double whole = std::floor(seconds);
    d->set_seconds(static_cast<long long>(whole));
    d->set_nanos(static_cast<int>((seconds - whole) * 1e9));
}

// Returns null and fills `error` when nothing is found; on success `error` is left as it was, so
// callers test the pointer.
inline std::shared_ptr<Execution> lookUp(const Executions &executions, const std::string &command,
    const sila2::org::silastandard::CommandExecutionUUID *uuid, grpc::Status *error)
{
    auto execution = executions.find(uuid->value(), command);
    if (!execution)
        *error = silaerror::framework(silaerror::Framework::InvalidCommandExecutionUuid,
            "no execution of " + command + " has the UUID \"" + uuid->value() + "\"");
    return execution;
}

// X_Info: the execution's state at once, then each change, until it has finished.
inline grpc::Status streamInfo(const ServerParts &parts, grpc::ServerContext *context,
    const std::string &command, const sila2::org::silastandard::CommandExecutionUUID *uuid,
    grpc::ServerWriter<sila2::org::silastandard::ExecutionInfo> *writer)
{
    grpc::Status error;
    const auto execution = lookUp(parts.executions, command, uuid, &error);
    if (!execution)
        return error;
    unsigned long long sent = 0;
    Execution::Info info = execution->info();
    while (true) {
        // `sent` is 0 until the first message has gone out, so the present state is sent even if
        // its version is still 0.
        if (info.version != sent || sent == 0) {
            sila2::org::silastandard::ExecutionInfo message;
            message.set_commandstatus(
                static_cast<sila2::org::silastandard::ExecutionInfo_CommandStatus>(info.status));
            message.mutable_progressinfo()->set_value(info.progress);
            // An estimate that has dropped below zero is sent as 0.
            if (info.remainingSeconds)
                setDuration(message.mutable_estimatedremainingtime(), std::max(0.0, *info.remainingSeconds));
            if (!writer->Write(message))
                return grpc::Status::CANCELLED;
            sent = info.version ? info.version : 1;
        }
        // Tested after the write, so the final state reaches the client before the stream closes.
        if (info.status == Execution::Status::FinishedSuccessfully
            || info.status == Execution::Status::FinishedWithError)
            return grpc::Status::OK;
        if (context->IsCancelled() || parts.stopping)
            return grpc::Status::CANCELLED;
        info = execution->waitChange(info.version, watchStep);
    }
}

// X_Result: the responses of a finished execution, or the error it ended with.
template<typename Responses>
grpc::Status result(const ServerParts &parts, const std::string &command,
    const sila2::org::silastandard::CommandExecutionUUID *uuid, Responses *responses)
{
    grpc::Status error;
    const auto execution = lookUp(parts.executions, command, uuid, &error);
    if (!execution)
        return error;
    // A result asked for too early is refused at once; this call does not wait for the end.
    if (!execution->finished())
        return silaerror::framework(silaerror::Framework::CommandExecutionNotFinished,
            "the execution " + uuid->value() + " has not finished yet");
    std::string bytes;
    // The bytes were serialized by the code that started the execution, so they must fit the
    // `Responses` type given here. They are parsed only when the execution ended well.
    const grpc::Status status = execution->result(&bytes);
    if (status.ok())
        responses->ParseFromString(bytes);
    return status;
}

// Subscribe_P: the value at once, then each change of it, until the client cancels.
template<typename Message, typename Read, typename Fill>
grpc::Status subscribe(const ServerParts &parts, grpc::ServerContext *context,
    grpc::ServerWriter<Message> *writer, Read read, Fill fill)
{
    using Value = std::invoke_result_t<Read, const DeviceSnapshot &>;
    DeviceSnapshot snapshot = parts.device.snapshot();
    bool first = true;
    Value last {};
    while (!context->IsCancelled() && !parts.stopping) {
        const Value value = read(snapshot);
        // Without `first`, an initial value equal to `Value{}`, such as a fill level of 0, would
        // not be sent. Comparing values rather than versions keeps unrelated device changes out of
        // the stream.
        if (first || value != last) {
            Message message;
            fill(&message, value);
            if (!writer->Write(message))
                return grpc::Status::CANCELLED;
            last = value;
            first = false;
        }
        snapshot = parts.device.waitChange(snapshot.version, watchStep);
    }
    return grpc::Status::CANCELLED;
}

} // namespace observable
