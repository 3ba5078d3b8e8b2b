/*
 * Connects a PYXController to simulated or scripted serial devices and compares three things: the
 * status it returns, the exact lines the device received, and the signals and log entries produced
 * on the way. Most tests plug a simulator from a set of options, find its port and connect to it;
 * the scripted device serves where an answer has to be late or malformed. A status above zero is
 * the device's working mode, while the negative ones mark attempts that failed or were refused.
 * The Logger is one object shared by all tests, so those that count or search entries mark their
 * starting point before connecting.
 */
#include "../support/eventwait.h"
#include "../support/scripteddevice.h"
#include "../support/simfixture.h"
#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using pyxsim::Model;
// Lets Options travel through the test data table, which stores its columns by meta type.
Q_DECLARE_METATYPE(pyxsim::Options)

// The connection sequence against the simulator: what it reads, what it sends, what it returns.
class tst_ConnectionSequence : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("sequence"); // every line the device receives, in order
        QTest::addColumn<bool>("initializedEmitted");

        using L = QList<QByteArray>;
        // The lists grow from one another, each adding the lines of the next stage. These three
        // queries go to every device, and a device that is not recognised gets nothing more.
        const L identify { "/_?77", "/_?76", "/_?26" };
        const L firmware = identify + L { "/_?23" };
        // "?9010" answers with a payload, so its text never holds "OK": the valve position decides.
        const L homed = firmware + L { "/_?333", "/_?300", "/_?9010", "/_?6" };
        // The initialisation command goes out when the device reports that it is not homed, and it
        // is then the last line.
        const L initialised = homed + L { "/_Z3R" };
        // A valve has no gearing to report: its ratio is asked twice before the default is taken.
        const L valveHomed = firmware + L { "/_?333", "/_?333", "/_?300", "/_?9010", "/_?6" };

        // The arguments are model, working mode and homed state, with an optional firmware
        // version. The expected status repeats the working mode when the device is accepted.
        QTest::newRow("lab, homed") << deviceOptions(Model::Pyxola, 3, true) << 3 << homed << true;
        QTest::newRow("premium, not homed")
            << deviceOptions(Model::Pyxola, 2, false) << 2 << initialised << true;
        QTest::newRow("r&d tarqe, not homed")
            << deviceOptions(Model::Tarqe, 4, false) << 4 << valveHomed + L { "/_Z3R" } << true;
        // The lowest accepted Pyxola version: 1.0.74 passes and 1.0.73 in the next row gives -2.
        // The leading "L" counts too, since 1.0.80 without it is refused although its numbers are
        // high enough.
        QTest::newRow("pyxola same numbers as minimum")
            << deviceOptions(Model::Pyxola, 3, true, "L1.0.74.gabcd") << 3 << homed << true;
        QTest::newRow("pyxola older")
            << deviceOptions(Model::Pyxola, 3, false, "L1.0.73.g1234") << -2 << firmware << false;
        QTest::newRow("pyxola without L")
            << deviceOptions(Model::Pyxola, 3, false, "1.0.80.g1234") << -2 << firmware << false;
        // The parts are compared as numbers. As text "0.3.9" would sort after "0.3.16", but 9 is
        // less than 16, so the firmware is refused.
        QTest::newRow("tarqe 0.3.9 is older than 0.3.16")
            << deviceOptions(Model::Tarqe, 3, false, "0.3.9.gxxxx") << -2 << firmware << false;
        QTest::newRow("tarqe 0.4.0") << deviceOptions(Model::Tarqe, 3, true, "0.4.0.gxxxx") << 3 << valveHomed
                                     << true;
        // In working mode 1 a Pyxola or a Tarqe is left alone after identification: its firmware
        // is not asked for and initialized() is not emitted, yet the status is 1.
        QTest::newRow("oem pyxola stops early")
            << deviceOptions(Model::Pyxola, 1, false) << 1 << identify << false;
        QTest::newRow("oem tarqe stops early")
            << deviceOptions(Model::Tarqe, 1, false) << 1 << identify << false;
        // Tarxu differs from the other two in mode 1, as its firmware is checked before the
        // sequence stops: 0.3.13 gives -2 and 0.3.14 gives 1.
        QTest::newRow("oem tarxu, old firmware")
            << deviceOptions(Model::Tarxu, 1, false, "0.3.13.g9bcb") << -2 << firmware << false;
        QTest::newRow("oem tarxu, current firmware")
            << deviceOptions(Model::Tarxu, 1, false, "0.3.14.g9bcb") << 1 << firmware << false;

        pyxsim::Options unknown = deviceOptions(Model::Pyxola, 3, false);
        unknown.configuration = "MIXER_01";
        QTest::newRow("unknown type") << unknown << -1 << identify << false;
        // The row above has already stored its own copy, so the variable can be changed and used
        // again. Mode 1 takes precedence over the unknown type, which turns -1 into 1.
        unknown.workingMode = 1;
        QTest::newRow("oem of unknown type") << unknown << 1 << identify << false;
        pyxsim::Options noUnderscore = deviceOptions(Model::Tarqe, 3, false);
        // The underscore belongs to the name being matched, so the bare word counts as an unknown
        // type.
        noUnderscore.configuration = "TARQE";
        QTest::newRow("TARQE without underscore") << noUnderscore << -1 << identify << false;

        // Older firmware: the address comes from another query.
        pyxsim::Options older = deviceOptions(Model::Pyxola, 3, true);
        // The rejected "?26" is followed at once by "?24", and the rest of the sequence is that of
        // any homed Pyxola.
        older.rejectedQueries = QStringList { "?26" };
        QTest::newRow("older queries")
            << older << 3
            << L { "/_?77", "/_?76", "/_?26", "/_?24", "/_?23", "/_?333", "/_?300", "/_?9010", "/_?6" }
            << true;

        pyxsim::Options silent = deviceOptions(Model::Pyxola, 3, false);
        // With no answers at all the three identifying queries are still sent, and the status is
        // -1 rather than the -3 of a lost connection.
        silent.faults.silent = true;
        QTest::newRow("silent") << silent << -1 << identify << false;
    }

    void outcomes()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, sequence);
        QFETCH(bool, initializedEmitted);
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        const auto port = listedPort(simulator->portName());
        QVERIFY(port);

        PYXController controller;
        // The spies have to be attached before connectDevice(), which emits these signals while it
        // runs.
        QSignalSpy connecting(&controller, &PYXController::connecting);
        QSignalSpy initialized(&controller, &PYXController::initialized);
        QCOMPARE(int(controller.connectDevice(&*port)), status);
        // The controller keeps the returned status as its working mode, negative values included.
        QCOMPARE(int(controller.workingMode()), status);
        QCOMPARE(connecting.size(), 1);
        // The whole list is compared, so an extra, missing, repeated or reordered line fails the
        // test.
        QCOMPARE(receivedLines(*simulator), sequence);
        QCOMPARE(initialized.size(), initializedEmitted ? 1 : 0);
        // The signal's argument tells whether the initialisation was run: true when "/_Z3R" closed
        // the sequence, false for a device that was already homed.
        if (initializedEmitted)
            QCOMPARE(initialized.at(0).at(0).toBool(), sequence.last() == "/_Z3R");
    }

    // How long each exchange of the sequence listens: an answer 300 ms late is lost to a query
    // (50 ms) and still read by the initialisation (550 ms). An exchange logs its answer only.
    void waits_data()
    {
        QTest::addColumn<QByteArray>("late");
        QTest::addColumn<QString>("sendLog");
        QTest::addColumn<bool>("read");
        QTest::newRow("?77") << QByteArray("/_?77") << "Retrieving device working mode." << false;
        QTest::newRow("?76") << QByteArray("/_?76") << "Retrieving device working mode (string)." << false;
        QTest::newRow("?26") << QByteArray("/_?26") << "Retrieving device rscomm address." << false;
        QTest::newRow("?23") << QByteArray("/_?23") << "Retrieving firmware version." << false;
        QTest::newRow("?333") << QByteArray("/_?333") << "Retrieving pump reduction ratio." << false;
        QTest::newRow("?300") << QByteArray("/_?300") << "Retrieving Pyxola plunger force." << false;
        QTest::newRow("?9010") << QByteArray("/_?9010") << "Retrieving device 'homed' status." << false;
        QTest::newRow("?6") << QByteArray("/_?6") << "Retrieving Valve position" << false;
        QTest::newRow("Z3R") << QByteArray("/_Z3R") << "Initialization of the device." << true;
    }

    void waits()
    {
        QFETCH(QByteArray, late);
        QFETCH(QString, sendLog);
        QFETCH(bool, read);
        ScriptedDevice device;
        QVERIFY(device.isValid());
        // The device is scripted as not homed, otherwise "/_Z3R" would not be sent and the last
        // row would have nothing to delay.
        scriptPyxola(device, false);
        device.delayAnswers(late, 300);
        // The description is filled in by hand with the path of the scripted device's terminal, so
        // no port list is involved.
        PortInfo port;
        port.portName = "tty.scripted";
        port.systemLocation = device.slavePath();
        PYXController controller;
        // The log keeps the entries of earlier tests, so the search below starts from the size it
        // has now.
        const int before = Logger::instance()->contents().size();
        controller.connectDevice(&port);
        // Makes sure the exchange took place. Without this, a missing log entry could simply mean
        // that the query was not sent.
        QVERIFY(device.lines().contains(late));
        const QString logged = QString::fromUtf8(Logger::instance()->contents().mid(before));
        QVERIFY2(logged.contains(" ---- " + sendLog + " -> ") == read, qPrintable(logged));
    }

    // A device that goes away part-way through gets no verdict on its firmware: the attempt
    // failed, whatever it had answered so far.
    void deviceLostDuringTheSequence_data()
    {
        // Each row breaks the connection at another point, by removing the port or by ending the
        // answers. The 9 lines are three to identify, one for the firmware, four for the state and
        // the initialisation.
        QTest::addColumn<pyxsim::Options>("options");
        // The sequence of a Pyxola that is not homed has 9 lines, "/_Z3R" last.
        for (int lines = 0; lines < 9; ++lines) {
            pyxsim::Options pulled = deviceOptions(Model::Pyxola, 3, false);
            pulled.faults.unplugAfterLines = lines;
            QTest::addRow("cable pulled after %d lines", lines) << pulled;
        }
        // Starts at 1 because a device that answers nothing is the "silent" row of
        // outcomes_data(), where the status is -1. At 8 only the answer to "/_Z3R" is lacking, and
        // the attempt still counts as lost.
        for (int lines = 1; lines < 9; ++lines) {
            pyxsim::Options quiet = deviceOptions(Model::Pyxola, 3, false);
            quiet.faults.answerLimit = lines;
            QTest::addRow("silent after %d answers", lines) << quiet;
        }
    }

    void deviceLostDuringTheSequence()
    {
        QFETCH(pyxsim::Options, options);
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        PYXController controller;
        QSignalSpy initialized(&controller, &PYXController::initialized);
        // Attached after the simulator is plugged in and before connecting, so that the attempt's
        // own messages are the ones counted.
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        QCOMPARE(connectListed(controller, simulator->portName()), -3);
        QCOMPARE(int(controller.workingMode()), -3);
        QVERIFY(!controller.serialPort()->isOpen());
        QCOMPARE(initialized.size(), 0);
        // Nothing of this device is left to be written back to the next one.
        QVERIFY(!controller.restorePlungerForce());
        // However far the sequence got, one message is shown for the loss, not one for each query
        // that failed.
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.at(0).at(0).toString().endsWith(" ---- Connection to device on port "
            + simulator->portName() + " lost during the connection sequence."));
    }

    // Plunger force falls as the number rises: 0 is high, 2 is medium and 3 is low.
    void initialisationSavesTheForce_data()
    {
        QTest::addColumn<int>("force");
        QTest::addColumn<bool>("restore");
        QTest::newRow("high is saved") << 0 << true;
        QTest::newRow("medium is saved") << 2 << true;
        QTest::newRow("low needs no restore") << 3 << false;
    }

    void initialisationSavesTheForce()
    {
        QFETCH(int, force);
        QFETCH(bool, restore);
        // Not homed, so that the initialisation runs and has a force to save.
        pyxsim::Options options = deviceOptions(Model::Pyxola, 2, false);
        options.plungerForce = force;
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        PYXController controller;
        QCOMPARE(connectListed(controller, simulator->portName()), 2);
        // The flag is set when the device had another force than low. A device that started at 3
        // has nothing to put back.
        QCOMPARE(controller.restorePlungerForce(), restore);
        if (restore)
            QCOMPARE(int(controller.savedPlungerForce()), force);
        // Whatever the device started with, the controller holds the low force after
        // initialisation; the earlier one remains in savedPlungerForce().
        QCOMPARE(int(controller.plungerForce()), 3);
        QCOMPARE(countLines(*simulator, "/_Z3R"), 1);
    }

    void nextAttemptForgetsTheSavedForce()
    {
        // The first device leaves a saved force of 0 behind. The second is homed, skips the
        // initialisation and so saves nothing itself, which means that what is read afterwards
        // comes from the reset at the start of the attempt.
        pyxsim::Options first = deviceOptions(Model::Pyxola, 2, false);
        first.plungerForce = 0;
        auto homing = plugSimulator(first);
        auto ready = plugSimulator(deviceOptions(Model::Pyxola, 2, true));
        QVERIFY(homing && ready);
        PYXController controller;
        QCOMPARE(connectListed(controller, homing->portName()), 2);
        QVERIFY(controller.restorePlungerForce());
        QCOMPARE(connectListed(controller, ready->portName()), 2);
        QVERIFY(!controller.restorePlungerForce());
        QCOMPARE(int(controller.savedPlungerForce()), 3);
    }

    void notANumberModeIsCarriedThrough()
    {
        // The simulator always answers a number, so this device is scripted.
        ScriptedDevice device;
        QVERIFY(device.isValid());
        scriptPyxola(device, false);
        // Scripted after scriptPyxola() so that it replaces the usual answer to the working mode
        // query.
        device.script("/_?77", { frame('`', "3a") });
        PortInfo port;
        port.portName = "tty.scripted";
        port.systemLocation = device.slavePath();
        PYXController controller;
        QSignalSpy initialized(&controller, &PYXController::initialized);
        // Old firmware gives -2 as well, so the status alone does not tell the cases apart. Here
        // the firmware is accepted and the sequence runs through to "/_Z3R" and the signal.
        QCOMPARE(int(controller.connectDevice(&port)), -2);
        QVERIFY(device.lines().contains("/_Z3R"));
        QCOMPARE(initialized.size(), 1);
        QCOMPARE(controller.firmwareVersion(), QString("L1.0.80.gabcd"));
        QCOMPARE(controller.rscommAddress(), QChar('1'));
        QCOMPARE(int(controller.savedPlungerForce()), int(Medium));
    }

    void portProblems()
    {
        PYXController controller;
        QSignalSpy connecting(&controller, &PYXController::connecting);
        // A null port is turned down before connecting() is emitted. The port below that cannot be
        // opened fails with the same -3, but only after the signal, which is why the count then
        // stands at 1.
        QCOMPARE(int(controller.connectDevice(nullptr)), -3);
        QCOMPARE(connecting.size(), 0);
        QVERIFY(
            Logger::instance()->contents().contains(" ---- PYXController:Initialisation error (nullptr)\n"));

        PortInfo missing;
        missing.portName = "tty.missing";
        missing.systemLocation = "/dev/no-such-port";
        QCOMPARE(int(controller.connectDevice(&missing)), -3);
        QCOMPARE(int(controller.workingMode()), -3);
        QCOMPARE(connecting.size(), 1);
        QVERIFY(
            Logger::instance()->contents().endsWith(" ---- PYXController:Fail to open port connection\n"));
    }

    void newAttemptReleasesTheEarlierOne()
    {
        auto first = plugSimulator(deviceOptions(Model::Pyxola, 3, true));
        auto second = plugSimulator(deviceOptions(Model::Tarqe, 4, true));
        QVERIFY(first && second);
        PYXController controller;
        QCOMPARE(connectListed(controller, first->portName()), 3);
        // A QPointer turns null when its object is destroyed, so these two show whether the first
        // attempt's port and manager were really released.
        QPointer<QSerialPort> firstPort = controller.serialPort();
        QPointer<CommunicationManager> firstManager = controller.communicationManager();
        QVERIFY(firstPort->isOpen());

        // Reconnecting with the controller's own description must not read freed memory.
        QCOMPARE(int(controller.connectDevice(controller.portInfo())), 3);
        QCOMPARE(connectListed(controller, second->portName()), 4);
        QCOMPARE(controller.deviceType(), TARQE);
        QCOMPARE(controller.portInfo()->portName, second->portName());
        // Waits for the release instead of expecting it at once, and checks afterwards that the
        // port now in use is still open.
        PYX_TRY_VERIFY(firstPort.isNull() && firstManager.isNull(), 10000);
        QVERIFY(controller.serialPort()->isOpen());
    }

    // Mode 5 is returned like any other, so a positive status does not by itself mean that the
    // port is open.
    void unknownWorkingModeLeavesThePortClosed()
    {
        auto simulator = plugSimulator(deviceOptions(Model::Pyxola, 5, true));
        QVERIFY(simulator);
        PYXController controller;
        QCOMPARE(connectListed(controller, simulator->portName()), 5);
        QVERIFY(!controller.serialPort()->isOpen());
    }

    void startupReportsKnownPorts()
    {
        pyxsim::Options options;
        options.serialNumber = "PXS0042A";
        auto simulator = plugSimulator(options);
        pyxsim::Options otherProduct;
        // Another product number keeps this device out of knownPorts(), which therefore counts one
        // of the two that are plugged in.
        otherProduct.productId = 0x6001;
        auto ignored = plugSimulator(otherProduct);
        QVERIFY(simulator && ignored);
        // Stands before the controller so that lines logged during its construction are caught.
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        PYXController controller;
        QCOMPARE(controller.knownPorts().size(), 1);
        QStringList lines;
        // The first 18 characters of a shown line come before the message text and vary with the
        // time, so they are cut off.
        for (const auto &line : shown)
            lines << line.at(0).toString().mid(18);
        const QString rule(51, '-');
        // The product number is written in decimal: 24597 is 0x6015. The ignored device, 0x6001,
        // would have shown as 24577.
        const QStringList expected { "1 device(s) connected.", rule, "description: Pyxola simulator",
            "serialNumber: PXS0042A", "manufacturer: Orvik", "portName: " + simulator->portName(),
            "systemLocation: " + simulator->systemLocation(), "productIndentifier: 24597", rule };
        QCOMPARE(lines, expected);
    }
};

QTEST_GUILESS_MAIN(tst_ConnectionSequence)
#include "tst_connectionsequence.moc"
