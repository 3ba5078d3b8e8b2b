/*
 * Keeps the state of command runs and hands it to whoever waits for it. One thread reports
 * progress and then an end through setRunning, succeed or fail; each real change raises the
 * version and wakes the threads in waitChange. The end is final, and result then gives the stored
 * answer or error. Executions hands out shared pointers, so a run dropped from its list lives on
 * for those who still hold it.
 */
#include "executions.h"

#include <QUuid>

Execution::Info Execution::info() const
{
    std::lock_guard<std::mutex> guard(lock);
    return current;
}

bool Execution::finished() const
{
    // info() takes the lock itself, so this must not be called with the lock held.
    const Status s = info().status;
    return s == Status::FinishedSuccessfully || s == Status::FinishedWithError;
}

Execution::Info Execution::waitChange(unsigned long long seen, std::chrono::milliseconds wait) const
{
    std::unique_lock<std::mutex> guard(lock);
    // The version is compared under the lock, so a change made before the wait began returns at
    // once instead of being missed. A new run has version 0: with `seen` 0 this waits until the
    // first change makes it 1.
    changed.wait_for(guard, wait, [&] { return current.version > seen; });
    return current;
}

void Execution::setRunning(double progress, std::optional<double> remainingSeconds)
{
    std::lock_guard<std::mutex> guard(lock);
    if (current.status == Status::FinishedSuccessfully || current.status == Status::FinishedWithError)
        return;
    // An unchanged report leaves the version alone, so waiters sleep on.
    if (current.status == Status::Running && current.progress == progress
        && current.remainingSeconds == remainingSeconds)
        return;
    current.status = Status::Running;
    current.progress = progress;
    current.remainingSeconds = remainingSeconds;
    ++current.version;
    changed.notify_all();
}

void Execution::succeed(std::string result)
{
    std::lock_guard<std::mutex> guard(lock);
    if (current.status == Status::FinishedSuccessfully || current.status == Status::FinishedWithError)
        return;
    // Stored under the same lock as the status, so a reader that sees the end also finds the
    // responses.
    responses = std::move(result);
    current.status = Status::FinishedSuccessfully;
    current.progress = 1;
    current.remainingSeconds = 0;
    ++current.version;
    changed.notify_all();
}

void Execution::fail(grpc::Status status)
{
    std::lock_guard<std::mutex> guard(lock);
    if (current.status == Status::FinishedSuccessfully || current.status == Status::FinishedWithError)
        return;
    error = std::move(status);
    current.status = Status::FinishedWithError;
    current.remainingSeconds = 0;
    ++current.version;
    changed.notify_all();
}

grpc::Status Execution::result(std::string *out) const
{
    std::lock_guard<std::mutex> guard(lock);
    if (current.status == Status::FinishedWithError)
        return error;
    *out = responses;
    return grpc::Status::OK;
}

std::shared_ptr<Execution> Executions::create(const std::string &command)
{
    auto execution = std::make_shared<Execution>(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), command);
    std::lock_guard<std::mutex> guard(lock);
    list.push_back(execution);
    // Trimming stops at the first unfinished run: with 1001 entries and the oldest still running,
    // all 1001 stay.
    while (list.size() > kept && list.front()->finished())
        list.pop_front();
    return execution;
}

std::shared_ptr<Execution> Executions::find(const std::string &uuid, const std::string &command) const
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        if ((*it)->uuid() == uuid)
            return command.empty() || (*it)->command() == command ? *it : nullptr;
    return nullptr;
}
