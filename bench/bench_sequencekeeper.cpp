// Keeping a list of 10 000 sequences after one change: how long the caller (the interface
// thread) is held, and how long until the copy is on disk. Goal: the caller held under 16 ms.
#include "sequences/sequencekeeper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    return 0;
}
