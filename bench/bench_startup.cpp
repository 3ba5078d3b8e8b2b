// Start-up of the program to its first frame, side by side with a bare Qt Quick Controls 2
// window in the same style, runs alternating so both see the same load of the machine. Each
// start is timed from the process's launch to the scene graph's report of its first rendered
// frame. Cold: a fresh QML disk cache each run, as after installing or updating (the style's own
// documents are then compiled again); warm: the cache the earlier runs left.
//
//   bench_startup [--program PATH] [--runs N]
#include "program.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
const char bareWindow[] = "import QtQuick 2.15\n"
                          "import QtQuick.Controls 2.15\n"
                          "ApplicationWindow { visible: true; width: 320; height: 240 }\n";

int runBare(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(bareWindow);
    return app.exec();
}

struct Start {
    bool ok = false;
    double seconds = 0;
};

Start startOnce(
    const bench::Sandbox &sandbox, const QString &program, const QStringList &arguments, bool cold)
{
    if (cold)
        QDir(sandbox.path("cache")).removeRecursively();
    QProcess process;
    QProcessEnvironment frames;
    frames.insert(
        QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderer.debug=true"));
    QElapsedTimer clock;
    clock.start();
    // The frame report comes on standard error, and only the read channel ends a wait.
    process.setReadChannel(QProcess::StandardError);
    sandbox.start(process, program, arguments, true, frames);
    Start result;
    QByteArray seen;
    while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        seen += process.readAllStandardError();
        if (seen.contains("time in renderer")) {
            result = { true, double(clock.nsecsElapsed()) / 1e9 };
            break;
        }
    }
    process.readAllStandardOutput();
    bench::stop(process);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare")
        return runBare(argc, argv);

    QCoreApplication app(argc, argv);
    const int runs = std::max(9, bench::option(QStringLiteral("--runs"), QStringLiteral("11")).toInt());
    const QString program = bench::programPath();
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("program %s, %d runs of each, median\n", qPrintable(program), runs);
    bench::Sandbox sandbox;
    int failures = 0;
    for (const bool cold : { true, false }) {
        std::vector<double> programTimes, bareTimes;
        for (int i = 0; i < runs; ++i) {
            const Start p = startOnce(sandbox, program, {}, cold);
            const Start b = startOnce(sandbox, self, { QStringLiteral("--bare") }, cold);
            failures += !p.ok + !b.ok;
            if (p.ok)
                programTimes.push_back(p.seconds);
            if (b.ok)
                bareTimes.push_back(b.seconds);
        }
        const double p = median(programTimes), b = median(bareTimes);
        std::printf("%s QML cache: to first frame  program %6.1f ms   bare window %6.1f ms   ratio %.2f "
                    "(goal at most 1.5)\n",
            cold ? "cold" : "warm", 1000 * p, 1000 * b, b > 0 ? p / b : 0.0);
    }
    if (failures)
        std::printf("%d starts showed no frame within 20 s\n", failures);
    return failures ? 1 : 0;
}
