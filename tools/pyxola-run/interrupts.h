#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QSocketNotifier;

// Turns Ctrl-C (and a scheduler's SIGTERM) into a signal delivered by the event loop, where the
// device can still be stopped. A second one ends the process at once. One instance per process.
class Interrupts : public QObject {
    Q_OBJECT

public:
    Interrupts();
    ~Interrupts() override;

    // 0 until an interrupt arrived; then the exit status it asks for (128 + the signal number).
    static int exitCode();

signals:
    void interrupted();

private:
    void deliver();

#ifndef Q_OS_WIN
    QSocketNotifier *notifier = nullptr;
#endif
};

// The last guard of --timeout: device exchanges block the event loop, and if one never returns
// the process still ends, a moment after the deadline, with the time-out status.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit);
    ~Watchdog();

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    std::thread thread;
};
