// Keeping a list of 10 000 sequences after one change: how long the caller (the interface
// thread) is held, and how long until the copy is on disk. Goal: the caller held under 16 ms.
// Then the start of a keeper that finds a copy of an earlier run of 50 MB of sequences, 50 MB
// in one line, and 100 MB of NUL bytes: the interface thread waits for that start.
#include "sequences/sequencekeeper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    QTemporaryDir dir;
    SequenceKeeper keeper(dir.path());
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("sequence %1").arg(i) + QChar(0x241C)
                + QStringLiteral("/_gP1500D1500G3M500I3P100R");

    std::vector<double> held, onDisk;
    for (int round = 0; round < 15; ++round) {
        lines[round] += QLatin1Char('R'); // one change, as a user makes it
        QElapsedTimer timer;
        timer.start();
        keeper.keep(lines);
        held.push_back(double(timer.nsecsElapsed()) / 1e6);
        keeper.flush();
        onDisk.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(held.begin(), held.end());
    std::sort(onDisk.begin(), onDisk.end());
    std::printf("%d sequences: caller held median %.3f ms, max %.3f ms (goal < 16); on disk median %.1f ms\n",
        count, held.at(held.size() / 2), held.back(), onDisk.at(onDisk.size() / 2));

    const auto startWith = [](const char *what, const QByteArray &unit, qint64 bytes) {
        QTemporaryDir earlier;
        {
            QFile file(earlier.filePath(QStringLiteral("sequences-recovery.pyxs")));
            if (!file.open(QIODevice::WriteOnly))
                return;
            for (qint64 written = 0; written < bytes; written += unit.size())
                file.write(unit);
        }
        QElapsedTimer timer;
        timer.start();
        SequenceKeeper starting(earlier.path());
        std::printf("start with an earlier copy of %s: %.0f ms, %d sequence(s) offered\n", what,
            double(timer.nsecsElapsed()) / 1e6, starting.previousCount());
    };
    const QByteArray line = (QStringLiteral("Rinse with water") + QChar(0x241C)
        + QStringLiteral("/_gP1500D1500G3M500I3P100R\r\n"))
                                .toUtf8();
    startWith("50 MB of sequences", line, 50 * 1000 * 1000);
    startWith("50 MB in one line", QByteArray(1 << 20, 'x'), 50 * 1000 * 1000);
    startWith("100 MB of NUL bytes", QByteArray(1 << 20, '\0'), 100 * 1000 * 1000);
    return 0;
}
