// Faults injected through the simulator while the plug-in is at work: cables pulled between lines
// and half-way through an answer, garbled, split and doubled answers, a device that falls silent.
// Each ends in its report within its wait, and the next connection works.
#include "../support/eventwait.h"
#include "../support/simfixture.h"
#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "protocol/communicationmanager.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using pyxsim::Model;
Q_DECLARE_METATYPE(pyxsim::Faults)

namespace {
constexpr int patience = 30000; // generous: the machine may be busy

// A controller connected to a simulated pump the way a port chosen by the user is, with what
// reaches the interface recorded.
class Rig {
public:
    explicit Rig(const pyxsim::Options &options)
        : sim(plugSimulator(options)),
          controller(std::make_unique<SerialController>()),
          connected(controller.get(), &SerialController::connected),
          connectedBF(controller.get(), &SerialController::connectedBF),
          connectedOF(controller.get(), &SerialController::connectedOF),
          connectedOEM(controller.get(), &SerialController::connectedOEM),
          failToOpen(controller.get(), &SerialController::failToOpen),
          disconnected(controller.get(), &SerialController::disconnected),
          busy(controller.get(), &SerialController::busy),
          available(controller.get(), &SerialController::available),
          data(controller.get(), &SerialController::dataReceived),
          info(controller.get(), &SerialController::infoReceived),
          shown(controller.get(), &SerialController::log_received)
    {
        // What the disconnection left, seen when it is reported: a device plugged back at once
        // may be connected again by the time a test looks.
        QObject::connect(controller.get(), &SerialController::disconnected, [this] {
            modeAtLoss = connection().workingMode();
            portOpenAtLoss = connection().serialPort() && connection().serialPort()->isOpen();
        });
        if (sim)
            controller->selectPort(sim->portName());
    }

    PYXController &connection() const { return *controller->connectionController(); }
    int connectionReports() const
    {
        return connected.size() + connectedBF.size() + connectedOF.size() + connectedOEM.size()
            + failToOpen.size();
    }
    int polls() const { return countLines(*sim, "/_Q"); }
    // Console lines without their time stamps.
    QStringList console() const
    {
        QStringList lines;
        for (const QList<QVariant> &line : shown)
            lines << line.at(0).toString().mid(18);
        return lines;
    }

    std::unique_ptr<pyxsim::Simulator> sim;
    std::unique_ptr<SerialController> controller;
    QSignalSpy connected, connectedBF, connectedOF, connectedOEM, failToOpen, disconnected, busy, available,
        data, info, shown;
    int modeAtLoss = -100;
    bool portOpenAtLoss = true;
};

// The disconnection of a pulled cable: one report, the port closed, status 0.
void expectLost(Rig &rig)
{
    PYX_TRY_VERIFY(rig.disconnected.size() >= 1, patience);
    QCOMPARE(rig.disconnected.size(), 1);
    QCOMPARE(rig.console().count("Device disconnected !"), 1);
    QVERIFY(!rig.portOpenAtLoss);
    QCOMPARE(rig.modeAtLoss, 0);
}

// The device plugged in again, without faults, is detected and connected, and its polls are
// answered. It was plugged back by the fault itself, or is now by hand.
void expectReconnected(Rig &rig, int before, bool byHand = true)
{
    if (byHand) {
        // Only once the plug-in has seen the port go, as a hand on the cable would.
        const QString name = rig.sim->portName();
        const auto known = [&] {
            const QList<PortInfo> ports = rig.connection().knownPorts();
            return std::any_of(
                ports.cbegin(), ports.cend(), [&](const PortInfo &p) { return p.portName == name; });
        };
        PYX_TRY_VERIFY(!known(), patience);
        rig.sim->setFaults({});
        QVERIFY(rig.sim->plug());
    }
    PYX_TRY_VERIFY(rig.connected.size() > before, patience);
    QCOMPARE(rig.connected.last().at(0).toString(), rig.sim->portName());
    QCOMPARE(rig.connected.last().at(1).toString(), QString("Pyxola"));
    QVERIFY(rig.console().contains("Connected to device on port name: " + rig.sim->portName()));
    const int polls = rig.polls();
    PYX_TRY_VERIFY(rig.polls() >= polls + 2, patience);
    QCOMPARE(int(rig.connection().workingMode()), 3);
    QVERIFY(rig.connection().serialPort()->isOpen());
}

bool isSequenceStatus(int status)
{
    return status >= -3 && status <= 4 && status != 0;
}

using Action = std::function<void(Rig &)>;
} // namespace
Q_DECLARE_METATYPE(Action)

class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    // A quicker tick: the tests count ticks, not time.
    void initTestCase() { MonitorTimings::setCurrent({ 100 }); }
    // The cable goes while the device works or while the plug-in reads from it.
    void cablePulledWhileWorking_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("report"); // the one report the interrupted call still makes
        QTest::addColumn<QString>("shown"); // a console line the call leaves, or empty
        QTest::addColumn<int>("replugMs"); // the fault plugs the cable back this much later; -1 a hand does

        const auto whileBusy = [](std::function<void(SerialController &)> start) {
            return Action([start](Rig &rig) {
                start(*rig.controller);
                QVERIFY(rig.busy.wait(patience));
                rig.sim->unplug();
            });
        };
        QTest::newRow("plunger move")
            << whileBusy([](SerialController &c) { c.pickup("1000", 3000, 1000, 1); }) << ""
            << "" << -1;
        QTest::newRow("running sequence")
            << whileBusy([](SerialController &c) { c.sendCommand("/_gP1500D1500G20R", "Rinse"); }) << ""
            << "Rinse -> OK" << -1;

        // fetchData asks ?6 ? ?28 ?222 ?801 ?26 ?300; fetchInfo ?9000 ?76 ?23 ?20 ?333 ?600.
        const auto during = [](bool cut, int lines, void (SerialController::*refresh)(), int replugMs = -1) {
            return Action([=](Rig &rig) {
                if (cut)
                    rig.sim->setCutAfter(lines, replugMs);
                else
                    rig.sim->setUnplugAfter(lines, replugMs);
                (rig.controller.get()->*refresh)();
            });
        };
        for (int lines : { 0, 4 }) {
            QTest::addRow("data refresh, pulled after %d queries", lines)
                << during(false, lines, &SerialController::refreshData) << "dataReceived"
                << "" << -1;
        }
        for (int lines : { 0, 3, 6 }) {
            QTest::addRow("data refresh, answer %d cut", lines)
                << during(true, lines, &SerialController::refreshData) << "dataReceived"
                << "" << -1;
        }
        for (int lines : { 0, 3 }) {
            QTest::addRow("information refresh, pulled after %d queries", lines)
                << during(false, lines, &SerialController::refreshInfo) << "infoReceived"
                << "" << -1;
        }
        for (int lines : { 1, 5 }) {
            QTest::addRow("information refresh, answer %d cut", lines)
                << during(true, lines, &SerialController::refreshInfo) << "infoReceived"
                << "" << -1;
        }
        // Half of the move's "/0`" ETX CR LF is a frame too short to be whole.
        QTest::newRow("move, answer cut") << Action([](Rig &rig) {
            rig.sim->setCutAfter(1);
            rig.controller->pickup("10", 3000, 1000, 1);
        }) << "" << QString("Picking up 10.000 %1L at 447.00 %1L/min. -> KO").arg(QChar(0x03BC))
                                          << -1;
        QTest::newRow("status poll, pulled") << Action([](Rig &rig) { rig.sim->setUnplugAfter(0); }) << ""
                                             << "" << -1;
        QTest::newRow("status poll, answer cut") << Action([](Rig &rig) { rig.sim->setCutAfter(0); }) << ""
                                                 << "" << -1;
        // Back before a hand could do it: the loss is still reported and the port detected anew.
        QTest::newRow("data refresh, pulled after 4 queries, back at once")
            << during(false, 4, &SerialController::refreshData, 150) << "dataReceived"
            << "" << 150;
        QTest::newRow("status poll, answer cut, back at once")
            << Action([](Rig &rig) { rig.sim->setCutAfter(0, 150); }) << ""
            << "" << 150;
    }

    void cablePulledWhileWorking()
    {
        QFETCH(Action, action);
        QFETCH(QString, report);
        QFETCH(QString, shown);
        QFETCH(int, replugMs);
        pyxsim::Options options = deviceOptions(Model::Pyxola, 3, true);
        options.timeFactor = 0.25;
        Rig rig(options);
        QVERIFY(rig.sim);
        QCOMPARE(rig.connected.size(), 1);
        QVERIFY(rig.available.size() == 1 || rig.available.wait(patience));

        const int connections = rig.connected.size();
        action(rig);
        if (QTest::currentTestFailed())
            return;
        expectLost(rig);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rig.data.size(), report == "dataReceived" ? 1 : 0);
        QCOMPARE(rig.info.size(), report == "infoReceived" ? 1 : 0);
        if (!shown.isEmpty())
            QVERIFY2(rig.console().count(shown) == 1, qPrintable(rig.console().join('\n')));
        // The lost device is not taken for a silent one.
        QCOMPARE(rig.connectedBF.size(), 0);
        expectReconnected(rig, connections, replugMs < 0);
    }

    // An answer cut at any query of the connection sequence fails the attempt: the half read is
    // no verdict on the device.
    void answerCutDuringTheSequence_data()
    {
        QTest::addColumn<int>("lines");
        // A Pyxola that is not homed is sent 9 lines, "/_Z3R" last.
        for (int lines = 0; lines < 9; ++lines)
            QTest::addRow("answer %d cut", lines) << lines;
    }

    void answerCutDuringTheSequence()
    {
        QFETCH(int, lines);
        pyxsim::Options options = deviceOptions(Model::Pyxola, 3, false);
        options.timeFactor = 0.1;
        options.faults.cutAfterLines = lines;
        Rig rig(options);
        QVERIFY(rig.sim);
        QCOMPARE(rig.connectionReports(), 1);
        QCOMPARE(rig.failToOpen.size(), 1);
        QCOMPARE(rig.failToOpen.at(0).at(0).toString(), rig.sim->portName());
        QCOMPARE(int(rig.connection().workingMode()), -3);
        QCOMPARE(rig.console().count("Connection to device on port " + rig.sim->portName()
                     + " lost during the connection sequence."),
            1);
        QVERIFY(!rig.connection().restorePlungerForce());
        expectReconnected(rig, 0);
    }

    void garbledAnswers_data()
    {
        QTest::addColumn<pyxsim::Faults>("faults");
        QTest::addColumn<int>("status"); // the connection status when timing cannot change it, else 0

        const auto faults = [](int garbage, int pieces, int gap, int extra, int extraGap) {
            pyxsim::Faults f;
            f.garbageBytes = garbage;
            f.splitPieces = pieces;
            f.splitGapMs = gap;
            f.extraFrames = extra;
            f.extraFrameGapMs = extraGap;
            return f;
        };
        // Random bytes never name a device type.
        QTest::newRow("garbage, 1 byte") << faults(1, 1, 0, 0, 0) << -1;
        QTest::newRow("garbage, 24 bytes") << faults(24, 1, 0, 0, 0) << -1;
        QTest::newRow("garbage past the byte cap") << faults(5000, 1, 0, 0, 0) << -1;
        QTest::newRow("garbage in pieces") << faults(40, 4, 20, 0, 0) << -1;
        // Pieces with no pause between them are one answer.
        QTest::newRow("split in 2") << faults(0, 2, 0, 0, 0) << 3;
        QTest::newRow("split byte by byte") << faults(0, 64, 0, 0, 0) << 3;
        // Pauses longer than a query waits: pieces run into the next exchanges.
        QTest::newRow("split, 80 ms apart") << faults(0, 2, 80, 0, 0) << 0;
        QTest::newRow("split in 3, 300 ms apart") << faults(0, 3, 300, 0, 0) << 0;
        QTest::newRow("extra frame at once") << faults(0, 1, 0, 1, 0) << 0;
        QTest::newRow("extra frame 20 ms later") << faults(0, 1, 0, 1, 20) << 0;
        QTest::newRow("3 extra frames 80 ms apart") << faults(0, 1, 0, 3, 80) << 0;
        QTest::newRow("split and extra frames") << faults(0, 3, 30, 2, 60) << 0;
    }

    // Garbled lines during the connection sequence give one of its statuses and its report;
    // during the typed queries each refresh still reports once. The device answers cleanly again
    // afterwards, and then it connects and reads as it is.
    void garbledAnswers()
    {
        QFETCH(pyxsim::Faults, faults);
        QFETCH(int, status);
        pyxsim::Options options = deviceOptions(Model::Pyxola, 3, true);
        options.timeFactor = 0.01;
        options.faults = faults;
        Rig rig(options);
        QVERIFY(rig.sim);

        const int reached = rig.connection().workingMode();
        QVERIFY2(isSequenceStatus(reached), qPrintable(QString::number(reached)));
        if (status != 0)
            QCOMPARE(reached, status);
        QCOMPARE(rig.connectionReports(), 1);
        QSignalSpy &expected = reached == -3 ? rig.failToOpen
            : reached == -2                  ? rig.connectedOF
            : reached == -1                  ? rig.connectedBF
            : reached == 1                   ? rig.connectedOEM
                                             : rig.connected;
        QCOMPARE(expected.size(), 1);
        QCOMPARE(expected.at(0).at(0).toString(), rig.sim->portName());

        // A clean connection, then the same faults on the typed queries.
        rig.sim->setFaults({});
        waitForQuietLine(rig);
        rig.controller->selectPort(rig.sim->portName());
        QCOMPARE(int(rig.connection().workingMode()), 3);
        rig.sim->setFaults(faults);
        rig.controller->refreshData();
        rig.controller->refreshInfo();
        rig.sim->setFaults({});
        QCOMPARE(rig.data.size(), 1);
        QCOMPARE(rig.info.size(), 1);
        if (faults.garbageBytes > 0) {
            // Nothing garbled is taken for a number.
            const QList<QVariant> values = rig.data.at(0);
            QCOMPARE(values.at(0).toUInt(), 0u);
            QCOMPARE(values.at(1).toInt(), 0);
            QCOMPARE(values.at(3).toUInt(), 0u);
            QCOMPARE(values.at(6).toUInt(), 0u);
            QCOMPARE(rig.info.at(0).at(5).toUInt(), 0u);
        }

        waitForQuietLine(rig);
        rig.controller->refreshData();
        rig.controller->refreshInfo();
        QCOMPARE(rig.data.size(), 2);
        QCOMPARE(rig.info.size(), 2);
        const pyxsim::DeviceState device = rig.sim->deviceState();
        QCOMPARE(int(rig.data.at(1).at(0).toUInt()), device.valvePosition);
        QCOMPARE(rig.data.at(1).at(1).toInt(), device.plungerPosition);
        QCOMPARE(int(rig.data.at(1).at(6).toUInt()), device.portCount);
        QCOMPARE(rig.info.at(1).at(0).toString(), QString("PYX-000142"));
        QCOMPARE(rig.info.at(1).at(2).toString(), QString("L1.0.80.g3f2a"));
        QCOMPARE(rig.connection().serialPort()->isOpen(), true);
    }

    // The device stops answering after some lines: the monitor reports it once and stops
    // polling; unplugged, it is disconnected; plugged in again, it is detected and connected.
    void silentDeviceIsReplugged_data()
    {
        QTest::addColumn<int>("answered"); // lines answered after the connection
        QTest::addColumn<bool>("refresh"); // a data refresh runs into the silence
        QTest::newRow("silent at the first poll") << 0 << false;
        QTest::newRow("silent after 3 polls") << 3 << false;
        QTest::newRow("silent during a data refresh") << 2 << true;
    }

    void silentDeviceIsReplugged()
    {
        QFETCH(int, answered);
        QFETCH(bool, refresh);
        auto sim = plugSimulator(deviceOptions(Model::Pyxola, 3, true));
        QVERIFY(sim);
        PYXController controller;
        ConnectionThread monitor(&controller);
        QSignalSpy lost(&monitor, &ConnectionThread::connectedBF);
        QSignalSpy disconnected(&monitor, &ConnectionThread::disconnected);
        QSignalSpy connected(&monitor, &ConnectionThread::connected);
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        QCOMPARE(connectListed(controller, sim->portName()), 3);
        monitor.toggleConnection();
        sim->setAnswerLimit(answered);
        if (refresh) {
            const PumpData data = controller.communicationManager()->fetchData(100);
            QCOMPARE(int(data.valvePosition), 1);
            QCOMPARE(int(data.speed), 0);
        }

        QVERIFY(lost.wait(patience));
        QCOMPARE(lost.at(0).at(0).toString(), QString());
        QCOMPARE(int(controller.workingMode()), -1);
        const int polls = countLines(*sim, "/_Q");
        QSignalSpy ticks(monitor.getTimer(), &QTimer::timeout);
        PYX_TRY_VERIFY(ticks.size() >= 3, patience);
        QCOMPARE(countLines(*sim, "/_Q"), polls);
        QCOMPARE(lost.size(), 1);

        sim->unplug();
        QVERIFY(disconnected.wait(patience));
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(int(controller.workingMode()), 0);
        QCOMPARE(monitor.getState(), int(ConnectionThread::Disconnected));

        sim->setAnswerLimit(-1);
        QVERIFY(sim->plug());
        QVERIFY(connected.wait(patience));
        QCOMPARE(connected.at(0).at(0).toString(), sim->portName());
        QCOMPARE(monitor.getState(), int(ConnectionThread::Connected));
        const int before = countLines(*sim, "/_Q");
        PYX_TRY_VERIFY(countLines(*sim, "/_Q") >= before + 2, patience);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(int(controller.workingMode()), 3);
        const QStringList expected { "Device disconnected !",
            "Connected to device on port name: " + sim->portName() };
        QStringList reports;
        for (const QList<QVariant> &line : qAsConst(shown)) {
            const QString text = line.at(0).toString().mid(18);
            if (expected.contains(text))
                reports << text;
        }
        QCOMPARE(reports, expected);
    }

private:
    // Waits until no answer of the faulty phase is still on its way; the next exchange clears
    // what has arrived.
    static void waitForQuietLine(Rig &rig) { PYX_TRY_VERIFY(!rig.sim->isSending(), patience); }
};

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
