// The device's command handling on its own, with a clock the test moves, so timing is exact.
#include "pyxsim/device.h"

#include <QTest>

using namespace pyxsim;

namespace {

// Couples a device with a simulated clock in milliseconds. Time stands still unless at() or
// settle() moves it, so a test can stop one millisecond before an event and look.
struct Bench {
    Device device;
    qint64 now = 0;

    explicit Bench(const Options &o = {}) : device(o) { }

    QByteArray send(const QByteArray &line)
    {
        // Brings the device up to the present first, so that a move that is already due has ended
        // before the line is judged as busy or not.
        device.advance(now);
        return device.handleLine(line, now);
    }
    char status(const QByteArray &line)
    {
        const QByteArray a = send(line);
        // The status is the third byte, after "/0". A shorter answer gives 0, which no test
        // expects.
        return a.size() >= 3 ? a.at(2) : char(0);
    }
    QByteArray payload(const QByteArray &line)
    {
        const QByteArray a = send(line);
        // Cuts three bytes from each end: "/0`3000\x03\r\n" is 10 bytes and leaves the 4 of
        // "3000". A frame of exactly 6 bytes gives an empty payload, which a valve legitimately
        // reports for its plunger, so a missing frame needs its own text.
        return a.size() >= 6 ? a.mid(3, a.size() - 6) : QByteArray("no frame");
    }
    void at(qint64 t)
    {
        now = t;
        device.advance(now);
    }
    // Lets every running command finish; false if it would not within a day.
    bool settle()
    {
        // Jumps from event to event instead of ticking; a negative time means that nothing is
        // scheduled. The day is measured from the moving clock to the next event, so this is for
        // command strings that end, not for endless loops.
        while (device.nextEventMs() >= 0) {
            if (device.nextEventMs() > now + 24 * 3600 * 1000)
                return false;
            at(device.nextEventMs());
        }
        // Having no event left is not enough: a device that is still busy then counts as not
        // settled.
        return !device.isBusy();
    }
};

Options homedPump()
{
    Options o;
    o.homed = true;
    return o;
}

// Runs setup lines, each to its end, before the line under test.
bool prepare(Bench &b, const QByteArrayList &setup)
{
    // The replies are not examined, only that the device comes to rest. The clock moves on
    // meanwhile, so time measurements must start from b.now and not from 0.
    for (const QByteArray &line : setup) {
        b.send(line);
        if (!b.settle())
            return false;
    }
    return true;
}

} // namespace

// Table-driven tests take their rows from the _data function of the same name. Each row gets a new
// Bench with the clock at 0, so rows are independent of their order.
class tst_Device : public QObject {
    Q_OBJECT

private slots:
    void frameLayout()
    {
        // Bench::status and Bench::payload rely on this layout of two bytes before the status and
        // three after the payload.
        QCOMPARE(Device::frame('`'), QByteArray("/0`\x03\r\n"));
        QCOMPARE(Device::frame('@', "1.0"), QByteArray("/0@1.0\x03\r\n"));
    }

    void commandStatus_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("homed");
        QTest::addColumn<QByteArrayList>("setup");
        QTest::addColumn<QByteArray>("command");
        // The status byte is 0x40, plus 0x20 when the device is idle, plus the error number in the
        // low four bits. So '`' (0x60) is idle without error, '@' (0x40) is busy without error,
        // 'c' (0x63) is idle with error 3 and 'g' (0x67) is idle with error 7.
        QTest::addColumn<char>("status");
        const QByteArrayList none;
        QTest::newRow("plunger move before init")
            << "pyxola" << false << none << QByteArray("/_A100R") << 'g';
        QTest::newRow("valve move before init") << "pyxola" << false << none << QByteArray("/_B2R") << 'g';
        QTest::newRow("speed before init is fine")
            << "pyxola" << false << none << QByteArray("/_u1007R") << '`';
        QTest::newRow("init starts busy") << "pyxola" << false << none << QByteArray("/_Z3R") << '@';
        QTest::newRow("init force out of range") << "pyxola" << false << none << QByteArray("/_Z4R") << 'c';
        QTest::newRow("unknown command") << "pyxola" << true << none << QByteArray("/_X5R") << 'b';
        QTest::newRow("missing trailing R") << "pyxola" << true << none << QByteArray("/_A100") << 'd';
        QTest::newRow("move starts busy") << "pyxola" << true << none << QByteArray("/_A100R") << '@';
        // The stroke is 3000 increments at the default resolution, so 3001 is the first position
        // outside it.
        QTest::newRow("absolute past the stroke")
            << "pyxola" << true << none << QByteArray("/_A3001R") << 'c';
        QTest::newRow("negative position") << "pyxola" << true << none << QByteArray("/_A-5R") << 'c';
        QTest::newRow("move without operand") << "pyxola" << true << none << QByteArray("/_AR") << 'c';
        // N1 makes the increments eight times finer, 3000 * 8 = 24000. The range check of A must
        // already use the resolution set earlier in the same string.
        QTest::newRow("fine resolution has a longer stroke")
            << "pyxola" << true << none << QByteArray("/_N1A24000R") << '@';
        QTest::newRow("dispense below the top") << "pyxola" << true << none << QByteArray("/_D1R") << 'c';
        // Relative moves are checked by their target: 2990 + 11 = 3001 is refused, while the next
        // row's 2990 + 10 = 3000 is the last valid position.
        QTest::newRow("pick-up past the end")
            << "pyxola" << true << QByteArrayList { "/_A2990R" } << QByteArray("/_P11R") << 'c';
        QTest::newRow("pick-up to the end")
            << "pyxola" << true << QByteArrayList { "/_A2990R" } << QByteArray("/_P10R") << '@';
        QTest::newRow("valve port beyond the count")
            << "pyxola" << true << none << QByteArray("/_B7R") << 'c';
        QTest::newRow("valve port 0") << "pyxola" << true << none << QByteArray("/_I0R") << 'c';
        // A homed valve stands at port 1, so there is no movement to wait for and the reply is
        // idle at once.
        QTest::newRow("valve to where it is") << "pyxola" << true << none << QByteArray("/_B1R") << '`';
        QTest::newRow("speed 0") << "pyxola" << true << none << QByteArray("/_u0R") << 'c';
        QTest::newRow("speed above the driver")
            << "pyxola" << true << none << QByteArray("/_u1048576R") << 'c';
        QTest::newRow("resolution 2") << "pyxola" << true << none << QByteArray("/_N2R") << 'c';
        // A valve knows the plunger move but cannot do it (error 11), whereas a speed setting in
        // the next row is an unknown command to it (error 2).
        QTest::newRow("valve has no plunger to move")
            << "tarqe" << true << none << QByteArray("/_A10R") << 'k';
        QTest::newRow("valve has no speed") << "tarxu" << true << none << QByteArray("/_u1000R") << 'b';
        QTest::newRow("valve moves") << "tarxu" << true << none << QByteArray("/_O3R") << '@';
        QTest::newRow("loop never closed") << "pyxola" << true << none << QByteArray("/_gA10R") << 'b';
        QTest::newRow("loop never opened") << "pyxola" << true << none << QByteArray("/_A10G2R") << 'b';
        // The delay inside gives the loops something that takes time, so acceptance shows as busy.
        QTest::newRow("ten nested loops")
            << "pyxola" << true << none << QByteArray("/_ggggggggggM1GGGGGGGGGGR") << '@';
        // One level deeper gives 'o' (0x6f), which is error 15 on an idle device; nothing is
        // started.
        QTest::newRow("eleven nested loops")
            << "pyxola" << true << none << QByteArray("/_gggggggggggM1GGGGGGGGGGGR") << 'o';
        QTest::newRow("error later in the string stops it")
            << "pyxola" << true << none << QByteArray("/_u1000A9999R") << 'c';
        QTest::newRow("delays start busy")
            << "pyxola" << true << QByteArrayList {} << QByteArray("/_M100M100R") << '@';
        // The digits after "!" are a two-digit setting followed by its value: 805 is setting 80
        // with value 5. The same goes for 304, which is setting 30 with value 4. These are
        // accepted without a trailing R, unlike the syringe command below.
        QTest::newRow("port count 5") << "pyxola" << true << none << QByteArray("/_!805") << 'c';
        QTest::newRow("port count 8") << "pyxola" << true << none << QByteArray("/_!808") << '`';
        QTest::newRow("force 4") << "pyxola" << true << none << QByteArray("/_!304") << 'c';
        QTest::newRow("force 2") << "pyxola" << true << none << QByteArray("/_!302") << '`';
        QTest::newRow("valve has no force") << "tarqe" << true << none << QByteArray("/_!302") << 'b';
        QTest::newRow("unknown setting") << "pyxola" << true << none << QByteArray("/_!999") << 'b';
        QTest::newRow("syringe 750") << "pyxola" << true << none << QByteArray("/_@SYRINGE=750R") << 'c';
        QTest::newRow("syringe 1000") << "pyxola" << true << none << QByteArray("/_@SYRINGE=1000R") << '`';
        QTest::newRow("syringe without R")
            << "pyxola" << true << none << QByteArray("/_@SYRINGE=1000") << 'd';
        QTest::newRow("resume with nothing paused") << "pyxola" << true << none << QByteArray("/_R") << '`';
        QTest::newRow("pause with nothing running") << "pyxola" << true << none << QByteArray("/_H") << '`';
    }

    void commandStatus()
    {
        QFETCH(QString, model);
        QFETCH(bool, homed);
        QFETCH(QByteArrayList, setup);
        QFETCH(QByteArray, command);
        QFETCH(char, status);
        Options o;
        // A name other than the two valve models falls through to Pyxola, so a misspelt model in a
        // row tests the pump.
        o.model = model == "tarqe" ? Model::Tarqe : model == "tarxu" ? Model::Tarxu : Model::Pyxola;
        o.homed = homed;
        Bench b(o);
        QVERIFY(prepare(b, setup));
        QCOMPARE(b.status(command), status);
    }

    void commandWhileBusyIsRejected()
    {
        Bench b(homedPump());
        QCOMPARE(b.status("/_A3000R"), '@');
        // 0x40 | 15 is the busy form of error 15. It belongs to this reply only: the accepted
        // speed command two lines below reports a plain '@' again.
        QCOMPARE(b.status("/_B3R"), char(0x40 | 15));
        QCOMPARE(b.status("/_!808"), char(0x40 | 15));
        QCOMPARE(b.status("/_c0R"), '@');
        QVERIFY(b.settle());
        // Still port 1, so the refused valve move was dropped and not queued until the plunger
        // arrived.
        QCOMPARE(b.payload("/_?6"), QByteArray("1"));
        QCOMPARE(b.payload("/_?"), QByteArray("3000"));
        QCOMPARE(b.status("/_Q"), '`');
    }

    // A failed command leaves its error in the status until a command is accepted.
    void errorsStayUntilTheNextCommand()
    {
        Bench b;
        QCOMPARE(b.status("/_A100R"), 'g');
        QCOMPARE(b.status("/_Q"), 'g');
        // This command does not clear the error, while the u command below does. Queries carry the
        // old error in their status too, along with a normal payload.
        QCOMPARE(b.status("/_c0R"), 'g');
        QCOMPARE(b.send("/_?77"), Device::frame('g', "3"));
        QCOMPARE(b.status("/_u1000R"), '`');
        QCOMPARE(b.status("/_Q"), '`');

        // An injected error behaves like one of the device's own: 9 shows as 'i' (0x69) until the
        // accepted initialisation clears it.
        b.device.injectError(9);
        QCOMPARE(b.status("/_Q"), 'i');
        QCOMPARE(b.status("/_Z3R"), '@');
        QCOMPARE(b.status("/_Q"), '@');

        // A poll error is different: it shows in the answer to Q only, so the query below has a
        // plain '@', and it lasts until it is set back to 0. Once the device is idle, 10 shows as
        // 'j' (0x6a).
        b.device.setPollError(10);
        QCOMPARE(b.status("/_Q"), char(0x40 | 10));
        QCOMPARE(b.send("/_?9010"), Device::frame('@', "0"));
        QVERIFY(b.settle());
        QCOMPARE(b.status("/_Q"), 'j');
        b.device.setPollError(0);
        QCOMPARE(b.status("/_Q"), '`');
        QCOMPARE(b.payload("/_?9010"), QByteArray("1"));
    }

    void moveTimes_data()
    {
        QTest::addColumn<QString>("model");
        // In hundredths: 100 is ratio 1 and 600 is ratio 6.
        QTest::addColumn<int>("ratio");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QByteArrayList>("setup");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QByteArray>("plunger");
        QTest::addColumn<QByteArray>("valve");
        const QByteArrayList homed { "/_ZR" };
        // A full stroke at V150 (u 20133) and ratio 1 takes 20 s.
        QTest::newRow("full stroke at V150") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_A3000R")
                                             << qint64(20000) << QByteArray("3000") << QByteArray("1");
        // The expected plunger times fit 402653184 / u milliseconds for a full stroke at ratio 1,
        // rounded to the nearest: 2013 gives 200026, and 20133 gives 19999.66, hence 20000. A new
        // row can be worked out the same way, scaled by the share of the stroke and by the ratio.
        QTest::newRow("ten times slower") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_u2013A3000R")
                                          << qint64(200026) << QByteArray("3000") << QByteArray("1");
        // Six times the unrounded 19999.66 is 119998, not 120000, so rounding comes last. The
        // speed is set explicitly in the setup.
        QTest::newRow("reduction ratio 6")
            << "pyxola" << 600 << 1.0 << QByteArrayList { "/_ZR", "/_u20133R" } << QByteArray("/_A3000R")
            << qint64(119998) << QByteArray("3000") << QByteArray("1");
        // At fine resolution 12000 of 24000 increments is half a stroke: 402653184 / 1007 / 2 =
        // 199927.
        QTest::newRow("half stroke at fine resolution")
            << "pyxola" << 100 << 1.0 << homed << QByteArray("/_u1007N1P12000R") << qint64(199927)
            << QByteArray("12000") << QByteArray("1");
        QTest::newRow("dispense back")
            << "pyxola" << 100 << 1.0 << QByteArrayList { "/_ZR", "/_A3000R" } << QByteArray("/_D1500R")
            << qint64(10000) << QByteArray("1500") << QByteArray("1");
        QTest::newRow("time factor") << "pyxola" << 100 << 0.25 << homed << QByteArray("/_A3000R")
                                     << qint64(5000) << QByteArray("3000") << QByteArray("1");
        QTest::newRow("init") << "pyxola" << 100 << 1.0 << QByteArrayList {} << QByteArray("/_Z3R")
                              << qint64(2000) << QByteArray("0") << QByteArray("1");
        QTest::newRow("valve init") << "tarqe" << 100 << 1.0 << QByteArrayList {} << QByteArray("/_ZR")
                                    << qint64(1000) << QByteArray("") << QByteArray("1");
        QTest::newRow("shortest way down") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_B5R")
                                           << qint64(300) << QByteArray("0") << QByteArray("5");
        QTest::newRow("clockwise the long way") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_I5R")
                                                << qint64(600) << QByteArray("0") << QByteArray("5");
        QTest::newRow("counter-clockwise") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_O5R")
                                           << qint64(300) << QByteArray("0") << QByteArray("5");
        QTest::newRow("delay ignores nothing") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_M1234R")
                                               << qint64(1234) << QByteArray("0") << QByteArray("1");
        // Three rounds of two full strokes: 6 * 20000 = 120000.
        QTest::newRow("loop") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_gA3000A0G3R")
                              << qint64(120000) << QByteArray("0") << QByteArray("1");
        // The inner loop runs anew in each outer round: (100 + 3 * 10) * 2 = 260.
        QTest::newRow("nested loops") << "pyxola" << 100 << 1.0 << homed << QByteArray("/_gM100gM10G3G2R")
                                      << qint64(260) << QByteArray("0") << QByteArray("1");
        // 2000 for the initialisation, 150 for one valve step, then five rounds of two half
        // strokes at u 2000, each 402653184 / 2000 / 2 = 100663. The settings in between cost no
        // time.
        QTest::newRow("recorded sequence")
            << "pyxola" << 100 << 1.0 << QByteArrayList {} << QByteArray("/_Z0B2gu2000N0P1500u2000N0D1500G5R")
            << qint64(2000 + 150 + 10 * 100663) << QByteArray("0") << QByteArray("2");
        // Settings take no time even in 60000 rounds, so the string is finished before the reply.
        // The 0 makes the test expect an idle status and skip the waiting.
        QTest::newRow("loop of settings only")
            << "pyxola" << 100 << 1.0 << homed << QByteArray("/_gu1000G60000R") << qint64(0)
            << QByteArray("0") << QByteArray("1");
    }

    void moveTimes()
    {
        QFETCH(QString, model);
        QFETCH(int, ratio);
        QFETCH(double, factor);
        QFETCH(QByteArrayList, setup);
        QFETCH(QByteArray, command);
        QFETCH(qint64, ms);
        QFETCH(QByteArray, plunger);
        QFETCH(QByteArray, valve);
        Options o;
        o.model = model == "tarqe" ? Model::Tarqe : Model::Pyxola;
        o.reductionRatio = ratio;
        Bench b(o);
        QVERIFY(prepare(b, setup));
        // Set after the setup, so only the command under test is scaled.
        b.device.setTimeFactor(factor);
        const qint64 start = b.now;
        QCOMPARE(b.status(command), ms ? '@' : '`');
        if (ms) {
            // Checks both sides of the end: still busy one millisecond before, idle on the exact
            // millisecond. A duration that is off by one in either direction fails.
            b.at(start + ms - 1);
            QVERIFY(b.device.isBusy());
            b.at(start + ms);
        }
        QVERIFY(!b.device.isBusy());
        QCOMPARE(b.payload("/_?"), plunger);
        QCOMPARE(b.payload("/_?6"), valve);
        QCOMPARE(b.status("/_Q"), '`');
    }

    void settingsAreStored_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("port count") << QByteArray("/_!808") << QByteArray("/_?801") << QByteArray("8");
        QTest::newRow("port count with R")
            << QByteArray("/_!8012R") << QByteArray("/_?801") << QByteArray("12");
        // Writing force 0 reads back as 150, so the query gives a force value and not the code
        // that was sent.
        QTest::newRow("force high") << QByteArray("/_!300") << QByteArray("/_?300") << QByteArray("150");
        // The operand of Z applies to that initialisation only; the stored force remains 25.
        QTest::newRow("init force stays") << QByteArray("/_Z3R") << QByteArray("/_?300") << QByteArray("25");
        QTest::newRow("syringe") << QByteArray("/_@SYRINGE=2500R") << QByteArray("/_?600")
                                 << QByteArray("2500");
        QTest::newRow("u speed") << QByteArray("/_u1007R") << QByteArray("/_?222") << QByteArray("1007");
        // Speeds read back in the unit of u, whichever command set them. The same 150 becomes
        // 20133 through V and 1007 through U, a twentieth of it.
        QTest::newRow("V speed") << QByteArray("/_V150R") << QByteArray("/_?222") << QByteArray("20133");
        QTest::newRow("U speed") << QByteArray("/_U150R") << QByteArray("/_?222") << QByteArray("1007");
        QTest::newRow("resolution") << QByteArray("/_N1R") << QByteArray("/_?28") << QByteArray("1");
        QTest::newRow("rejected value kept out")
            << QByteArray("/_!805") << QByteArray("/_?801") << QByteArray("6");
    }

    void settingsAreStored()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, value);
        Bench b(homedPump());
        // The reply is not checked here because one row is meant to be refused; the query shows
        // what was kept.
        b.send(command);
        QVERIFY(b.settle());
        QCOMPARE(b.payload(query), value);
    }

    void resolutionScalesThePosition()
    {
        Bench b(homedPump());
        b.send("/_A1500R");
        QVERIFY(b.settle());
        QCOMPARE(b.payload("/_?"), QByteArray("1500"));
        b.send("/_N1R");
        QCOMPARE(b.payload("/_?"), QByteArray("12000"));
        // Moves to 12004, which is 1500.5 in coarse increments. The position then reads 1500, with
        // the fraction dropped.
        b.send("/_P4R");
        QVERIFY(b.settle());
        b.send("/_N0R");
        QCOMPARE(b.payload("/_?"), QByteArray("1500"));
    }

    void pauseAndResume()
    {
        Bench b(homedPump());
        QCOMPARE(b.status("/_A3000R"), '@');
        // Half of the 20000 ms stroke, so the plunger is at 1500 when it is paused.
        b.at(10000);
        QCOMPARE(b.payload("/_?"), QByteArray("1500"));
        QCOMPARE(b.status("/_H"), '@');
        b.at(60000);
        QVERIFY(b.device.isBusy());
        QCOMPARE(b.payload("/_?"), QByteArray("1500"));
        QCOMPARE(b.status("/_Q"), '@');
        // The 50 seconds on hold do not count: the remaining 10000 ms start at 60000 and end at
        // exactly 70000. While paused, the device still reports busy.
        QCOMPARE(b.status("/_R"), '@');
        b.at(69999);
        QVERIFY(b.device.isBusy());
        b.at(70000);
        QCOMPARE(b.status("/_Q"), '`');
        QCOMPARE(b.payload("/_?"), QByteArray("3000"));
    }

    void terminateStopsWhereItIs_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<qint64>("stopAt");
        QTest::addColumn<QByteArray>("plunger");
        QTest::addColumn<QByteArray>("valve");
        QTest::newRow("plunger half way")
            << QByteArray("/_A3000R") << qint64(10000) << QByteArray("1500") << QByteArray("1");
        // After 320 ms at 150 ms a step the valve is about 2.1 ports past port 1, and the nearest
        // one is 3.
        QTest::newRow("valve nearest port")
            << QByteArray("/_I5R") << qint64(320) << QByteArray("0") << QByteArray("3");
        // 160 ms is just over one step backwards from port 1, which leads round to port 6.
        QTest::newRow("valve counter-clockwise")
            << QByteArray("/_O5R") << qint64(160) << QByteArray("0") << QByteArray("6");
        // A count of 0, or none as in the next row, repeats without end. Stopping after an hour
        // also makes a single advance catch up on 360000 rounds.
        QTest::newRow("endless loop")
            << QByteArray("/_gM10G0R") << qint64(3600000) << QByteArray("0") << QByteArray("1");
        // One round takes 300 ms, and the hour is 12000 whole rounds, so the valve is back at port
        // 1 when it is stopped.
        QTest::newRow("endless loop without operand")
            << QByteArray("/_gB2B1GR") << qint64(3600000) << QByteArray("0") << QByteArray("1");
    }

    void terminateStopsWhereItIs()
    {
        QFETCH(QByteArray, command);
        QFETCH(qint64, stopAt);
        QFETCH(QByteArray, plunger);
        QFETCH(QByteArray, valve);
        Bench b(homedPump());
        QCOMPARE(b.status(command), '@');
        b.at(stopAt);
        QVERIFY(b.device.isBusy());
        QCOMPARE(b.status("/_T"), '`');
        QVERIFY(!b.device.isBusy());
        // Nothing may remain scheduled, or the stopped command would go on later; the jump to
        // twice the time below confirms that the plunger stays put.
        QCOMPARE(b.device.nextEventMs(), qint64(-1));
        QCOMPARE(b.payload("/_?"), plunger);
        QCOMPARE(b.payload("/_?6"), valve);
        b.at(stopAt * 2);
        QCOMPARE(b.payload("/_?"), plunger);
    }

    void terminateWhilePaused()
    {
        Bench b(homedPump());
        b.send("/_A3000R");
        b.at(5000);
        b.send("/_H");
        b.at(15000);
        QCOMPARE(b.status("/_T"), '`');
        // Only the 5000 ms before the pause moved the plunger, a quarter of the stroke. Counting
        // the pause as well would give 2250.
        QCOMPARE(b.payload("/_?"), QByteArray("750"));
    }

    // A device taken over mid-sequence (a restart replaces it by assignment) goes on by itself.
    void copiedDeviceRunsOn()
    {
        Bench b(homedPump());
        QCOMPARE(b.status("/_gA3000A0G2B3R"), '@');
        b.at(30000);
        // Taken in the middle of a stroke inside the loop, so the position in the command string
        // has to be copied along with the move.
        Device copy = b.device;
        {
            Bench other(homedPump());
            other.send("/_M5R");
            // Overwrites the original, and the source of the assignment ends with the block. The
            // copy must not depend on either of them.
            b.device = other.device;
        }
        // Four full strokes and two valve steps from port 1 to 3 make 4 * 20000 + 2 * 150 = 80300,
        // so one millisecond earlier it is still busy.
        copy.advance(80299);
        QVERIFY(copy.isBusy());
        copy.advance(80300);
        QVERIFY(!copy.isBusy());
        QCOMPARE(copy.state(80300).plungerPosition, 0);
        QCOMPARE(copy.state(80300).valvePosition, 3);
    }

    // Loops of moves that take no time must not freeze the device.
    void nestedLoopsOfInstantMovesStayResponsive()
    {
        Bench b(homedPump());
        // The plunger is already at 0, so A0 takes no time, and 65535 * 65535 is over four billion
        // rounds. The device must report busy and let advance() return before they are done, so
        // that the stop command is still heard.
        QCOMPARE(b.status("/_ggA0G65535G65535R"), '@');
        b.at(1);
        QCOMPARE(b.status("/_Q"), '@');
        QCOMPARE(b.status("/_T"), '`');
    }
};

QTEST_GUILESS_MAIN(tst_Device)
#include "tst_device.moc"
