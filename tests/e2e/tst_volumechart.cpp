#include "programrig.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QQmlProperty>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using programrig::Program;
using programrig::SimulatorProcess;

// The volume chart opened from the Home tab of the whole program on a simulated pump: a pick-up
// (with the readings taken while it moves), a valve turn and a dispense show in it, and it is
// saved through the file dialog.
class tst_VolumeChart : public QObject {
    Q_OBJECT

    Program program;
    QTemporaryDir folder;

    QQuickItem *item(const QString &name) const { return program.item(name); }
    QObject *chart() const { return program.window()->findChild<QObject *>("volumeChart"); }

    int readingCount() const { return chart() ? chart()->property("count").toInt() : 0; }

    // The readings as the panel would save them: time, volume, port, state.
    QList<QStringList> csvReadings() const
    {
        QVariant text;
        if (!chart() || !QMetaObject::invokeMethod(chart(), "csvText", Q_RETURN_ARG(QVariant, text)))
            return {};
        QList<QStringList> readings;
        for (const QString &line : text.toString().split('\n', Qt::SkipEmptyParts).mid(1))
            readings << line.split(',');
        return readings;
    }

    QStringList lastReading() const
    {
        const QList<QStringList> readings = csvReadings();
        return readings.isEmpty() ? QStringList() : readings.last();
    }

    // Pixels of the volume line's colour in the part of the plot above a quarter of the syringe.
    int linePixelsAboveQuarter()
    {
        QQuickItem *view = item("chartView");
        const QRectF area = view->property("plotArea").toRectF();
        const QImage image = program.window()->grabWindow();
        const QPointF corner = view->mapToScene(area.topLeft());
        const QColor accent("#2b47d9");
        int found = 0;
        for (int y = int(corner.y()) + 2; y < corner.y() + area.height() * 0.75; ++y) {
            for (int x = int(corner.x()) + 2; x < corner.x() + area.width() - 2; ++x) {
                const QColor p = image.pixelColor(x, y);
                if (qAbs(p.red() - accent.red()) < 30 && qAbs(p.green() - accent.green()) < 30
                    && qAbs(p.blue() - accent.blue()) < 30)
                    ++found;
            }
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        programrig::beginCase();
        QVERIFY(folder.isValid());
    }

    void cleanupTestCase() { programrig::endCase(program); }

    void pickupShowsAndIsSaved()
    {
        QVERIFY(program.start());
        SimulatorProcess simulator({ "--homed", "--time-factor", "0.5" });
        QVERIFY(!simulator.portName().isEmpty());
        program.waitForConnection();
        // Maximised on that screen, below a desktop's task bar (no window manager maximises here).
        program.window()->resize(1366, 728);
        QTRY_COMPARE_WITH_TIMEOUT(
            item("syringeBox")->property("currentText").toString(), QString("500 μL"), 20000);

        QVERIFY(program.click(item("chartButton")));
        // Opened once its entering transition is over.
        QTRY_VERIFY_WITH_TIMEOUT(chart()->property("opened").toBool(), 10000);
        // The data refresh of the connection: an empty syringe on port 1.
        QTRY_VERIFY_WITH_TIMEOUT(readingCount() > 0, 30000);
        QCOMPARE(lastReading().mid(1), QStringList({ "0.000", "1", "ready" }));
        QCOMPARE(linePixelsAboveQuarter(), 0);

        // The panel leaves the run control free.
        QQuickItem *stop = item("stopButton");
        const QRectF stopRect = stop->mapRectToScene(QRectF(0, 0, stop->width(), stop->height()));
        QQuickItem *view = item("chartView");
        QVERIFY(!view->mapRectToScene(QRectF(0, 0, view->width(), view->height())).intersects(stopRect));

        // Half the syringe.
        program.typeInto(item("volumeField"), "250");
        QVERIFY(program.click(item("pickupButton")));
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("BUSY"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("AVAILABLE"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(lastReading().mid(1), QStringList({ "250.000", "1", "ready" }), 30000);
        // On the way, the readings taken while it moved.
        QSet<QString> between;
        for (const QStringList &reading : csvReadings()) {
            const double volume = reading.value(1).toDouble();
            if (reading.value(3) == "moving" && volume > 0 && volume < 250)
                between << reading.value(1);
        }
        QVERIFY2(between.size() >= 3, qPrintable(QStringList(between.values()).join(' ')));
        QTRY_VERIFY_WITH_TIMEOUT(linePixelsAboveQuarter() > 50, 10000);

        // The valve to port 3 by a typed command, then 100 uL out there.
        program.typeInto(item("commandField"), "/_B3R");
        QTest::keyClick(program.window(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(lastReading().mid(1), QStringList({ "250.000", "3", "ready" }), 30000);
        program.typeInto(item("volumeField"), "100");
        QVERIFY(program.click(item("dispenseButton")));
        QTRY_COMPARE_WITH_TIMEOUT(lastReading().mid(1), QStringList({ "150.000", "3", "ready" }), 60000);
        // scripts/screenshot.sh takes the panel's picture here.
        const QString pictures = qEnvironmentVariable("PYX_SCREENSHOT_DIR");
        if (!pictures.isEmpty())
            QVERIFY(program.window()->grabWindow().save(pictures + "/volume-chart.png"));

        QVERIFY(program.click(item("saveChartButton")));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = Program::visibleFileDialog()), 10000);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->nameFilters(), QStringList { "CSV files (*.csv)" });
        const QString path = folder.filePath("chart.csv");
        QVERIFY(Program::chooseFile(dialog, path));
        QTRY_VERIFY_WITH_TIMEOUT(program.consoleText().contains("Chart saved to " + path), 10000);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QString("time_s,volume_uL,port,state"));
        QCOMPARE(lines.size(), readingCount() + 1);
        QVERIFY2(lines.last().endsWith(",150.000,3,ready"), qPrintable(lines.last()));
    }
};

// On a laptop's 1366 x 768 screen.
int main(int argc, char *argv[])
{
    return programrig::exec<tst_VolumeChart>(argc, argv, "1366x768x24");
}

#include "tst_volumechart.moc"
