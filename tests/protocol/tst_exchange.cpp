/*
 * Runs whole exchanges of CommunicationManager over a pseudo-terminal and compares the returned
 * bytes, the log lines and the emitted signals. Most tests use a Link, which joins a scripted
 * device to a serial port and builds the manager once the port is open; answers are scripted
 * before the command goes out. The runaway cases use the simulator instead, with faults that keep
 * the line busy. The tests tell three outcomes of send apart: bytes, an empty array from a silent
 * device, and no value when the port is closed.
 */
#include "../support/scripteddevice.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"
#include "pyxsim/simulator.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

// One exchange through a real pseudo-terminal: what leaves, how the answer is gathered, what is
// logged and announced.
Q_DECLARE_METATYPE(pyxsim::Faults)

class tst_Exchange : public QObject {
    Q_OBJECT

    struct Link {
        // Members are destroyed in reverse order, so the manager goes before the port it points
        // to, and the port before the device at its other end.
        ScriptedDevice device;
        QSerialPort port;
        PortInfo info;
        std::unique_ptr<CommunicationManager> manager;
        bool open()
        {
            if (!device.isValid())
                return false;
            // This label is what log lines show, as closedPortSendsNothing expects; the port
            // itself is opened by the device's path.
            info.portName = "tty.scripted";
            info.systemLocation = device.slavePath();
            port.setPortName(device.slavePath());
            port.setBaudRate(9600);
            if (!port.open(QIODevice::ReadWrite))
                return false;
            manager = std::make_unique<CommunicationManager>(&port, info);
            return true;
        }
    };

private slots:
    void queryLeavesAsOneLineWithCarriageReturn()
    {
        Link link;
        QVERIFY(link.open());
        link.device.script("/_?23", { frame('`', "L1.3.34.gabcd") });
        QCOMPARE(link.manager->getFirmwareVersion(), QString("L1.3.34.gabcd"));
        // The scripted command has no carriage return, but the bytes on the wire must end in
        // exactly one.
        QCOMPARE(link.device.bytes(), QByteArray("/_?23\r"));
    }

    void gathersAnswers_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("oneLine");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray one = frame('`', "1.3.34");
        // Both payloads have six characters, so a cut in the middle of one + two falls between the
        // frames and each piece is a complete answer.
        const QByteArray two = frame('`', "2.0.00");
        // Gaps are far from the timeouts, so a busy machine does not change the outcome.
        QTest::newRow("split, close together") << 30 << int(Poll) << true << one << one;
        // The read gives up during the 300 ms pause and returns the half it already has, not an
        // empty answer.
        QTest::newRow("split, gap over the timeout")
            << 300 << int(Short) << true << one << one.left(one.size() / 2);
        QTest::newRow("two frames, one-line") << 0 << int(Short) << true << one + two << one + two;
        QTest::newRow("second frame lost to a one-line read") << 20 << int(Short) << true << one + two << one;
        // With oneLine false the read goes on after a complete frame, so the second one, 20 ms
        // later, still belongs to the answer.
        QTest::newRow("raw command gathers the second frame")
            << 20 << int(Short) << false << one + two << one + two;
    }

    void gathersAnswers()
    {
        QFETCH(int, gapMs);
        QFETCH(int, timeout);
        QFETCH(bool, oneLine);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, expected);
        Link link;
        QVERIFY(link.open());
        link.device.splitAnswers(gapMs);
        link.device.script("/_?23", { answer });
        link.device.script("/_?20", { frame('`', "0x5A") });
        const auto got = link.manager->send("/_?23", Timeout(timeout), "Version", false, false, oneLine);
        QVERIFY(got.has_value());
        QCOMPARE(*got, expected);
        // Whatever came late is discarded by the next exchange.
        QTRY_COMPARE_WITH_TIMEOUT(link.device.handledChunks(), 1, 10000);
        // The wait above comes first because the late half may still be pending in the device when
        // send returns, and changing the gap earlier could disturb it.
        link.device.splitAnswers(0);
        // This query has a different answer from the first, so leftover bytes would show up in the
        // comparison.
        QCOMPARE(link.manager->send("/_?20", Poll, "Checksum", false).value_or("none"), frame('`', "0x5A"));
    }

    void logsAndAnnounces()
    {
        Link link;
        QVERIFY(link.open());
        link.device.script("/_B2R", { frame('`') });
        // The status 'b' is 0x62, that is 0x60 plus code 2, which is why the log line below ends
        // in "Invalid command".
        link.device.script("/_Q", { frame('b') });
        Logger *logger = Logger::instance();
        QSignalSpy shown(logger, &Logger::log_received);
        QSignalSpy sent(link.manager.get(), &CommunicationManager::dataSent);
        QSignalSpy read(link.manager.get(), &CommunicationManager::readSignal);

        // Recorded command: shown on the console and announced.
        QCOMPARE(link.manager->send("/_B2R", Short, "Valve to port 2").value_or("none"), frame('`'));
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.at(0).at(0).toString().endsWith(" ---- Valve to port 2 -> OK"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0), QVariantList({ QString("/_B2R"), QString("Valve to port 2") }));

        // Quiet exchange: kept in the log only, not announced; its answer delivered on request.
        QVERIFY(link.manager->send("/_Q", Short, "Checking for status", false, true).has_value());
        // Still 1 from the recorded command: a false fourth argument keeps the exchange off the
        // console and out of dataSent, while the true fifth one makes readSignal fire.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(sent.size(), 1);
        QVERIFY(logger->contents().endsWith(" ---- Checking for status -> Invalid command\n"));
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.at(0).at(0).toByteArray(), frame('b'));

        // Silent device: no log line, still announced, the listener told so.
        const int lines = logger->lineCount();
        // No answer is scripted for this command, so the device stays silent and send returns a
        // value that holds no bytes.
        const auto silent = link.manager->send("/_A0R", Short, "Plunger to 0", true, true);
        QVERIFY(silent.has_value() && silent->isEmpty());
        QCOMPARE(logger->lineCount(), lines);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(1).at(0).toByteArray(), QByteArray("No anwser received"));
    }

    // A line that never stops talking must not hold the exchange (and the interface thread that
    // waits on it): each exchange has an overall deadline and a byte cap.
    void runawayLineIsCut_data()
    {
        QTest::addColumn<pyxsim::Faults>("faults");
        QTest::addColumn<bool>("oneLine");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("whole"); // bytes the device sends for the command, at least
        pyxsim::Faults trickle; // one byte every 20 ms for 5 s, never an end of answer
        trickle.garbageBytes = 250;
        trickle.splitPieces = 250;
        trickle.splitGapMs = 20;
        // At one byte every 20 ms, 1050 ms leaves room for about 52 of the 250 bytes.
        QTest::newRow("trickle") << trickle << true << int(Short) << "still arriving after 1050 ms" << 250;
        pyxsim::Faults frames; // a status frame every 30 ms for 6 s, each one complete
        frames.extraFrames = 200;
        frames.extraFrameGapMs = 30;
        // A one-line read would stop at the first complete frame, so oneLine is false and the
        // deadline has to end the exchange. About 35 frames fit into 1050 ms; whole counts six
        // bytes for each of the 200 extra frames, 1200 in all.
        QTest::newRow("raw command, endless frames")
            << frames << false << int(Short) << "still arriving after 1050 ms" << 200 * 6;
        pyxsim::Faults flood;
        flood.garbageBytes = 65536;
        QTest::newRow("flood") << flood << true << int(Poll) << "longer than 4096 bytes" << 65536;
    }

    void runawayLineIsCut()
    {
        QFETCH(pyxsim::Faults, faults);
        QFETCH(bool, oneLine);
        QFETCH(int, timeout);
        QFETCH(QString, limit);
        QFETCH(int, whole);
        pyxsim::Options options;
        options.faults = faults;
        pyxsim::Simulator simulator(options);
        QVERIFY(simulator.plug());
        QSerialPort port(simulator.systemLocation());
        QVERIFY(port.open(QIODevice::ReadWrite));
        PortInfo info;
        info.portName = simulator.portName();
        CommunicationManager manager(&port, info);
        QSignalSpy shown(Logger::instance(), &Logger::log_received);

        const auto answer = manager.send("/_?23", Timeout(timeout), "Version", false, false, oneLine);
        QVERIFY(answer.has_value());
        QVERIFY2(
            answer->size() < whole && answer->size() <= 4096, qPrintable(QString::number(answer->size())));
        // What was gathered before the cut is still handed to the caller.
        QVERIFY(!answer->isEmpty());
        // The exchange is a quiet one, so its ordinary result line would not reach the console;
        // the single line seen is the notice of the cut.
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.at(0).at(0).toString().endsWith(" ---- Answer to /_?23 on port " + info.portName + " "
                     + limit + "; the rest is discarded."),
            qPrintable(shown.at(0).at(0).toString()));
    }

    void closedPortSendsNothing()
    {
        Link link;
        QVERIFY(link.open());
        // Closing comes after open() because open() builds the manager, which keeps pointing to
        // the closed port.
        link.port.close();
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        QSignalSpy sent(link.manager.get(), &CommunicationManager::dataSent);
        QSignalSpy read(link.manager.get(), &CommunicationManager::readSignal);
        // Both announcements are asked for here, so the zero counts below are due to the closed
        // port and not to the arguments.
        QVERIFY(!link.manager->send("/_B2R", Short, "Valve to port 2", true, true).has_value());
        QCOMPARE(sent.size(), 0);
        QCOMPARE(read.size(), 0);
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.at(0).at(0).toString().endsWith(
            " ---- Device on port tty.scripted has been disconnected. Please reconnect a device."));
    }
};

QTEST_GUILESS_MAIN(tst_Exchange)
#include "tst_exchange.moc"
