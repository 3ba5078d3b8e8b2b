/*
 * Feeds WriteJudge whole conversations of sent lines and their replies and checks which reply, if
 * any, it reports as a refusal. Judging begins with the erase line and ends with the write of the
 * restart routine; a refusal in between gives one signal and one log line. Each row has its own
 * judge, so no verdict carries over.
 */
#include "firmware/writejudge.h"
#include "logging/logger.h"

#include <QtTest>

using Exchange = QPair<QString, QByteArray>;
using Exchanges = QList<Exchange>;

class TestWriteJudge : public QObject {
    Q_OBJECT

private slots:
    void judgesTheWriteLoop_data();
    void judgesTheWriteLoop();
};

void TestWriteJudge::judgesTheWriteLoop_data()
{
    QTest::addColumn<Exchanges>("exchanges");
    QTest::addColumn<QString>("logged");

    const Exchange erase { "E 2 24", "0\r\n" };
    const Exchange write { "W 268436224 32", "0\r\n" };
    // Data lines are not answered, so their empty reply must not count as silence, unlike an empty
    // reply to a write command.
    const Exchange data { "@86)C", "" };
    const Exchange sum { "294", "OK\r\n" };
    const Exchange prepare { "P 2 24", "0\r\n" };
    const Exchange copy { "C 8192 268436224 4096", "0\r\n" };
    // The RAM address 268435456 sets this write apart from those of the image, which go to
    // 268436224.
    const Exchanges restart { { "W 268435456 16", "0\r\n" }, { "0`4@", "" }, { "1462", "OK\r\n" },
        { "G 268435456 T", "0\r\n" } };

    QTest::newRow("clean write") << (Exchanges { erase, write, data, sum, prepare, copy } + restart)
                                 << QString();
    // Good replies after the refusal neither withdraw it nor cause a second report.
    QTest::newRow("write refused") << Exchanges { erase, { "W 268436224 32", "13\r\n" }, data, sum }
                                   << "W 268436224 32 -> 13\r\n";
    QTest::newRow("checksum refused")
        << Exchanges { erase, write, data, { "294", "RESEND\r\n" } } << "294 -> RESEND\r\n";
    QTest::newRow("prepare refused") << Exchanges { erase, write, data, sum, { "P 2 24", "7\r\n" }, copy }
                                     << "P 2 24 -> 7\r\n";
    QTest::newRow("copy refused") << Exchanges { erase, write, data, sum, prepare,
        { "C 8192 268436224 4096", "9\r\n" } }
                                  << "C 8192 268436224 4096 -> 9\r\n";
    QTest::newRow("silent bootloader")
        << Exchanges { erase, { "W 268436224 32", "" } } << "W 268436224 32 -> No anwser received";
    QTest::newRow("only the first refusal counts") << Exchanges { erase, { "W 268436224 32", "19\r\n" }, data,
        { "294", "RESEND\r\n" } } << "W 268436224 32 -> 19\r\n";
    // Answers outside the loop belong to the steps, which judge them themselves.
    QTest::newRow("before the erase")
        << Exchanges { { "P 2 24", "7\r\n" }, { "U 23130", "16\r\n" } } << QString();
    // The refused checksum comes after the write to 268435456, when judging is over, so nothing is
    // expected.
    QTest::newRow("restart routine") << (Exchanges { erase, write, data, sum }
        + Exchanges { { "W 268435456 16", "0\r\n" }, { "1462", "RESEND\r\n" } })
                                     << QString();
}

void TestWriteJudge::judgesTheWriteLoop()
{
    QFETCH(Exchanges, exchanges);
    QFETCH(QString, logged);
    WriteJudge judge;
    QSignalSpy rejected(&judge, &WriteJudge::rejected);
    // The logger is shared by the whole program, but the spy is created anew for each row and
    // counts only that row's messages.
    QSignalSpy lines(Logger::instance(), &Logger::log_received);
    for (const Exchange &e : exchanges)
        judge.observe(e.first, e.second);
    QCOMPARE(rejected.count(), logged.isEmpty() ? 0 : 1);
    QCOMPARE(judge.hasRejected(), !logged.isEmpty());
    QCOMPARE(lines.count(), logged.isEmpty() ? 0 : 1);
    // Only the end of the message is compared, which leaves room for text the logger may put in
    // front.
    if (!logged.isEmpty())
        QVERIFY2(lines.at(0).at(0).toString().endsWith("Bootloader refused the firmware write: " + logged),
            qPrintable(lines.at(0).at(0).toString()));
}

QTEST_GUILESS_MAIN(TestWriteJudge)
#include "tst_writejudge.moc"
