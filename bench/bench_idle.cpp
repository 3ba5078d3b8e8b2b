// What the program costs while the user does nothing: its CPU time, as a share of one core, on
// the detection window with no device, on the detection window with one simulated device present
// (it then opens on its manual page and lists the ports ten times a second) and on the main
// window, connected to the simulator and polling it twice a second.
//
//   bench_idle [--program PATH] [--seconds N]
#include "program.h"

#include "pyxsim/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {
constexpr int settleMs = 3000; // start-up and the first window are not idle

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(ms))
            return false;
        spin(20);
    }
    return true;
}

int polls(const pyxsim::Simulator &simulator)
{
    int count = 0;
    for (const auto &entry : simulator.transcript())
        count += entry.kind == pyxsim::TranscriptEntry::Received && entry.bytes == "/_Q";
    return count;
}

pyxsim::Options readyPump()
{
    pyxsim::Options options;
    options.homed = true; // no initialisation: the polls find it ready at once
    return options;
}

struct Result {
    bool ok = false;
    double share = 0; // of one core
};

// CPU share of the running program over the given seconds.
Result measure(QProcess &program, int seconds)
{
    const auto before = bench::cpuSeconds(program.processId());
    QElapsedTimer clock;
    clock.start();
    spin(seconds * 1000);
    const auto after = bench::cpuSeconds(program.processId());
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    if (!before || !after || program.state() != QProcess::Running)
        return {};
    return { true, (*after - *before) / elapsed };
}

void report(const char *what, const Result &result, double goal)
{
    if (!result.ok) {
        std::printf("%-48s failed (program not running)\n", what);
        return;
    }
    std::printf("%-48s %6.2f %% of a core (goal below %.1f %%)\n", what, 100 * result.share, 100 * goal);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = bench::option(QStringLiteral("--seconds"), QStringLiteral("20")).toInt();
    const QString path = bench::programPath();
    std::printf("program %s, %d s per case\n", qPrintable(path), seconds);
    bench::Sandbox sandbox;
    int failures = 0;

    {
        QProcess program;
        sandbox.start(program, path);
        spin(settleMs);
        const Result result = measure(program, seconds);
        report("detection window, no device", result, 0.01);
        failures += !result.ok;
        bench::stop(program);
    }
    {
        pyxsim::Simulator simulator(readyPump());
        if (!simulator.plug()) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(simulator.errorString()));
            return 1;
        }
        QProcess program;
        sandbox.start(program, path);
        spin(settleMs);
        const Result result = measure(program, seconds);
        // A port present at start is known: the program must not have connected to it.
        const auto entries = simulator.transcript();
        const bool untouched = std::none_of(entries.cbegin(), entries.cend(),
            [](const pyxsim::TranscriptEntry &e) { return e.kind == pyxsim::TranscriptEntry::Received; });
        report("detection window, one device present", result, 0.01);
        if (!untouched)
            std::printf("  but the program talked to the device: not the detection window\n");
        failures += !result.ok || !untouched;
        bench::stop(program);
    }
    {
        QProcess program;
        sandbox.start(program, path);
        spin(settleMs);
        pyxsim::Simulator simulator(readyPump());
        if (!simulator.plug()) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(simulator.errorString()));
            return 1;
        }
        const bool polling = waitFor([&] { return polls(simulator) > 0; }, 10000);
        spin(settleMs);
        const int pollsBefore = polls(simulator);
        const Result result = measure(program, seconds);
        const int pollsDuring = polls(simulator) - pollsBefore;
        report("main window, connected and polling", result, 0.003);
        std::printf("  %d status polls during the measurement\n", pollsDuring);
        if (!polling || pollsDuring < seconds)
            std::printf("  but the program did not poll the device twice a second\n");
        failures += !result.ok || !polling || pollsDuring < seconds;
        bench::stop(program);
    }
    return failures ? 1 : 0;
}
