// The simulator's serial bootloader as programmers see it: through the pty, at 115200 baud.
#include "pyxsim/simulator.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pyxsim;

namespace {

// Plays the programmer or host at the far end of the pty with blocking calls. The port member is
// used directly by the tests for changing speed after opening and for sending lines whose reply is
// not awaited.
struct Client {
    QSerialPort port;

    // The speed is set after opening, and a refusal of either step gives false.
    bool open(const QString &location, qint32 baud)
    {
        port.setPortName(location);
        return port.open(QIODevice::ReadWrite) && port.setBaudRate(baud);
    }

    // Collects what arrives until it ends with the expected text, or until the limit passes.
    QByteArray readUntil(const QByteArray &ending, int limitMs = 10000)
    {
        // On timeout the partial answer is returned instead of an error, so a failed comparison
        // shows what did arrive. The ending is matched against the end of everything collected, so
        // with several replies on the way it has to be text that only the last one ends with.
        QByteArray answer;
        QDeadlineTimer deadline(limitMs);
        while (!answer.endsWith(ending) && !deadline.hasExpired()) {
            // The deadline can run out between the loop's check and this call; the lower bound of
            // 1 keeps the wait short but real.
            if (port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                answer += port.readAll();
        }
        return answer;
    }

    QByteArray exchange(const QByteArray &line, const QByteArray &ending, int limitMs = 10000)
    {
        // Drops input left from an earlier command, so that a late reply cannot pass for the
        // answer to this line. Lines that are to overlap must therefore go through port.write and
        // readUntil instead.
        port.clear();
        port.write(line);
        port.waitForBytesWritten(limitMs);
        return readUntil(ending, limitMs);
    }

    // What a line that should stay unanswered gets within half a second.
    QByteArray unanswered(const QByteArray &line) { return exchange(line, "\x01never", 500); }
};

// An image with a type tag and version at the application's place in flash, after the
// boot sectors.
QByteArray image(int size, const QByteArray &tag, const QByteArray &version)
{
    // Random content makes a misplaced or lost block show up in the comparison. The size must
    // reach past the version field, which starts at 8216.
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    bytes.replace(8192 + 16, 4, tag);
    // The terminating zero is written along with the text, because random bytes follow it. For
    // "0.4.2.gfeed" that is 11 characters plus one, replacing 12 bytes, so the image keeps its
    // size.
    bytes.replace(8192 + 24, version.size() + 1, QByteArray(version).append('\0'));
    return bytes;
}

// Synchronised, clocked, echo off, unlocked and sectors 2 to 24 prepared.
void prepareSectors(Client &c)
{
    // Leaves the dialogue with echo off, which is why callers can compare later replies with a
    // bare "0\r\n".
    QCOMPARE(c.exchange("?", "\r\n"), QByteArray("Synchronized\r\n"));
    for (const char *line : { "Synchronized\r", "12000\r" })
        QVERIFY(c.exchange(line, "OK\r\n").endsWith("OK\r\n"));
    // Only the ending is compared, since the echo is still on when "A 0" is sent. An echoed "A
    // 0\r" cannot end the read early, as it lacks the line feed.
    for (const char *line : { "A 0\r", "U 23130\r", "P 2 24\r" })
        QVERIFY(c.exchange(line, "0\r\n").endsWith("0\r\n"));
}

// From the device's speed: the updater command starts a bootloader that synchronises anew.
void handOverAgain(Client &c, const Simulator &sim)
{
    // The port must be at 9600 here. The reply is not read, because firmware that answers nothing
    // also has to accept this command; the simulator's state tells when the switch has happened.
    c.port.write("/_@FWUPDATER\r");
    QTRY_VERIFY_WITH_TIMEOUT(sim.inBootloader(), 30000);
    QVERIFY(c.port.setBaudRate(115200));
    QCOMPARE(c.exchange("?", "\r\n"), QByteArray("Synchronized\r\n"));
}

Options bootloaderOptions()
{
    Options o;
    o.bootloader = true;
    return o;
}

} // namespace

// Each test function, or data row, plugs its own simulator, so flash contents and injected faults
// do not carry over. Most dialogues are spoken by Client; the lpc21isp test leaves the programming
// to the real tool and uses Client only to question the restarted device.
class TestBootloader : public QObject {
    Q_OBJECT

private slots:
    void lpc21ispProgramsTheDevice_data();
    void lpc21ispProgramsTheDevice();
    void updaterCommandStartsTheBootloader();
    void restartWithoutImageLeavesBrokenFirmware();
    void unplugsInTheMiddleOfTheWrite();
    void repliesLateAndInPieces();
    void powerCycleStartsFromTheFlash_data();
    void powerCycleStartsFromTheFlash();
    void jitterKeepsTheRepliesInOrder();
};

void TestBootloader::lpc21ispProgramsTheDevice_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("verify") << QStringList { "-bin", "-verify" };
    QTest::newRow("wipe and verify") << QStringList { "-bin", "-verify", "-wipe" };
}

void TestBootloader::lpc21ispProgramsTheDevice()
{
    QFETCH(QStringList, options);
    const QString programmer = QStandardPaths::findExecutable(QStringLiteral("lpc21isp"));
    // A missing programmer fails the test instead of skipping it.
    QVERIFY2(!programmer.isEmpty(), "lpc21isp is missing; scripts/install-deps.sh installs it");

    QTemporaryDir dir;
    const QByteArray bytes = image(12000, "TARQ", "0.4.2.gfeed");
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // Closed before the programmer starts, so that the buffered bytes are in the file it reads.
    file.close();

    Simulator sim(bootloaderOptions());
    QVERIFY2(sim.plug(), qPrintable(sim.errorString()));
    QProcess isp;
    // Error output is merged in, so the failure message below holds everything the tool said.
    isp.setProcessChannelMode(QProcess::MergedChannels);
    isp.start(programmer, options + QStringList { path, sim.systemLocation(), "115200", "12000" });
    QVERIFY(isp.waitForFinished(180000));
    const QByteArray output = isp.readAll();
    QVERIFY2(
        isp.exitCode() == 0 && output.contains("Download Finished and Verified correct"), output.constData());

    // lpc21isp puts the vector checksum into the word at 28; everything else is the image.
    const QByteArray flash = sim.ispFlash();
    QCOMPARE(flash.left(28), bytes.left(28));
    // Bytes 28 to 31 are left out, and the length 11968 stops the comparison at the end of the
    // image, since the flash may be larger.
    QCOMPARE(flash.mid(32, bytes.size() - 32), bytes.mid(32));

    // It starts the new code, and the device comes back as what the image says.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.inBootloader(), 30000);
    // Opened only now that the programmer has exited, so the two never compete for the same
    // replies.
    Client c;
    QVERIFY(c.open(sim.systemLocation(), 9600));
    QCOMPARE(c.exchange("/_?23\r", "\x03\r\n"), QByteArray("/0`0.4.2.gfeed\x03\r\n"));
    // The tag TARQ in the image is what turns the default device into one that reports TARQE_06.
    QCOMPARE(c.exchange("/_?76\r", "\x03\r\n"), QByteArray("/0`TARQE_06\x03\r\n"));
}

void TestBootloader::updaterCommandStartsTheBootloader()
{
    Simulator sim;
    QVERIFY(sim.plug());
    Client c;
    QVERIFY(c.open(sim.systemLocation(), 9600));
    // Waiting for the reply frame first makes the immediate state check below valid: by the time
    // the reply is here, the bootloader must be running.
    QVERIFY(!c.exchange("/_@FWUPDATER\r", "\x03\r\n").isEmpty());
    QVERIFY(sim.inBootloader());

    // A programmer that stays at the device's speed gets nothing.
    QCOMPARE(c.unanswered("?"), QByteArray());
    QVERIFY(c.port.setBaudRate(115200));
    QCOMPARE(c.exchange("?", "\r\n"), QByteArray("Synchronized\r\n"));
    // Echo is on in a fresh bootloader and "A 0" is not sent in this test, so the replies repeat
    // the line with its carriage return.
    QCOMPARE(c.exchange("Synchronized\r", "OK\r\n"), QByteArray("Synchronized\rOK\r\n"));
    QCOMPARE(c.exchange("12000\r", "OK\r\n"), QByteArray("12000\rOK\r\n"));
    QCOMPARE(c.exchange("U 23130\r", "0\r\n"), QByteArray("U 23130\r0\r\n"));

    // Going without a new image restarts the firmware that was there.
    QCOMPARE(c.exchange("G 0 T\r", "0\r\n"), QByteArray("G 0 T\r0\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!sim.inBootloader(), 30000);
    QVERIFY(c.port.setBaudRate(9600));
    QCOMPARE(c.exchange("/_?23\r", "\x03\r\n"),
        QByteArray("/0`") + defaultFirmwareVersion(Model::Pyxola).toLatin1() + "\x03\r\n");
}

void TestBootloader::restartWithoutImageLeavesBrokenFirmware()
{
    Simulator sim(bootloaderOptions());
    QVERIFY(sim.plug());
    Client c;
    QVERIFY(c.open(sim.systemLocation(), 115200));
    prepareSectors(c);
    // Erases sectors 2 to 24, where the application lives, so the restart that follows finds
    // nothing to run.
    QCOMPARE(c.exchange("E 2 24\r", "0\r\n"), QByteArray("0\r\n"));
    QCOMPARE(c.exchange("G 268435456 T\r", "0\r\n"), QByteArray("0\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.hasBrokenFirmware(), 30000);

    QVERIFY(c.port.setBaudRate(9600));
    // Broken firmware is silent at the device's own speed, yet the updater command below must
    // still reach it.
    QCOMPARE(c.unanswered("/_?77\r"), QByteArray());
    handOverAgain(c, sim);
}

void TestBootloader::unplugsInTheMiddleOfTheWrite()
{
    Options o = bootloaderOptions();
    // The question mark, the two synchronisation lines and the write command make four requests
    // that leave the device plugged; the data line is the fifth and takes it away.
    o.ispFaults.unplugAfterLines = 5;
    Simulator sim(o);
    QVERIFY(sim.plug());
    Client c;
    QVERIFY(c.open(sim.systemLocation(), 115200));
    c.exchange("?", "\r\n");
    c.exchange("Synchronized\r", "OK\r\n");
    c.exchange("12000\r", "OK\r\n");
    QCOMPARE(c.exchange("W 268436224 32\r", "0\r\n"), QByteArray("W 268436224 32\r0\r\n"));
    QVERIFY(sim.isPlugged());
    // A uuencoded line of 32 zero bytes: "@" is the length, 32 + 32 = 64, and 32 bytes fill 11
    // groups of three, giving 44 characters. It is written directly because no reply can be
    // expected.
    c.port.write("@" + QByteArray(44, '`') + "\r");
    QTRY_VERIFY_WITH_TIMEOUT(!sim.isPlugged(), 30000);
}

void TestBootloader::repliesLateAndInPieces()
{
    Options o = bootloaderOptions();
    o.ispFaults.replyDelayMs = 400;
    o.ispFaults.replyDelayEvery = 2;
    o.ispFaults.replyPieces = 3;
    o.ispFaults.replyGapMs = 30;
    Simulator sim(o);
    QVERIFY(sim.plug());
    Client c;
    QVERIFY(c.open(sim.systemLocation(), 115200));
    // Counts sent transcript entries, one for each piece, so a reply cut in three adds 3.
    auto pieces = [&sim] {
        int count = 0;
        for (const TranscriptEntry &e : sim.transcript())
            count += e.kind == TranscriptEntry::Sent;
        return count;
    };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(c.exchange("?", "\r\n"), QByteArray("Synchronized\r\n"));
    QCOMPARE(pieces(), 3);
    // Every second reply is late.
    clock.restart();
    QCOMPARE(c.exchange("Synchronized\r", "OK\r\n"), QByteArray("Synchronized\rOK\r\n"));
    // Only the lower bound is checked, so a busy machine cannot fail the test.
    QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(pieces(), 6);
}

void TestBootloader::powerCycleStartsFromTheFlash_data()
{
    QTest::addColumn<bool>("erase");
    QTest::newRow("image kept") << false;
    QTest::newRow("flash erased") << true;
}

void TestBootloader::powerCycleStartsFromTheFlash()
{
    QFETCH(bool, erase);
    Simulator sim(bootloaderOptions());
    QVERIFY(sim.plug());
    Client c;
    QVERIFY(c.open(sim.systemLocation(), 115200));
    prepareSectors(c);
    if (erase)
        QCOMPARE(c.exchange("E 2 24\r", "0\r\n"), QByteArray("0\r\n"));
    // Mid-dialogue a new synchronisation request is only part of a command line.
    QCOMPARE(c.unanswered("?"), QByteArray());

    // Drops the half-typed command line and, despite the bootloader option, starts from the flash.
    // The state is checked at once, so it must be settled when the call returns.
    sim.powerCycle();
    QCOMPARE(sim.inBootloader(), false);
    QCOMPARE(sim.hasBrokenFirmware(), erase);
    QVERIFY(c.port.setBaudRate(9600));
    if (erase)
        QCOMPARE(c.unanswered("/_?77\r"), QByteArray());
    else
        QVERIFY(c.exchange("/_?23\r", "\x03\r\n").contains(defaultFirmwareVersion(Model::Pyxola).toLatin1()));
    // Runs for both rows: kept and erased flash alike must be able to enter the bootloader again.
    handOverAgain(c, sim);
}

void TestBootloader::jitterKeepsTheRepliesInOrder()
{
    Options o = bootloaderOptions();
    o.ispFaults.replyJitterMs = 40;
    Simulator sim(o);
    QVERIFY(sim.plug());
    Client c;
    QVERIFY(c.open(sim.systemLocation(), 115200));
    prepareSectors(c);
    // Lines sent before their replies come back get their replies in their own order.
    c.port.write("J\rK\rU 1\r");
    // J yields the first two lines, K the next three, and "U 1" the refusal 16, as its code is not
    // 23130. Waiting for "16\r\n" matters, since "0\r\n" could end the read at the first reply.
    QCOMPARE(c.readUntil("16\r\n"), QByteArray("0\r\n637615927\r\n0\r\n1\r\n4\r\n16\r\n"));
}

QTEST_GUILESS_MAIN(TestBootloader)
#include "tst_bootloader.moc"
