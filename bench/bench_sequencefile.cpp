// Export and import of sequence files through the controller, as the sequence page does it. The
// time per sequence must not grow with the number of sequences in the file.
#include "plugin/serialcontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    SerialController controller;
    const QString url = QUrl::fromLocalFile(dir.filePath("bench.pyxs")).toString();
    QTextStream out(stdout);
    out << "sequences  export ns/seq  import ns/seq  round trip ns/seq\n";
    double perEntry1000 = 0;
    for (const int count : { 1000, 10000, 100000 }) {
        QList<QString> lines;
        for (int i = 0; i < count; ++i)
            lines << QString("Rinse %1 Spülen").arg(i) + QChar(0x241C) + "/_gB2u2000N0P1500B1D1500G3R";
        // Best of several runs: the machine is shared, the minimum is the least disturbed figure.
        std::vector<qint64> exports, imports;
        for (int run = 0; run < 7; ++run) {
            QElapsedTimer timer;
            timer.start();
            controller.processFile(url, false, lines);
            exports.push_back(timer.nsecsElapsed());
            timer.restart();
            const QList<QString> back = controller.processFile(url, true, {});
            imports.push_back(timer.nsecsElapsed());
            if (back != lines) {
                out << "round trip lost data at " << count << " sequences\n";
                return 1;
            }
        }
        const double e = double(*std::min_element(exports.begin(), exports.end())) / count;
        const double i = double(*std::min_element(imports.begin(), imports.end())) / count;
        if (count == 1000)
            perEntry1000 = e + i;
        out << qSetFieldWidth(9) << count << qSetFieldWidth(15) << e << i << e + i << qSetFieldWidth(0)
            << "   (x" << QString::number((e + i) / perEntry1000, 'f', 2) << " of 1000)\n";
    }
    return 0;
}
