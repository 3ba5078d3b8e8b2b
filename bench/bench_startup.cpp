// Start-up of the program to its first frame, side by side with two references, runs alternating
// so all see the same load of the machine: a static document with the detection window's own
// controls and texts (tab bar, italic line, busy indicator, logo, raised button) and no plug-in,
// which is what the program has to show; and a bare window. The references start as the program
// does (its own locale, application object, icon, identity and style steps) and their documents
// are compiled ahead of time as the program's are, so they differ from it only in what is
// loaded. Each start is timed from the process's launch to the scene graph's report of its first
// rendered frame. Cold: a fresh QML disk cache each run, as after installing or updating (the
// style's own documents are then compiled again); warm: the cache the earlier runs left.
//
//   bench_startup [--program PATH] [--runs N]
#include "program.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// A reference document from this program's resources (bench/startup/).
int runDocument(int argc, char **argv, const char *url)
{
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();
    QQmlApplicationEngine engine;
    engine.load(QUrl(QString::fromLatin1(url)));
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
        return runDocument(argc, argv, "qrc:/bench/bare.qml");
    if (argc > 1 && QByteArray(argv[1]) == "--detection")
        return runDocument(argc, argv, "qrc:/bench/detection.qml");

    QCoreApplication app(argc, argv);
    const int runs = std::max(9, bench::option(QStringLiteral("--runs"), QStringLiteral("11")).toInt());
    const QString program = bench::programPath();
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("program %s, %d runs of each, median\n", qPrintable(program), runs);
    bench::Sandbox sandbox;
    int failures = 0;
    for (const bool cold : { true, false }) {
        std::vector<double> programTimes, detectionTimes, bareTimes;
        for (int i = 0; i < runs; ++i) {
            const Start p = startOnce(sandbox, program, {}, cold);
            const Start d = startOnce(sandbox, self, { QStringLiteral("--detection") }, cold);
            const Start b = startOnce(sandbox, self, { QStringLiteral("--bare") }, cold);
            failures += !p.ok + !d.ok + !b.ok;
            if (p.ok)
                programTimes.push_back(p.seconds);
            if (d.ok)
                detectionTimes.push_back(d.seconds);
            if (b.ok)
                bareTimes.push_back(b.seconds);
        }
        const double p = median(programTimes), d = median(detectionTimes), b = median(bareTimes);
        std::printf(
            "%s QML cache: to first frame  program %6.1f ms   detection document %6.1f ms   ratio %.2f "
            "(goal at most 1.15)\n",
            cold ? "cold" : "warm", 1000 * p, 1000 * d, d > 0 ? p / d : 0.0);
        std::printf("                                                   bare window %6.1f ms   ratio %.2f "
                    "(for comparison: a window that draws nothing)\n",
            1000 * b, b > 0 ? p / b : 0.0);
    }
    if (failures)
        std::printf("%d starts showed no frame within 20 s\n", failures);
    return failures ? 1 : 0;
}
