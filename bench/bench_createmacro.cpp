// Building the sequence string of a long recording, with a loop every ten commands. The time per
// recorded command must not grow with the length of the recording.
#include "sequences/macrorecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList commands { "/_ZR", "/_B2R", "/_u2000N0P1500R", "/_I3R", "/_u2000N0D1500R", "/_M500R",
        "/_Y1R", "/_O5R", "/_u1007A1200R", "/_!302" };
    out << "commands  record ns/cmd  createMacro ns/cmd\n";
    double perEntry1000 = 0;
    for (const int count : { 1000, 10000, 30000 }) {
        MacroRecorder recorder;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i)
            recorder.registerData(commands.at(i % commands.size()), "log");
        const double record = double(timer.nsecsElapsed()) / count;
        for (int i = 0; i + 2 < count; i += 10)
            recorder.loopCommands(i, i + 2, 3);
        // Best of several runs: the machine is shared, the minimum is the least disturbed figure.
        std::vector<qint64> runs;
        qsizetype length = 0;
        for (int run = 0; run < 7; ++run) {
            timer.restart();
            length = recorder.createMacro().size();
            runs.push_back(timer.nsecsElapsed());
        }
        const double build = double(*std::min_element(runs.begin(), runs.end())) / count;
        if (count == 1000)
            perEntry1000 = build;
        out << qSetFieldWidth(8) << count << qSetFieldWidth(15) << record << build << qSetFieldWidth(0)
            << "   (x" << QString::number(build / perEntry1000, 'f', 2) << " of 1000, " << length
            << " characters)\n";
    }
    return 0;
}
