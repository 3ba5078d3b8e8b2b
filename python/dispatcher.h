#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs Python callbacks (console lines, firmware progress) on a thread of its own, in order, with
// the interpreter lock held, so device threads never wait for a script to let go of it.
class Dispatcher {
public:
    static Dispatcher &instance();

    // Queued from any thread; `call` runs later holding the interpreter lock and is destroyed
    // while it is still held.
    void post(std::function<void()> call);
    // Waits until everything posted before this call has run. The caller must not hold the
    // interpreter lock. Returns at once on the dispatcher's own thread.
    void flush();
    // Runs what is queued and ends the thread; later posts are dropped.
    void stop();

private:
    Dispatcher() = default;
    void run();

    std::mutex mutex;
    std::condition_variable wake, drained;
    std::deque<std::function<void()>> queue;
    std::uint64_t posted = 0, done = 0;
    bool stopping = false, started = false;
    std::thread thread;
};
