// The pump operations as the interface calls them, against the simulated device on a real
// pseudo-terminal: what reaches the device byte for byte, what the console shows, what the
// sequence recorder keeps.
#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "protocol/communicationmanager.h"
#include "pyxsim/simulator.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

using Call = std::function<void(SerialController &)>;
// Qt Test keeps column values in QVariant, so both types must be registered before addColumn and
// QFETCH can use them.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(pyxsim::Options)

namespace {
// Built from the code point of the Greek letter mu, so the expected texts do not depend on the
// encoding the compiler assumes for this source.
const QString uL = QString(QChar(0x03BC)) + "L";

// What one controller call left behind.
struct Outcome {
    QByteArrayList sent; // lines the device received, without their CR
    QStringList shown; // console lines, without their time stamp
    QStringList quiet; // lines that went only to the log buffer
    QStringList recorded; // "data | log" of every command offered to the sequence page
};

// A connected controller and its device.
class Rig {
public:
    // Takes the options by value because it overrides two of them: a test cannot choose its own
    // homed or timeFactor. When plug() fails, the constructor leaves early with controller null
    // and ok false, so a test has to check ok before it calls run(), which dereferences
    // controller.
    explicit Rig(pyxsim::Options options)
    {
        options.homed = true;
        options.timeFactor = 0.01;
        sim = std::make_unique<pyxsim::Simulator>(options);
        if (!sim->plug())
            return;
        controller = std::make_unique<SerialController>();
        // Both spies must exist before selectPort, since their counts are read as soon as that
        // call returns. Either signal, emitted exactly once, makes the rig usable.
        QSignalSpy connected(controller.get(), &SerialController::connected);
        QSignalSpy oem(controller.get(), &SerialController::connectedOEM);
        controller->selectPort(sim->portName());
        ok = connected.count() == 1 || oem.count() == 1;
    }

    // Runs one call and gathers what it did. No event loop runs inside, so the connection
    // monitor cannot put its polls between the lines.
    Outcome run(const Call &call)
    {
        // The transcript already holds the lines of the connection, and the shared Logger may hold
        // those of earlier tests. The two marks cut them off: this one counts transcript entries,
        // the next one counts bytes of the buffer.
        const int mark = sim->transcript().size();
        const int logMark = Logger::instance()->contents().size();
        // These spies live for one call, so a second run() on the same rig starts again with empty
        // lists.
        QSignalSpy shown(controller.get(), &SerialController::log_received);
        QSignalSpy recorded(controller.get(), &SerialController::addMacroCommands);
        call(*controller);

        Outcome out;
        // Entries of other kinds are skipped. The order of arrival is kept, because the tests
        // compare sent as a whole list.
        const auto entries = sim->transcript();
        for (int i = mark; i < entries.size(); ++i)
            if (entries.at(i).kind == pyxsim::TranscriptEntry::Received)
                out.sent << entries.at(i).bytes;
        // The time stamp takes the first 18 characters of a line and differs from run to run, so
        // it is cut off before any comparison.
        for (const QList<QVariant> &args : shown)
            out.shown << args.at(0).toString().mid(18);
        const QStringList buffered
            = QString::fromUtf8(Logger::instance()->contents().mid(logMark)).split('\n', Qt::SkipEmptyParts);
        // The buffer may also hold the lines that were shown, so those are filtered out by their
        // text. A quiet line that reads exactly like a shown one is therefore missing from quiet.
        for (const QString &line : buffered)
            if (!out.shown.contains(line.mid(18)))
                out.quiet << line.mid(18);
        for (const QList<QVariant> &args : recorded)
            out.recorded << args.at(0).toString() + " | " + args.at(1).toString();
        return out;
    }

    // Members are destroyed in reverse order, so the controller goes before the simulator whose
    // port it uses. Swapping these two declarations would take the device away from a live
    // controller.
    std::unique_ptr<pyxsim::Simulator> sim;
    std::unique_ptr<SerialController> controller;
    bool ok = false;
};

// The lines of one data refresh in the order they go out. They are compared as a whole list, so a
// query added, dropped or moved in the controller has to be followed here; otherwise the refresh,
// port count and stop tests fail together.
QByteArrayList refreshQueries()
{
    return { "/_?6", "/_?", "/_?28", "/_?222", "/_?801", "/_?26", "/_?300" };
}

// Sets the resolution only; the other options keep the simulator's defaults.
pyxsim::Options withResolution(int mode)
{
    pyxsim::Options o;
    o.resolution = mode;
    return o;
}
} // namespace

// Each test or row builds its own device and controller, so no device state carries over. The
// usual path is options into Rig, one call through Rig::run, then comparisons on the Outcome.
// Faults and slow answers are set on rig.sim after the connection is up, and tests that watch data
// or info signals attach their own spies before the call.
class tst_PumpOperations : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the start state of the device, one controller call and the three lists it
    // must leave behind. For a command that was sent, the console text ends with the verdict after
    // "->", while the recorder gets the same text without it.
    void operations_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArrayList>("sent");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("recorded");
        const pyxsim::Options normal = withResolution(0);
        const pyxsim::Options fine = withResolution(1);
        pyxsim::Options resolution2;
        // Replaces only the answer to ?28, so the controller is told a resolution outside the two
        // modes it knows.
        resolution2.queryPayloads.insert("?28", "2");
        pyxsim::Options full = normal;
        // Dispensing 3 steps needs a plunger at least that far from empty. From the default
        // position the same call is refused, as a later row shows.
        full.plungerPosition = 1500;
        const QStringList none;
        const QByteArrayList nothing;

        // The resolution is asked first because the step count depends on it: the answer 1 means a
        // stroke of 24000, so 10 of 1000 becomes 240 steps. In mode 0 it would be 30. N1 carries
        // the same mode along with the move, so steps and mode cannot disagree.
        QTest::newRow("pickup in fine resolution")
            << fine << Call([](SerialController &c) { c.pickup("10", 1007, 1000, 1); })
            << QByteArrayList { "/_?28", "/_u1007N1P240R" }
            << QStringList { "Picking up 10.000 " + uL + " at 150.00 " + uL + "/min. -> OK" }
            << QStringList { "/_u1007N1P240R | Picking up 10.000 " + uL + " at 150.00 " + uL + "/min." };
        // 0.05 * 3000 / 100 = 1.5 goes up to 2 steps, and 2 * 100 / 3000 = 0.067 is logged instead
        // of the 0.05 asked for.
        QTest::newRow("pickup of half steps logs what moves")
            << normal << Call([](SerialController &c) { c.pickup("0.05", 1007, 100, 1); })
            << QByteArrayList { "/_?28", "/_u1007N0P2R" }
            << QStringList { "Picking up 0.067 " + uL + " at 15.000 " + uL + "/min. -> OK" }
            << QStringList { "/_u1007N0P2R | Picking up 0.067 " + uL + " at 15.000 " + uL + "/min." };
        // 1 of 1000 is 3 steps in mode 0, and u 1000 is 6.7108864 * 149 rounded, hence 149.00.
        QTest::newRow("dispense") << full << Call([](SerialController &c) { c.dispense("1", 1000, 1000, 1); })
                                  << QByteArrayList { "/_?28", "/_u1000N0D3R" }
                                  << QStringList { "Dispensing 1.000 " + uL + " at 149.00 " + uL
                                         + "/min. -> OK" }
                                  << QStringList { "/_u1000N0D3R | Dispensing 1.000 " + uL + " at 149.00 "
                                         + uL + "/min." };
        // The device's own verdict reaches the console: nothing to dispense from an empty syringe.
        QTest::newRow("dispense refused by the device")
            << normal << Call([](SerialController &c) { c.dispense("1", 1000, 1000, 1); })
            << QByteArrayList { "/_?28", "/_u1000N0D3R" }
            << QStringList { "Dispensing 1.000 " + uL + " at 149.00 " + uL + "/min. -> Invalid operand" }
            << QStringList { "/_u1000N0D3R | Dispensing 1.000 " + uL + " at 149.00 " + uL + "/min." };
        // A volume of zero is turned away before the resolution query, so the device receives
        // nothing at all.
        QTest::newRow("pickup of nothing")
            << normal << Call([](SerialController &c) { c.pickup("0", 1007, 1000, 1); }) << nothing
            << QStringList { "no pickup: volume = 0 syringe = 1000" } << none;
        // Text that is no number is read as 0 and so ends in the same message as a real zero.
        QTest::newRow("pickup of text")
            << normal << Call([](SerialController &c) { c.pickup("abc", 1007, 1000, 1); }) << nothing
            << QStringList { "no pickup: volume = 0 syringe = 1000" } << none;
        // The syringe volume is the divisor of the step count, so 0 has to be refused before the
        // calculation. The message prints the volume with six significant digits, which turns
        // 1234.5678 into 1234.57.
        QTest::newRow("pickup without syringe")
            << normal << Call([](SerialController &c) { c.pickup("1234.5678", 1007, 0, 1); }) << nothing
            << QStringList { "no pickup: volume = 1234.57 syringe = 0" } << none;
        QTest::newRow("dispense without syringe")
            << normal << Call([](SerialController &c) { c.dispense("10", 1007, 0, 1); }) << nothing
            << QStringList { "no dispense: volume = 10 syringe = 0" } << none;
        // Here the query does go out, since only its answer reveals the problem. The move must not
        // follow, because mode 2 has no known stroke to count steps with.
        QTest::newRow("pickup in an unknown resolution")
            << resolution2 << Call([](SerialController &c) { c.pickup("10", 1007, 1000, 1); })
            << QByteArrayList { "/_?28" } << QStringList { "Wrong resolution requested:2" } << none;
        QTest::newRow("dispense in an unknown resolution")
            << resolution2 << Call([](SerialController &c) { c.dispense("10", 1007, 1000, 1); })
            << QByteArrayList { "/_?28" } << QStringList { "Wrong resolution requested:2" } << none;

        // The target is already given in steps, so no resolution query comes first and the command
        // has no N part.
        QTest::newRow("position")
            << normal << Call([](SerialController &c) { c.positionSyringe(1500, 1007, 1000, 1); })
            << QByteArrayList { "/_u1007A1500R" }
            << QStringList { "Positioning plunger to 1500 steps at 150.00 " + uL + "/min. -> OK" }
            << QStringList { "/_u1007A1500R | Positioning plunger to 1500 steps at 150.00 " + uL + "/min." };
        // Unlike pickup and dispense, this refusal leaves no console line.
        QTest::newRow("position without syringe")
            << normal << Call([](SerialController &c) { c.positionSyringe(1500, 1007, 0, 1); }) << nothing
            << none << none;

        // u 1007 is U 150, and 150 * 50 / 1000 = 7.5. A syringe of 50 is the largest that still
        // gets four decimals.
        QTest::newRow("speed, 4 decimals up to 50")
            << normal << Call([](SerialController &c) { c.setSpeed(1007, 50, 1); })
            << QByteArrayList { "/_u1007R" }
            << QStringList { "Speed of the plunger set to 7.5000 " + uL + "/min. -> OK" }
            << QStringList { "/_u1007R | Speed of the plunger set to 7.5000 " + uL + "/min." };
        // The lowest speed that is accepted: 1 * 5000 / 6710.8864 = 0.745 prints as 0.75.
        QTest::newRow("speed 1") << normal << Call([](SerialController &c) { c.setSpeed(1, 5000, 1); })
                                 << QByteArrayList { "/_u1R" }
                                 << QStringList { "Speed of the plunger set to 0.75 " + uL + "/min. -> OK" }
                                 << QStringList { "/_u1R | Speed of the plunger set to 0.75 " + uL
                                        + "/min." };
        QTest::newRow("speed 0") << normal << Call([](SerialController &c) { c.setSpeed(0, 1000, 1); })
                                 << nothing << QStringList { "Wrong speed requested:0" } << none;
        QTest::newRow("negative speed")
            << normal << Call([](SerialController &c) { c.setSpeed(-5, 1000, 1); }) << nothing
            << QStringList { "Wrong speed requested:-5" } << none;

        // The second argument picks the letter of the command: 2 gives I, 3 gives O, and both 1
        // and 0 give B. The port number follows it unchanged.
        QTest::newRow("valve clockwise")
            << normal << Call([](SerialController &c) { c.selectValve(3, 2); }) << QByteArrayList { "/_I3R" }
            << QStringList { "Switching valve onto PORT3. (Clockwise) -> OK" }
            << QStringList { "/_I3R | Switching valve onto PORT3. (Clockwise)" };
        QTest::newRow("valve counter-clockwise")
            << normal << Call([](SerialController &c) { c.selectValve(5, 3); }) << QByteArrayList { "/_O5R" }
            << QStringList { "Switching valve onto PORT5. (Counter-Clockwise) -> OK" }
            << QStringList { "/_O5R | Switching valve onto PORT5. (Counter-Clockwise)" };
        QTest::newRow("valve shortest way")
            << normal << Call([](SerialController &c) { c.selectValve(5, 1); }) << QByteArrayList { "/_B5R" }
            << QStringList { "Switching valve onto PORT5. (Shortest Way) -> OK" }
            << QStringList { "/_B5R | Switching valve onto PORT5. (Shortest Way)" };
        QTest::newRow("valve, other modes go the shortest way")
            << normal << Call([](SerialController &c) { c.selectValve(5, 0); }) << QByteArrayList { "/_B5R" }
            << QStringList { "Switching valve onto PORT5. (Shortest Way) -> OK" }
            << QStringList { "/_B5R | Switching valve onto PORT5. (Shortest Way)" };
        // The port number is the device's to judge.
        QTest::newRow("valve port beyond the valve")
            << normal << Call([](SerialController &c) { c.selectValve(9, 2); }) << QByteArrayList { "/_I9R" }
            << QStringList { "Switching valve onto PORT9. (Clockwise) -> Invalid operand" }
            << QStringList { "/_I9R | Switching valve onto PORT9. (Clockwise)" };

        // The write is followed by a full data refresh, so the interface learns the new count from
        // the device itself. The refresh adds no console or recorder line of its own.
        QTest::newRow("port count, then the data")
            << normal << Call([](SerialController &c) { c.setValvePortCount(8); })
            << QByteArrayList { "/_!808" } + refreshQueries() << QStringList { "New valve selected. -> OK" }
            << QStringList { "/_!808 | New valve selected." };
        // A refused count stops before any line goes out, so the refresh does not happen either.
        QTest::newRow("port count 5")
            << normal << Call([](SerialController &c) { c.setValvePortCount(5); }) << nothing
            << QStringList { "Wrong valve port count requested:5" } << none;
        QTest::newRow("port count 14")
            << normal << Call([](SerialController &c) { c.setValvePortCount(14); }) << nothing
            << QStringList { "Wrong valve port count requested:14" } << none;

        // The force value is the last digit of the command: 2 gives !302 and 0 gives !300. No
        // refresh follows, unlike after a new port count.
        QTest::newRow("force medium")
            << normal << Call([](SerialController &c) { c.setPlungerForce(2); })
            << QByteArrayList { "/_!302" } << QStringList { "Plunger force set to Medium -> OK" }
            << QStringList { "/_!302 | Plunger force set to Medium" };
        QTest::newRow("force high") << normal << Call([](SerialController &c) { c.setPlungerForce(0); })
                                    << QByteArrayList { "/_!300" }
                                    << QStringList { "Plunger force set to High -> OK" }
                                    << QStringList { "/_!300 | Plunger force set to High" };
        // 4 is the first value past the known forces 0 to 3.
        QTest::newRow("force 4") << normal << Call([](SerialController &c) { c.setPlungerForce(4); })
                                 << nothing << QStringList { "Wrong initialization force selected: 4" }
                                 << none;
        // Only the low 16 bits count, read signed: a force without a name.
        QTest::newRow("force 65535") << normal << Call([](SerialController &c) { c.setPlungerForce(65535); })
                                     << nothing << QStringList { "Wrong initialization force selected: -1" }
                                     << none;

        // Written quietly and never part of a sequence.
        QTest::newRow("syringe volume")
            << normal << Call([](SerialController &c) { c.setSyringeEEPROM(1000); })
            << QByteArrayList { "/_@SYRINGE=1000R" } << none << none;
        // An unsupported volume is dropped without a console line, whereas a wrong force or port
        // count is reported.
        QTest::newRow("syringe volume 750 ignored")
            << normal << Call([](SerialController &c) { c.setSyringeEEPROM(750); }) << nothing << none
            << none;

        QTest::newRow("initialise") << normal << Call([](SerialController &c) { c.resetPYX(); })
                                    << QByteArrayList { "/_ZR" }
                                    << QStringList { "Initialization of the device. -> OK" }
                                    << QStringList { "/_ZR | Initialization of the device." };
        // Pause and resume are offered to the recorder, which drops them.
        QTest::newRow("pause") << normal << Call([](SerialController &c) { c.pausePYX(); })
                               << QByteArrayList { "/_H" } << QStringList { "Pause requested! -> OK" }
                               << none;
        QTest::newRow("resume") << normal << Call([](SerialController &c) { c.resumePYX(); })
                                << QByteArrayList { "/_R" } << QStringList { "Resume requested! -> OK" }
                                << none;
        // The first argument is sent as it stands; the second is the text for the console and the
        // recorder.
        QTest::newRow("raw command") << normal
                                     << Call([](SerialController &c) { c.sendCommand("/_ZR", "init"); })
                                     << QByteArrayList { "/_ZR" } << QStringList { "init -> OK" }
                                     << QStringList { "/_ZR | init" };
        // The device ignores a line without its start and address; the console says so.
        QTest::newRow("raw command as typed, left unanswered")
            << normal << Call([](SerialController &c) { c.sendCommand("?23 x", "typed"); })
            << QByteArrayList { "?23 x" } << QStringList { "typed -> No answer from the device" }
            << QStringList { "?23 x | typed" };
        // A delay concerns the sequence only: 500 becomes M500 in the recorded command, while the
        // device and the console get nothing.
        QTest::newRow("delay") << normal << Call([](SerialController &c) { c.addDelay("500"); }) << nothing
                               << none << QStringList { "/_M500R | 500 millisecond(s) delay" };
    }

    void operations()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(Call, call);
        QFETCH(QByteArrayList, sent);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, recorded);
        Rig rig(options);
        // This has to come before run(), because controller is null when the simulator could not
        // be plugged in.
        QVERIFY2(rig.ok, qPrintable(rig.sim->errorString()));
        const Outcome out = rig.run(call);
        QCOMPARE(out.sent, sent);
        QCOMPARE(out.shown, shown);
        QCOMPARE(out.recorded, recorded);
    }

    // Lines that must reach the log buffer but stay off the console. The operations() test cannot
    // notice when one is missing, because it does not look at quiet.
    void quietLines_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("line");
        // The pickup asks for the resolution on its own, and the 1 at the end is the mode this
        // device was started in.
        QTest::newRow("resolution query")
            << withResolution(1) << Call([](SerialController &c) { c.pickup("1", 1007, 1000, 1); })
            << "Requesting resolution -> Answer : 1";
        QTest::newRow("syringe volume")
            << withResolution(0) << Call([](SerialController &c) { c.setSyringeEEPROM(250); })
            << "Syringe volume updated. -> OK";
    }

    void quietLines()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(Call, call);
        QFETCH(QString, line);
        Rig rig(options);
        QVERIFY(rig.ok);
        const Outcome out = rig.run(call);
        // Checked with contains, since the call may leave other quiet lines as well; a failure
        // lists them all.
        QVERIFY2(out.quiet.contains(line), qPrintable(out.quiet.join('\n')));
        QVERIFY(!out.shown.contains(line));
    }

    void deviceFollows()
    {
        // The settings really land in the device.
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // Attached after the rig has connected, so a signal from the connection itself is not
        // counted.
        QSignalSpy data(rig.controller.get(), &SerialController::dataReceived);
        // Three settings in one run, but only the port count sets off a refresh, hence the single
        // dataReceived expected below.
        rig.run([](SerialController &c) {
            c.setSyringeEEPROM(2500);
            c.setPlungerForce(1);
            c.setValvePortCount(10);
        });
        // The new port count reaches the interface at once.
        QCOMPARE(data.count(), 1);
        // Argument 6 of dataReceived is the port count. The values read from the simulator below
        // then show that the other two writes arrived as well.
        QCOMPARE(data.at(0).at(6).toUInt(), 10u);
        const pyxsim::DeviceState s = rig.sim->deviceState();
        QCOMPARE(s.syringeVolume, 2500);
        QCOMPARE(s.plungerForce, 1);
        QCOMPARE(s.portCount, 10);
    }

    // Each call here reports its verdict on the console. The syringe write has a test of its own
    // because its verdict goes only to the log buffer.
    void slowAnswers_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("shown");
        QTest::newRow("initialise") << Call([](SerialController &c) { c.resetPYX(); })
                                    << "Initialization of the device. -> OK";
        QTest::newRow("raw command") << Call([](SerialController &c) { c.sendCommand("/_B2R", "raw"); })
                                     << "raw -> OK";
        QTest::newRow("port count") << Call([](SerialController &c) { c.setValvePortCount(6); })
                                    << "New valve selected. -> OK";
        QTest::newRow("force") << Call([](SerialController &c) { c.setPlungerForce(3); })
                               << "Plunger force set to Low -> OK";
    }

    void slowAnswers()
    {
        // Settings writes, the initialisation and raw commands wait long enough for a device that
        // pauses a quarter of a second inside its answer.
        QFETCH(Call, call);
        QFETCH(QString, shown);
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // Switched on after the connection, so the slow answers affect only the call under test.
        rig.sim->setSplitAnswers(2, 250);
        const Outcome out = rig.run(call);
        // Guards first(), which must not be called on an empty list. Only the first line is
        // compared because the port count call goes on with a refresh, whose queries are answered
        // just as slowly.
        QVERIFY(!out.shown.isEmpty());
        QCOMPARE(out.shown.first(), shown);
    }

    void syringeWriteWaitsForSlowAnswer()
    {
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        rig.sim->setSplitAnswers(2, 250);
        // If the wait were too short, this line would end with a verdict other than OK. The
        // console would not show it, so quiet is the place to look.
        const Outcome out = rig.run([](SerialController &c) { c.setSyringeEEPROM(100); });
        QVERIFY2(out.quiet.contains("Syringe volume updated. -> OK"), qPrintable(out.quiet.join('\n')));
    }

    // 2 and -1 lie just outside the valid range on either side; both must be refused with nothing
    // sent.
    void resolution_data()
    {
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QByteArrayList>("sent");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("result");
        QTest::newRow("fine") << 1 << QByteArrayList { "/_N1R" }
                              << "Resolution of the plunger set to 24000 steps. -> OK" << true;
        QTest::newRow("normal") << 0 << QByteArrayList { "/_N0R" }
                                << "Resolution of the plunger set to 3000 steps. -> OK" << true;
        QTest::newRow("2") << 2 << QByteArrayList {} << "Wrong resolution requested:2" << false;
        QTest::newRow("-1") << -1 << QByteArrayList {} << "Wrong resolution requested:-1" << false;
    }

    void resolution()
    {
        QFETCH(int, resolution);
        QFETCH(QByteArrayList, sent);
        QFETCH(QString, shown);
        QFETCH(bool, result);
        // The device starts in the other mode, so ending up in the wanted one proves a real
        // change: 1 starts from 0, and 0 starts from 1. For the refused rows qBound keeps the
        // start mode valid: 2 starts from 0, and -1 from 1.
        Rig rig(withResolution(1 - qBound(0, resolution, 1)));
        QVERIFY(rig.ok);
        // Starts as the opposite of the expected result, so the comparison cannot pass unless the
        // call's own return value was stored.
        bool accepted = !result;
        const Outcome out = rig.run([&](SerialController &c) { accepted = c.setResolution(resolution); });
        QCOMPARE(accepted, result);
        QCOMPARE(out.sent, sent);
        QCOMPARE(out.shown, QStringList { shown });
        if (result)
            QCOMPARE(rig.sim->deviceState().resolution, resolution);
    }

    void resolutionNotAccepted_data()
    {
        // The numbers 1 to 3 have a meaning in this test only; resolutionNotAccepted() turns them
        // into faults of the simulator.
        QTest::addColumn<int>("fault");
        QTest::newRow("device error") << 1;
        QTest::newRow("silent device") << 2;
        QTest::newRow("unplugged") << 3;
    }

    void resolutionNotAccepted()
    {
        // Only an answer judged "OK" counts as done.
        QFETCH(int, fault);
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // The fault is set after the connection, which itself needs a device that answers.
        if (fault == 1)
            rig.sim->makeBusy(60000); // a busy device answers "Command overflow"
        else if (fault == 2)
            rig.sim->setSilent(true);
        else
            rig.sim->unplug();
        // Starts as true, so only a false returned by setResolution can pass. The device must also
        // still be in mode 0, where it started.
        bool accepted = true;
        rig.run([&](SerialController &c) { accepted = c.setResolution(1); });
        QVERIFY(!accepted);
        QCOMPARE(rig.sim->deviceState().resolution, 0);
    }

    void rawCommandGathersFrames()
    {
        // A raw command's answer may come in several frames; all of them belong to this exchange
        // and none is left over for the next one.
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // Enabled after the connection, so the extra frame reaches the raw exchange and not the
        // identification of the device.
        rig.sim->setExtraFrames(1, 80);
        const Outcome raw = rig.run([](SerialController &c) { c.sendCommand("/_?23", "version"); });
        QCOMPARE(raw.sent, QByteArrayList { "/_?23" });
        // One console line, although two frames arrive: the second must not turn up as a line of
        // its own.
        QCOMPARE(raw.shown.size(), 1);
        // Judged by the first frame; the second one follows inside the same answer.
        const QString version = pyxsim::defaultFirmwareVersion(pyxsim::Model::Pyxola);
        // Only the beginning is compared, up to the end marks of the first frame; what follows
        // them belongs to the second.
        QVERIFY2(raw.shown.at(0).startsWith("version -> Answer : " + version + "\x03\r\n"),
            qPrintable(raw.shown.at(0)));
        QCOMPARE(raw.recorded, QStringList { "/_?23 | version" });
    }

    // 27 is the number of polls after which the controller gives up. With 26 waits of 100 ms
    // between them, that row takes at least about 2.6 seconds.
    void terminate_data()
    {
        QTest::addColumn<bool>("staysBusy");
        QTest::addColumn<int>("polls");
        QTest::newRow("ready at once") << false << 1;
        QTest::newRow("never ready") << true << 27;
    }

    void terminate()
    {
        QFETCH(bool, staysBusy);
        QFETCH(int, polls);
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // An error status keeps every poll from reading as ready.
        if (staysBusy)
            rig.sim->injectError(9);
        QSignalSpy data(rig.controller.get(), &SerialController::dataReceived);
        // The timing check below needs transcript entries with their times, which Outcome does not
        // keep, so the start is marked here as well.
        const int mark = rig.sim->transcript().size();
        const Outcome out = rig.run([](SerialController &c) { c.terminatePYX(); });

        // The stop goes first, then the polls, then a refresh. The refresh is expected in both
        // rows, so the interface gets current data even when the stop was not confirmed.
        QByteArrayList expected { "/_T" };
        for (int i = 0; i < polls; ++i)
            expected << "/_c0R";
        QCOMPARE(out.sent, expected + refreshQueries());
        // This verdict belongs to the answer to /_T itself; the injected error 9 reads as "Plunger
        // overload".
        QCOMPARE(out.shown.first(),
            QString(staysBusy ? "Command interrupted! -> Plunger overload" : "Command interrupted! -> OK"));
        // Only a stop the device confirmed goes without a word.
        QCOMPARE(out.shown.contains("the device did not confirm the stop"), staysBusy);
        // A stop must not become a step of a recorded sequence.
        QVERIFY(out.recorded.isEmpty());
        QCOMPARE(data.count(), 1);

        // Polls are spaced by the 100 ms wait (a lower bound only: a slow machine waits longer).
        qint64 previous = -1;
        const auto entries = rig.sim->transcript();
        for (int i = mark; i < entries.size(); ++i) {
            const pyxsim::TranscriptEntry &e = entries.at(i);
            // The stop and the refresh queries are passed over, so a gap is measured from one poll
            // to the next.
            if (e.kind != pyxsim::TranscriptEntry::Received || e.bytes != "/_c0R")
                continue;
            // The first poll has no predecessor to measure from. The limit of 95 leaves 5 ms of
            // slack below the nominal wait.
            if (previous >= 0)
                QVERIFY2(e.elapsedMs - previous >= 95, qPrintable(QString::number(e.elapsedMs - previous)));
            previous = e.elapsedMs;
        }
    }

    void refreshData()
    {
        // The values set here all differ from each other, so two arguments that change places in
        // the signal make a comparison fail.
        pyxsim::Options o;
        o.plungerPosition = 1200;
        o.resolution = 0;
        o.speed = 2014;
        o.portCount = 8;
        o.plungerForce = 2;
        // The queries still go out with "_" in the address place; the device's own address comes
        // back as argument 4.
        o.address = '7';
        Rig rig(o);
        QVERIFY(rig.ok);
        QSignalSpy data(rig.controller.get(), &SerialController::dataReceived);
        const Outcome out = rig.run([](SerialController &c) { c.refreshData(); });
        QCOMPARE(out.sent, refreshQueries());
        // A refresh can run from a timer, so it must not fill the console or the recorded
        // sequence.
        QVERIFY(out.shown.isEmpty());
        QVERIFY(out.recorded.isEmpty());
        QCOMPARE(data.count(), 1);
        const QList<QVariant> args = data.at(0);
        QCOMPARE(args.at(0).toUInt(), 1u);
        QCOMPARE(args.at(1).toInt(), 1200);
        QCOMPARE(args.at(2).toUInt(), 0u);
        QCOMPARE(args.at(3).toUInt(), 2014u);
        QCOMPARE(args.at(4).toChar(), QChar('7'));
        QCOMPARE(args.at(5).toInt(), int(Medium));
        QCOMPARE(args.at(6).toUInt(), 8u);
    }

    void refreshInfo()
    {
        // The values set here must come back unchanged, the ratio as the whole number 350. The
        // configuration and the version are left to the simulator's defaults and compared with
        // those.
        pyxsim::Options o;
        o.pumpId = "PYX-777";
        o.checksum = "0xBEEF";
        o.reductionRatio = 350;
        o.syringeVolume = 2500;
        Rig rig(o);
        QVERIFY(rig.ok);
        QSignalSpy info(rig.controller.get(), &SerialController::infoReceived);
        const Outcome out = rig.run([](SerialController &c) { c.refreshInfo(); });
        // The inner parentheses keep the commas of the list from being taken as separators between
        // the arguments of the QCOMPARE macro. The six queries are compared in order.
        QCOMPARE(out.sent, (QByteArrayList { "/_?9000", "/_?76", "/_?23", "/_?20", "/_?333", "/_?600" }));
        QVERIFY(out.recorded.isEmpty());
        QCOMPARE(info.count(), 1);
        const QList<QVariant> args = info.at(0);
        QCOMPARE(args.at(0).toString(), QString("PYX-777"));
        QCOMPARE(args.at(1).toString(), pyxsim::defaultConfiguration(pyxsim::Model::Pyxola));
        QCOMPARE(args.at(2).toString(), pyxsim::defaultFirmwareVersion(pyxsim::Model::Pyxola));
        QCOMPARE(args.at(3).toString(), QString("0xBEEF"));
        QCOMPARE(args.at(4).toUInt(), 350u);
        QCOMPARE(args.at(5).toUInt(), 2500u);
    }

    void refreshInfoKeepsTheRatio()
    {
        // The force answer 22 means "Normal" only for a ratio of 500 or more: the data refresh
        // decodes it with the ratio that the last information refresh stored.
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // Both data refreshes get the same force answer, so the ratio stored between them is what
        // changes the decoded force.
        rig.sim->setQueryPayload("?300", "22");
        rig.sim->setQueryPayload("?333", "600");
        QSignalSpy data(rig.controller.get(), &SerialController::dataReceived);
        // The order matters: this refresh must run before the ratio 600 has been read, or both
        // results would be Normal.
        rig.controller->refreshData();
        rig.controller->refreshInfo();
        rig.controller->refreshData();
        QCOMPARE(data.count(), 2);
        QCOMPARE(data.at(0).at(5).toInt(), int(Low));
        QCOMPARE(data.at(1).at(5).toInt(), int(Normal));
    }

    void refreshDataLeavesAFirmwareUpdateAlone()
    {
        // While the bootloader owns the line, a data refresh (the home page's timer) must not put
        // device queries between its lines.
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // The directory is deleted when this method ends, which is one more reason to wait for the
        // end of the update before leaving.
        QTemporaryDir dir;
        // The zeros are replaced by a pattern: byte i is (i * 31 + 7) mod 256, so the image begins
        // 7, 38, 69. The two replacements after the loop overwrite pieces of their own length, so
        // the size stays 3000.
        QByteArray image(3000, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 31 + 7) & 0xFF);
        image.replace(16, 4, "KEBU");
        // The explicit length 14 takes in the zero byte after the 13 characters. Without it the
        // text would stop before that byte, and the replacement would shorten the image.
        image.replace(24, 14, QByteArray("L1.0.99.gtest\0", 14));
        QFile file(dir.filePath("image.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
        // Closing writes the buffered bytes to disk before the update reads the file.
        file.close();
        QSignalSpy data(rig.controller.get(), &SerialController::dataReceived);
        // Connected before the update starts, because ended() and console() search all of its
        // lines from the first one on.
        QSignalSpy shown(rig.controller.get(), &SerialController::log_received);
        rig.controller->updateFirmware(QUrl::fromLocalFile(file.fileName()).toString());
        // Success and failure both count as the end, so a failed update stops the waits below
        // instead of running them into the time-out. The end is recognised by its console text, so
        // rewording those messages in the controller means changing this check too.
        auto ended = [&] {
            for (const QList<QVariant> &args : shown) {
                const QString line = args.at(0).toString();
                if (line.contains("Firmware updated successfully")
                    || line.contains("Error encountered while updating"))
                    return true;
            }
            return false;
        };
        // The first line for the bootloader is out: the update owns the line from here on.
        auto updating = [&] {
            for (const pyxsim::TranscriptEntry &e : rig.sim->transcript())
                if (e.kind == pyxsim::TranscriptEntry::Received && e.bytes == "/_@FWUPDATER")
                    return true;
            return false;
        };
        auto console = [&] {
            QStringList lines;
            for (const QList<QVariant> &args : shown)
                lines << args.at(0).toString();
            return lines.join('\n');
        };
        // Runs the event loop until the update has started or is already over. The next check
        // accepts only an update still in progress, and otherwise prints the console to show why
        // it ended.
        QTRY_VERIFY_WITH_TIMEOUT(updating() || ended(), 120000);
        QVERIFY2(updating() && !ended(), qPrintable(console()));

        // Whatever the device receives during this call lands in sent, so an empty list means that
        // the refresh asked for nothing.
        const Outcome out = rig.run([](SerialController &c) { c.refreshData(); });
        QVERIFY2(out.sent.isEmpty(), qPrintable(QString::fromLatin1(out.sent.join(' '))));
        QCOMPARE(data.count(), 0);
        // Let the update end before the device goes away.
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 240000);
    }

    void refreshDataNeedsADrivenDevice()
    {
        // An OEM device is identified but not driven: no data is read from it.
        pyxsim::Options o;
        // Rig accepts connectedOEM as well as connected, so ok can be true here although the
        // device is not driven.
        o.workingMode = 1;
        Rig rig(o);
        QVERIFY(rig.ok);
        QSignalSpy data(rig.controller.get(), &SerialController::dataReceived);
        const Outcome out = rig.run([](SerialController &c) { c.refreshData(); });
        QVERIFY(out.sent.isEmpty());
        QCOMPARE(data.count(), 0);
    }

    // Uses PYXController directly, without a SerialController above it, because the force it keeps
    // is what is compared here. Homing has to be set by hand, as no Rig does it.
    void plungerForceIsKept()
    {
        pyxsim::Options o;
        o.homed = true;
        pyxsim::Simulator sim(o);
        QVERIFY(sim.plug());
        PYXController controller;
        PortInfo port;
        port.portName = sim.portName();
        port.systemLocation = sim.systemLocation();
        QVERIFY(controller.connectDevice(&port) >= 2);
        controller.applyPlungerForce(Medium);
        QCOMPARE(controller.plungerForce(), qint16(Medium));
        controller.applyPlungerForce(High);
        QCOMPARE(controller.plungerForce(), qint16(High));
        // The cast brings in a value outside the known forces. It must neither replace the kept
        // force nor reach the device, so both still hold High from the call before.
        controller.applyPlungerForce(PlungerForces(4));
        QCOMPARE(controller.plungerForce(), qint16(High));
        QCOMPARE(sim.deviceState().plungerForce, int(High));
    }

    void withoutDeviceNothingHappens()
    {
        // Before any connection every invokable must be harmless: argument errors are still
        // reported, nothing else happens, and nothing is emitted.
        SerialController controller;
        // The spies are attached before the first call, so they see whatever the calls below emit.
        QSignalSpy data(&controller, &SerialController::dataReceived);
        QSignalSpy info(&controller, &SerialController::infoReceived);
        QSignalSpy shown(&controller, &SerialController::log_received);
        controller.pickup("10", 1007, 1000, 1);
        controller.dispense("10", 1007, 1000, 1);
        controller.positionSyringe(10, 1007, 1000, 1);
        controller.setSpeed(1007, 1000, 1);
        // False means not done, the same result as for a refused value or a device that gives no
        // answer.
        QVERIFY(!controller.setResolution(1));
        controller.selectValve(2, 1);
        controller.setValvePortCount(6);
        controller.setPlungerForce(1);
        controller.setSyringeEEPROM(1000);
        controller.resetPYX();
        controller.pausePYX();
        controller.resumePYX();
        controller.terminatePYX();
        controller.sendCommand("/_ZR", "init");
        controller.refreshData();
        controller.refreshInfo();
        QCOMPARE(data.count() + info.count(), 0);
        // The calls so far had valid arguments, so this shows that a missing device alone causes
        // no console line.
        QCOMPARE(shown.count(), 0);
        // The argument check comes before the check for a device, so a speed of 0 is reported even
        // now.
        controller.setSpeed(0, 1000, 1);
        QCOMPARE(shown.count(), 1);
    }

    void unpluggedDevice()
    {
        // A pick-up after the cable was pulled and the monitor noticed: the exchange reports the
        // lost device for the query and for the move, and nothing is recorded.
        Rig rig(withResolution(0));
        QVERIFY(rig.ok);
        // Must exist before the cable is pulled, or an early signal would be missed.
        QSignalSpy lost(rig.controller.get(), &SerialController::disconnected);
        rig.sim->unplug();
        // Waiting here runs the event loop, in which the connection monitor can notice the loss.
        // Inside run() no loop runs, so the controller would enter the pickup still believing in
        // its device.
        QVERIFY(lost.wait(30000));
        const Outcome out = rig.run([](SerialController &c) { c.pickup("10", 1007, 1000, 1); });
        QVERIFY(out.sent.isEmpty());
        QVERIFY(out.recorded.isEmpty());
        // The resolution query is a quiet line when it works, but a lost device is shown, so the
        // query and the move give one console line each.
        QCOMPARE(out.shown.size(), 2);
        for (const QString &line : out.shown)
            QVERIFY2(line.contains("has been disconnected"), qPrintable(line));
    }
};

// The waits for the monitor and the firmware update run an event loop, which needs the application
// object that this main creates.
QTEST_MAIN(tst_PumpOperations)
#include "tst_pumpoperations.moc"
