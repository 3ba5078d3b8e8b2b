// What the program costs while the user does nothing: its CPU time, as a share of one core, on
// the detection window with no device, on the detection window with one simulated device present
// (it then opens on its manual page and lists the ports ten times a second) and on the main
// window, connected to the simulator and polling it twice a second. Then a flood of device-node
// changes (50 created and removed a second, as a flapping hub or a udev loop makes them): the
// program's CPU share on the detection window while /dev floods (when /dev may be written), and,
// in this process, a PortWatcher over a folder of its own with the system's real lister: the
// listings it makes, its thread's CPU share, and how soon a node plugged during the flood is
// listed (goal within 300 ms).
//
//   bench_idle [--program PATH] [--seconds N]
#include "program.h"

#include "connection/portwatcher.h"
#include "pyxsim/simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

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

// Creates and removes nodes in folder, pairs a second, until stopped.
class Flood {
public:
    Flood(const QString &folder, int pairsPerSecond)
        : worker([this, folder, pairsPerSecond] {
              const QByteArray path
                  = QFile::encodeName(folder + QStringLiteral("/pyxflood-%1").arg(getpid()));
              const auto pause = std::chrono::microseconds(1000000 / pairsPerSecond);
              auto next = std::chrono::steady_clock::now();
              while (!stop) {
                  std::fclose(std::fopen(path.constData(), "w"));
                  std::remove(path.constData());
                  ++pairs;
                  next += pause;
                  std::this_thread::sleep_until(next);
              }
          })
    {
    }
    ~Flood()
    {
        stop = true;
        worker.join();
    }
    std::atomic<int> pairs { 0 };

private:
    std::atomic<bool> stop { false };
    std::thread worker;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The watcher under a flood, with a plug in the middle of it.
int floodedWatcher(int seconds)
{
    QTemporaryDir devices;
    int listings = 0;
    const auto lister = [&] {
        ++listings;
        QList<PortInfo> ports = systemPorts(); // what a listing really costs
        for (const QString &name :
            QDir(devices.path()).entryList({ QStringLiteral("ttyUSB*") }, QDir::Files)) {
            PortInfo port;
            port.portName = name;
            port.systemLocation = devices.path() + QLatin1Char('/') + name;
            ports << port;
        }
        return ports;
    };
    PortWatcher watcher(devices.path(), lister);
    watcher.ports();
    QElapsedTimer plugged;
    qint64 seenAfter = -1;
    QObject::connect(&watcher, &PortWatcher::portsChanged, [&] {
        if (seenAfter < 0 && plugged.isValid()) {
            for (const PortInfo &port : watcher.ports())
                seenAfter = port.portName == QLatin1String("ttyUSB9") ? plugged.elapsed() : seenAfter;
        }
    });
    const int before = listings;
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    {
        Flood flood(devices.path(), 50);
        spin(seconds * 500);
        QFile node(devices.path() + QStringLiteral("/ttyUSB9"));
        node.open(QIODevice::WriteOnly);
        node.close();
        plugged.start();
        spin(seconds * 500);
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuBefore;
    std::printf("%-48s %6.2f %% of a core, %.1f listings a second (goal at most 4)\n",
        "port watcher, 50 node pairs a second", 100 * cpu / elapsed, (listings - before) / elapsed);
    if (seenAfter < 0)
        std::printf("  a node plugged during the flood was not listed\n");
    else
        std::printf("  a node plugged during the flood was listed after %lld ms (goal within 300)\n",
            static_cast<long long>(seenAfter));
    return seenAfter < 0;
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
    failures += floodedWatcher(std::min(seconds, 10));
    if (access("/dev", W_OK) == 0) {
        QProcess program;
        sandbox.start(program, path);
        spin(settleMs);
        Result result;
        {
            Flood flood(QStringLiteral("/dev"), 50);
            result = measure(program, seconds);
        }
        report("detection window, /dev flood of 50 pairs a second", result, 0.1);
        failures += !result.ok;
        bench::stop(program);
    } else {
        std::printf("%-48s skipped (/dev cannot be written here)\n", "detection window, /dev flood");
    }
    return failures ? 1 : 0;
}
