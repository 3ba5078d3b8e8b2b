// Cost of one log line, in display and quiet mode, from one thread and from eight at once,
// without and then with the run record (as the program runs), and of one roll-over into a file.
// Runs in a temporary folder, where the roll-over files and the record go.
#include "logging/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
constexpr int linesPerThread = 100000;

// Distinct messages, so that quiet mode drops none as a repeat; made before timing starts.
QStringList messages(int thread)
{
    QStringList list;
    list.reserve(linesPerThread);
    for (int i = 0; i < linesPerThread; ++i)
        list << QStringLiteral("thread %1 line %2: /_?23 -> Ready: 1.3.34").arg(thread).arg(i);
    return list;
}

// Nanoseconds per line over all lines of all threads, as the wall time of the whole burst.
double perLine(int threads, bool display)
{
    std::vector<QStringList> texts;
    for (int t = 0; t < threads; ++t)
        texts.push_back(messages(t));
    std::vector<std::unique_ptr<QThread>> workers;
    QElapsedTimer timer;
    timer.start();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([&texts, t, display] {
            for (const QString &text : texts.at(size_t(t)))
                Logger::instance()->log(text, display);
        }));
        workers.back()->start();
    }
    for (auto &worker : workers)
        worker->wait();
    return double(timer.nsecsElapsed()) / (double(threads) * linesPerThread);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("mode     threads  record  ns/line (goal < 2000)\n");
    for (const bool record : { false, true }) {
        if (record)
            Logger::instance()->startRecord(dir.filePath("logs"), QStringLiteral("bench_logger"));
        for (const bool display : { true, false }) {
            for (const int threads : { 1, 8 })
                std::printf("%-8s %7d  %-6s  %7.0f\n", display ? "display" : "quiet", threads,
                    record ? "on" : "off", perLine(threads, display));
        }
    }
    QElapsedTimer flushTimer;
    flushTimer.start();
    Logger::instance()->flushRecord();
    std::printf("record: %.1f MB, last write done %.1f ms after the last line\n",
        double(QFileInfo(Logger::instance()->recordFile()).size()) / 1e6,
        double(flushTimer.nsecsElapsed()) / 1e6);

    // The first line after a full buffer pays for writing it out.
    const int toNext = Logger::linesPerFile - Logger::instance()->lineCount();
    for (int i = 0; i < toNext; ++i)
        Logger::instance()->log(QStringLiteral("filler %1").arg(i), false);
    std::vector<qint64> rollOvers;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        Logger::instance()->log(QStringLiteral("roll-over %1").arg(round), false);
        rollOvers.push_back(timer.nsecsElapsed());
        for (int i = 1; i < Logger::linesPerFile; ++i)
            Logger::instance()->log(QStringLiteral("round %1 filler %2").arg(round).arg(i), false);
    }
    std::sort(rollOvers.begin(), rollOvers.end());
    std::printf("roll-over of %d lines: median %.2f ms, files written: %d\n", Logger::linesPerFile,
        double(rollOvers.at(rollOvers.size() / 2)) / 1e6,
        int(QDir(dir.path()).entryList({ "log-*.txt" }, QDir::Files).size()));
    return 0;
}
