/*
 * Runs a ConnectionThread monitor against simulated serial ports and checks which of them it
 * connects. A port plugged before the Watch is built must be ignored, while one that appears later
 * must lead to exactly one connection signal. The tests plug, unplug or announce ports and then
 * let the event loop run until enough monitor ticks have passed. The log is shared by the whole
 * process, so its lines are compared with an earlier count or caught by a spy.
 */
#include "../support/eventwait.h"
#include "../support/simfixture.h"
#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "logging/logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using pyxsim::Model;
// Needed to carry the options through addColumn and QFETCH.
Q_DECLARE_METATYPE(pyxsim::Options)

namespace {
// Upper limit in milliseconds for a single wait; a wait ends as soon as its signal arrives.
constexpr int patience = 15000;
} // namespace

// Automatic detection: a device that appears is connected; what was there before is not.
class tst_Detection : public QObject {
    Q_OBJECT

    struct Watch {
        // Order matters: the monitor takes the controller's address and the spies take the
        // monitor's, so each is built after what it uses and destroyed before it.
        PYXController controller;
        ConnectionThread monitor { &controller };
        QSignalSpy connected { &monitor, &ConnectionThread::connected };
        QSignalSpy connectedBF { &monitor, &ConnectionThread::connectedBF };
        QSignalSpy connectedOF { &monitor, &ConnectionThread::connectedOF };
        QSignalSpy connectedOEM { &monitor, &ConnectionThread::connectedOEM };
        // Sums all four outcomes, so a comparison with 0 also rules out a device reported as
        // broken, outdated or OEM.
        int connections() const
        {
            return connected.size() + connectedBF.size() + connectedOF.size() + connectedOEM.size();
        }
        // Counts only ticks from this call on, because the spy is new. Waiting runs the event
        // loop, which is what lets the monitor work. False means that 100 waits did not bring
        // enough ticks.
        bool waitTicks(int ticks)
        {
            QSignalSpy spy(monitor.getTimer(), &QTimer::timeout);
            for (int i = 0; i < 100 && spy.size() < ticks; ++i)
                spy.wait(patience);
            return spy.size() >= ticks;
        }
        // Looks before it waits, so a connection already counted returns at once; it gives up
        // after 100 rounds of one tick.
        bool waitConnection()
        {
            for (int i = 0; i < 100 && connections() == 0; ++i)
                waitTicks(1);
            return connections() > 0;
        }
    };

    // Covers everything logged so far, earlier tests included, so callers compare with a count
    // taken beforehand.
    static int logCount(const QByteArray &text) { return Logger::instance()->contents().count(text); }

private slots:
    // A quicker tick: the tests count ticks, not time.
    void initTestCase() { MonitorTimings::setCurrent({ 100 }); }
    // The port exists before the monitor does. Three ticks give the monitor time to react, and the
    // empty list of received lines shows that the device was not even queried.
    void portPresentAtStartIsNotDetected()
    {
        auto simulator = plugSimulator();
        QVERIFY(simulator);
        Watch watch;
        QVERIFY(watch.waitTicks(3));
        QCOMPARE(watch.connections(), 0);
        QCOMPARE(watch.monitor.getState(), int(ConnectionThread::Disconnected));
        QVERIFY(receivedLines(*simulator).isEmpty());
    }

    void appearingDeviceIsConnected_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("arguments"); // after the port name
        QTest::newRow("lab") << deviceOptions(Model::Pyxola, 3, true) << "connected"
                             << QVariantList { "Pyxola" };
        QTest::newRow("oem") << deviceOptions(Model::Tarqe, 1, true) << "connectedOEM"
                             << QVariantList { "TARQE" };
        // 0.3.2 is older than 0.3.14 because 2 is below 14, although as text it would sort after
        // it. The signal carries the found version, the minimum and the type.
        QTest::newRow("outdated") << deviceOptions(Model::Tarxu, 3, true, "0.3.2.gabcd") << "connectedOF"
                                  << QVariantList { "0.3.2.gabcd", "0.3.14.g9bcb", "TARXU" };
        pyxsim::Options broken = deviceOptions(Model::Pyxola, 3, true);
        broken.configuration = "MIXER";
        QTest::newRow("broken") << broken << "connectedBF" << QVariantList();
    }

    // The first tick passes with no new port, so the device clearly appears while the monitor is
    // running.
    void appearingDeviceIsConnected()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);
        Watch watch;
        QVERIFY(watch.waitTicks(1));
        const int announced = logCount(" ---- Connected to device on port name: ");
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        QVERIFY(watch.waitConnection());
        QCOMPARE(watch.connections(), 1);
        // Any name not listed here falls through to connectedBF, so a row with a new signal needs
        // its own branch.
        const QSignalSpy &spy = signal == "connected" ? watch.connected
            : signal == "connectedOEM"                ? watch.connectedOEM
            : signal == "connectedOF"                 ? watch.connectedOF
                                                      : watch.connectedBF;
        QCOMPARE(spy.size(), 1);
        // The port name goes in front of the row's arguments: the oem row expects the port name,
        // then TARQE.
        QCOMPARE(spy.at(0), QVariantList { simulator->portName() } + arguments);
        QCOMPARE(watch.monitor.getState(), int(ConnectionThread::Connected));
        // Only a plain connection is announced in the log; for the other three signals the count
        // must stay as it was.
        QCOMPARE(logCount(" ---- Connected to device on port name: "),
            announced + (signal == "connected" ? 1 : 0));
        if (signal == "connected")
            QVERIFY(Logger::instance()->contents().contains(
                " ---- Connected to device on port name: " + simulator->portName().toUtf8() + "\n"));
    }

    void unpluggedDeviceIsFoundAgain()
    {
        Watch watch;
        auto simulator = plugSimulator(named("tty.sim-again"));
        QVERIFY(simulator);
        QVERIFY(watch.waitConnection());
        QSignalSpy disconnected(&watch.monitor, &ConnectionThread::disconnected);
        simulator->unplug();
        QVERIFY(disconnected.wait(patience));
        QVERIFY(simulator->plug());
        // waitConnection() would return at once here, since the first connection is still counted.
        for (int i = 0; i < 100 && watch.connected.size() < 2; ++i)
            watch.waitTicks(1);
        QCOMPARE(watch.connected.size(), 2);
        QCOMPARE(watch.connected.at(1).at(0).toString(), QString("tty.sim-again"));
    }

    void twoNewPortsConnectNothing()
    {
        Watch watch;
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        // Both appear between two ticks: nothing else runs in between.
        auto first = plugSimulator(named("tty.sim-one"));
        auto second = plugSimulator(named("tty.sim-two"));
        QVERIFY(first && second);
        // Matches the end of the line only, as other text may stand before the message. The final
        // 2 is the number of new ports.
        const auto tooMany = [&] {
            return std::count_if(shown.cbegin(), shown.cend(), [](const QList<QVariant> &line) {
                return line.at(0).toString().endsWith(
                    " ---- Error while detecting device. too many serial port detected: 2");
            });
        };
        // The error must come again while both ports remain, unlike a failed attempt, which is
        // reported once. Stopping at the third report keeps the exact comparison below valid.
        for (int i = 0; i < 100 && tooMany() < 3; ++i)
            watch.waitTicks(1);
        QCOMPARE(tooMany(), 3);
        QCOMPARE(watch.connections(), 0);
        QVERIFY(receivedLines(*first).isEmpty() && receivedLines(*second).isEmpty());

        // With one gone, the other is the one new port.
        first->unplug();
        QVERIFY(watch.waitConnection());
        QCOMPARE(watch.connected.at(0).at(0).toString(), QString("tty.sim-two"));
    }

    // One port before and one after: a monitor that compared only the number of ports would miss
    // the change, so this needs a comparison of which ports are there.
    void goneAndNewInOneTick()
    {
        auto old = plugSimulator(named("tty.sim-old"));
        QVERIFY(old);
        Watch watch;
        QVERIFY(watch.waitTicks(1));
        old->unplug();
        auto fresh = plugSimulator(named("tty.sim-new"));
        QVERIFY(fresh);
        QVERIFY(watch.waitConnection());
        QCOMPARE(watch.connected.size(), 1);
        QCOMPARE(watch.connected.at(0).at(0).toString(), QString("tty.sim-new"));
    }

    // Blocking the monitor's signals serves as the off switch for detection. The timer is a
    // separate object, so its ticks can still be counted.
    void detectionOffFollowsThePorts()
    {
        Watch watch;
        watch.monitor.blockSignals(true);
        QVERIFY(watch.waitTicks(1));
        auto simulator = plugSimulator(named("tty.sim-quiet"));
        QVERIFY(simulator);
        // The port must be known before detection is switched on again; otherwise it could still
        // count as new and be connected.
        PYX_TRY_COMPARE(watch.controller.knownPorts().size(), 1, patience);
        watch.monitor.blockSignals(false);
        QVERIFY(watch.waitTicks(3));
        QCOMPARE(watch.connections(), 0);
        QVERIFY(receivedLines(*simulator).isEmpty());
    }

    void failedAttemptIsNotRetried()
    {
        // A listed port that cannot be opened: its location is no terminal.
        QTemporaryDir folder;
        QFile location(folder.path() + "/not-a-tty");
        QVERIFY(location.open(QIODevice::WriteOnly));
        // A file in this folder makes a port appear in the list, and removing it makes the port
        // disappear.
        const QString entryPath = qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS") + "/tty.broken-link.port";
        const QJsonObject entry { { "portName", "tty.broken-link" },
            { "systemLocation", location.fileName() }, { "serialNumber", "X1" },
            { "description", "no terminal" }, { "manufacturer", "Orvik" }, { "vendorIdentifier", 0x0403 },
            { "productIdentifier", 0x6015 }, { "ownerPid", QCoreApplication::applicationPid() } };
        // The file is closed when the lambda returns, so the whole entry is written by then.
        const auto announce = [&] {
            QFile file(entryPath);
            return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(entry).toJson()) > 0;
        };
        const QByteArray failure(" ---- PYXController:Fail to open port connection\n");
        const int before = logCount(failure);

        Watch watch;
        QVERIFY(announce());
        PYX_TRY_COMPARE(logCount(failure), before + 1, patience);
        // Three more ticks with the port still listed must not add a second failure.
        QVERIFY(watch.waitTicks(3));
        QCOMPARE(logCount(failure), before + 1);
        QCOMPARE(watch.connections(), 0);

        // Gone and back: tried again.
        QVERIFY(QFile::remove(entryPath));
        // Waits until the loss has been noticed; if the entry came back sooner, the port might
        // never seem to have gone.
        PYX_TRY_VERIFY(watch.controller.knownPorts().isEmpty(), patience);
        QVERIFY(announce());
        PYX_TRY_COMPARE(logCount(failure), before + 2, patience);
        // Leaves no dead port behind for whatever uses the folder next.
        QFile::remove(entryPath);
    }
};

QTEST_GUILESS_MAIN(tst_Detection)
#include "tst_detection.moc"
