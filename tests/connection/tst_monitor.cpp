/*
 * Runs the connection monitor against a simulated or scripted device and checks which signals it
 * emits, how often, and what reaches the log. Most tests build a Connection, which plugs in a
 * simulator, connects the controller to it and then starts the monitor. They attach spies, change
 * how the simulator behaves and let the event loop run until a signal or a poll arrives. Where a
 * test has to show that nothing more happens, it lets further timer ticks pass before it counts.
 * The monitor timing and the logger are shared by the whole process, so the tests rely on running
 * one after another.
 */
#include "../support/eventwait.h"
#include "../support/scripteddevice.h"
#include "../support/simfixture.h"
#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "logging/logger.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using pyxsim::Model;
// Lets the options travel inside a QVariant, which the data tables need for addColumn and QFETCH.
// The macro specialises a Qt template, so it has to stay at global scope, outside any namespace.
Q_DECLARE_METATYPE(pyxsim::Options)

namespace {
// In milliseconds, and an upper bound: a wait ends as soon as its signal arrives, so a large value
// costs time when a test fails, not when it passes.
constexpr int patience = 15000; // generous: the machine may be busy
}

// The 500 ms monitor against the simulator: polling, state reports, lost devices and ports.
class tst_Monitor : public QObject {
    Q_OBJECT

    // A device connected the way a manual selection does it.
    struct Connection {
        // The order of these three members matters. They are built from top to bottom and
        // destroyed in reverse, so the monitor goes before the controller it points to, and the
        // simulator outlives both.
        std::unique_ptr<pyxsim::Simulator> simulator;
        std::unique_ptr<PYXController> controller;
        std::unique_ptr<ConnectionThread> monitor;
        // Keeps this value when no simulator could be plugged in. The tests expect results between
        // -2 and 4, so comparing the status first turns that failure into a clear mismatch instead
        // of a null dereference further on.
        int status = -100;

        explicit Connection(const pyxsim::Options &options)
            : simulator(plugSimulator(options)),
              controller(std::make_unique<PYXController>()),
              monitor(std::make_unique<ConnectionThread>(controller.get()))
        {
            // A constructor cannot report a test failure to its caller, so it leaves the status
            // untouched and the monitor unstarted.
            if (!simulator)
                return;
            status = connectListed(*controller, simulator->portName());
            // Started whatever the status was: devices refused with -1 or -2 also get a running
            // monitor, which the tests on unpolled devices depend on.
            monitor->toggleConnection();
        }
        // Counted from what the device received, so it shows polls that really crossed the line,
        // independently of the monitor's signals. The count runs from the start of the simulator;
        // take a difference to measure a later stretch.
        int polls() const { return countLines(*simulator, "/_Q"); }
        // Waits for a number of further monitor ticks.
        bool waitTicks(int ticks) const
        {
            // The spy starts empty, so ticks before this call do not count.
            QSignalSpy spy(monitor->getTimer(), &QTimer::timeout);
            // One wait ends at the next tick or at its timeout, hence the loop. The limit on
            // rounds ends it even if the timer has stopped, and the caller then gets false.
            for (int i = 0; i < 100 && spy.size() < ticks; ++i)
                spy.wait(patience);
            return spy.size() >= ticks;
        }
    };

    // Searches everything the shared logger holds, so a match shows that the text was written at
    // some point, not which step wrote it.
    static bool logged(const QByteArray &text) { return Logger::instance()->contents().contains(text); }

private slots:
    // A quicker tick: the tests count ticks, not time.
    void initTestCase() { MonitorTimings::setCurrent({ 100 }); }
    // A device that is ready when it is connected has no change of state to report, so polling it
    // must leave all four state signals quiet.
    void readyDeviceFirstPollIsSilent()
    {
        // The last argument is true for a device that is ready from the start and false for one
        // that still has to initialise.
        Connection c(deviceOptions(Model::Pyxola, 3, true));
        QCOMPARE(c.status, 3);
        QSignalSpy busy(c.monitor.get(), &ConnectionThread::busy);
        QSignalSpy available(c.monitor.get(), &ConnectionThread::available);
        QSignalSpy availableError(c.monitor.get(), &ConnectionThread::availableError);
        QSignalSpy busyError(c.monitor.get(), &ConnectionThread::busyError);
        // Waiting until polls have reached the device gives the zero below its meaning: without it
        // the count could be taken before the monitor had done anything.
        PYX_TRY_VERIFY(c.polls() >= 2, patience);
        QCOMPARE(busy.size() + available.size() + availableError.size() + busyError.size(), 0);
        QVERIFY(c.monitor->isDeviceReady());
    }

    void initialisationIsBusyThenReady_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<QString>("readyLine");
        // The exact command expected to write the saved force back, or empty where no write is
        // checked. Its last digit is the force: 0 gives /_!300 and 1 gives /_!301.
        QTest::addColumn<QByteArray>("restore");
        pyxsim::Options premium = deviceOptions(Model::Pyxola, 2, false);
        premium.plungerForce = 0;
        QTest::newRow("premium pyxola, force restored")
            << premium << "Pyxola (Premium OEM) ready!" << QByteArray("/_!300");
        pyxsim::Options lab = deviceOptions(Model::Tarqe, 3, false);
        lab.plungerForce = 3;
        QTest::newRow("lab tarqe") << lab << "TARQE (Lab) ready!" << QByteArray();
        pyxsim::Options rnd = deviceOptions(Model::Pyxola, 4, false);
        rnd.plungerForce = 1;
        QTest::newRow("r&d pyxola, force restored") << rnd << "Pyxola (R&D) ready!" << QByteArray("/_!301");
    }

    void initialisationIsBusyThenReady()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(QString, readyLine);
        QFETCH(QByteArray, restore);
        Connection c(options);
        QCOMPARE(c.status, options.workingMode);
        // Nothing has run the event loop since the monitor was started, so spies attached here are
        // in place before its first timer tick.
        QSignalSpy busy(c.monitor.get(), &ConnectionThread::busy);
        QSignalSpy available(c.monitor.get(), &ConnectionThread::available);
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        int restoresAtReady = -1;
        // Samples the device at the very moment it is announced ready. Counting after the wait
        // would also accept a force written too late, when users of the signal might already be
        // sending commands. The initial -1 would remain if the signal did not fire.
        connect(c.monitor.get(), &ConnectionThread::available, this,
            [&] { restoresAtReady = restore.isEmpty() ? 0 : countLines(*c.simulator, restore); });

        QVERIFY(busy.wait(patience));
        // Fixes the order of the two signals: busy has been reported while ready has not.
        QCOMPARE(available.size(), 0);
        QVERIFY(available.wait(patience));
        QCOMPARE(busy.size(), 1);
        QCOMPARE(restoresAtReady, restore.isEmpty() ? 0 : 1);
        // The pending write-back has to be cleared once it is done, otherwise a later change to
        // ready would send the old force again.
        QVERIFY(!c.controller->restorePlungerForce());
        QVERIFY(c.simulator->deviceState().homed);
        // The expected force is the last character of the command: for /_!301 that is "1", so the
        // device must hold force 1.
        if (!restore.isEmpty())
            QCOMPARE(c.simulator->deviceState().plungerForce, restore.right(1).toInt());
        // Compares the end of the line because the log puts its own prefix in front. The signal
        // carries the line without the newline that the logger's contents have after it.
        QVERIFY(std::any_of(shown.cbegin(), shown.cend(),
            [&](const QList<QVariant> &line) { return line.at(0).toString().endsWith(readyLine); }));

        // Staying ready reports nothing more, and the force is written back once only.
        QVERIFY(c.waitTicks(2));
        QCOMPARE(available.size(), 1);
        if (!restore.isEmpty())
            QCOMPARE(countLines(*c.simulator, restore), 1);
    }

    void errorsAreReportedOnEveryPoll()
    {
        Connection c(deviceOptions(Model::Pyxola, 3, true));
        QCOMPARE(c.status, 3);
        QSignalSpy available(c.monitor.get(), &ConnectionThread::available);
        QSignalSpy availableError(c.monitor.get(), &ConnectionThread::availableError);
        QSignalSpy busyError(c.monitor.get(), &ConnectionThread::busyError);
        QSignalSpy busy(c.monitor.get(), &ConnectionThread::busy);

        // Two reports are required because an error is repeated while it lasts, unlike busy and
        // available, which mark a change of state.
        c.simulator->setPollError(1);
        PYX_TRY_VERIFY(availableError.size() >= 2, patience);
        QCOMPARE(availableError.at(0).at(0).toString(), QString("Initialization error"));
        QCOMPARE(busyError.size(), 0);

        // Leaving the error counts as a change, so a device that was ready all along is announced
        // again here.
        c.simulator->setPollError(0);
        QVERIFY(available.wait(patience));
        QVERIFY(logged(" ---- Pyxola (Lab) ready!\n"));

        // A busy device with an error reports it on every poll as well.
        c.simulator->makeBusy(60000);
        // The busy state has to be seen before the error is set. The 60 seconds asked for exceed
        // the two waits of at most 15 seconds that follow, so the device cannot become ready in
        // between.
        QVERIFY(busy.wait(patience));
        c.simulator->setPollError(9);
        PYX_TRY_VERIFY(busyError.size() >= 2, patience);
        QCOMPARE(busyError.at(0).at(0).toString(), QString("Plunger overload"));
    }

    void garbledAnswersAreErrorsUntilTheyStop()
    {
        Connection c(deviceOptions(Model::Pyxola, 3, true));
        QCOMPARE(c.status, 3);
        QSignalSpy available(c.monitor.get(), &ConnectionThread::available);
        QSignalSpy availableError(c.monitor.get(), &ConnectionThread::availableError);
        QSignalSpy busyError(c.monitor.get(), &ConnectionThread::busyError);
        c.simulator->setGarbage(24);
        // A garbled answer may be taken for a busy or a ready device, so the two error signals are
        // added up and either may make the total.
        PYX_TRY_VERIFY(availableError.size() + busyError.size() >= 2, patience);
        c.simulator->setGarbage(0);
        QVERIFY(available.wait(patience));
        // Unreadable answers are reported but do not cost the device its mode, so polling goes on
        // and can notice the recovery.
        QCOMPARE(int(c.controller->workingMode()), 3);
    }

    void silentDeviceIsReportedOnce()
    {
        Connection c(deviceOptions(Model::Pyxola, 3, true));
        QCOMPARE(c.status, 3);
        QSignalSpy lost(c.monitor.get(), &ConnectionThread::connectedBF);
        // Lets a poll through first, so that the test covers a working device that falls silent
        // and not one that was silent from the beginning.
        PYX_TRY_VERIFY(c.polls() >= 1, patience);
        c.simulator->setSilent(true);
        QVERIFY(lost.wait(patience));
        QCOMPARE(lost.at(0).at(0).toString(), QString());
        // The mode drops to -1 while the monitor stays connected, as checked below: the device is
        // lost but its port is not. An unplugged device ends with mode 0 and a closed port
        // instead.
        QCOMPARE(int(c.controller->workingMode()), -1);
        // Taken after the loss was reported. With the mode below two no further poll is sent, so
        // the count must stand still over the next three ticks.
        const int polls = c.polls();
        QVERIFY(c.waitTicks(3));
        QCOMPARE(lost.size(), 1);
        QCOMPARE(c.polls(), polls);
        QCOMPARE(c.monitor->getState(), int(ConnectionThread::Connected));
        // The silent wait raised the port's timeout error: logged, not a disconnection.
        QVERIFY(logged(" ---- Timeout occurs, ask for the rscomm again!\n"));
        QVERIFY(c.controller->serialPort()->isOpen());
    }

    void devicesBelowModeTwoAreNotPolled_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<int>("status");
        QTest::newRow("oem") << deviceOptions(Model::Pyxola, 1, true) << 1;
        // Same model and mode as a device that connects with 3; the firmware text alone turns the
        // result into -2.
        QTest::newRow("outdated") << deviceOptions(Model::Pyxola, 3, true, "L1.0.50.gabcd") << -2;
        pyxsim::Options unknown = deviceOptions(Model::Pyxola, 3, true);
        unknown.configuration = "MIXER";
        QTest::newRow("broken") << unknown << -1;
    }

    void devicesBelowModeTwoAreNotPolled()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(int, status);
        Connection c(options);
        QCOMPARE(c.status, status);
        // The ticks prove that the timer is running, so zero polls means the monitor chose not to
        // send any.
        QVERIFY(c.waitTicks(3));
        QCOMPARE(c.polls(), 0);
    }

    void unplugDisconnects_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<int>("status");
        QTest::newRow("polled") << deviceOptions(Model::Pyxola, 3, true) << 3;
        // Not polled, so only the read errors of the hung-up line tell.
        QTest::newRow("old firmware") << deviceOptions(Model::Tarqe, 3, true, "0.3.1.gabcd") << -2;
        QTest::newRow("oem") << deviceOptions(Model::Tarqe, 1, true) << 1;
    }

    void unplugDisconnects()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(int, status);
        Connection c(options);
        QCOMPARE(c.status, status);
        QSignalSpy disconnected(c.monitor.get(), &ConnectionThread::disconnected);
        QSignalSpy lost(c.monitor.get(), &ConnectionThread::connectedBF);
        QSignalSpy portErrors(c.controller->serialPort(), &QSerialPort::errorOccurred);
        // One tick first, so the line is lost under a monitor that is already at work.
        QVERIFY(c.waitTicks(1));
        c.simulator->unplug();
        QVERIFY(disconnected.wait(patience));
        QCOMPARE(disconnected.at(0).at(0).toBool(), true);
        QCOMPARE(c.monitor->getState(), int(ConnectionThread::Disconnected));
        // Mode 0 stands for no device, in contrast to the -1 of a device that stopped answering on
        // an open port.
        QCOMPARE(int(c.controller->workingMode()), 0);
        QVERIFY(!c.controller->serialPort()->isOpen());
        QVERIFY(logged(" ---- Device disconnected !\n"));
        // The disconnection is the report: no "stopped answering" on top of it.
        QVERIFY(c.waitTicks(2));
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(lost.size(), 0);
        // The hung-up line raised a few errors, not an endless stream.
        QVERIFY2(portErrors.size() < 50, qPrintable(QString::number(portErrors.size())));
    }

    void oddStatusAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("text");
        // An answer that cannot be read as a status is shown as it came, frame bytes included. A
        // known error code is replaced by its text, as the last two rows show.
        QTest::newRow("one byte") << QByteArray("`") << "busyError"
                                  << "`";
        QTest::newRow("two bytes") << QByteArray("/0") << "busyError"
                                   << "/0";
        QTest::newRow("0x50") << frame('P') << "busyError" << QString::fromLatin1("/0P\x03\r\n");
        QTest::newRow("below 0x40") << frame('0') << "busyError" << QString::fromLatin1("/00\x03\r\n");
        // Reading the text as Latin-1 keeps the byte 0xC1 as a single character. Decoded as UTF-8
        // it would be invalid and the comparison would lose it.
        QTest::newRow("above 0x7f") << frame(char(0xC1)) << "busyError"
                                    << QString::fromLatin1("/0\xC1\x03\r\n");
        QTest::newRow("0x70, ready range")
            << frame('p') << "availableError" << QString::fromLatin1("/0p\x03\r\n");
        // 'I' is 0x49 and 'i' is 0x69: both carry the error number 9 in their low four bits, on
        // top of 0x40 for busy and 0x60 for ready. Hence one text and two signals.
        QTest::newRow("busy with error") << frame('I') << "busyError"
                                         << "Plunger overload";
        QTest::newRow("ready with error") << frame('i') << "availableError"
                                          << "Plunger overload";
    }

    void oddStatusAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, signal);
        QFETCH(QString, text);
        ScriptedDevice device;
        QVERIFY(device.isValid());
        // The general script gets the connection through with mode 3; the line after it sets what
        // each poll is answered with.
        scriptPyxola(device, true);
        device.script("/_Q", { answer });
        // Filled in by hand and passed straight to the controller, so this device does not have to
        // appear in any port list.
        PortInfo port;
        port.portName = "tty.scripted";
        port.systemLocation = device.slavePath();
        PYXController controller;
        ConnectionThread monitor(&controller);
        QCOMPARE(int(controller.connectDevice(&port)), 3);
        monitor.toggleConnection();
        QSignalSpy busyError(&monitor, &ConnectionThread::busyError);
        QSignalSpy availableError(&monitor, &ConnectionThread::availableError);
        // A reference, since a spy is a QObject and cannot be copied.
        QSignalSpy &expected = signal == "busyError" ? busyError : availableError;
        PYX_TRY_VERIFY(expected.size() >= 2, patience);
        // The sum can equal the expected spy's count only if the other signal stayed at zero.
        QCOMPARE(busyError.size() + availableError.size(), expected.size());
        QCOMPARE(expected.at(0).at(0).toString(), text);
    }

    // The force saved for one device's initialisation is never written to the next device.
    void savedForceStaysWithItsDevice_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::newRow("unplugged while homing") << true;
        QTest::newRow("another port chosen") << false;
    }

    void savedForceStaysWithItsDevice()
    {
        QFETCH(bool, unplugged);
        pyxsim::Options first = deviceOptions(Model::Pyxola, 2, false);
        first.plungerForce = 0;
        Connection c(first);
        QCOMPARE(c.status, 2);
        // The premise of the test: a force is waiting to be written back when the first device
        // goes away.
        QVERIFY(c.controller->restorePlungerForce());
        QSignalSpy disconnected(c.monitor.get(), &ConnectionThread::disconnected);
        if (unplugged)
            c.simulator->unplug();
        else
            c.monitor->disconnectDevice();
        // A manual disconnection emits its signal within the call, so it has been counted already
        // and waiting would look for a second one. Unplugging is noticed later, through the event
        // loop.
        QVERIFY(disconnected.size() == 1 || disconnected.wait(patience));
        QVERIFY(!c.controller->restorePlungerForce());

        pyxsim::Options second = deviceOptions(Model::Pyxola, 2, true);
        // Different from the first device's 0, so a force carried over would show in the device
        // state as well as in the received commands.
        second.plungerForce = 2;
        auto next = plugSimulator(second);
        QVERIFY(next);
        // Busy at the first polls, then ready: the moment a saved force would be written back.
        next->makeBusy(1500);
        // The same controller and monitor are used again, because a force left over from the first
        // device would be kept there.
        QCOMPARE(connectListed(*c.controller, next->portName()), 2);
        c.monitor->toggleConnection();
        QSignalSpy available(c.monitor.get(), &ConnectionThread::available);
        QVERIFY(available.wait(patience));
        const QList<QByteArray> lines = receivedLines(*next);
        // The prefix matches a write-back of whatever force, not just the 0 saved from the first
        // device.
        QVERIFY(std::none_of(
            lines.cbegin(), lines.cend(), [](const QByteArray &l) { return l.startsWith("/_!30"); }));
        QCOMPARE(next->deviceState().plungerForce, 2);
    }

    // Choosing the port of a device that had stopped answering is a fresh connection: a ready
    // device is not announced a second time.
    void reconnectionStartsAfresh()
    {
        Connection c(deviceOptions(Model::Pyxola, 3, true));
        QCOMPARE(c.status, 3);
        QSignalSpy lost(c.monitor.get(), &ConnectionThread::connectedBF);
        c.simulator->setSilent(true);
        QVERIFY(lost.wait(patience));
        // The device has to answer again before the reconnection, which asks for its mode and must
        // get 3.
        c.simulator->setSilent(false);

        c.monitor->disconnectDevice();
        QCOMPARE(connectListed(*c.controller, c.simulator->portName()), 3);
        c.monitor->toggleConnection();
        QSignalSpy available(c.monitor.get(), &ConnectionThread::available);
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        // The simulator still counts the polls from before the loss, so two new ones are measured
        // from here.
        const int polls = c.polls();
        PYX_TRY_VERIFY(c.polls() >= polls + 2, patience);
        QCOMPARE(available.size(), 0);
        QVERIFY(std::none_of(shown.cbegin(), shown.cend(),
            [](const QList<QVariant> &line) { return line.at(0).toString().endsWith("ready!"); }));
    }

    void disconnectingTwice()
    {
        Connection c(deviceOptions(Model::Pyxola, 3, true));
        QCOMPARE(c.status, 3);
        QSignalSpy disconnected(c.monitor.get(), &ConnectionThread::disconnected);
        c.monitor->disconnectDevice();
        // Checked without waiting: the signal is emitted before the call returns.
        QCOMPARE(disconnected.size(), 1);
        QVERIFY(!c.controller->serialPort()->isOpen());
        QCOMPARE(int(c.controller->workingMode()), 0);
        // The closed port is known: it is not detected again while it stays.
        QCOMPARE(c.controller->knownPorts().size(), 1);
        c.monitor->disconnectDevice();
        QCOMPARE(disconnected.size(), 1);
        QVERIFY(Logger::instance()->contents().endsWith(" ---- Error: device already disconnected!\n"));
        // The timer keeps ticking while disconnected, and those ticks must not bring the
        // connection back.
        QVERIFY(c.waitTicks(2));
        QCOMPARE(c.monitor->getState(), int(ConnectionThread::Disconnected));
    }

    void portErrorsFollowTheCurrentPort()
    {
        // The first device stays plugged in while the controller moves to the second, so both
        // lines are alive and each can be cut separately.
        Connection c(deviceOptions(Model::Pyxola, 3, true));
        auto second = plugSimulator(deviceOptions(Model::Tarqe, 3, true));
        QVERIFY(second);
        QSignalSpy disconnected(c.monitor.get(), &ConnectionThread::disconnected);
        c.monitor->disconnectDevice();
        QCOMPARE(connectListed(*c.controller, second->portName()), 3);
        c.monitor->toggleConnection();
        // This one comes from the manual disconnection and is the baseline for the two checks
        // below.
        QCOMPARE(disconnected.size(), 1);

        // The first device going away is no business of this connection any more.
        c.simulator->unplug();
        QVERIFY(c.waitTicks(2));
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(c.monitor->getState(), int(ConnectionThread::Connected));

        // Shows that the quiet above was not a monitor gone deaf: errors of the port now in use
        // still disconnect it.
        second->unplug();
        QVERIFY(disconnected.wait(patience));
        QCOMPARE(c.monitor->getState(), int(ConnectionThread::Disconnected));
    }
};

// Runs the tests on a QCoreApplication: timers and signals get their event loop without needing a
// display. The include below brings in the meta-object code, which a Q_OBJECT class defined in a
// .cpp file requires.
QTEST_GUILESS_MAIN(tst_Monitor)
#include "tst_monitor.moc"
