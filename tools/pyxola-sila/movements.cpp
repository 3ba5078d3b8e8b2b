/*
 * Runs one movement of the device at a time and follows it to its end. start sends the command,
 * creates an execution and starts a thread in follow, which compares device snapshots with the one
 * taken before the command and sets progress, success or failure. cancel and cancelAll only stop
 * the device; follow notices the stop and ends the execution. The lock guards `running`,
 * `starting` and `follower`, and is not held while the device is asked or a thread is joined.
 */
#include "movements.h"

#include "featurelist.h"
#include "silaerror.h"

#include <cmath>

namespace {

// Ports passed from `from` on the way to `to`, turning in `direction` on a valve of `count` ports.
int portsBetween(int from, int to, int direction, int count)
{
    // Without a port count there is no way to measure, and the remainder below would divide by
    // zero.
    if (count <= 0)
        return 0;
    // % keeps the sign in C++, so the count is added before the second %. From port 1 to 5 of 6,
    // direction -1: -4 % 6 is -4, plus 6 is 2, by way of port 6. Direction 1 gives 4.
    return (((to - from) * direction) % count + count) % count;
}

} // namespace

Movements::~Movements()
{
    // Destroying a std::thread that is still joinable ends the program. A second shutdown does no
    // harm, as the thread has been moved out by then.
    shutdown();
}

void Movements::shutdown()
{
    // Set before the join, since follow leaves its loop only on this flag or at the end of the
    // movement; it looks again after each wait of at most 200 ms.
    stopping = true;
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = std::move(follower);
    }
    if (ending.joinable())
        ending.join();
}

bool Movements::moving() const
{
    std::lock_guard<std::mutex> guard(lock);
    // `starting` covers the time in which the device is being asked and no execution exists yet.
    return starting || (running && !running->finished());
}

std::shared_ptr<Execution> Movements::runningExecution() const
{
    std::lock_guard<std::mutex> guard(lock);
    return running && !running->finished() ? running : nullptr;
}

grpc::Status Movements::start(Plan plan, std::string *uuid)
{
    std::thread previous;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return silaerror::undefined("the server is shutting down");
        if (starting || (running && !running->finished()))
            return silaerror::defined(features::error(plan.feature, "MovementInProgress"),
                "another movement of this device is running (execution "
                    + (running ? running->uuid() : std::string("starting")) + ")");
        // Reserves the device while the lock is released for the slow steps below, so a second
        // start is refused meanwhile. Each refusal from here on must call release(), or no
        // movement could start again.
        starting = true;
        previous = std::move(follower);
    }
    if (previous.joinable())
        previous.join(); // it has finished its execution; its thread ends right after
    auto release = [this] {
        std::lock_guard<std::mutex> guard(lock);
        starting = false;
    };

    // The baseline for follow. It must be taken before the command is sent, or part of the
    // movement would be missing from the progress.
    const DeviceSnapshot before = device.snapshot();
    if (!before.connected) {
        release();
        return silaerror::defined(features::error(plan.feature, "DeviceDisconnected"),
            QStringLiteral("the device (serial number %1) is not connected")
                .arg(before.serialNumber)
                .toStdString());
    }
    // No execution is running here, yet the device is at work, so the command did not come through
    // this class.
    if (before.busy) {
        release();
        return silaerror::defined(features::error(plan.feature, "MovementInProgress"),
            "the device is busy with a command of its own");
    }
    const DeviceReply reply = plan.send(device);
    switch (reply.outcome) {
    case DeviceReply::Accepted:
        break;
    case DeviceReply::Rejected:
        release();
        return silaerror::defined(features::error(plan.feature, "DeviceError"), reply.text.toStdString());
    case DeviceReply::Silent:
        release();
        return silaerror::defined(features::error(plan.feature, "DeviceError"), reply.text.toStdString());
    case DeviceReply::NoConnection:
        release();
        return silaerror::defined(
            features::error(plan.feature, "DeviceDisconnected"), "the device was unplugged");
    }

    // Created only after the device accepted, so a refused command leaves no execution behind. It
    // is set running at once, before its UUID is given out.
    auto execution = executions.create(plan.command);
    execution->setRunning(0, plan.seconds);
    *uuid = execution->uuid();
    std::lock_guard<std::mutex> guard(lock);
    // Cleared for each run, so that an earlier cancel does not colour the message of a later stop.
    cancelled = false;
    running = execution;
    starting = false;
    // Assigning to a joinable thread would end the program; `follower` was emptied above, and
    // `starting` kept others from filling it.
    follower = std::thread(&Movements::follow, this, execution, std::move(plan), before, reply.polls);
    return grpc::Status::OK;
}

void Movements::follow(
    std::shared_ptr<Execution> execution, Plan plan, DeviceSnapshot before, unsigned long long polls)
{
    const auto defined = [&](const char *id, const QString &message) {
        execution->fail(silaerror::defined(features::error(plan.feature, id), message.toStdString()));
    };
    const auto started = std::chrono::steady_clock::now();
    int direction = plan.direction;
    // Direction 0 leaves the choice open; the shorter way is assumed. From port 1 to 5 of 6, up is
    // 4 against 2 the other way, so -1. A tie, 3 against 3, gives 1.
    if (plan.kind == Plan::Kind::Valve && direction == 0) {
        const int up = portsBetween(before.valvePosition, plan.target, 1, before.portCount);
        direction = up <= before.portCount - up ? 1 : -1;
    }
    unsigned long long seen = 0;
    while (!stopping) {
        const DeviceSnapshot now = device.waitChange(seen, std::chrono::milliseconds(200));
        seen = now.version;
        // A different `connection` counts as unplugged even if the device is connected now: it may
        // have gone and come back between two snapshots.
        if (!now.connected || now.connection != before.connection) {
            defined("DeviceDisconnected",
                QStringLiteral("the device on %1 was unplugged while the command ran").arg(before.portName));
            return;
        }
        // Checked before `busy`, because a stopped device is idle too and would pass for one that
        // reached its end.
        if (now.stops != before.stops) {
            defined("CommandCancelled",
                cancelled ? QStringLiteral("the command was cancelled; the device was stopped")
                          : QStringLiteral("the device was stopped before the movement reached its end"));
            return;
        }
        // A snapshot polled before the command took hold may still show an idle device or an old
        // error. If the reply came with 41 polls, only one with 42 or more is believed.
        const bool polledSince = now.polls > polls;
        if (polledSince && now.errorCode != 0) {
            defined("DeviceError", now.errorText);
            return;
        }
        if (polledSince && !now.busy) {
            execution->succeed(plan.responses ? plan.responses(before, now) : std::string());
            return;
        }
        double progress = 0;
        std::optional<double> remaining;
        switch (plan.kind) {
        // From step 1000 to 3000, now at 1500: 500 of 2000 is 0.25, and of 8 planned seconds 6
        // remain. With no way to go the progress is 1, which avoids dividing by zero.
        case Plan::Kind::Plunger: {
            const int whole = std::abs(plan.target - before.plungerSteps);
            progress
                = whole ? std::min(1.0, std::abs(now.plungerSteps - before.plungerSteps) / double(whole)) : 1;
            if (plan.seconds)
                remaining = *plan.seconds * (1 - progress);
            break;
        }
        case Plan::Kind::Valve: {
            const int whole = portsBetween(before.valvePosition, plan.target, direction, before.portCount);
            const int passed
                = portsBetween(before.valvePosition, now.valvePosition, direction, before.portCount);
            progress = whole ? std::min(1.0, passed / double(whole)) : 1;
            // The time is estimated from the pace so far: 1 of 4 ports after 2 seconds is 0.25, so
            // 2 * 0.75 / 0.25 = 6 seconds remain. At progress 0 there is no pace yet and nothing
            // is estimated.
            const double elapsed
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (progress > 0 && progress < 1)
                remaining = elapsed * (1 - progress) / progress;
            break;
        }
        // Nothing to measure the way by, so progress stays 0 with no remaining time until the
        // device is idle.
        case Plan::Kind::Initialisation:
            break;
        }
        // Done with the way, not yet with the command: the last step comes with the result.
        execution->setRunning(std::min(progress, 0.99), remaining);
    }
    execution->fail(silaerror::undefined("the server is shutting down"));
}

bool Movements::cancel(const std::string &uuid)
{
    const auto execution = runningExecution();
    if (!execution || execution->uuid() != uuid)
        return false;
    // Set before the stop, so that follow finds it when it sees the stop and words the error as a
    // cancellation. The execution may still be running when this returns.
    cancelled = true;
    device.stop();
    return true;
}

bool Movements::cancelAll()
{
    if (!runningExecution())
        return false;
    cancelled = true;
    device.stop();
    return true;
}

Movements::PauseResult Movements::pause(const std::string &uuid, QString *deviceText)
{
    const auto execution = runningExecution();
    if (!execution || execution->uuid() != uuid)
        return PauseResult::NotRunning;
    // Pausing twice is refused here without asking the device, so deviceText stays untouched; it
    // is filled only when the device was asked.
    if (device.snapshot().paused)
        return PauseResult::WrongState;
    const DeviceReply reply = device.pause();
    *deviceText = reply.text;
    return reply.outcome == DeviceReply::Accepted ? PauseResult::Done : PauseResult::DeviceFailed;
}

Movements::PauseResult Movements::resume(const std::string &uuid, QString *deviceText)
{
    const auto execution = runningExecution();
    if (!execution || execution->uuid() != uuid)
        return PauseResult::NotRunning;
    // The mirror of pause: only a paused device can be resumed.
    if (!device.snapshot().paused)
        return PauseResult::WrongState;
    const DeviceReply reply = device.resume();
    *deviceText = reply.text;
    return reply.outcome == DeviceReply::Accepted ? PauseResult::Done : PauseResult::DeviceFailed;
}

bool Movements::paused() const
{
    // A device paused without a running execution does not count.
    return runningExecution() && device.snapshot().paused;
}
