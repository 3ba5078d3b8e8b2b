// The sequence estimate: figures worked out by hand for a table of strings and starting states,
// then the estimate beside the simulated device's own run time for a few sequences.
#include "connection/pyxcontroller.h"
#include "protocol/communicationmanager.h"
#include "sequences/macrorecorder.h"
#include "sequences/sequenceestimate.h"

#include "../support/simfixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// Lets the test table carry the type as a column and QFETCH read it back.
Q_DECLARE_METATYPE(SequenceStart)
Q_DECLARE_METATYPE(SequenceRefusal)

namespace {
// A starting state with the given syringe in µl and the defaults for the rest. The rows count on
// those defaults: an initialised device with a plunger at 0 and the valve at port 1.
SequenceStart pump(int syringe = 500)
{
    SequenceStart start;
    start.syringeVolume = syringe;
    return start;
}

// Applies the change after the defaults are set, so a row names just the fields that differ from
// them.
template<typename F> SequenceStart pump(int syringe, F change)
{
    SequenceStart start = pump(syringe);
    change(start);
    return start;
}
} // namespace

class tst_SequenceEstimate : public QObject {
    Q_OBJECT

private slots:
    void table_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<SequenceStart>("start");
        QTest::addColumn<double>("ms");
        QTest::addColumn<double>("pickedUp");
        QTest::addColumn<double>("dispensed");
        // Counts commands as written, not as run: the g and G marks are left out, a loop body
        // counts once whatever its passes, and a command behind an endless loop still counts.
        QTest::addColumn<int>("commands");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<SequenceRefusal>("refusal");
        // Index in the string, from 0 and with the "/_" prefix included, of the command that was
        // refused; -1 when none was.
        QTest::addColumn<int>("refusedAt");
        const auto none = SequenceRefusal::None;

        // Initialisation 2 s, a port 150 ms, five passes of two half strokes at u 2000.
        QTest::newRow("recorder's example") << "/_Z0B2gu2000N0P1500u2000N0D1500G5R" << pump() << 1008782.96
                                            << 1250.0 << 1250.0 << 8 << false << none << -1;
        // Without a speed command the power-on speed, u 20133 at R 1.
        QTest::newRow("absolute move from where the plunger is")
            << "/_A3000R" << pump(1000, [](SequenceStart &s) { s.plungerPosition = 1000; }) << 13333.1076
            << 666.667 << 0.0 << 1 << false << none << -1;
        // Half of a 3000-step stroke in a 500 µl syringe is 250 µl, which counts as dispensed. The
        // 2 s do not depend on where the plunger stood.
        QTest::newRow("initialisation empties the syringe")
            << "/_ZR" << pump(500, [](SequenceStart &s) { s.plungerPosition = 1500; }) << 2000.0 << 0.0
            << 250.0 << 1 << false << none << -1;
        QTest::newRow("valve module initialises in 1 s")
            << "/_Z0R" << pump(0, [](SequenceStart &s) { s.hasPlunger = false; }) << 1000.0 << 0.0 << 0.0 << 1
            << false << none << -1;
        // From 5 of 6: clockwise to 2 passes 3, counter-clockwise to 4 passes 4, either way to 1
        // passes 3, the short way to 6 passes 1, and staying passes none.
        QTest::newRow("valve directions")
            << "/_I2O4B1B6B6R" << pump(500, [](SequenceStart &s) { s.valvePort = 5; }) << 1650.0 << 0.0 << 0.0
            << 5 << false << none << -1;
        // The inner loop takes 3 x 10 ms, one outer pass 130 ms and two passes 260 ms.
        QTest::newRow("delays in nested loops")
            << "/_gM100gM10G3G2R" << pump() << 260.0 << 0.0 << 0.0 << 2 << false << none << -1;
        // B2 takes 150 ms and one pass 500 ms. B3 can't be reached and adds no time, yet it is
        // among the 3 commands.
        QTest::newRow("loop until stopped counts one pass, nothing after")
            << "/_B2gM500G0B3R" << pump() << 650.0 << 0.0 << 0.0 << 3 << true << none << -1;
        QTest::newRow("loop without a count is until stopped")
            << "/_gM500GR" << pump() << 500.0 << 0.0 << 0.0 << 1 << true << none << -1;
        // Three passes fill the stroke; the fourth is refused and ends the run.
        QTest::newRow("past the stroke in the fourth pass")
            << "/_gP1000G4R" << pump(300) << 19999.6615 << 300.0 << 0.0 << 1 << false
            << SequenceRefusal::PastStroke << 3;
        // The two ports already turned, 300 ms, stay in the result; the plunger is at 0, so even
        // one step down is refused.
        QTest::newRow("dispensing below zero")
            << "/_B3D1R" << pump() << 300.0 << 0.0 << 0.0 << 2 << false << SequenceRefusal::PastStroke << 4;
        // The operand fits a signed 64-bit number but not a 32-bit one, so a narrower type could
        // wrap it into a move that looks possible.
        QTest::newRow("a move far past the stroke") << "/_P9000000000000000000R" << pump() << 0.0 << 0.0
                                                    << 0.0 << 1 << false << SequenceRefusal::PastStroke << 2;
        // A valve turn needs initialisation as much as a plunger move does.
        QTest::newRow("not initialised")
            << "/_B2R" << pump(500, [](SequenceStart &s) { s.homed = false; }) << 0.0 << 0.0 << 0.0 << 1
            << false << SequenceRefusal::NotInitialised << 2;
        QTest::newRow("initialised first") << "/_ZB2R" << pump(500, [](SequenceStart &s) { s.homed = false; })
                                           << 2150.0 << 0.0 << 0.0 << 2 << false << none << -1;
        // The refusal comes when the run gets to the command, so the 5 ms delay before it is
        // counted.
        QTest::newRow("port beyond the count")
            << "/_M5B7R" << pump() << 5.0 << 0.0 << 0.0 << 2 << false << SequenceRefusal::NoSuchPort << 4;
        QTest::newRow("plunger move on a valve module")
            << "/_B2P10R" << pump(0, [](SequenceStart &s) { s.hasPlunger = false; }) << 150.0 << 0.0 << 0.0
            << 2 << false << SequenceRefusal::NoPlunger << 4;
        QTest::newRow("resolution out of range")
            << "/_N2R" << pump() << 0.0 << 0.0 << 0.0 << 1 << false << SequenceRefusal::BadOperand << 2;
        // V is u / (134.217728 R), U is u / (6.7108864 R).
        QTest::newRow("V speed at R 2")
            << "/_V100A3000R" << pump(500, [](SequenceStart &s) { s.reductionRatio = 2; }) << 29999.4922
            << 500.0 << 0.0 << 2 << false << none << -1;
        // U1000 is u 6710.8864, taken as 6711, so the stroke is again slightly shorter than the
        // round 60 s.
        QTest::newRow("U speed") << "/_U1000A3000R" << pump() << 59998.9844 << 500.0 << 0.0 << 2 << false
                                 << none << -1;
        // Changing N leaves the plunger where it is and changes only how its place is counted. The
        // two moves together go up one full stroke, 500 µl, in the time of a single stroke at the
        // power-on speed.
        QTest::newRow("resolution changes what a step is")
            << "/_N1A12000N0A3000R" << pump() << 19999.6615 << 500.0 << 0.0 << 4 << false << none << -1;
        // 60000 passes, worked out from the first one rather than followed one by one.
        QTest::newRow("long loop") << "/_gP3000D3000G60000R" << pump(100) << 2399959374.16 << 6000000.0
                                   << 6000000.0 << 2 << false << none << -1;
        // The first pass turns the valve; the others find it there already.
        QTest::newRow("only the first pass turns")
            << "/_gI4G5R" << pump() << 450.0 << 0.0 << 0.0 << 1 << false << none << -1;
        // P300 and D300 are a tenth of a stroke, 671.08864 ms each at u 60000, and the inner loop
        // makes four turns of 150 ms. One pass is 1942.17728 ms, and three give the total.
        QTest::newRow("a sequence run inside another")
            << "/_gu60000P300gB2B1G2D300G3R" << pump() << 5826.53184 << 150.0 << 150.0 << 5 << false << none
            << -1;
        // The position is the string's length, the place where the execute letter was expected. A
        // malformed string is not run at all, so the time stays 0 even though A100 is a valid
        // move.
        QTest::newRow("no execute letter")
            << "/_A100" << pump() << 0.0 << 0.0 << 0.0 << 0 << false << SequenceRefusal::Malformed << 6;
        QTest::newRow("unknown command")
            << "/_A100Q5R" << pump() << 0.0 << 0.0 << 0.0 << 1 << false << SequenceRefusal::Malformed << 6;
        // Points at the g that was never closed, not at the end of the string where that becomes
        // known.
        QTest::newRow("loop left open")
            << "/_M1gM2R" << pump() << 0.0 << 0.0 << 0.0 << 2 << false << SequenceRefusal::Malformed << 4;
        QTest::newRow("loop end without start")
            << "/_M1G2R" << pump() << 0.0 << 0.0 << 0.0 << 1 << false << SequenceRefusal::Malformed << 4;
        QTest::newRow("move without its operand")
            << "/_PR" << pump() << 0.0 << 0.0 << 0.0 << 0 << false << SequenceRefusal::Malformed << 2;
        // An empty sequence is valid: no time, no commands and no refusal.
        QTest::newRow("nothing to do") << "/_R" << pump() << 0.0 << 0.0 << 0.0 << 0 << false << none << -1;
    }

    void table()
    {
        QFETCH(QString, sequence);
        QFETCH(SequenceStart, start);
        QFETCH(double, ms);
        QFETCH(double, pickedUp);
        QFETCH(double, dispensed);
        QFETCH(int, commands);
        QFETCH(bool, endless);
        QFETCH(SequenceRefusal, refusal);
        QFETCH(int, refusedAt);
        const SequenceEstimate e = estimateSequence(sequence, start);
        // The allowance grows with the figure because the long loop is near 2.4e9 ms: there it is
        // about 2.4 ms, for short sequences about 0.01 ms. The message shows the estimate, which a
        // bare QVERIFY would not.
        QVERIFY2(
            qAbs(e.durationMs - ms) < 0.01 + ms * 1e-9, qPrintable(QString::number(e.durationMs, 'f', 4)));
        QVERIFY2(qAbs(e.pickedUpUl - pickedUp) < 0.001, qPrintable(QString::number(e.pickedUpUl, 'f', 4)));
        QVERIFY2(qAbs(e.dispensedUl - dispensed) < 0.001, qPrintable(QString::number(e.dispensedUl, 'f', 4)));
        QCOMPARE(e.commands, commands);
        QCOMPARE(e.endless, endless);
        QCOMPARE(int(e.refusal), int(refusal));
        QCOMPARE(e.refusedAt, refusedAt);
    }

    // Where each step of the string ends: a loop is one step; a refusal ends the list.
    void stepEnds_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QVector<double>>("ends");
        // Ports passed are 1, 4, 3, 1 and 0 at 150 ms each. I2 counts upwards from 1, and O4 goes
        // 2, 1, 6, 5, 4. The last B6 finds the valve in place but still gets an end time.
        QTest::newRow("valve turns from port 1")
            << "/_I2O4B1B6B6R" << QVector<double> { 150, 750, 1200, 1350, 1350 };
        QTest::newRow("a loop is one step") << "/_gM100gM10G3G2M5R" << QVector<double> { 260, 265 };
        // The refused P9000 gets no end time, and neither does the M1 behind it.
        QTest::newRow("refused move ends the steps") << "/_M5ZP9000M1R" << QVector<double> { 5, 2005 };
        // The endless loop ends after its one counted pass, at 150 + 500 ms.
        QTest::newRow("endless loop is the last step") << "/_B2gM500G0B3R" << QVector<double> { 150, 650 };
        QTest::newRow("malformed") << "/_M5" << QVector<double> {};
    }

    void stepEnds()
    {
        QFETCH(QString, sequence);
        QFETCH(QVector<double>, ends);
        QCOMPARE(estimateSequence(sequence, pump()).stepEndsMs, ends);
    }

    // The estimate beside the time the simulated device takes for the same sequences, run one
    // after another on one pump (each starting where the last left it).
    void estimateAgainstTheDevice()
    {
        // The simulator runs its times at a quarter of their length, which keeps the test short;
        // measured times are divided by this to get device time back.
        constexpr double timeFactor = 0.25;
        pyxsim::Options options = deviceOptions(pyxsim::Model::Pyxola, 3, true);
        options.timeFactor = timeFactor;
        options.syringeVolume = 500;
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        PYXController controller;
        QCOMPARE(connectListed(controller, simulator->portName()), 3);
        CommunicationManager *manager = controller.communicationManager();

        // One as the recorder builds it from sent commands, a loop and a delay.
        MacroRecorder recorder;
        recorder.registerData("/_ZR", "init");
        recorder.registerData("/_B3R", "valve");
        recorder.registerData("/_u100000N0P900R", "pick up");
        recorder.registerData("/_B5R", "valve");
        recorder.registerData("/_u100000N0D900R", "dispense");
        recorder.registerData("/_M250R", "250 millisecond(s) delay");
        // Entries 2 to 5, from the pick-up to the delay, repeat three times. Initialisation and
        // the first valve turn stay outside the loop.
        QVERIFY(recorder.loopCommands(2, 5, 3) >= 0);
        const QString recorded = recorder.createMacro();
        QCOMPARE(recorded, QString("/_Z0B3gu100000N0P900B5u100000N0D900M250G3R"));

        const QStringList sequences { recorded, "/_Z0B4gu120000N0P600u120000N0D600G3R", "/_gI3M200O1M100G4R",
            "/_N1V1000A12000B6A0N0R", "/_gu60000P300gB2B1G2D300G3R" };
        QString table
            = "\nestimate vs simulated device (run at time factor 0.25, measured time divided by it)\n"
              "sequence                                      estimate s  measured s  difference\n";
        for (const QString &sequence : sequences) {
            // Read before the sequence is sent. Later sequences don't all initialise, so the
            // plunger, valve and speed left by the one before are part of the estimate's input.
            const pyxsim::DeviceState before = simulator->deviceState();
            SequenceStart start;
            start.syringeVolume = options.syringeVolume;
            // The option holds the ratio in hundredths, so 100 becomes 1.0.
            start.reductionRatio = options.reductionRatio / 100.0;
            start.resolution = before.resolution;
            start.speed = before.speed;
            start.plungerPosition = before.plungerPosition;
            start.valvePort = before.valvePosition;
            start.portCount = before.portCount;
            const SequenceEstimate estimate = estimateSequence(sequence, start);
            QCOMPARE(int(estimate.refusal), int(SequenceRefusal::None));

            // Set up before sending, so a busy or ready change raised while send is still waiting
            // for its answer is not lost.
            QSignalSpy idle(simulator.get(), &pyxsim::Simulator::busyChanged);
            const auto answer = manager->send(sequence, Timeout::Long, "run", false, false, true);
            QElapsedTimer clock;
            clock.start();
            // The size is checked first because the next check reads the third byte.
            QVERIFY(answer && answer->size() >= 3);
            // The low four bits of that byte have to be zero; the others are not looked at.
            QCOMPARE(answer->at(2) & 0x0F, 0);
            // The device's own report of becoming ready, the moment it happens.
            while (idle.isEmpty() || idle.last().at(0).toBool())
                QVERIFY(idle.wait(120000));
            // For example, 1000 ms on the clock are 4000 ms of device time.
            const double measured = double(clock.elapsed()) / timeFactor;
            // Relative to the measured time, and positive when the device took longer than
            // estimated.
            const double difference = (measured - estimate.durationMs) / measured;
            table += QString("%1 %2 %3 %4 %\n")
                         .arg(sequence, -45)
                         .arg(estimate.durationMs / 1000, 10, 'f', 3)
                         .arg(measured / 1000, 11, 'f', 3)
                         .arg(difference * 100, 10, 'f', 1);
            // The device cannot finish early, so an estimate above the measure is wrong; a measure
            // above the estimate may be this machine's load.
            QVERIFY2(measured >= estimate.durationMs * 0.9, qPrintable(table));
            // The fixed 2000 ms give short sequences room for overhead that doubling alone would
            // not: an estimate of 5826.5 ms passes up to about 13653 ms.
            QVERIFY2(measured <= estimate.durationMs * 2 + 2000, qPrintable(table));
        }
        // Without noquote the string would be printed in quotes with its line breaks escaped, and
        // the table would be one long line.
        qInfo().noquote() << table;
    }
};

QTEST_GUILESS_MAIN(tst_SequenceEstimate)
#include "tst_sequenceestimate.moc"
