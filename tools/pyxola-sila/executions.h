#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One run of an observable command, from its confirmation to its result.
class Execution {
public:
    enum class Status { Waiting = 0, Running = 1, FinishedSuccessfully = 2, FinishedWithError = 3 };

    struct Info {
        Status status = Status::Waiting;
        double progress = 0; // 0 to 1
        std::optional<double> remainingSeconds;
        unsigned long long version = 0; // grows with every change
    };

    Execution(std::string uuid, std::string command) : id(std::move(uuid)), commandId(std::move(command)) { }

    const std::string &uuid() const { return id; }
    // The fully qualified identifier of the command it runs.
    const std::string &command() const { return commandId; }

    Info info() const;
    bool finished() const;
    // Waits at most `wait` for a version newer than `seen`; the current info either way.
    Info waitChange(unsigned long long seen, std::chrono::milliseconds wait) const;

    void setRunning(double progress, std::optional<double> remainingSeconds);
    // The serialized responses message.
    void succeed(std::string responses);
    void fail(grpc::Status error);
    // After it finished: the responses, or the error it ended with.
    grpc::Status result(std::string *responses) const;

private:
    const std::string id;
    const std::string commandId;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Info current;
    std::string responses;
    grpc::Status error;
};

// The executions of this server, the latest ones kept so that their results can be read.
class Executions {
public:
    std::shared_ptr<Execution> create(const std::string &command);
    // The execution of that UUID, if it belongs to that command (an empty command: any).
    std::shared_ptr<Execution> find(const std::string &uuid, const std::string &command = {}) const;

private:
    static constexpr size_t kept = 1000;
    mutable std::mutex lock;
    std::deque<std::shared_ptr<Execution>> list;
};
