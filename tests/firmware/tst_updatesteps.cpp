/*
 * Drives the firmware update dialogue one answer at a time and checks the lines, waits, speed
 * changes and log messages it produces, with no serial port or device. Fixture joins a temporary
 * image file, the state machine and UpdateSteps to a RecordingLink, and step() hands in one
 * answer. A line that ends a step is answered by the next step() call, while lines awaited inside
 * a step get their reply from the link at once. Tests of the write loop and the restart call
 * reachErase() first; the next answer starts the loop. An empty result means the update goes on, a
 * string ends it.
 */
#include "connection/fsm.h"
#include "firmware/firmwareimage.h"
#include "firmware/updatesteps.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Reply = UpdateLink::Reply;
using Result = std::optional<QString>;

// One recorded sending. Commands from sendCommand() are stored in it too, with Reply::None, as
// they have no reply mode of their own.
struct Line {
    QString data;
    Reply reply;
    int timeout;
    QString sendLog;
};

// Records what a step does instead of doing it, and answers the awaited lines as a willing
// bootloader with echo off would, unless told otherwise.
class RecordingLink : public UpdateLink {
public:
    void sendCommand(const QString &data, Timeout timeout, const QString &sendLog) override
    {
        commands.append({ data, Reply::None, int(timeout), sendLog });
        events.append(QStringLiteral("command ") + data);
    }
    QByteArray sendLine(const QString &data, Reply reply, int timeout, const QString &sendLog) override
    {
        // Recorded before the reply is chosen, so a refused line is the last entry and a test can
        // check that nothing followed it.
        lines.append({ data, reply, timeout, sendLog });
        events.append(QStringLiteral("line ") + data);
        if (reply != Reply::Await)
            return {};
        // Only lines with a scripted reply are counted, because && stops before ++seen for the
        // others. With replyAfter at 2, the first sending falls through to the default answer, and
        // the second and later ones get the scripted reply.
        if (replies.contains(data) && ++seen[data] >= replyAfter.value(data, 1))
            return replies.value(data);
        // Echo is still on when the command that turns it off goes out, so the line itself comes
        // back ahead of the code 0.
        if (data == QLatin1String("A 0"))
            return "A 0\r0\r\n";
        // Awaited lines that begin with a digit are checksums and get OK; the rest are commands
        // and get the code 0. Encoded data may begin with a digit as well, but it is sent without
        // Await and has already returned above.
        const bool checksum = !data.isEmpty() && data.at(0).isDigit();
        return checksum ? "OK\r\n" : "0\r\n";
    }
    void holdStrayReplies() override { events.append(QStringLiteral("hold strays")); }
    QByteArray listen(int timeout) override
    {
        events.append(QStringLiteral("listen %1").arg(timeout));
        // The count is compared before it is raised, so 0 in lateAfterListen means the first
        // listen. The default of -1 never matches and keeps the line quiet.
        return listens++ == lateAfterListen ? late : QByteArray();
    }
    void pause(int milliseconds) override
    {
        // Adds up deliberate pauses only; time spent in listen() shows in events but not here,
        // which lets a test prove that the write loop has no fixed waits.
        waited += milliseconds;
        events.append(QStringLiteral("wait %1").arg(milliseconds));
    }
    bool setBaudRate(qint32 rate) override
    {
        events.append(QStringLiteral("baud %1").arg(rate));
        return baudWorks;
    }
    void progress(double value, int firmwareSize) override
    {
        progressValues.append(value);
        sizes.append(firmwareSize);
    }
    bool interruptionRequested() override
    {
        // The limit is compared with the number of progress reports, and the write loop makes one
        // per checksum group. A negative limit switches the interruption off.
        return interruptAfterLines >= 0 && progressValues.size() >= interruptAfterLines;
    }
    int deviceType() override { return type; }
    void log(const QString &message, bool display) override
    {
        logs.append((display ? QStringLiteral("display: ") : QStringLiteral("quiet: ")) + message);
    }

    QList<Line> commands;
    QList<Line> lines;
    QStringList events;
    QStringList logs;
    // Reply to a line from its n-th sending on (replyAfter, default the first).
    QMap<QString, QByteArray> replies;
    QMap<QString, int> replyAfter;
    QMap<QString, int> seen;
    QList<double> progressValues;
    QList<int> sizes;
    qint64 waited = 0;
    bool baudWorks = true;
    int interruptAfterLines = -1;
    int type = 0;
    // What the line carries after the compare: late, after the n-th listen (from 0).
    QByteArray late;
    int lateAfterListen = -1;
    int listens = 0;
};

class Fixture {
public:
    // Members are constructed in the order of their declaration, so link has to stay declared
    // ahead of steps, which receives it here.
    Fixture() : state({ 1, 2, 3, 4, 5, 6, 7, 8, 9 }), steps(link) { }

    QString image(int size, const QByteArray &tag = "KEBU", const QByteArray &version = "L1.2.0")
    {
        QByteArray bytes(size, '\x11');
        if (size >= 24)
            bytes.replace(16, 4, tag);
        // The size checks keep small images at the requested length, since replace() could
        // lengthen the array near its end. The version sits at offset 24 and ends with a zero
        // byte, so L1.2.0 needs 24 + 6 + 1 = 31 bytes.
        if (size >= 24 + version.size() + 1)
            bytes.replace(24, version.size() + 1, QByteArray(version).append('\0'));
        return file(bytes);
    }
    QString file(const QByteArray &bytes)
    {
        // The counter gives each image of a fixture its own file, so a second one does not
        // overwrite the first.
        const QString path = dir.filePath(QStringLiteral("image%1.bin").arg(++files));
        QFile f(path);
        // The QtTest check macros return without a value and cannot stand in a function that
        // returns a string, so a failed write ends the program instead.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the test image");
        return QUrl::fromLocalFile(path).toString();
    }
    Result step(const QByteArray &answer) { return steps.processData(url, answer, state); }

    // Takes the update through synchronisation, clock, prepare and unlock to the erase answer.
    void reachErase()
    {
        // The first entry starts the update; each later one answers the last line sent by the step
        // before. The state is 3 after "init", and the five answers raise it by one each, to 8.
        const QList<QByteArray> answers
            = { "init", "Synchronized\r\n", "Synchronized\rOK\r\n", "12000\rOK\r\n", "0\r\n", "0\r\n" };
        for (const QByteArray &answer : answers)
            QCOMPARE(step(answer), Result());
        QCOMPARE(state.getState(), 8);
    }

    QTemporaryDir dir;
    int files = 0;
    QString url;
    RecordingLink link;
    FSM state;
    UpdateSteps steps;
};

QStringList datas(const QList<Line> &lines)
{
    QStringList out;
    for (const Line &l : lines)
        out.append(l.data);
    return out;
}

} // namespace

class TestUpdateSteps : public QObject {
    Q_OBJECT

private slots:
    void startsTheBootloader();
    void imageProblemsEndBeforeAnythingIsSent_data();
    void imageProblemsEndBeforeAnythingIsSent();
    void synchronisationIsRetriedEightTimes();
    void dialogueUpToTheErase();
    void bootloaderStillInItsCommandHandlerSkipsTheSynchronisation_data();
    void bootloaderStillInItsCommandHandlerSkipsTheSynchronisation();
    void rejectedAnswersEndTheUpdate_data();
    void rejectedAnswersEndTheUpdate();
    void writesAndVerifiesAnImageOfTwoBlocks();
    void refusalInTheWriteLoopEndsIt_data();
    void refusalInTheWriteLoopEndsIt();
    void interruptionStopsTheWriteAfterTheCurrentLine();
    void restartEndsWithTheImageVersion_data();
    void restartEndsWithTheImageVersion();
};

void TestUpdateSteps::startsTheBootloader()
{
    Fixture f;
    f.url = f.image(10000);
    QCOMPARE(f.step("init"), Result());
    QCOMPARE(f.state.getState(), 3);
    // The image is padded to whole blocks of 4096 bytes: 10000 bytes take three, which makes
    // 12288.
    QCOMPARE(f.steps.firmwareImage().size(), 12288);
    QCOMPARE(f.link.logs, QStringList { "display: Updating firmware: L1.2.0" });
    // The hand-over gives no answer that marks its end: its wait is the only fixed one.
    QCOMPARE(f.link.events, (QStringList { "command /_@FWUPDATER", "wait 600", "baud 115200", "line ?" }));
    QCOMPARE(f.link.commands.at(0).sendLog, QStringLiteral("Updating firmware:/_@FWUPDATER"));
    QCOMPARE(f.link.commands.at(0).timeout, 550);
    QCOMPARE(f.link.lines.at(0).sendLog, QStringLiteral("Requesting synchronization (send ?)"));
    // The step ends with this line, and its answer is what the next call of step() passes in.
    QCOMPARE(f.link.lines.at(0).reply, Reply::NextStep);
    QVERIFY(f.link.lines.at(0).timeout >= 1000);

    // A port that refuses the speed is reported, and the update goes on.
    Fixture g;
    g.url = g.image(4096);
    g.link.baudWorks = false;
    QCOMPARE(g.step("init"), Result());
    QVERIFY(g.link.logs.contains("display: Unable to set Baud rate to 115200"));
    QCOMPARE(datas(g.link.lines).last(), QStringLiteral("?"));

    // The largest image that fits sectors 2 to 24.
    Fixture h;
    // 0x58000 is 360448; without the 8192 bytes ahead of the first written sector, 352256 remain,
    // exactly 86 blocks of 4096, so padding adds nothing.
    h.url = h.image(0x58000 - 8192);
    QCOMPARE(h.step("init"), Result());
}

void TestUpdateSteps::imageProblemsEndBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("logs");
    const QString open = QStringLiteral("Unable to open select firmware file");
    QTest::newRow("missing file") << "missing" << 0 << open << QStringList();
    QTest::newRow("not a file URL") << "http" << 0 << open << QStringList();
    QTest::newRow("short URL") << "short" << 0 << open << QStringList();
    QTest::newRow("TARQE image on a pump")
        << "tarq" << 0 << "Firmware file corrupted or incorrect (Device type requested)" << QStringList();
    // The wording follows the requested device type, not the file: type 1 names TARQE, while type
    // 0 in the row above gives the general text.
    QTest::newRow("empty file") << "empty" << 1
                                << "Firmware file corrupted or incorrect (TARQE type requested)"
                                << QStringList();
    // One byte over the limit, 352257, is padded to 87 blocks, hence the 356352 bytes in the
    // message. The size is judged after padding.
    QTest::newRow("one block more than the flash holds")
        << "large" << 0 << UpdateSteps::writeFailed
        << QStringList { "display: The firmware image (356352 bytes) does not fit the flash (352256 bytes)" };
}

// The kind is turned into a URL here because the paths depend on the fixture's temporary
// directory, which does not exist yet when the rows are built.
void TestUpdateSteps::imageProblemsEndBeforeAnythingIsSent()
{
    QFETCH(QString, kind);
    QFETCH(int, deviceType);
    QFETCH(QString, result);
    QFETCH(QStringList, logs);
    Fixture f;
    f.link.type = deviceType;
    if (kind == "missing")
        f.url = QUrl::fromLocalFile(f.dir.filePath("nothing.bin")).toString();
    else if (kind == "http")
        f.url = QStringLiteral("http://example.invalid/image.bin");
    else if (kind == "short")
        f.url = QStringLiteral("file:");
    else if (kind == "tarq")
        f.url = f.image(4096, "TARQ", "0.3.16");
    else if (kind == "large")
        f.url = f.image(0x58000 - 8192 + 1);
    else
        f.url = f.file(QByteArray());
    QCOMPARE(f.step("init"), Result(result));
    // Events would also hold the bootloader command, the pause and the speed change, so an empty
    // list shows that the device was left alone altogether.
    QVERIFY(f.link.events.isEmpty());
    QCOMPARE(f.link.logs, logs);
    // A rejected image leaves the state at 2; an accepted one would have moved it to 3.
    QCOMPARE(f.state.getState(), 2);
}

void TestUpdateSteps::synchronisationIsRetriedEightTimes()
{
    Fixture f;
    f.url = f.image(4096);
    f.step("init");
    QStringList expectedLogs { "display: Updating firmware: L1.2.0" };
    for (int i = 0; i < 8; ++i) {
        // The text stands for a missing answer and recurs in expected messages further down, so
        // its spelling has to stay the same everywhere.
        QCOMPARE(f.step("No anwser received"), Result());
        expectedLogs.append(QStringLiteral("quiet: Requesting synchronization... ( %1 try )").arg(i));
    }
    QCOMPARE(f.link.logs, expectedLogs);
    QCOMPARE(f.state.getState(), 3);
    // The first request from the "init" step plus eight retries. The retries are logged as 0 to 7,
    // so the numbers in the log end one below their count.
    QCOMPARE(f.link.lines.size(), 9);
    for (const Line &l : f.link.lines.mid(1)) {
        QCOMPARE(l.data, QStringLiteral("?"));
        QCOMPARE(l.sendLog, QStringLiteral("Requesting synchronization..."));
        QCOMPARE(l.reply, Reply::NextStep);
    }
    // The count is tested before the answer: even a good ninth answer ends the update.
    QCOMPARE(f.step("Synchronized\r\n"), Result("Too many synchronization request"));
    QCOMPARE(f.link.lines.size(), 9);

    // An answer on the first try goes straight on, without a retry line.
    Fixture g;
    g.url = g.image(4096);
    g.step("init");
    QCOMPARE(g.step("Synchronized\r\n"), Result());
    QCOMPARE(g.state.getState(), 4);
    QCOMPARE(datas(g.link.lines).last(), QStringLiteral("Synchronized"));
    QVERIFY(g.link.lines.last().sendLog.isEmpty());
    // A good first answer uses up none of the tries.
    QCOMPARE(g.steps.syncTries(), 0);
}

// Checks the whole exchange ahead of the write: which lines go out, which of them end a step, and
// that each has a timeout long enough for its work.
void TestUpdateSteps::dialogueUpToTheErase()
{
    Fixture f;
    f.url = f.image(4096);
    f.reachErase();
    // Six inputs give seven lines, because the answer to the clock line makes one step send both
    // "A 0" and "P 2 24".
    QCOMPARE(datas(f.link.lines),
        (QStringList { "?", "Synchronized", "12000", "A 0", "P 2 24", "U 23130", "E 2 24" }));
    QStringList nextSteps;
    for (const Line &l : f.link.lines) {
        // Slow bootloaders get time; the erase of 23 sectors most of all.
        QVERIFY(l.timeout >= (l.data == "E 2 24" ? 5000 : 1000));
        if (l.reply == Reply::NextStep)
            nextSteps.append(l.data);
    }
    // Each step goes on with the answer of its last line; echo off is awaited inside its step.
    QCOMPARE(nextSteps, (QStringList { "?", "Synchronized", "12000", "P 2 24", "U 23130", "E 2 24" }));
    QCOMPARE(f.link.lines.at(3).reply, Reply::Await);
    QCOMPARE(f.link.lines.at(3).sendLog, QStringLiteral("send A 0"));
    QCOMPARE(f.link.lines.at(6).sendLog, QStringLiteral("send E 2 24"));
    // The total is still the 600 ms of the hand-over, so no later step of the dialogue added a
    // pause.
    QCOMPARE(f.link.waited, qint64(600));
}

void TestUpdateSteps::bootloaderStillInItsCommandHandlerSkipsTheSynchronisation_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("lines");
    // On the short way "Synchronized" and the clock line "12000" are left out, and echo off
    // follows the first request directly. A retry only repeats the request.
    const QStringList skipped { "?", "A 0", "P 2 24" };
    const QStringList retried { "?", "?" };
    QTest::newRow("invalid command") << QByteArray("1\r\n") << skipped;
    QTest::newRow("two-digit code") << QByteArray("12\r\n") << skipped;
    // With echo on the clock may still be missing; these are only answers to retry.
    QTest::newRow("echoed code") << QByteArray("?\r1\r\n") << retried;
    QTest::newRow("code without line end") << QByteArray("1") << retried;
    QTest::newRow("line end alone") << QByteArray("\r\n") << retried;
    QTest::newRow("number and text") << QByteArray("1 x\r\n") << retried;
}

void TestUpdateSteps::bootloaderStillInItsCommandHandlerSkipsTheSynchronisation()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, lines);
    Fixture f;
    f.url = f.image(4096);
    f.step("init");
    QCOMPARE(f.step(answer), Result());
    QCOMPARE(datas(f.link.lines), lines);
    // Three lines mark the rows that skip. They land in state 6, where the full dialogue also
    // stands after sending "P 2 24"; the retried rows stay in state 3.
    QCOMPARE(f.state.getState(), lines.size() == 3 ? 6 : 3);
    if (lines.size() == 3) {
        // The next good answer leads to the unlock line, so the short way has joined the ordinary
        // dialogue.
        QCOMPARE(f.step("0\r\n"), Result());
        QCOMPARE(datas(f.link.lines).last(), QStringLiteral("U 23130"));
    }
}

void TestUpdateSteps::rejectedAnswersEndTheUpdate_data()
{
    QTest::addColumn<int>("goodAnswers");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");
    // goodAnswers is how many entries of the good list are played first, and so picks the step
    // under test. Here 2 plays "init" and the first answer, and the bad answer then meets the step
    // that expects OK.
    QTest::newRow("echo alone to Synchronized")
        << 2 << QByteArray("Synchronized\r\n") << "Wrong answer received from ISP sync: Synchronized\r\n";
    QTest::newRow("OK is case-sensitive")
        << 2 << QByteArray("ok\r\n") << "Wrong answer received from ISP sync: ok\r\n";
    QTest::newRow("clock without OK") << 3 << QByteArray("No anwser received")
                                      << "Wrong answer received from clock sync: No anwser received";
    QTest::newRow("prepare refused") << 4 << QByteArray("7\r\n")
                                     << "Unable to prepare sectors for operations: 7\r\n";
    QTest::newRow("unlock refused") << 5 << QByteArray("16\r\n") << "Unable to unlock command: 16\r\n";
    QTest::newRow("erase refused") << 6 << QByteArray("1\r\n") << "Unable to erase sectors: 1\r\n";
    // The explicit length keeps the zero byte and what follows it in the array; without it the
    // text would be cut at the zero before the step ever saw it.
    QTest::newRow("text ends at a zero byte")
        << 6 << QByteArray("9\r\n\0after", 10) << "Unable to erase sectors: 9\r\n";
}

void TestUpdateSteps::rejectedAnswersEndTheUpdate()
{
    QFETCH(int, goodAnswers);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    // These answers have \r\n between echo and OK, where reachErase() uses a lone \r, so the two
    // lists together cover both forms.
    const QList<QByteArray> good
        = { "init", "Synchronized\r\n", "Synchronized\r\nOK\r\n", "12000\r\nOK\r\n", "0\r\n", "0\r\n" };
    Fixture f;
    f.url = f.image(4096);
    for (int i = 0; i < goodAnswers; ++i)
        QCOMPARE(f.step(good.at(i)), Result());
    // State and line count are kept from before the bad answer, since a refusal must neither
    // advance the state nor send anything more.
    const int state = f.state.getState();
    const int sent = f.link.lines.size();
    QCOMPARE(f.step(answer), Result(result));
    QCOMPARE(f.state.getState(), state);
    QCOMPARE(f.link.lines.size(), sent);
}

void TestUpdateSteps::writesAndVerifiesAnImageOfTwoBlocks()
{
    Fixture f;
    f.url = f.image(8192);
    f.reachErase();
    const int before = f.link.lines.size();
    const qint64 waitedBefore = f.link.waited;
    QCOMPARE(f.step("0\r\n"), Result());
    QCOMPARE(f.state.getState(), 9);
    const QList<Line> lines = f.link.lines.mid(before);

    // Each block in one write of 45-byte lines with a checksum after every 20 and after the
    // last, then copied and compared.
    QByteArray bytes(8192, '\x11');
    // The expected image is built by hand with the tag and version that Fixture::image() puts in,
    // so the comparison does not lean on the loader's own result.
    bytes.replace(16, 4, "KEBU");
    bytes.replace(24, 7, QByteArray("L1.2.0\0", 7));
    QStringList expected;
    QList<Reply> replies;
    for (int block = 0; block < 2; ++block) {
        // Both blocks pass through the same RAM address; only the flash address in the copy and
        // compare lines moves on.
        expected << "W 268436224 4096";
        replies << Reply::Await;
        // A group is 20 lines of 45 bytes, 900 in all. A block of 4096 gives four full groups and
        // one of 496 bytes, which takes 11 full lines and one of a single byte.
        for (int group = 0; group < 4096; group += 900) {
            const QByteArray data = bytes.mid(block * 4096 + group, qMin(900, 4096 - group));
            for (int at = 0; at < data.size(); at += 45) {
                expected << firmware::uuEncodeLine(data.mid(at, 45));
                replies << Reply::None;
            }
            // The sum is taken over the raw bytes, not the encoded text, and starts afresh with
            // each group.
            expected << QString::number(firmware::byteSum(data));
            replies << Reply::Await;
        }
        // The first block goes to 8192 and the second to 8192 + 4096 = 12288.
        const QString flash = QString::number(8192 + 4096 * block);
        expected << "P 2 24"
                 << "C " + flash + " 268436224 4096"
                 << "M " + flash + " 268436224 4096";
        replies << Reply::Await << Reply::Await << Reply::Await;
    }
    // After the last block a 16-byte routine is written to another RAM address and started. Only
    // the start line ends the step, so everything from the first write on happens within one call
    // of step().
    expected << "W 268435456 16"
             << "0`4@\"20%@_N<,[0#@!`#Z!0``"
             << "1462"
             << "G 268435456 T";
    replies << Reply::Await << Reply::None << Reply::Await << Reply::NextStep;
    QCOMPARE(datas(lines), expected);
    QCOMPARE(lines.size(), replies.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines.at(i).reply, replies.at(i));
        const QString &data = lines.at(i).data;
        // The last four lines belong to the restart routine and are logged in full. Inside the
        // blocks, writes are logged without their size, and data and checksums under a fixed text.
        if (i >= lines.size() - 4)
            QCOMPARE(lines.at(i).sendLog, QStringLiteral("send ") + data);
        else if (data.startsWith("W "))
            QCOMPARE(lines.at(i).sendLog, QStringLiteral("send W 268436224"));
        else if (replies.at(i) == Reply::None)
            QCOMPARE(lines.at(i).sendLog, QStringLiteral("send encoded"));
        else if (data.at(0).isDigit())
            QCOMPARE(lines.at(i).sendLog, QStringLiteral("send ckecksum"));
        else
            QCOMPARE(lines.at(i).sendLog, QStringLiteral("send ") + data);
    }
    // Strays are held from the first write on, and the line is heard quiet after each compare.
    const QStringList events = f.link.events.mid(f.link.events.indexOf("hold strays"))
                                   .filter(QRegularExpression("^(hold|listen|line [PMW] )"));
    QCOMPARE(events.mid(0, 2), (QStringList { "hold strays", "line W 268436224 4096" }));
    QCOMPARE(events.filter("listen"), (QStringList { "listen 20", "listen 20" }));
    QCOMPARE(events.at(events.indexOf("line M 8192 268436224 4096") + 1), QStringLiteral("listen 20"));

    // Once per checksum group.
    QCOMPARE(f.link.progressValues.size(), 10);
    // Progress is reported as a group begins and counts the bytes before it. For i = 6 that is
    // (4096 + 900) * 100 / 8192, about 60.99, and the last report stays below 100.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(f.link.progressValues.at(i), ((i / 5) * 4096 + (i % 5) * 900) * 100.0 / 8192);
    QVERIFY(std::all_of(f.link.sizes.cbegin(), f.link.sizes.cend(), [](int s) { return s == 8192; }));
    // Paced by the answers alone.
    QCOMPARE(f.link.waited, waitedBefore);
}

void TestUpdateSteps::refusalInTheWriteLoopEndsIt_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logged");
    // A group of 900 bytes of 0x11.
    const QString checksum = QString::number(900 * 0x11);
    QTest::newRow("second write refused")
        << "W 268436224 4096" << 2 << QByteArray("13\r\n")
        << "Bootloader refused the firmware write: W 268436224 4096 -> 13\r\n";
    QTest::newRow("checksum answered RESEND")
        << checksum << 2 << QByteArray("RESEND\r\n")
        << "Bootloader refused the firmware write: " + checksum + " -> RESEND\r\n";
    // A reply that came after its own and leads this one's: the dialogue is out of step.
    QTest::newRow("stray reply ahead of a checksum")
        << checksum << 1 << QByteArray("0\r\nOK\r\n")
        << "Bootloader refused the firmware write: " + checksum + " -> 0\r\nOK\r\n";
    QTest::newRow("silent bootloader")
        << "W 268436224 4096" << 2 << QByteArray()
        << "Bootloader refused the firmware write: W 268436224 4096 -> No anwser received";
    // The same line went out once before the erase, but the scripted reply is installed later, so
    // the first match is the prepare of the first block.
    QTest::newRow("prepare refused") << "P 2 24" << 1 << QByteArray("9\r\n")
                                     << "Bootloader refused the firmware write: P 2 24 -> 9\r\n";
    // 12288 is the flash address of the second block, so the first block is copied and compared
    // without trouble before the refusal.
    QTest::newRow("copy refused") << "C 12288 268436224 4096" << 1 << QByteArray("9\r\n")
                                  << "Bootloader refused the firmware write: C 12288 268436224 4096 -> 9\r\n";
    QTest::newRow("flash differs from RAM")
        << "M 12288 268436224 4096" << 1 << QByteArray("10\r\n2048\r\n")
        << "Flash differs from the image: M 12288 268436224 4096 -> 10\r\n2048\r\n";
    // The compare's "0" was a stray: its own reply comes after it.
    QTest::newRow("reply after the compare")
        << "M 8192 268436224 4096" << 1 << QByteArray("0\r\n")
        << "Bootloader replies out of step: M 8192 268436224 4096 -> 0\r\n, then 10\r\n";
}

void TestUpdateSteps::refusalInTheWriteLoopEndsIt()
{
    QFETCH(QString, line);
    QFETCH(int, nth);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logged);
    Fixture f;
    f.url = f.image(8192);
    f.reachErase();
    // Drops the message logged at the start of the update, so that the refusal must be the only
    // one left.
    f.link.logs.clear();
    // The expected text selects the way the fault is played in: a late reply during the first
    // listen, or a scripted answer to the n-th sending of the line.
    if (logged.contains("out of step:")) {
        f.link.late = "10\r\n";
        f.link.lateAfterListen = 0;
    } else {
        f.link.replies.insert(line, reply);
        f.link.replyAfter.insert(line, nth);
    }
    QCOMPARE(f.step("0\r\n"), Result(UpdateSteps::writeFailed));
    QCOMPARE(f.link.logs, QStringList { "display: " + logged });
    // Nothing goes out after the refused line, least of all the restart.
    QCOMPARE(f.link.lines.last().data, line);
    // The state moves to 9 only when the whole write succeeds.
    QCOMPARE(f.state.getState(), 8);
}

void TestUpdateSteps::interruptionStopsTheWriteAfterTheCurrentLine()
{
    Fixture f;
    f.url = f.image(4096);
    f.reachErase();
    // Requested once the third group has begun.
    f.link.interruptAfterLines = 3;
    const int before = f.link.lines.size();
    QCOMPARE(f.step("0\r\n"), Result(UpdateSteps::writeFailed));
    QCOMPARE(f.state.getState(), 8);
    const QList<Line> sent = f.link.lines.mid(before);
    // The write, two groups of 20 lines and their checksums, and the line under way.
    QCOMPARE(sent.size(), 1 + 21 + 21 + 1);
    QCOMPARE(sent.last().reply, Reply::None);
    // The third group starts at byte 1800, well past the tag and version, so its first line is
    // plain filler.
    QCOMPARE(sent.last().data, firmware::uuEncodeLine(QByteArray(45, '\x11')));
}

void TestUpdateSteps::restartEndsWithTheImageVersion_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("baudWorks");
    QTest::addColumn<QStringList>("logs");
    const QString warning = QStringLiteral("display: Warning: Device might need to be manually restarted");
    QTest::newRow("restarted") << QByteArray("L2.0.1.gabcd") << QByteArray("0\r\n") << true << QStringList();
    QTest::newRow("no answer to go") << QByteArray("L2.0.1.gabcd") << QByteArray("No anwser received") << true
                                     << QStringList { warning };
    // Refusing 9600 at the end is only logged quietly and the version is still returned, whereas a
    // refusal of 115200 at the start is displayed.
    QTest::newRow("speed refused") << QByteArray("L2.0.1.gabcd") << QByteArray("0\r\n") << false
                                   << QStringList { "quiet: Unable to set Baud rate to 9600" };
    // The image's text is data: it cannot pass for the worker's own "still running".
    QTest::newRow("version reads like a step marker")
        << QByteArray("Partially_finished") << QByteArray("0\r\n") << true << QStringList();
}

void TestUpdateSteps::restartEndsWithTheImageVersion()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, answer);
    QFETCH(bool, baudWorks);
    QFETCH(QStringList, logs);
    Fixture f;
    f.url = f.image(4096, "KEBU", version);
    f.reachErase();
    // Writes the image and sends the restart; the answer to that restart is what the row supplies
    // below.
    f.step("0\r\n");
    f.link.logs.clear();
    f.link.events.clear();
    // Set only now, so that the switch to 115200 at the start has worked and just the return to
    // 9600 can fail.
    f.link.baudWorks = baudWorks;
    QCOMPARE(f.step(answer), Result(QString::fromLatin1(version)));
    QCOMPARE(f.link.logs, logs);
    // The final step only sets the speed back: it sends no line and makes no pause, even when the
    // restart was not answered.
    QCOMPARE(f.link.events, QStringList { "baud 9600" });
}

QTEST_GUILESS_MAIN(TestUpdateSteps)
#include "tst_updatesteps.moc"
