#pragma once

#include "deviceadapter.h"
#include "executions.h"

#include <grpcpp/support/status.h>

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The one movement a device makes at a time, as an observable command execution: started by a
// device command, followed through the device's polls, ended by the device, a stop, an error or
// an unplugged cable.
class Movements {
public:
    struct Plan {
        std::string feature; // fully qualified: its errors are named below it
        std::string command; // fully qualified command identifier
        std::function<DeviceReply(DeviceAdapter &)> send; // the device command that starts it
        enum class Kind { Plunger, Valve, Initialisation } kind = Kind::Plunger;
        int target = 0; // plunger steps, or valve port
        int direction = 0; // valve: +1 up the port numbers, -1 down, 0 the shortest way
        std::optional<double> seconds; // expected duration
        // The serialized responses, from the state before and after the movement.
        std::function<std::string(const DeviceSnapshot &before, const DeviceSnapshot &after)> responses;
    };

    Movements(DeviceAdapter &device, Executions &executions) : device(device), executions(executions) { }
    ~Movements();

    // Sends the movement's command; on success `uuid` names the new execution. Refused with a
    // defined execution error of the plan's feature while another movement runs, without a
    // device, or when the device rejects the command (its own text).
    grpc::Status start(Plan plan, std::string *uuid);
    // Whether a movement runs now (other commands that move the device wait for none).
    bool moving() const;

    // On the execution's behalf (CancelController, PauseController): false when that UUID is
    // no movement that runs now.
    bool cancel(const std::string &uuid);
    bool cancelAll();
    enum class PauseResult { Done, NotRunning, WrongState, DeviceFailed };
    PauseResult pause(const std::string &uuid, QString *deviceText);
    PauseResult resume(const std::string &uuid, QString *deviceText);
    bool paused() const;

    void shutdown();

private:
    void follow(
        std::shared_ptr<Execution> execution, Plan plan, DeviceSnapshot before, unsigned long long polls);
    std::shared_ptr<Execution> runningExecution() const;

    DeviceAdapter &device;
    Executions &executions;
    mutable std::mutex lock;
    bool starting = false;
    std::shared_ptr<Execution> running;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> stopping { false };
    std::thread follower;
};
