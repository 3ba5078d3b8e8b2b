#include "connection/fsm.h"
#include "firmware/firmwareimage.h"
#include "firmware/updatesteps.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Line {
    QString data;
    int timeout;
    QString sendLog;
    bool expectSignal;
};

// Records what a step does instead of doing it; waits cost nothing.
class RecordingLink : public UpdateLink {
public:
    void sendLine(const QString &data, Timeout timeout, const QString &sendLog, bool expectSignal) override
    {
        lines.append({ data, int(timeout), sendLog, expectSignal });
        events.append(QStringLiteral("send ") + data);
    }
    void pause(int milliseconds) override
    {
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
        return interruptAfterLines >= 0 && progressValues.size() >= interruptAfterLines;
    }
    bool writeRejected() override { return rejected; }
    int deviceType() override { return type; }
    void log(const QString &message, bool display) override
    {
        logs.append((display ? QStringLiteral("display: ") : QStringLiteral("quiet: ")) + message);
    }

    QList<Line> lines;
    QStringList events;
    QStringList logs;
    QList<double> progressValues;
    QList<int> sizes;
    qint64 waited = 0;
    bool baudWorks = true;
    bool rejected = false;
    int interruptAfterLines = -1;
    int type = 0;
};

class Fixture {
public:
    Fixture() : state({ 1, 2, 3, 4, 5, 6, 7, 8, 9 }), steps(link) { }

    QString image(int size, const QByteArray &tag = "KEBU", const QByteArray &version = "L1.2.0")
    {
        QByteArray bytes(size, '\x11');
        if (size >= 24)
            bytes.replace(16, 4, tag);
        if (size >= 24 + version.size() + 1)
            bytes.replace(24, version.size() + 1, QByteArray(version).append('\0'));
        return file(bytes);
    }
    QString file(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("image%1.bin").arg(++files));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the test image");
        return QUrl::fromLocalFile(path).toString();
    }
    QString step(const QByteArray &answer) { return steps.processData(url, answer, state); }

    // Takes the update through synchronisation, clock, prepare and unlock to the erase answer.
    void reachErase()
    {
        const QList<QByteArray> answers
            = { "init", "Synchronized\r\n", "Synchronized\rOK\r\n", "12000\rOK\r\n", "0\r\n", "0\r\n" };
        for (const QByteArray &answer : answers)
            QCOMPARE(step(answer), UpdateSteps::partiallyFinished);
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
    void rejectedAnswersEndTheUpdate_data();
    void rejectedAnswersEndTheUpdate();
    void writesAnImageOfTwoBlocks();
    void interruptionStopsTheWriteAfterTheCurrentLine();
    void restartEndsWithTheImageVersion_data();
    void restartEndsWithTheImageVersion();
};

void TestUpdateSteps::startsTheBootloader()
{
    Fixture f;
    f.url = f.image(10000);
    QCOMPARE(f.step("init"), UpdateSteps::partiallyFinished);
    QCOMPARE(f.state.getState(), 3);
    QCOMPARE(f.steps.firmwareImage().size(), 12288);
    QCOMPARE(f.link.logs, QStringList { "display: Updating firmware: L1.2.0" });
    QCOMPARE(f.link.events,
        (QStringList { "send /_@FWUPDATER", "wait 600", "baud 115200", "send ?", "wait 100" }));
    QCOMPARE(f.link.lines.at(0).sendLog, QStringLiteral("Updating firmware:/_@FWUPDATER"));
    QCOMPARE(f.link.lines.at(0).timeout, 550);
    QVERIFY(!f.link.lines.at(0).expectSignal);
    QCOMPARE(f.link.lines.at(1).sendLog, QStringLiteral("Requesting synchronization (send ?)"));
    QVERIFY(f.link.lines.at(1).expectSignal);

    // A port that refuses the speed is reported, and the update goes on.
    Fixture g;
    g.url = g.image(4096);
    g.link.baudWorks = false;
    QCOMPARE(g.step("init"), UpdateSteps::partiallyFinished);
    QVERIFY(g.link.logs.contains("display: Unable to set Baud rate to 115200"));
    QCOMPARE(datas(g.link.lines).last(), QStringLiteral("?"));
}

void TestUpdateSteps::imageProblemsEndBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("result");
    const QString open = QStringLiteral("Unable to open select firmware file");
    QTest::newRow("missing file") << "missing" << 0 << open;
    QTest::newRow("not a file URL") << "http" << 0 << open;
    QTest::newRow("short URL") << "short" << 0 << open;
    QTest::newRow("TARQE image on a pump")
        << "tarq" << 0 << "Firmware file corrupted or incorrect (Device type requested)";
    QTest::newRow("empty file") << "empty" << 1
                                << "Firmware file corrupted or incorrect (TARQE type requested)";
}

void TestUpdateSteps::imageProblemsEndBeforeAnythingIsSent()
{
    QFETCH(QString, kind);
    QFETCH(int, deviceType);
    QFETCH(QString, result);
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
    else
        f.url = f.file(QByteArray());
    QCOMPARE(f.step("init"), result);
    QVERIFY(f.link.lines.isEmpty());
    QVERIFY(f.link.logs.isEmpty());
    QCOMPARE(f.state.getState(), 2);
}

void TestUpdateSteps::synchronisationIsRetriedEightTimes()
{
    Fixture f;
    f.url = f.image(4096);
    f.step("init");
    QStringList expectedLogs { "display: Updating firmware: L1.2.0" };
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(f.step("No anwser received"), UpdateSteps::partiallyFinished);
        expectedLogs.append(QStringLiteral("quiet: Requesting synchronization... ( %1 try )").arg(i));
    }
    QCOMPARE(f.link.logs, expectedLogs);
    QCOMPARE(f.state.getState(), 3);
    const QList<Line> lines = f.link.lines.mid(1);
    QCOMPARE(lines.size(), 9);
    for (const Line &l : lines.mid(1)) {
        QCOMPARE(l.data, QStringLiteral("?"));
        QCOMPARE(l.sendLog, QStringLiteral("Requesting synchronization..."));
        QVERIFY(l.expectSignal);
    }
    // The count is tested before the answer: even a good ninth answer ends the update.
    QCOMPARE(f.step("Synchronized\r\n"), QStringLiteral("Too many synchronization request"));
    QCOMPARE(f.link.lines.size(), 10);

    // An answer on the first try goes straight on, without a retry line.
    Fixture g;
    g.url = g.image(4096);
    g.step("init");
    QCOMPARE(g.step("Synchronized\r\n"), UpdateSteps::partiallyFinished);
    QCOMPARE(g.state.getState(), 4);
    QCOMPARE(datas(g.link.lines).last(), QStringLiteral("Synchronized"));
    QVERIFY(g.link.lines.last().sendLog.isEmpty());
    QVERIFY(g.link.lines.last().expectSignal);
    QCOMPARE(g.steps.syncTries(), 0);
}

void TestUpdateSteps::dialogueUpToTheErase()
{
    Fixture f;
    f.url = f.image(4096);
    f.reachErase();
    QCOMPARE(datas(f.link.lines),
        (QStringList { "/_@FWUPDATER", "?", "Synchronized", "12000", "A 0", "P 2 24", "U 23130", "E 2 24" }));
    QStringList expecting;
    for (const Line &l : f.link.lines) {
        QCOMPARE(l.timeout, 550);
        if (l.expectSignal)
            expecting.append(l.data);
    }
    // Each step asks for the answer of its last line only.
    QCOMPARE(expecting, (QStringList { "?", "Synchronized", "12000", "P 2 24", "U 23130", "E 2 24" }));
    QCOMPARE(f.link.lines.at(4).sendLog, QStringLiteral("send A 0"));
    QCOMPARE(f.link.lines.at(7).sendLog, QStringLiteral("send E 2 24"));
}

void TestUpdateSteps::rejectedAnswersEndTheUpdate_data()
{
    QTest::addColumn<int>("goodAnswers");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");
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
    QTest::newRow("text ends at a zero byte")
        << 6 << QByteArray("9\r\n\0after", 10) << "Unable to erase sectors: 9\r\n";
}

void TestUpdateSteps::rejectedAnswersEndTheUpdate()
{
    QFETCH(int, goodAnswers);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    const QList<QByteArray> good
        = { "init", "Synchronized\r\n", "Synchronized\r\nOK\r\n", "12000\r\nOK\r\n", "0\r\n", "0\r\n" };
    Fixture f;
    f.url = f.image(4096);
    for (int i = 0; i < goodAnswers; ++i)
        QCOMPARE(f.step(good.at(i)), UpdateSteps::partiallyFinished);
    const int state = f.state.getState();
    const int sent = f.link.lines.size();
    QCOMPARE(f.step(answer), result);
    QCOMPARE(f.state.getState(), state);
    QCOMPARE(f.link.lines.size(), sent);
}

void TestUpdateSteps::writesAnImageOfTwoBlocks()
{
    Fixture f;
    f.url = f.image(8192);
    f.reachErase();
    const int before = f.link.lines.size();
    const qint64 waitedBefore = f.link.waited;
    QCOMPARE(f.step("0\r\n"), UpdateSteps::partiallyFinished);
    QCOMPARE(f.state.getState(), 9);
    const QList<Line> lines = f.link.lines.mid(before);

    QStringList writes, copies;
    for (int i = 0; i < lines.size(); ++i) {
        const Line &l = lines.at(i);
        QVERIFY2(!l.expectSignal || i == lines.size() - 1, qPrintable(l.data));
        if (l.data.endsWith(" 32")) {
            writes.append(l.data);
            QCOMPARE(l.sendLog, QStringLiteral("send ") + l.data.chopped(3));
            QCOMPARE(l.timeout, 50);
            QCOMPARE(lines.at(i + 1).sendLog, QStringLiteral("send encoded"));
            QCOMPARE(lines.at(i + 2).sendLog, QStringLiteral("send ckecksum"));
        }
        if (l.data.startsWith("C ")) {
            copies.append(l.data);
            QCOMPARE(lines.at(i - 1).data, QStringLiteral("P 2 24"));
            QCOMPARE(lines.at(i - 1).timeout, 50);
            QCOMPARE(l.timeout, 550);
            QCOMPARE(l.sendLog, QStringLiteral("send ") + l.data);
        }
    }
    QCOMPARE(writes.size(), 256);
    for (int i = 0; i < 256; ++i)
        QCOMPARE(writes.at(i), QStringLiteral("W %1 32").arg(268436224 + 32 * (i % 128)));
    QCOMPARE(copies, (QStringList { "C 8192 268436224 4096", "C 12288 268436224 4096" }));

    QByteArray first(32, '\x11');
    first.replace(16, 4, "KEBU");
    first.replace(24, 7, QByteArray("L1.2.0\0", 7));
    QCOMPARE(lines.at(1).data, firmware::uuEncodeLine(first));
    QCOMPARE(lines.at(2).data, QString::number(firmware::byteSum(first)));

    QCOMPARE(f.link.progressValues.size(), 256);
    for (int i = 0; i < 256; ++i)
        QCOMPARE(f.link.progressValues.at(i), i * 0.390625);
    QCOMPARE(f.link.progressValues.last(), 99.609375);
    QVERIFY(std::all_of(f.link.sizes.cbegin(), f.link.sizes.cend(), [](int s) { return s == 8192; }));

    const QList<Line> tail = lines.mid(lines.size() - 4);
    QCOMPARE(datas(tail),
        (QStringList { "W 268435456 16", "0`4@\"20%@_N<,[0#@!`#Z!0``", "1462", "G 268435456 T" }));
    QCOMPARE(tail.at(1).sendLog, QStringLiteral("send 0`4@\"20%@_N<,[0#@!`#Z!0``"));
    QCOMPARE(tail.at(2).sendLog, QStringLiteral("send 1462"));
    QCOMPARE(tail.at(3).sendLog, QStringLiteral("send G 268435456 T"));
    QVERIFY(tail.at(3).expectSignal);
    for (const Line &l : tail)
        QCOMPARE(l.timeout, 550);

    // The pacing the progress estimate relies on: 195 ms a line, 255 ms more a block, and the
    // restart routine's three waits of 200 ms.
    QCOMPARE(f.link.waited - waitedBefore, qint64(256 * 195 + 2 * 255 + 3 * 200));
}

void TestUpdateSteps::interruptionStopsTheWriteAfterTheCurrentLine()
{
    Fixture f;
    f.url = f.image(4096);
    f.reachErase();
    f.link.interruptAfterLines = 3;
    const int before = f.link.lines.size();
    QCOMPARE(f.step("0\r\n"), UpdateSteps::writeFailed);
    QCOMPARE(f.state.getState(), 8);
    const QStringList sent = datas(f.link.lines.mid(before));
    QCOMPARE(sent.size(), 9);
    QCOMPARE(sent.at(6), QStringLiteral("W 268436288 32"));
    QCOMPARE(sent.at(8), QString::number(firmware::byteSum(QByteArray(32, '\x11'))));
}

void TestUpdateSteps::restartEndsWithTheImageVersion_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("baudWorks");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QStringList>("logs");
    QTest::addColumn<QString>("result");
    const QString version = QStringLiteral("L2.0.1.gabcd");
    const QString warning = QStringLiteral("display: Warning: Device might need to be manually restarted");
    QTest::newRow("restarted") << QByteArray("0\r\n") << true << false << QStringList() << version;
    QTest::newRow("no answer to go") << QByteArray("No anwser received") << true << false
                                     << QStringList { warning } << version;
    QTest::newRow("speed refused") << QByteArray("0\r\n") << false << false
                                   << QStringList { "quiet: Unable to set Baud rate to 9600" } << version;
    // A refusal judged after the loop's last check must not pass for a written image.
    QTest::newRow("write refused late")
        << QByteArray("0\r\n") << true << true << QStringList() << UpdateSteps::writeFailed;
}

void TestUpdateSteps::restartEndsWithTheImageVersion()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, baudWorks);
    QFETCH(bool, rejected);
    QFETCH(QStringList, logs);
    QFETCH(QString, result);
    Fixture f;
    f.url = f.image(4096, "KEBU", "L2.0.1.gabcd");
    f.reachErase();
    f.step("0\r\n");
    f.link.logs.clear();
    f.link.events.clear();
    f.link.baudWorks = baudWorks;
    f.link.rejected = rejected;
    QCOMPARE(f.step(answer), result);
    QCOMPARE(f.link.logs, logs);
    QCOMPARE(f.link.events, QStringList { "baud 9600" });
}

QTEST_GUILESS_MAIN(TestUpdateSteps)
#include "tst_updatesteps.moc"
