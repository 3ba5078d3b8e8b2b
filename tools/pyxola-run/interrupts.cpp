/*
 * Turns console interrupts and termination signals into a Qt signal, and ends the process when a
 * device exchange outlasts the deadline. The handlers record the exit status in requestedStatus
 * and wake the event loop, through a pipe on Unix and a queued call on Windows; a second interrupt
 * exits at once. The watchdog thread reads the same status to choose its message.
 */
#include "interrupts.h"

#include "outcome.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
std::atomic<int> requestedStatus { 0 };
Interrupts *current = nullptr;

#ifdef Q_OS_WIN
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (requestedStatus.exchange(Interrupted) != 0)
        ExitProcess(Interrupted);
    // Runs on a thread of its own: the queued call reaches the event loop's thread.
    QMetaObject::invokeMethod(current, "interrupted", Qt::QueuedConnection);
    return TRUE;
}
#else
int wakeFds[2] = { -1, -1 };

void onSignal(int number)
{
    // exchange returns the earlier status: 0 lets the first signal through, anything else ends the
    // process here. SIGINT (2) gives 130, SIGTERM (15) gives 143.
    if (requestedStatus.exchange(128 + number) != 0)
        _exit(128 + number);
    const char byte = 1;
    // write may be called in a signal handler, while emitting a Qt signal may not.
    [[maybe_unused]] const ssize_t written = write(wakeFds[1], &byte, 1);
}
#endif
} // namespace

Interrupts::Interrupts()
{
    current = this;
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // Without a pipe no handler is installed, so the signals keep the action they had.
    if (pipe(wakeFds) != 0)
        return;
    fcntl(wakeFds[0], F_SETFD, FD_CLOEXEC);
    fcntl(wakeFds[1], F_SETFD, FD_CLOEXEC);
    notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Interrupts::deliver);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

Interrupts::~Interrupts()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#else
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
#endif
    current = nullptr;
}

void Interrupts::deliver()
{
#ifndef Q_OS_WIN
    char byte;
    // The byte must be taken out, or the notifier would fire again and again.
    [[maybe_unused]] const ssize_t read_ = read(wakeFds[0], &byte, 1);
#endif
    emit interrupted();
}

int Interrupts::exitCode()
{
    return requestedStatus.load();
}

Watchdog::Watchdog(std::chrono::milliseconds limit)
{
    // Past the deadline the event loop ends waits itself; this grace covers one blocked exchange.
    const auto until = std::chrono::steady_clock::now() + limit + std::chrono::milliseconds(1500);
    thread = std::thread([this, until] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers spurious wake-ups and a cancellation made before the wait began.
        if (wake.wait_until(lock, until, [this] { return cancelled; }))
            return;
        const int interrupt = Interrupts::exitCode();
        std::fputs(interrupt ? "pyxola-run: interrupted; the device did not answer in time\n"
                             : "pyxola-run: time-out: the device did not answer in time\n",
            stderr);
        // _Exit does not have to flush the streams, so it is done by hand.
        std::fflush(stdout);
        std::fflush(stderr);
        // Interrupted or not, nothing confirmed that the device stopped.
        std::_Exit(int(TimedOut));
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the thread cannot miss it between its check and its sleep.
        cancelled = true;
    }
    wake.notify_all();
    thread.join();
}
