// pyxola-run against a device that runs for a minute: how each way of ending the wait ends the
// program, and what a stop on Ctrl-C reports.
#include "pyxolarun.h"

#include <csignal>

using namespace pyxolarun;
using pyxsim::Model;

class tst_PyxolaRunEnds : public QObject {
    Q_OBJECT

private slots:
    void endsOfALongRun_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unplugged") << "unplug" << QStringList() << 7 << "was unplugged";
        QTest::newRow("silent") << "silent" << QStringList() << 6 << "stopped answering";
        QTest::newRow("garbled status")
            << "garbage" << QStringList { "--timeout", "10" } << 6 << "no readable status";
        QTest::newRow("busy past the time-out")
            << "" << QStringList { "--timeout", "8" } << 6 << "still busy";
    }

    // The device stays busy for a minute; each of these ends the program long before.
    void endsOfALongRun()
    {
        QFETCH(QString, event);
        QFETCH(QStringList, extra);
        QFETCH(int, code);
        QFETCH(QString, message);
        const auto simulator = plugSimulator(deviceOptions(Model::Pyxola, 3, true));
        QVERIFY(simulator);
        SequenceFile file;
        QVERIFY(file.write({ line("Long", "/_M60000R") }));
        Run run(QStringList { "run", file.path, "Long" } + extra);
        QVERIFY(receives(*simulator, "/_M60000R"));
        if (event == "unplug")
            simulator->unplug();
        else if (event == "silent")
            simulator->setSilent(true);
        else if (event == "garbage")
            simulator->setGarbage(5);
        QCOMPARE(run.finish(), code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(simulator->deviceState().busy);
    }

    void interruptStopsTheDevice_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("stop confirmed")
            << true << 130 << "pyxola-run: interrupted; the device's run was stopped";
        // An error the stop does not clear: no poll answers ready without one.
        QTest::newRow("stop not confirmed")
            << false << 6 << "pyxola-run: interrupted; the device did not confirm the stop";
    }

    void interruptStopsTheDevice()
    {
        QFETCH(bool, confirmed);
        QFETCH(int, code);
        QFETCH(QString, message);
        const auto simulator = plugSimulator(deviceOptions(Model::Pyxola, 3, true));
        QVERIFY(simulator);
        SequenceFile file;
        QVERIFY(file.write({ line("Long", "/_M60000R") }));
        QByteArray running = "/_M60000R";
        if (!confirmed) {
            // Busy from the start, so the run waits on polls that do not judge the error.
            simulator->makeBusy(60000);
            simulator->injectError(9);
            running = "/_Q";
        }
        Run run({ "run", file.path, "Long" });
        QVERIFY(receives(*simulator, running));
        ::kill(pid_t(run.process.processId()), SIGINT);
        QCOMPARE(run.finish(), code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.out.contains(" ---- the device did not confirm the stop\n"), !confirmed);
        QVERIFY(!simulator->deviceState().busy);
        const QList<QByteArray> lines = receivedLines(*simulator);
        QVERIFY(lines.lastIndexOf("/_T") > lines.indexOf(running));
        QCOMPARE(lines.count("/_c0R"), confirmed ? 1 : 27);
    }
};

QTEST_GUILESS_MAIN(tst_PyxolaRunEnds)
#include "tst_pyxolarunends.moc"
