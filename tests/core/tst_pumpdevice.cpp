/*
 * Runs PumpDevice against simulated pumps and valves and checks what it sends, reports and logs. A
 * test plugs a simulator under a port name, connects a device to it, issues commands and then
 * compares both ends: the device's replies, state and signals with the lines the simulator
 * received. The first test drives two devices through DeviceHost, whose call runs a function on
 * the device's own thread; the others keep the device on the test's thread, where waitUntilReady
 * and the QTest waits let its events run. A move is over only after a wait, so final positions are
 * read after waitUntilReady.
 */
#include "../support/simfixture.h"
#include "core/devicehost.h"
#include "core/pumpdevice.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <thread>

using pyxsim::Model;
// QTest keeps table columns as QVariant, so a type used with addColumn and QFETCH must be declared
// to the meta-type system; Homing is such a column below.
Q_DECLARE_METATYPE(pyxsim::Options)
Q_DECLARE_METATYPE(PumpDevice::Homing)

namespace {
// Upper bound in milliseconds for a wait. The longest move here takes about 4 s, so reaching 20 s
// means something hangs and the test fails instead of blocking.
constexpr int patience = 20000;

// The lines one device reported as its own, gathered from its thread.
struct OwnLines {
    // Guards lines, which the device's thread appends to while the test's thread counts.
    QMutex mutex;
    QStringList lines;
    // The direct connection runs the lambda in whichever thread emits, so a line is stored before
    // the emitter goes on and none waits in an event queue when count is called. The lambda keeps
    // a pointer to this object, which must therefore outlive the device; the connection itself
    // ends with the device, its context.
    void watch(PumpDevice *device)
    {
        QObject::connect(
            device, &PumpDevice::logLine, device,
            [this](const QString &line, bool) {
                QMutexLocker lock(&mutex);
                lines.append(line);
            },
            Qt::DirectConnection);
    }
    // Matches a part of the line, since logged lines carry a prefix before their text.
    int count(const QString &text)
    {
        QMutexLocker lock(&mutex);
        return int(
            std::count_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(text); }));
    }
};
} // namespace

// The device core without the window: on its own thread, side by side with another.
class tst_PumpDevice : public QObject {
    Q_OBJECT

private slots:
    // Two devices in one process, each on its own thread and port, move at the same time; each
    // sees only its own commands and log lines.
    void twoDevicesMoveSideBySide()
    {
        auto simA = plugSimulator(named("tty.core-a"));
        auto simB = plugSimulator(named("tty.core-b"));
        QVERIFY(simA && simB);
        // With the test object as context the handlers below run in the test's thread, whichever
        // thread emits, so this list needs no lock.
        QStringList busyOrder;
        connect(simA.get(), &pyxsim::Simulator::busyChanged, this,
            [&](bool busy) { busyOrder.append(busy ? "A busy" : "A ready"); });
        connect(simB.get(), &pyxsim::Simulator::busyChanged, this,
            [&](bool busy) { busyOrder.append(busy ? "B busy" : "B ready"); });

        // Made before the hosts, so that they outlive the device threads that write into them.
        OwnLines linesA, linesB;
        DeviceHost hostA, hostB;
        QVERIFY(hostA.thread() != hostB.thread());
        QCOMPARE(
            hostA.call([](PumpDevice &d) { return d.thread(); }), std::optional<QThread *>(hostA.thread()));
        // A call made on the device's own thread runs at once rather than waiting for itself.
        QCOMPARE(
            hostA.call(
                [&hostA](PumpDevice &) { return hostA.call([](PumpDevice &d) { return d.isConnected(); }); },
                QDeadlineTimer(patience)),
            std::optional<std::optional<bool>>(false));
        linesA.watch(hostA.device());
        linesB.watch(hostB.device());
        // Builds the function to run on the device's thread. The name is captured by value because
        // the function outlives this call. Homing is ruled out so that no initialisation move
        // mixes with the busy reports counted below.
        const auto connectTo = [](const QString &name) {
            return [name](PumpDevice &d) { return d.connectPort(name, PumpDevice::Homing::Never); };
        };
        QCOMPARE(hostA.call(connectTo("tty.core-a"), QDeadlineTimer(patience)), std::optional<qint16>(3));
        QCOMPARE(hostB.call(connectTo("tty.core-b"), QDeadlineTimer(patience)), std::optional<qint16>(3));

        // A moves 4 s, B 1 s, both started before either waits.
        const auto move = [](int steps) {
            // The result tells that the command was accepted, not that the move is done, so the
            // second move can start while the first runs.
            return [steps](PumpDevice &d) { return d.positionPlunger(steps, 100000, 1000, 1).accepted(); };
        };
        QCOMPARE(hostA.call(move(3000), QDeadlineTimer(patience)), std::optional<bool>(true));
        QCOMPARE(hostB.call(move(750), QDeadlineTimer(patience)), std::optional<bool>(true));
        // Read while it moves: the device answers queries while busy.
        const std::optional<std::optional<qint32>> moving
            = hostA.call([](PumpDevice &d) { return d.plungerPosition(); }, QDeadlineTimer(patience));
        // Two layers must hold a value: the outer one comes from call, the inner one from
        // plungerPosition.
        QVERIFY(moving && *moving);
        // A value below 3000 shows that the answer came before the 4 s move reached its target.
        QVERIFY(**moving >= 0 && **moving < 3000);

        std::optional<WaitResult> readyA, readyB;
        const auto wait = [](PumpDevice &d) { return d.waitUntilReady(QDeadlineTimer(patience)); };
        // A call blocks its caller until the device's thread has finished, here for the whole
        // move. Two helper threads take the waits so that the test's thread stays free to run its
        // event loop and receive busyChanged.
        std::thread waitA([&] { readyA = hostA.call(wait); });
        std::thread waitB([&] { readyB = hostB.call(wait); });
        // Four entries are one busy and one ready from each simulator. If the moves ran one after
        // the other, the list would begin with A busy, A ready.
        QVERIFY(QTest::qWaitFor([&] { return busyOrder.count() >= 4; }, patience));
        // The helper threads write readyA and readyB, so both must be joined before the results
        // are read.
        waitA.join();
        waitB.join();
        QVERIFY(readyA && readyA->ok());
        QVERIFY(readyB && readyB->ok());
        // Both were moving at once.
        QCOMPARE(busyOrder.mid(0, 2).join(','), QStringLiteral("A busy,B busy"));

        const auto position = [](PumpDevice &d) { return d.plungerPosition(); };
        QCOMPARE(hostA.call(position, QDeadlineTimer(patience)), std::optional<std::optional<qint32>>(3000));
        QCOMPARE(hostB.call(position, QDeadlineTimer(patience)), std::optional<std::optional<qint32>>(750));
        // The speed and the target are both part of the command: 100000 and 3000 steps give
        // /_u100000A3000R. Each simulator must have received its own command once and the other's
        // not at all.
        QCOMPARE(countLines(*simA, "/_u100000A3000R"), 1);
        QCOMPARE(countLines(*simA, "/_u100000A750R"), 0);
        QCOMPARE(countLines(*simB, "/_u100000A750R"), 1);
        QCOMPARE(countLines(*simB, "/_u100000A3000R"), 0);

        QCOMPARE(linesA.count("Positioning plunger to 3000 steps"), 1);
        QCOMPARE(linesA.count("Positioning plunger to 750 steps"), 0);
        QCOMPARE(linesB.count("Positioning plunger to 750 steps"), 1);
        QCOMPARE(linesB.count("Positioning plunger to 3000 steps"), 0);
        // The shared log keeps receiving everything.
        const QByteArray all = Logger::instance()->contents();
        QVERIFY(all.contains("Positioning plunger to 3000 steps"));
        QVERIFY(all.contains("Positioning plunger to 750 steps"));
    }

    // Devices on one thread may go in any order; the one made last that is left gets the lines.
    void ownLinesFollowTheDevicesLeft()
    {
        // Held by pointer so that the devices can be destroyed in a chosen order, here the older
        // one first.
        auto first = std::make_unique<PumpDevice>();
        auto second = std::make_unique<PumpDevice>();
        QSignalSpy firstLines(first.get(), &PumpDevice::logLine);
        QSignalSpy secondLines(second.get(), &PumpDevice::logLine);
        Logger::instance()->log(QStringLiteral("for the second"), false);
        QCOMPARE(secondLines.size(), 1);
        QCOMPARE(firstLines.size(), 0);
        // Removing a device that is not the current receiver must leave the receiver as it is.
        first.reset();
        Logger::instance()->log(QStringLiteral("still for the second"), false);
        QCOMPARE(secondLines.size(), 2);
        // Now no device is left on this thread. The next line logged must not reach for the
        // destroyed one, and a device made later must become the receiver again.
        second.reset();
        Logger::instance()->log(QStringLiteral("for no device"), false);
        PumpDevice third;
        QSignalSpy thirdLines(&third, &PumpDevice::logLine);
        Logger::instance()->log(QStringLiteral("for the third"), true);
        QCOMPARE(thirdLines.size(), 1);
        // The device passes on the text behind a prefix ending in " ---- ", together with the flag
        // given to log.
        QVERIFY(thirdLines.at(0).at(0).toString().endsWith(QStringLiteral(" ---- for the third")));
        QCOMPARE(thirdLines.at(0).at(1).toBool(), true);
    }

    // The last column is how many initialisation commands the simulator should receive: one only
    // if homing is allowed and the device is not homed yet.
    void homingFollowsTheSwitch_data()
    {
        QTest::addColumn<PumpDevice::Homing>("homing");
        QTest::addColumn<bool>("homed");
        QTest::addColumn<int>("initialisations");
        QTest::newRow("window, not homed") << PumpDevice::Homing::IfNeeded << false << 1;
        QTest::newRow("window, homed") << PumpDevice::Homing::IfNeeded << true << 0;
        QTest::newRow("script, not homed") << PumpDevice::Homing::Never << false << 0;
    }

    void homingFollowsTheSwitch()
    {
        QFETCH(PumpDevice::Homing, homing);
        QFETCH(bool, homed);
        QFETCH(int, initialisations);
        auto simulator = plugSimulator(named("tty.core-home", deviceOptions(Model::Pyxola, 3, homed)));
        QVERIFY(simulator);
        PumpDevice device;
        QSignalSpy initialized(&device, &PumpDevice::initialized);
        QCOMPARE(device.connectPort(simulator->portName(), homing), qint16(3));
        // In the first row this count is 1, initialized carries true and the state is Connected,
        // as the initialisation still runs. In the other two rows the count is 0, the signal
        // carries false and the device is Available at once.
        QCOMPARE(countLines(*simulator, "/_Z3R"), initialisations);
        // The signal comes once per connection even when nothing was initialised, so its argument
        // has to be read to tell the cases apart.
        QCOMPARE(initialized.size(), 1);
        // True when the connection started the initialisation.
        QCOMPARE(initialized.at(0).at(0).toBool(), initialisations == 1);
        QCOMPARE(device.state(),
            initialisations == 1 ? PumpDevice::State::Connected : PumpDevice::State::Available);
        // A port that is not listed is refused with its own code, also while the device is
        // connected elsewhere.
        QCOMPARE(device.connectPort("tty.nowhere", homing), qint16(PumpDevice::NotListed));
    }

    // What a wait for the device's ready report ends with.
    void waitEndsWithWhatTheDeviceDoes_data()
    {
        // The fault names what the test does during the move; an empty one or "forever" disturbs
        // nothing. The outcome is kept as an int, which needs no meta-type declaration.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::newRow("ready") << "" << int(WaitResult::Ready);
        QTest::newRow("ready, no deadline") << "forever" << int(WaitResult::Ready);
        QTest::newRow("error") << "error" << int(WaitResult::DeviceError);
        QTest::newRow("silent") << "silent" << int(WaitResult::Silent);
        QTest::newRow("unplugged") << "unplug" << int(WaitResult::Lost);
        QTest::newRow("disconnected") << "disconnect" << int(WaitResult::Lost);
        QTest::newRow("interrupted") << "interrupt" << int(WaitResult::Interrupted);
    }

    void waitEndsWithWhatTheDeviceDoes()
    {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        auto simulator = plugSimulator(named("tty.core-wait"));
        QVERIFY(simulator);
        PumpDevice device;
        QCOMPARE(device.connectPort(simulator->portName(), PumpDevice::Homing::Never), qint16(3));
        // Half of the 3000 steps that take 4 s, so about 2 s remain in which the fault can strike
        // a moving device.
        QVERIFY(device.positionPlunger(1500, 100000, 1000, 1).accepted());
        // Simulator faults are set before the wait begins. Interrupting and disconnecting go
        // through a zero timer instead: nothing processes events until waitUntilReady does, so
        // they are sure to strike inside the wait.
        if (fault == "error")
            simulator->setPollError(9);
        else if (fault == "silent")
            simulator->setSilent(true);
        else if (fault == "unplug")
            simulator->unplug();
        else if (fault == "interrupt")
            QTimer::singleShot(0, &device, [&] { device.interruptWait(); });
        else if (fault == "disconnect")
            QTimer::singleShot(0, &device, [&] { device.disconnectDevice(); });
        const WaitResult result = device.waitUntilReady(
            fault == "forever" ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(patience));
        QCOMPARE(int(result.outcome), outcome);
        // Every ending other than ready explains itself with a message, and the error code is set
        // only when the device itself reported an error.
        QCOMPARE(result.message.isEmpty(), outcome == WaitResult::Ready);
        QCOMPARE(result.errorCode, fault == "error" ? 9 : 0);
        const bool lost = outcome == WaitResult::Silent || outcome == WaitResult::Lost;
        // Silence, unplugging and disconnecting count as a lost connection. A device error or an
        // interruption leaves the connection in place.
        QCOMPARE(device.lostConnection().has_value(), lost);
        if (lost) {
            QCOMPARE(device.lostConnection()->message, result.message);
            QVERIFY(result.message.endsWith(fault == "unplug" ? "was unplugged"
                    : fault == "disconnect"                   ? "was disconnected"
                                                              : "stopped answering"));
            // Later waits end at once with the same reason.
            QCOMPARE(device.waitUntilReady(QDeadlineTimer(patience)).message, result.message);
        }
        if (fault == "interrupt") {
            // Stays interrupted until cleared.
            QCOMPARE(
                int(device.waitUntilReady(QDeadlineTimer(patience)).outcome), int(WaitResult::Interrupted));
            // The interruption ended the wait, not the move, so once it is cleared a new wait can
            // still end with the device ready.
            device.clearInterruption();
            QVERIFY(device.waitUntilReady(QDeadlineTimer(patience)).ok());
        }
    }

    void stopReportsWhetherTheDeviceConfirmed_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("answers ready") << false;
        QTest::newRow("silent") << true;
    }

    void stopReportsWhetherTheDeviceConfirmed()
    {
        QFETCH(bool, silent);
        auto simulator = plugSimulator(named("tty.core-stop"));
        QVERIFY(simulator);
        PumpDevice device;
        QCOMPARE(device.connectPort(simulator->portName(), PumpDevice::Homing::Never), qint16(3));
        QVERIFY(device.positionPlunger(3000, 100000, 1000, 1).accepted());
        // Silenced only after the move was accepted, since that needs an answer.
        simulator->setSilent(silent);
        QCOMPARE(device.stop(), !silent);
        // An unanswered stop command is sent again until the device gives up, 27 times in all.
        // This number follows from the retry settings and changes with them.
        QCOMPARE(countLines(*simulator, "/_c0R"), silent ? 27 : 1);
        // Without a connection nobody can confirm, so stop reports false.
        PumpDevice unconnected;
        QVERIFY(!unconnected.stop());
    }

    // While it moves the device is read after each busy poll, never ahead of a command and never
    // once it is ready; one that tells no position while moving gives the last known one.
    void liveReadingsFollowTheMove_data()
    {
        QTest::addColumn<bool>("tellsPosition");
        QTest::newRow("says where it is") << true;
        QTest::newRow("says only where it ended") << false;
    }

    void liveReadingsFollowTheMove()
    {
        QFETCH(bool, tellsPosition);
        auto simulator = plugSimulator(named("tty.core-live"));
        QVERIFY(simulator);
        PumpDevice device;
        QCOMPARE(device.connectPort(simulator->portName(), PumpDevice::Homing::Never), qint16(3));
        // Reads the device at rest, with the plunger at 0, which is the position the second row
        // expects in its live readings. The empty answer to the position query is set up after
        // this, so the refresh still gets a real one.
        QVERIFY(device.refreshData());
        device.setLiveReadings(true);
        if (!tellsPosition)
            simulator->setQueryPayload("?", QByteArray(""));

        QSignalSpy readings(&device, &PumpDevice::liveReading);
        // Notes how many readings had come when the device became available; a larger total at the
        // end would mean it was read after it was ready.
        int readingsAtReady = -1;
        connect(&device, &PumpDevice::available, this, [&] { readingsAtReady = readings.size(); });
        // What went out after the first busy poll, which has a command waiting behind it.
        QStringList sent;
        bool asked = false;
        int polls = 0;
        // Sees the exchanges in the order they ended. On the first busy poll, whose answer has '@'
        // at index 2, it drops what was recorded so far and asks for one more command, so sent
        // begins with whatever follows that poll. The size test keeps at(2) within the answer.
        connect(device.exchange(), &CommunicationManager::exchanged, this,
            [&](const QString &data, const QByteArray &answer) {
                sent.append(data);
                polls += data == "/_Q";
                if (data == "/_Q" && answer.size() > 2 && answer.at(2) == '@' && !asked) {
                    asked = true;
                    sent.clear();
                    // Queued, so the command is issued after this handler has returned and not
                    // from inside the exchange being reported.
                    QMetaObject::invokeMethod(
                        &device, [&] { device.sendCommand("/_?23", "Firmware version"); },
                        Qt::QueuedConnection);
                }
            });
        // A full stroke in 3 s.
        QVERIFY(device.positionPlunger(3000, 134218, 1000, 1).accepted());
        QVERIFY(device.waitUntilReady(QDeadlineTimer(patience)).ok());
        QVERIFY(asked);
        QVERIFY(sent.size() >= 2);
        // The waiting command goes out first and the live position query after it; the other way
        // round, live readings would delay commands.
        QCOMPARE(sent.at(0), QStringLiteral("/_?23"));
        QCOMPARE(sent.at(1), QStringLiteral("/_?"));

        // Distinct positions, so that repeated readings of one spot don't pass for movement.
        QSet<int> positions;
        for (const QList<QVariant> &reading : qAsConst(readings)) {
            QCOMPARE(reading.at(1).toUInt(), 1u);
            // The flag is true when the position is the last known one and not a fresh answer.
            QCOMPARE(reading.at(2).toBool(), !tellsPosition);
            const int position = reading.at(0).toInt();
            // Both ends are excluded: a reading follows a busy poll, when the plunger has left 0
            // and has not yet reached 3000.
            if (tellsPosition)
                QVERIFY2(position > 0 && position < 3000, qPrintable(QString::number(position)));
            else
                QCOMPARE(position, 0);
            positions.insert(position);
        }
        // Where the device tells its position, three different values prove it was followed.
        // Otherwise all values are 0, so the readings themselves are counted.
        QVERIFY2(tellsPosition ? positions.size() >= 3 : readings.size() >= 3,
            qPrintable(QStringLiteral("%1 readings").arg(readings.size())));
        QCOMPARE(readingsAtReady, readings.size());
        // Two more polls of a ready device read nothing more.
        const int readyPolls = polls;
        // Polling goes on after the move, which gives a stray reading the chance to show up.
        QVERIFY(QTest::qWaitFor([&] { return polls >= readyPolls + 2; }, patience));
        QCOMPARE(readings.size(), readingsAtReady);
    }

    // The estimate starts from the device as its last data refresh found it.
    void estimateStartsFromTheDevice()
    {
        auto pump = plugSimulator(named("tty.core-estimate"));
        QVERIFY(pump);
        PumpDevice device;
        QCOMPARE(device.connectPort(pump->portName(), PumpDevice::Homing::Never), qint16(3));
        // Half a stroke of a 1000 uL syringe, to the plunger's home.
        const QString back = QStringLiteral("/_A0R");
        QVERIFY(device.positionPlunger(1500, 200000, 1000, 1).accepted());
        QVERIFY(device.waitUntilReady(QDeadlineTimer(patience)).ok());
        // The plunger is at 1500 by now, but the device's data still dates from before the move,
        // with the plunger at 0. A move from 0 to 0 dispenses nothing.
        QCOMPARE(device.estimate(back, 1000).dispensedMicrolitres, 0.0);
        QVERIFY(device.refreshData());
        const RunEstimate run = device.estimate(back, 1000);
        QVERIFY(run.valid);
        // After the refresh the estimate starts at 1500 of 3000 steps, half of the 1000 uL
        // syringe.
        QCOMPARE(run.dispensedMicrolitres, 500.0);
        QVERIFY(run.seconds > 0);
        // An estimate is worked out without sending the command it is asked about.
        QCOMPARE(receivedLines(*pump).count(back.toLatin1()), 0);

        auto valve = plugSimulator(named("tty.core-valve", deviceOptions(Model::Tarqe, 3, true)));
        QVERIFY(valve);
        // The same device moves to another port without disconnecting first, and its estimates
        // must follow the kind of module now connected.
        QCOMPARE(device.connectPort(valve->portName(), PumpDevice::Homing::Never), qint16(3));
        const RunEstimate refused = device.estimate(back, 1000);
        QVERIFY(!refused.valid);
        QCOMPARE(refused.detail.refusal, SequenceRefusal::NoPlunger);
        QVERIFY(refused.error.startsWith(QStringLiteral("a plunger command on a valve module")));
    }

    // The update's outcome and the reconnection, without the window.
    void firmwareUpdateReportsItsEnd()
    {
        auto simulator = plugSimulator(named("tty.core-update"));
        QVERIFY(simulator);
        QTemporaryDir folder;
        QFile image(folder.filePath("valve.bin"));
        // The four letters replace four bytes, so the image keeps its 10000 bytes. They name a
        // device type other than the connected one, which is what the update turns down.
        QByteArray bytes(10000, '\x5a');
        bytes.replace(16, 4, "TARQ");
        QVERIFY(image.open(QIODevice::WriteOnly) && image.write(bytes) == bytes.size());
        image.close();

        PumpDevice device;
        QCOMPARE(device.connectPort(simulator->portName(), PumpDevice::Homing::Never), qint16(3));
        // The spies are made after the first connection, so that the connected signal counted
        // below is the reconnection.
        QSignalSpy progress(&device, &PumpDevice::updateProgress);
        QSignalSpy finished(&device, &PumpDevice::firmwareFinished);
        QSignalSpy connected(&device, &PumpDevice::connected);
        // True means the update has started. That the image is unsuitable comes later, through
        // firmwareFinished.
        QVERIFY(device.updateFirmware(QUrl::fromLocalFile(image.fileName()).toString()));
        QVERIFY(device.isUpdating());
        QCOMPARE(device.state(), PumpDevice::State::Updating);
        // While an update runs, a second update and a new connection are both turned away.
        QVERIFY(!device.updateFirmware(QUrl::fromLocalFile(image.fileName()).toString()));
        QCOMPARE(device.connectPort(simulator->portName(), PumpDevice::Homing::Never),
            qint16(PumpDevice::UpdateRunning));
        QVERIFY(finished.wait(patience));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(),
            QStringLiteral("Firmware file corrupted or incorrect (Device type requested)"));
        // Progress ends at 100 for a refused image too, so it doesn't tell success; the flag in
        // firmwareFinished does.
        QCOMPARE(progress.last(), (QVariantList { 100.0, 1 }));
        // Nothing went to the device, and it is connected again on the same port.
        QCOMPARE(countLines(*simulator, "/_@FWUPDATER"), 0);
        // The reconnection may come before or after the finish is seen. Waiting without looking at
        // the count first would time out if the signal had already come.
        QVERIFY(connected.size() == 1 || connected.wait(patience));
        QCOMPARE(connected.at(0).at(0).toString(), simulator->portName());
        QVERIFY(!device.isUpdating());
        QVERIFY(device.isConnected());
    }

    // Argument errors send nothing and say so; without a connection nothing is sent either.
    void repliesTellWhatHappened()
    {
        auto simulator = plugSimulator(named("tty.core-reply"));
        QVERIFY(simulator);
        PumpDevice device;
        QCOMPARE(device.pickup("10", 1007, 1000, 1).outcome, Reply::NoConnection);
        QCOMPARE(device.connectPort(simulator->portName(), PumpDevice::Homing::Never), qint16(3));
        // Connecting sends lines of its own; they are dropped so that the check below sees just
        // what the two refused calls sent.
        simulator->clearTranscript();
        QCOMPARE(device.setSpeed(0, 1000, 1).outcome, Reply::Refused);
        QCOMPARE(device.setPlungerForce(4).outcome, Reply::Refused);
        QVERIFY(receivedLines(*simulator).isEmpty());
        // The outcome tells whether the device answered, not whether it agreed: a rejected command
        // counts as Answered and carries the device's error code.
        const Reply invalid = device.sendCommand("/_X99R", "unknown");
        QCOMPARE(invalid.outcome, Reply::Answered);
        QCOMPARE(invalid.errorCode(), 2);
        QCOMPARE(invalid.text(), QStringLiteral("Invalid command"));
        QVERIFY(device.selectValve(3, 2).accepted());
        QVERIFY(device.waitUntilReady(QDeadlineTimer(patience)).ok());
        // The first argument of selectValve is the port, and it is read back after the valve has
        // finished turning.
        QCOMPARE(device.valvePort(), std::optional<quint32>(3));
    }
};

// Provides the application object that the timers, queued calls and event loops used above depend
// on.
QTEST_MAIN(tst_PumpDevice)
#include "tst_pumpdevice.moc"
