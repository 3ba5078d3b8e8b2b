/*
 * Runs queued callbacks on one thread, which the first post starts. That thread takes the whole
 * queue at once, calls each entry under the interpreter lock and then adds the batch to a count of
 * finished calls, which a waiting flush compares with the number posted. Queue, counts and flags
 * share one mutex, and stopping lets the queue run empty before the thread is joined.
 */
#include "dispatcher.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

Dispatcher &Dispatcher::instance()
{
    static Dispatcher *const dispatcher = new Dispatcher; // outlives every device thread
    return *dispatcher;
}

void Dispatcher::post(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        if (!started) {
            started = true;
            thread = std::thread([this] { run(); });
        }
        queue.push_back(std::move(call));
        ++posted;
    }
    wake.notify_one();
}

void Dispatcher::flush()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!started || std::this_thread::get_id() == thread.get_id())
        return;
    // Fixed at entry, so later posts do not prolong the wait: with 7 posted and 5 done it ends
    // once done reaches 7.
    const std::uint64_t target = posted;
    drained.wait(lock, [&] { return done >= target || stopping; });
}

void Dispatcher::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) {
        // The thread needs the interpreter lock for what is left in the queue.
        py::gil_scoped_release release;
        thread.join();
    }
}

void Dispatcher::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return !queue.empty() || stopping; });
        if (queue.empty())
            break;
        std::deque<std::function<void()>> batch;
        batch.swap(queue);
        // Released before the interpreter lock is taken: a caller that posts while holding that
        // lock would otherwise deadlock with this thread.
        lock.unlock();
        {
            py::gil_scoped_acquire gil;
            for (auto &call : batch) {
                try {
                    call();
                } catch (py::error_already_set &error) {
                    // A callback's own exception must not end the device's reports.
                    error.discard_as_unraisable("pyxola callback");
                }
                call = nullptr;
            }
        }
        lock.lock();
        done += batch.size();
        drained.notify_all();
    }
    done = posted;
    drained.notify_all();
}
