// The simulator as a client sees it: through the pty, with QSerialPort at 9600 8N1.
#include "connection/portinfo.h"
#include "pyxsim/registry.h"
#include "pyxsim/simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace pyxsim;

namespace {

// Builds the answer the tests expect from the device. In the status character bit 0x20 means
// ready, so '@' (0x40) is busy and 0x60 is ready, and the error number is added to that: 0x60 + 9
// gives 'i' and 0x60 + 10 gives 'j'.
QByteArray frame(char status, const QByteArray &payload = {})
{
    // The leading "/0" is a slash and the digit zero, not a NUL. This puts the status at index 2,
    // where waitReady() looks for it.
    return QByteArray("/0") + status + payload + "\x03\r\n";
}

// A serial client that reads like the program does: everything that arrives until the end of
// an answer, or until the line stays silent for the wait.
struct Client {
    QSerialPort port;

    bool open(const QString &location, qint32 baud = 9600)
    {
        port.setPortName(location);
        if (!port.open(QIODevice::ReadWrite))
            return false;
        // The settings are applied after the port is open, and any one that fails makes open()
        // return false, so no test goes on with a half-configured line.
        return port.setBaudRate(baud) && port.setDataBits(QSerialPort::Data8)
            && port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop)
            && port.setFlowControl(QSerialPort::NoFlowControl);
    }

    QByteArray read(int silenceMs)
    {
        QByteArray answer;
        // The wait starts anew with each chunk, so silenceMs limits the gap between chunks and not
        // the length of the whole answer. A timeout or a port error ends the loop, and what has
        // arrived so far is returned, possibly nothing.
        while (port.isOpen() && port.waitForReadyRead(silenceMs)) {
            answer += port.readAll();
            // The check runs on the collected bytes, so a terminator split over two chunks is
            // still found. Stopping here leaves a frame that arrives later for the next read().
            if (answer.endsWith("\x03\r\n"))
                break;
        }
        return answer;
    }

    QByteArray exchange(const QByteArray &command, int silenceMs = 2000)
    {
        // Drops whatever an earlier exchange left behind, so that a late frame is not taken for
        // the answer to this command. A test that wants such a frame must call read() directly.
        port.clear();
        // The carriage return ends the command line; callers pass the command without it.
        port.write(command + '\r');
        port.waitForBytesWritten(silenceMs);
        return read(silenceMs);
    }

    // Polls the status until the device reports ready; the last answer.
    QByteArray waitReady(int limitMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        QByteArray answer;
        // Asks at least once, and looks at the limit only between exchanges, so the call can
        // outlast limitMs by one exchange. On timeout the last answer is returned, and the
        // caller's comparison then shows it.
        do {
            answer = exchange("/_Q");
            // The size check keeps at(2) valid when nothing or only a fragment came. Only the
            // ready bit counts, so an answer with an error number also ends the wait, and the
            // caller must compare the whole frame.
            if (answer.size() >= 3 && (uchar(answer.at(2)) & 0x20))
                break;
            QTest::qWait(20);
        } while (t.elapsed() < limitMs);
        return answer;
    }
};

// For tests that need a homed device but do not measure how long homing takes. Tests that must
// catch the device busy, or that check times in milliseconds, use the default factor instead.
Options fastOptions()
{
    Options o;
    o.timeFactor = 0.05;
    return o;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test makes its own simulator, but they share one registry folder.
// Several expect the name tty.pyxsim-1, so no test may leave a live entry behind.
class tst_Simulator : public QObject {
    Q_OBJECT

private slots:
    // One command and its exact answer per row, each on a fresh device. The values of a row must
    // follow the order in which the columns are added, and queries() fetches them by these column
    // names and types.
    void queries_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("homed");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<int>("force");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        // An empty answer means that the device must stay silent; queries() then also uses a
        // shorter wait.
        const QByteArray none;
        QTest::newRow("firmware version")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?23") << frame('`', "L1.0.80.g3f2a");
        QTest::newRow("working mode")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?77") << frame('`', "3");
        QTest::newRow("configuration")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?76") << frame('`', "PYXOLA_STD");
        QTest::newRow("valve configuration")
            << "tarqe" << false << 100 << 2 << QByteArray("/_?76") << frame('`', "TARQE_06");
        QTest::newRow("address") << "pyxola" << false << 100 << 2 << QByteArray("/_?26") << frame('`', "1");
        QTest::newRow("older address query")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?24") << frame('`', "1");
        // The device answers to its own address 1 and to the underscore used in the other rows.
        // Address 2 in the next row gets no answer at all, not an error.
        QTest::newRow("own address") << "pyxola" << false << 100 << 2 << QByteArray("/1?77")
                                     << frame('`', "3");
        QTest::newRow("other address is not answered")
            << "pyxola" << false << 100 << 2 << QByteArray("/2?77") << none;
        QTest::newRow("not a command line") << "pyxola" << false << 100 << 2 << QByteArray("?77") << none;
        QTest::newRow("ratio") << "pyxola" << false << 600 << 2 << QByteArray("/_?333") << frame('`', "600");
        QTest::newRow("force high, small ratio")
            << "pyxola" << false << 100 << 0 << QByteArray("/_?300") << frame('`', "150");
        // Ratios 499 and 500 lie on either side of the step between the small-ratio and the
        // large-ratio force values, so these two rows pin the limit itself.
        QTest::newRow("force medium, small ratio")
            << "pyxola" << false << 499 << 2 << QByteArray("/_?300") << frame('`', "50");
        QTest::newRow("force normal, large ratio")
            << "pyxola" << false << 500 << 1 << QByteArray("/_?300") << frame('`', "22");
        QTest::newRow("force low, large ratio")
            << "pyxola" << false << 600 << 3 << QByteArray("/_?300") << frame('`', "10");
        QTest::newRow("not homed") << "pyxola" << false << 100 << 2 << QByteArray("/_?9010")
                                   << frame('`', "0");
        QTest::newRow("homed") << "pyxola" << true << 100 << 2 << QByteArray("/_?9010") << frame('`', "1");
        QTest::newRow("valve not initialised")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?6") << frame('`', "0");
        QTest::newRow("valve at port 1")
            << "pyxola" << true << 100 << 2 << QByteArray("/_?6") << frame('`', "1");
        QTest::newRow("syringe") << "pyxola" << false << 100 << 2 << QByteArray("/_?600")
                                 << frame('`', "500");
        QTest::newRow("port count") << "tarxu" << false << 100 << 2 << QByteArray("/_?801")
                                    << frame('`', "6");
        QTest::newRow("speed is V150")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?222") << frame('`', "20133");
        QTest::newRow("resolution") << "pyxola" << false << 100 << 2 << QByteArray("/_?28")
                                    << frame('`', "0");
        QTest::newRow("plunger position")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?") << frame('`', "0");
        // A query that makes no sense for the model gets error 2 (0x60 + 2 is 'b'), the same as an
        // unknown query, while a plunger move on a valve further down gets error 11, 'k'.
        QTest::newRow("valve has no plunger")
            << "tarqe" << false << 100 << 2 << QByteArray("/_?") << frame('b');
        QTest::newRow("pump ID") << "pyxola" << false << 100 << 2 << QByteArray("/_?9000")
                                 << frame('`', "PYX-000142");
        QTest::newRow("checksum") << "pyxola" << false << 100 << 2 << QByteArray("/_?20")
                                  << frame('`', "0x5A3C91E0");
        QTest::newRow("unknown query")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?4242") << frame('b');
        QTest::newRow("status") << "pyxola" << false << 100 << 2 << QByteArray("/_Q") << frame('`');
        // Error 7, 'g': the device is not homed. The last row sends a command that moves nothing
        // to the same kind of device, and it is accepted.
        QTest::newRow("move before init")
            << "pyxola" << false << 100 << 2 << QByteArray("/_A100R") << frame('g');
        // One step beyond the end of the stroke; position 3000 itself is accepted in
        // pauseResumeTerminate().
        QTest::newRow("past the stroke")
            << "pyxola" << true << 100 << 2 << QByteArray("/_A3001R") << frame('c');
        QTest::newRow("unknown command") << "pyxola" << true << 100 << 2 << QByteArray("/_X1R") << frame('b');
        QTest::newRow("plunger move on a valve")
            << "tarxu" << true << 100 << 2 << QByteArray("/_P10R") << frame('k');
        QTest::newRow("harmless command")
            << "pyxola" << false << 100 << 2 << QByteArray("/_c0R") << frame('`');
    }

    void queries()
    {
        QFETCH(QString, model);
        QFETCH(bool, homed);
        QFETCH(int, ratio);
        QFETCH(int, force);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        Options o;
        // Any text other than the two valve names selects the Pyxola, so a new model needs a case
        // here as well as its rows.
        o.model = model == "tarqe" ? Model::Tarqe : model == "tarxu" ? Model::Tarxu : Model::Pyxola;
        o.homed = homed;
        o.reductionRatio = ratio;
        o.plungerForce = force;
        Simulator sim(o);
        // The pty exists only while the simulator is plugged, so plug() has to succeed before
        // systemLocation() can be opened.
        QVERIFY2(sim.plug(), qPrintable(sim.errorString()));
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        // Where silence is expected the whole wait is spent, hence the short 300 ms. With an
        // answer the 2000 ms are only a ceiling, because read() returns at the terminator.
        QCOMPARE(client.exchange(command, answer.isEmpty() ? 300 : 2000), answer);
    }

    void rejectedQueriesAnswerInvalidCommand()
    {
        Options o;
        // Entries are written as the query alone, without the slash and address that start a
        // command line.
        o.rejectedQueries = QStringList { "?26", "?9010" };
        Simulator sim(o);
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        QCOMPARE(client.exchange("/_?26"), frame('b'));
        QCOMPARE(client.exchange("/_?9010"), frame('b'));
        // The older address query still works although ?26, which reports the same address, is
        // refused: rejection goes by the query text and not by the value asked for.
        QCOMPARE(client.exchange("/_?24"), frame('`', "1"));
    }

    // The program's connection sequence ends with Z3R when the device is not homed and then
    // polls: busy first, then ready and homed.
    void initialisationIsBusyThenReady()
    {
        Simulator sim; // two seconds of homing: long enough to see it busy on a loaded machine
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        // Set up before the command, so that the change to busy is recorded as well as the change
        // back.
        QSignalSpy busy(&sim, &Simulator::busyChanged);
        QCOMPARE(client.exchange("/_Z3R"), frame('@'));
        QCOMPARE(client.exchange("/_Q"), frame('@'));
        // A busy device still answers queries with their value. The homed flag reads 0 here and
        // turns to 1 only once homing is done.
        QCOMPARE(client.exchange("/_?9010"), frame('@', "0"));
        QCOMPARE(client.waitReady(), frame('`'));
        QCOMPARE(client.exchange("/_?9010"), frame('`', "1"));
        QCOMPARE(client.exchange("/_?6"), frame('`', "1"));
        // The client polls through the pty and can see the ready status before the signal has
        // reached the spy, so the count is waited for and not compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(busy.count(), 2, 10000);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
    }

    void clientCanCloseAndReopen()
    {
        Simulator sim;
        QVERIFY(sim.plug());
        for (int i = 0; i < 3; ++i) {
            // Declared inside the loop so that its destructor closes the port on each pass, while
            // the simulator stays plugged throughout.
            Client client;
            QVERIFY(client.open(sim.systemLocation()));
            QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
        }
    }

    void answersOnlyAtTheDeviceSpeed()
    {
        Simulator sim;
        QVERIFY(sim.plug());
        Client client;
        // At the wrong speed the command is met with silence and not with an error frame. Changing
        // the speed on the open port is then enough, with no reopening or replugging.
        QVERIFY(client.open(sim.systemLocation(), 19200));
        QCOMPARE(client.exchange("/_?77", 300), QByteArray());
        QVERIFY(client.port.setBaudRate(9600));
        QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
    }

    // Times through the line can only be checked from below: the device may not finish early.
    void sequenceTakesItsTime()
    {
        Options o;
        o.homed = true;
        Simulator sim(o);
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        QElapsedTimer t;
        // Started before the command is sent, so the measured time covers the whole sequence and
        // the lower bound below holds however slow the machine is.
        t.start();
        QCOMPARE(client.exchange("/_gM400B2B1G3R"), frame('@'));
        QCOMPARE(client.exchange("/_Q"), frame('@'));
        QCOMPARE(client.waitReady(), frame('`'));
        // G3 runs the sequence three times, each pass being a wait of 400 ms and two valve moves
        // of 150 ms: 3 * 700 = 2100 ms. The valve starts at port 1, so both B2 and B1 really move
        // it.
        QVERIFY2(t.elapsed() >= 3 * (400 + 150 + 150), qPrintable(QString::number(t.elapsed())));
        QCOMPARE(client.exchange("/_?6"), frame('`', "1"));
    }

    void pauseResumeTerminate()
    {
        Options o;
        o.homed = true;
        Simulator sim(o);
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        // A move over the full stroke, long enough to be paused, resumed and stopped before it
        // reaches its end.
        QCOMPARE(client.exchange("/_A3000R"), frame('@'));
        QCOMPARE(client.exchange("/_H"), frame('@'));
        // A copy taken while paused, to be compared with a fresh state after the wait. The client
        // is told '@' all this time, since a paused move still counts as busy.
        const DeviceState paused = sim.deviceState();
        QVERIFY(paused.paused);
        QTest::qWait(200);
        QCOMPARE(sim.deviceState().plungerPosition, paused.plungerPosition);
        QCOMPARE(client.exchange("/_R"), frame('@'));
        QVERIFY(!sim.deviceState().paused);
        QCOMPARE(client.exchange("/_T"), frame('`'));
        // After the stop the device takes a new command line without an error and is not busy.
        QCOMPARE(client.exchange("/_c0R"), frame('`'));
        const int stopped = sim.deviceState().plungerPosition;
        // Below 3000 shows that the move was cut short. The next check makes sure that a client is
        // told the same position as deviceState() reports.
        QVERIFY(stopped < 3000);
        QCOMPARE(client.exchange("/_?"), frame('`', QByteArray::number(stopped)));
    }

    // Each fault can be set in Options before the simulator exists or by a setter on a running
    // one. The two rows send both ways through the same checks.
    void faults_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addRow("chosen at start") << true;
        QTest::addRow("switched on while running") << false;
    }

    void faults()
    {
        QFETCH(bool, atStart);
        // Takes the same fault in both forms and uses just one of them, depending on the row. The
        // caller's block owns the simulator, so it is destroyed before the next block makes its
        // own.
        auto start = [&](const Faults &f, auto &&switchOn) {
            Options o;
            if (atStart)
                o.faults = f;
            auto sim = std::make_unique<Simulator>(o);
            if (!atStart)
                switchOn(*sim);
            return sim;
        };
        Client client;
        // One client serves all blocks, so it must let go of the previous simulator's pty before
        // it opens the next. The && matters too: the location is asked for only after plug() has
        // succeeded.
        auto connect = [&](Simulator &sim) {
            client.port.close();
            return sim.plug() && client.open(sim.systemLocation());
        };

        {
            Faults f;
            f.silent = true;
            auto sim = start(f, [](Simulator &s) { s.setSilent(true); });
            QVERIFY(connect(*sim));
            QCOMPARE(client.exchange("/_?77", 300), QByteArray());
            // Switching the fault off takes effect on the open connection, with no replug.
            sim->setSilent(false);
            QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
        }
        {
            Faults f;
            f.splitPieces = 3;
            f.splitGapMs = 300;
            auto sim = start(f, [](Simulator &s) { s.setSplitAnswers(3, 300); });
            QVERIFY(connect(*sim));
            // Empties the record first, so that the three Sent entries counted below belong to
            // this one answer.
            sim->clearTranscript();
            // The client's silence limit must be longer than the 300 ms gap between pieces, or
            // read() would give up after the first piece.
            QCOMPARE(client.exchange("/_?23", 3000), frame('`', "L1.0.80.g3f2a"));
            // The simulator's thread notes a piece just after writing it, so the client may have
            // read the last piece before it is in the transcript.
            QVector<qint64> sent;
            const auto sentTimes = [&] {
                // The list is rebuilt on every call because the retry macro below calls this
                // repeatedly; appending to the old list would count pieces twice. The last call
                // leaves the times in sent for the gap checks.
                sent.clear();
                for (const TranscriptEntry &e : sim->transcript())
                    if (e.kind == TranscriptEntry::Sent)
                        sent.append(e.elapsedMs);
                return sent.size();
            };
            QTRY_COMPARE_WITH_TIMEOUT(sentTimes(), 3, 5000);
            QVERIFY(sent.at(1) - sent.at(0) >= 300);
            QVERIFY(sent.at(2) - sent.at(1) >= 300);
        }
        {
            Faults f;
            f.extraFrames = 1;
            f.extraFrameGapMs = 80;
            auto sim = start(f, [](Simulator &s) { s.setExtraFrames(1, 80); });
            QVERIFY(connect(*sim));
            QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
            // Uses read() and not exchange(), which would clear the input and send another
            // command. The extra frame follows 80 ms later and carries the status alone, without
            // the payload of the first.
            QCOMPARE(client.read(2000), frame('`'));
        }
        {
            Faults f;
            f.garbageBytes = 10;
            auto sim = start(f, [](Simulator &s) { s.setGarbage(10); });
            QVERIFY(connect(*sim));
            // The noise comes in place of the answer: ten bytes in all. With no terminator to stop
            // at, read() returns only after the line has been silent for the wait.
            const QByteArray noise = client.exchange("/_?77", 300);
            QCOMPARE(noise.size(), 10);
            QVERIFY(!noise.endsWith("\x03\r\n"));
        }
        {
            Faults f;
            f.pollError = 9;
            auto sim = start(f, [](Simulator &s) { s.setPollError(9); });
            QVERIFY(connect(*sim));
            // Asked twice because this error stays until it is set back to 0. It affects only the
            // status poll; the query after it is answered as usual.
            QCOMPARE(client.exchange("/_Q"), frame('i'));
            QCOMPARE(client.exchange("/_Q"), frame('i'));
            QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
            sim->setPollError(0);
            QCOMPARE(client.exchange("/_Q"), frame('`'));
        }
        {
            Faults f;
            f.answerLimit = 2;
            auto sim = start(f, [](Simulator &s) { s.setAnswerLimit(2); });
            QVERIFY(connect(*sim));
            // Status polls and queries count towards the same limit of two, and after it both
            // kinds go unanswered.
            QCOMPARE(client.exchange("/_Q"), frame('`'));
            QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
            QCOMPARE(client.exchange("/_Q", 300), QByteArray());
            QCOMPARE(client.exchange("/_?77", 300), QByteArray());
        }
    }

    void injectedErrorAndBusy()
    {
        Simulator sim;
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        // Unlike the poll error, this one does not last: one status answer carries it, and the
        // command after it is answered without an error.
        sim.injectError(10);
        QCOMPARE(client.exchange("/_Q"), frame('j'));
        QCOMPARE(client.exchange("/_u1000R"), frame('`'));
        QCOMPARE(client.exchange("/_Q"), frame('`'));
        // Created only now, so the two changes it counts are the start and the end of the busy
        // time requested below.
        QSignalSpy busy(&sim, &Simulator::busyChanged);
        sim.makeBusy(3000);
        QCOMPARE(client.exchange("/_Q"), frame('@'));
        QTRY_COMPARE_WITH_TIMEOUT(busy.count(), 2, 30000);
        QCOMPARE(client.exchange("/_Q"), frame('`'));
    }

    // Pulling the cable: the open client gets a port error, the entry and the pty go away; a
    // replug is a fresh pty under the same name and the device remembers its state.
    void unplugAndReplug()
    {
        Simulator sim(fastOptions());
        QVERIFY(sim.plug());
        // Both are noted while plugged: the name to compare after the replug, the location because
        // systemLocation() is empty once unplugged.
        const QString name = sim.portName();
        const QString location = sim.systemLocation();
        Client client;
        QVERIFY(client.open(location));
        QCOMPARE(client.exchange("/_Z3R"), frame('@'));
        QCOMPARE(client.waitReady(), frame('`'));
        QList<QSerialPort::SerialPortError> errors;
        QObject::connect(&client.port, &QSerialPort::errorOccurred,
            [&](QSerialPort::SerialPortError e) { errors.append(e); });

        sim.unplug();
        QVERIFY(!QFile::exists(registry::entryPath(name)));
        QVERIFY(!sim.isPlugged());
        QCOMPARE(sim.systemLocation(), QString());
        // This exchange does two jobs: it shows that nothing answers any more, and it makes the
        // port work on the dead line so that the error is raised before the check below.
        QCOMPARE(client.exchange("/_Q", 300), QByteArray());
        QVERIFY(errors.contains(QSerialPort::ResourceError));
        client.port.close();

        QVERIFY(sim.plug());
        QCOMPARE(sim.portName(), name);
        QVERIFY(QFile::exists(registry::entryPath(name)));
        // The old port belonged to a pty that is gone, so a new client opens the current location.
        // The homed flag is still 1 without a second Z3R.
        Client again;
        QVERIFY(again.open(sim.systemLocation()));
        QCOMPARE(again.exchange("/_?9010"), frame('`', "1"));
    }

    void unplugFault_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addRow("chosen at start") << true;
        QTest::addRow("switched on while running") << false;
    }

    void unplugFault()
    {
        QFETCH(bool, atStart);
        Options o;
        if (atStart) {
            // One line is answered normally and the next one triggers the unplug, which is why the
            // first exchange below succeeds and the second comes back empty.
            o.faults.unplugAfterLines = 1;
            o.faults.replugAfterMs = 100;
        }
        Simulator sim(o);
        // Watches from before plug(), because the first plugging is itself one of the three
        // changes expected: plugged, unplugged, plugged again.
        QSignalSpy plugged(&sim, &Simulator::pluggedChanged);
        QVERIFY(sim.plug());
        if (!atStart)
            sim.setUnplugAfter(1, 100);
        const QString first = sim.systemLocation();
        Client client;
        QVERIFY(client.open(first));
        QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
        QList<QSerialPort::SerialPortError> errors;
        QObject::connect(&client.port, &QSerialPort::errorOccurred,
            [&](QSerialPort::SerialPortError e) { errors.append(e); });
        QCOMPARE(client.exchange("/_?77", 300), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 3, 10000);
        QCOMPARE(plugged.at(0).at(0).toBool(), true);
        QCOMPARE(plugged.at(1).at(0).toBool(), false);
        QCOMPARE(plugged.at(2).at(0).toBool(), true);
        QVERIFY(!errors.isEmpty());
        client.port.close();
        Client again;
        // The location is read again after the replug; the one kept in first belongs to the
        // earlier pty.
        QVERIFY(again.open(sim.systemLocation()));
        QCOMPARE(again.exchange("/_?77"), frame('`', "3"));
        // With a limit of one line, a second line after the replug would pull the cable again if
        // the fault were still armed. The answer shows that it fires only once.
        QCOMPARE(again.exchange("/_?77"), frame('`', "3"));
        QVERIFY(sim.isPlugged());
    }

    // Half an answer, then the cable: the client has the first half when the line goes.
    void cutFault()
    {
        Simulator sim;
        QSignalSpy plugged(&sim, &Simulator::pluggedChanged);
        QVERIFY(sim.plug());
        // One answer goes out whole; the next is cut halfway, and the device returns after 100 ms.
        sim.setCutAfter(1, 100);
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
        QList<QSerialPort::SerialPortError> errors;
        QObject::connect(&client.port, &QSerialPort::errorOccurred,
            [&](QSerialPort::SerialPortError e) { errors.append(e); });
        const QByteArray whole = frame('`', "L1.0.80.g3f2a");
        // The frame has 2 + 1 + 13 + 3 = 19 bytes and 19 / 2 rounds down to 9, so the client holds
        // everything up to "L1.0.8". The port error ends the read, so the 10 s limit is not
        // normally used up.
        QCOMPARE(client.exchange("/_?23", 10000), whole.left(whole.size() / 2));
        QVERIFY(!errors.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 3, 10000);
        client.port.close();
        Client again;
        QVERIFY(again.open(sim.systemLocation()));
        QCOMPARE(again.exchange("/_?23"), whole);
    }

    void transcriptRecordsBothDirections()
    {
        const QString file = QDir::currentPath() + "/transcript.txt";
        Options o;
        o.transcriptFile = file;
        Simulator sim(o);
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        QCOMPARE(client.exchange("/_?23"), frame('`', "L1.0.80.g3f2a"));
        // An entry is noted after its bytes are written, so the client can have the answer before
        // the transcript does.
        QTRY_VERIFY_WITH_TIMEOUT(
            !sim.transcript().isEmpty() && sim.transcript().last().kind == TranscriptEntry::Sent, 10000);
        QVector<TranscriptEntry> entries;
        // Notes are left out because they stand among the traffic and would upset the count of
        // two.
        for (const TranscriptEntry &e : sim.transcript())
            if (e.kind != TranscriptEntry::Note)
                entries.append(e);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).kind, TranscriptEntry::Received);
        // A received line is recorded without its carriage return, while a sent entry holds the
        // complete frame with its terminator.
        QCOMPARE(entries.at(0).bytes, QByteArray("/_?23"));
        QCOMPARE(entries.at(1).bytes, frame('`', "L1.0.80.g3f2a"));
        QVERIFY(entries.at(1).elapsedMs >= entries.at(0).elapsedMs);
        QVERIFY(entries.at(0).time.isValid());

        QFile text(file);
        QVERIFY(text.open(QIODevice::ReadOnly));
        // The simulator is still running here, so lines have to reach the file as they are
        // recorded and not when it is destroyed.
        const QByteArray written = text.readAll();
        QVERIFY2(written.contains("<- /_?23\n"), written.constData());
        // Control bytes appear in the file as escape text, here the characters \x03\x0d\x0a, so
        // each entry stays on one line; only the final newline is a real one.
        QVERIFY2(written.contains("-> /0`L1.0.80.g3f2a\\x03\\x0d\\x0a\n"), written.constData());
    }

    // At 9600 baud a byte takes 10/9600 s; the answer may not leave faster than that.
    void pacedAtTheBaudRate()
    {
        Options o;
        o.pace = true;
        Simulator sim(o);
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        const QByteArray expected = frame('`', "PYXOLA_STD");
        QCOMPARE(client.exchange("/_?76"), expected);
        QTRY_VERIFY_WITH_TIMEOUT(sim.transcript().last().kind == TranscriptEntry::Sent, 10000);
        qint64 first = -1, last = -1;
        QByteArray sent;
        // A paced answer is recorded in several pieces. Their bytes are joined to compare with the
        // whole frame, and the first and last times give its duration.
        for (const TranscriptEntry &e : sim.transcript()) {
            if (e.kind != TranscriptEntry::Sent)
                continue;
            if (first < 0)
                first = e.elapsedMs;
            last = e.elapsedMs;
            sent += e.bytes;
        }
        QCOMPARE(sent, expected);
        // The time runs from the first byte to the last, hence one byte fewer than the size. The
        // frame has 16 bytes: 15 * 10000 / 9600 is 15 in integers, so at least 15 ms.
        QVERIFY2(last - first >= (expected.size() - 1) * 10000 / 9600,
            qPrintable(QString("%1 ms").arg(last - first)));
    }

    // What blocks a name: a live owner with an existing pty. Anything else in the folder is
    // taken over.
    void nameChoiceIgnoresDeadEntries_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        // This process is the owner and /dev/null exists, so both conditions for a live entry hold
        // and the simulator has to move on to the second name. The next two rows each break one of
        // them.
        QTest::newRow("live owner") << QByteArray(
            "{\"portName\":\"tty.pyxsim-1\",\"systemLocation\":\"/dev/null\","
            "\"ownerPid\":"
            + pid + "}") << "tty.pyxsim-2";
        QTest::newRow("dead owner") << QByteArray(
            "{\"portName\":\"tty.pyxsim-1\",\"systemLocation\":\"/dev/null\","
            "\"ownerPid\":999999999}")
                                    << "tty.pyxsim-1";
        QTest::newRow("pty gone") << QByteArray(
            "{\"portName\":\"tty.pyxsim-1\",\"systemLocation\":\"/dev/pts/99999\","
            "\"ownerPid\":"
            + pid + "}") << "tty.pyxsim-1";
        // A file cut off in the middle, and in the next row valid JSON of the wrong kind: neither
        // may block the name or make plug() fail.
        QTest::newRow("malformed") << QByteArray("{\"portName\":\"tty.pyx") << "tty.pyxsim-1";
        QTest::newRow("not an object") << QByteArray("[1,2]") << "tty.pyxsim-1";
    }

    void nameChoiceIgnoresDeadEntries()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        // The entry is written by hand before any simulator of this test exists, so the folder may
        // not be there yet.
        QVERIFY(QDir().mkpath(registry::folder()));
        QFile stale(registry::entryPath("tty.pyxsim-1"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(content);
        // Closed before plug() so that the content is on disk when the simulator looks at the
        // entry.
        stale.close();
        {
            // The inner block destroys the simulator before the hand-written entry is removed.
            Simulator sim;
            QVERIFY(sim.plug());
            QCOMPARE(sim.portName(), expected);
            const auto entry = registry::read(registry::entryPath(expected));
            QVERIFY(entry.has_value());
            QCOMPARE(entry->systemLocation, sim.systemLocation());
            QVERIFY(registry::isLive(*entry));
        }
        // In the live-owner row the simulator never took this file, and if left behind it would
        // push later tests to the second name.
        QFile::remove(registry::entryPath("tty.pyxsim-1"));
    }

    // A FIFO in an entry's place, or a link to one, is no entry: choosing a name never waits
    // on it.
    void fifoInTheRegistryIsNoEntry()
    {
        QVERIFY(QDir().mkpath(registry::folder()));
        const QByteArray fifo = QFile::encodeName(registry::folder() + "/fifo");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // The first name is a FIFO itself and the second a link to another one, so both forms lie
        // in the way of the search for a name.
        QCOMPARE(::mkfifo(QFile::encodeName(registry::entryPath("tty.pyxsim-1")).constData(), 0600), 0);
        QVERIFY(QFile::link(QString::fromLocal8Bit(fifo), registry::entryPath("tty.pyxsim-2")));
        Simulator sim;
        // Opening a FIFO for reading normally blocks until a writer comes. On a thread of its own,
        // such a wait becomes a failed test and not a hung program.
        std::future<bool> plugged = std::async(std::launch::async, [&sim] { return sim.plug(); });
        if (plugged.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Opening the write end briefly releases a reader stuck in open(). That is needed
            // because the future waits for its thread, so the test could not return otherwise.
            // Without a reader the non-blocking open simply fails.
            for (const QByteArray &path : { fifo, QFile::encodeName(registry::entryPath("tty.pyxsim-1")) })
                ::close(::open(path.constData(), O_WRONLY | O_NONBLOCK));
            plugged.wait();
            QFAIL("choosing a name waited on a FIFO");
        }
        QVERIFY2(plugged.get(), qPrintable(sim.errorString()));
        // The FIFO did not hold the name: the simulator put a proper entry in its place, which the
        // next line reads back.
        QCOMPARE(sim.portName(), QString("tty.pyxsim-1"));
        QVERIFY(registry::read(registry::entryPath("tty.pyxsim-1")).has_value());
        sim.unplug();
        // The link and the FIFO it points to were made by the test and never became the
        // simulator's, so they are removed by hand.
        QFile::remove(registry::entryPath("tty.pyxsim-2"));
        QFile::remove(QString::fromLocal8Bit(fifo));
    }

    // Two owners of one entry would overwrite each other's pty path.
    void explicitNameInUseIsRefused()
    {
        Simulator first;
        QVERIFY(first.plug());
        Options o;
        o.portName = first.portName();
        Simulator second(o);
        QVERIFY(!second.plug());
        QVERIFY2(second.errorString().contains("in use"), qPrintable(second.errorString()));
        // The refused simulator must leave the entry untouched, still pointing to the pty of the
        // first.
        QCOMPARE(registry::read(registry::entryPath(o.portName))->systemLocation, first.systemLocation());
        // An explicit name that is free is taken as given and need not follow the tty.pyxsim
        // pattern.
        o.portName = "tty.bench-3";
        Simulator third(o);
        QVERIFY(third.plug());
        QCOMPARE(third.portName(), QString("tty.bench-3"));
    }

    void registryFolder_data()
    {
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<QByteArray>("runtime");
        QTest::addColumn<QString>("folder");
        // Order of choice: the program's own variable, then the runtime folder, then the temp
        // folder with the user's number in the name. The first is used unchanged, the others get a
        // subfolder.
        QTest::newRow("own folder first") << QByteArray("/x/ports") << QByteArray("/run/u") << "/x/ports";
        QTest::newRow("empty own folder is unset")
            << QByteArray("") << QByteArray("/run/u") << "/run/u/devolink/ports";
        QTest::newRow("temp folder last") << QByteArray() << QByteArray()
                                          << QDir::tempPath() + QString("/devolink-%1/ports").arg(::getuid());
    }

    void registryFolder()
    {
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, runtime);
        QFETCH(QString, folder);
        // qgetenv() gives a null array for an unset variable and an empty one for a variable set
        // to nothing. The helper below keeps the two apart, so the environment is put back exactly
        // as it was.
        const QByteArray savedOwn = qgetenv("DEVOLINK_VIRTUAL_PORTS");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        auto set = [](const char *name, const QByteArray &value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("DEVOLINK_VIRTUAL_PORTS", own);
        set("XDG_RUNTIME_DIR", runtime);
        // The result is kept and the environment restored before the comparison, because a failing
        // QCOMPARE leaves the function at once.
        const QString result = registry::folder();
        set("DEVOLINK_VIRTUAL_PORTS", savedOwn);
        set("XDG_RUNTIME_DIR", savedRuntime);
        QCOMPARE(result, folder);
    }

    // The folders it creates are the user's alone, its entries writable by the user only, and it
    // announces nothing in a folder that others can write in.
    void registryFolderIsPrivate()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QByteArray saved = qgetenv("DEVOLINK_VIRTUAL_PORTS");
        // Neither of the two levels exists yet, so the simulator has to create both and the modes
        // checked below are its own doing.
        qputenv("DEVOLINK_VIRTUAL_PORTS", (base.path() + "/devolink-1/ports").toLocal8Bit());
        // A failed stat() gives -1, which fails every check here: it is not 0700, and -1 & 022 is
        // 022 and not 0.
        const auto modeOf = [](const QString &path) {
            struct stat status { };
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                             : -1;
        };
        {
            // A umask that lets the group write (a shared workstation's usual 002) changes
            // nothing: the port is listed.
            const mode_t umaskBefore = ::umask(002);
            Simulator sim;
            // The umask belongs to the whole process, so the result is kept and the old mask
            // restored before any check can leave the function.
            const bool plugged = sim.plug();
            ::umask(umaskBefore);
            QVERIFY2(plugged, qPrintable(sim.errorString()));
            QCOMPARE(modeOf(base.path() + "/devolink-1"), 0700);
            QCOMPARE(modeOf(registry::folder()), 0700);
            QCOMPARE(modeOf(registry::entryPath(sim.portName())) & 022, 0);
            // The folder is new and private to this test, so exactly one port can be listed.
            QCOMPARE(virtualPorts().size(), 1);
            QCOMPARE(virtualPorts().at(0).portName, sim.portName());
        }
        // The first mode lets everybody write, the second only the group; either is enough for
        // plug() to refuse. The error has to name the folder so that the user knows which one to
        // look at.
        for (const int mode : { 0777, 0770 }) {
            QVERIFY(::chmod(QFile::encodeName(registry::folder()).constData(), mode_t(mode)) == 0);
            Simulator refused;
            QVERIFY(!refused.plug());
            QVERIFY2(refused.errorString().contains(registry::folder()), qPrintable(refused.errorString()));
        }
        qputenv("DEVOLINK_VIRTUAL_PORTS", saved);
    }

    void registryEntryFollowsThePlug()
    {
        Options o;
        o.serialNumber = "SIM42";
        Simulator sim(o);
        QVERIFY(sim.plug());
        QCOMPARE(sim.portName(), QString("tty.pyxsim-1"));
        const QString path = registry::folder() + "/tty.pyxsim-1.port";
        // Holds only when the variable is set for the test run, since folder() then returns it
        // unchanged.
        QCOMPARE(path, qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS") + "/tty.pyxsim-1.port");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is parsed here and not through registry::read(), which pins the key names and
        // value types on disk.
        const QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QCOMPARE(entry.value("portName").toString(), QString("tty.pyxsim-1"));
        QCOMPARE(entry.value("systemLocation").toString(), sim.systemLocation());
        QVERIFY(QFile::exists(sim.systemLocation()));
        QCOMPARE(entry.value("serialNumber").toString(), QString("SIM42"));
        QCOMPARE(entry.value("description").toString(), QString("Pyxola simulator"));
        QCOMPARE(entry.value("manufacturer").toString(), QString("Orvik"));
        QCOMPARE(entry.value("vendorIdentifier").toInt(), 0x0403);
        QCOMPARE(entry.value("productIdentifier").toInt(), 0x6015);
        // JSON numbers are read as doubles, which hold a process number exactly.
        QCOMPARE(qint64(entry.value("ownerPid").toDouble()), QCoreApplication::applicationPid());

        // A second simulator of the same process takes the next name.
        Simulator other;
        QVERIFY(other.plug());
        QCOMPARE(other.portName(), QString("tty.pyxsim-2"));

        sim.unplug();
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(registry::entryPath("tty.pyxsim-2")));
        // The freed first name is taken again although the other simulator still holds the second.
        QVERIFY(sim.plug());
        QCOMPARE(sim.portName(), QString("tty.pyxsim-1"));
        QVERIFY(QFile::exists(path));
    }
};

// Provides a QCoreApplication, and with it the event loop that the waits above need, without
// requiring a display.
QTEST_GUILESS_MAIN(tst_Simulator)
#include "tst_simulator.moc"
