/*
 * Drives the whole program through one sequence run and checks both ends: the texts and properties
 * of its items, and the lines the simulated pump writes to a transcript file. The steps build on
 * each other, from connecting and importing to running, pausing, resuming and stopping, so their
 * order matters. Before an action the test notes how many lines the transcript holds, then looks
 * for the expected command only among later ones. Waits keep the event loop running, so the
 * program goes on working meanwhile.
 */
#include "programrig.h"

#include <QFile>
#include <QFileDialog>
#include <QQmlProperty>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using programrig::Program;

// A sequence imported into the whole program runs on a simulated pump from its "Run" button:
// the list shows its estimate, the sequence tab's run panel follows it, and its Pause, Resume
// and Stop reach the device.
class tst_SequenceRun : public QObject {
    Q_OBJECT

    Program program;
    QTemporaryDir folder;
    QString transcript;

    QQuickItem *item(const QString &name) const { return program.item(name); }
    QObject *panel() const { return item("sequenceRunPanel"); }
    double elapsed() const { return panel()->property("elapsed").toDouble(); }
    QStringList received() const { return programrig::receivedLines(transcript); }

    // `after` is a line count taken before the action. Taken later, it could skip a command that
    // had already arrived.
    bool receivedSince(const QString &line, int after)
    {
        if (QTest::qWaitFor([&] { return received().mid(after).contains(line); }, 20000))
            return true;
        qWarning("%s not among %s", qPrintable(line), qPrintable(received().mid(after).join(", ")));
        return false;
    }

    // The panel's clock has ticked at least `ms` further.
    bool clockPasses(double ms)
    {
        const double from = panel()->property("now").toDouble();
        return QTest::qWaitFor([&] { return panel()->property("now").toDouble() >= from + ms; }, 10000);
    }

    // The item must already exist, as the lookup is not checked for null; wait first for items
    // that appear late.
    QString text(const QString &name) const { return item(name)->property("text").toString(); }

private slots:
    void initTestCase()
    {
        programrig::beginCase();
        QVERIFY(folder.isValid());
        transcript = folder.filePath("transcript.txt");
    }

    void cleanupTestCase() { programrig::endCase(program); }

    void runIsFollowedPausedAndStopped()
    {
        QVERIFY(program.start());
        programrig::SimulatorProcess simulator({ "--homed", "--transcript", transcript });
        QVERIFY(!simulator.portName().isEmpty());
        program.waitForConnection();
        // The height of 728 leaves 40 pixels of the 768-pixel screen free.
        program.window()->resize(1366, 728);
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("AVAILABLE"), 60000);
        // The volumes expected below depend on this syringe: half of 500 μL is 250 μL.
        QTRY_COMPARE_WITH_TIMEOUT(
            item("syringeBox")->property("currentText").toString(), QString("500 μL"), 20000);

        // Half a stroke up and back at U 3000 (10 s each way) and the valve to port 2 and back.
        const QString sequence = "/_U3000B2A1500B1A0R";
        const QString file = folder.filePath("transfer.pyxs");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The three bytes are U+241C in UTF-8, which separates the name from the commands; CR LF
        // ends the entry.
        out.write(QByteArray("transfer\xE2\x90\x9C") + sequence.toLatin1() + "\r\n");
        out.close();
        QVERIFY(program.click(item("sequenceTab")));
        QTRY_VERIFY_WITH_TIMEOUT(item("macroPage")->isVisible(), 10000);
        QVERIFY(program.click(item("importButton")));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = Program::visibleFileDialog()), 10000);
        QVERIFY(Program::chooseFile(dialog, file));
        QTRY_VERIFY_WITH_TIMEOUT(item("sequenceSummary0"), 10000);
        // Two moves of 10 s make 20 s. The five commands are U3000, B2, A1500, B1 and A0; the
        // closing R is not counted.
        QCOMPARE(text("sequenceSummary0"), QString("About 20 s · 250 μL in · 250 μL out · 5 commands"));

        int sent = received().size();
        QVERIFY(program.click(item("runSequence0")));
        QVERIFY(receivedSince(sequence, sent));
        QVERIFY(item("sequenceRunPanel")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("BUSY"), 20000);
        QCOMPARE(text("runHeadline"), QString("Running \u201Ctransfer\u201D"));

        // The bar moves on as the device works.
        QSet<int> values;
        // A set ignores repeated readings, so three different thousandths strictly between 0 and 1
        // prove movement: 0.1234 counts as 123.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const double value = item("runProgress")->property("value").toDouble();
                if (value > 0 && value < 1)
                    values << qRound(value * 1000);
                return values.size() >= 3;
            },
            20000));
        QVERIFY2(text("runTimes").contains(" left"), qPrintable(text("runTimes")));
        // scripts/screenshot.sh takes the run's picture here.
        const QString pictures = qEnvironmentVariable("PYX_SCREENSHOT_DIR");
        if (!pictures.isEmpty()) {
            QVERIFY(clockPasses(6000));
            QVERIFY(program.window()->grabWindow().save(pictures + "/sequence-run.png"));
        }

        // This count also serves Resume and Stop, which works because the three commands differ.
        sent = received().size();
        QVERIFY(program.click(item("runPauseButton")));
        QVERIFY(receivedSince("/_H", sent));
        QCOMPARE(text("runPauseButton"), QString("Resume"));
        QCOMPARE(text("pauseButton"), QString("Resume"));
        const double paused = elapsed();
        // The clock must go on while the elapsed time stays exactly the same; otherwise a stalled
        // panel would pass too.
        QVERIFY(clockPasses(1000));
        QCOMPARE(elapsed(), paused);
        QCOMPARE(program.mainState(), QString("BUSY"));

        QVERIFY(program.click(item("runPauseButton")));
        QVERIFY(receivedSince("/_R", sent));
        QCOMPARE(text("pauseButton"), QString("Pause"));
        QVERIFY(clockPasses(500));
        QVERIFY(elapsed() > paused);

        QVERIFY(program.click(item("runStopButton")));
        QVERIFY(receivedSince("/_T", sent));
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("AVAILABLE"), 20000);
        // The prefix admits only times below ten seconds: 0:07 passes, 0:12 fails.
        QVERIFY2(text("runTimes").startsWith("Stopped after 0:0"), qPrintable(text("runTimes")));
        QVERIFY(!item("runStopButton")->isVisible());
    }
};

// On a laptop's 1366 x 768 screen.
int main(int argc, char *argv[])
{
    return programrig::exec<tst_SequenceRun>(argc, argv, "1366x768x24");
}

#include "tst_sequencerun.moc"
