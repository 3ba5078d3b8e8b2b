/*
 * Checks how a transcript entry becomes text, and how many entries stay in memory compared with
 * the file. The first test feeds rows of kind, bytes and expected text through Transcript::format.
 * The second adds more numbered entries than the limit, then reads both the entries in memory and
 * the file back.
 */
#include "pyxsim/transcript.h"

#include <QDir>
#include <QTest>

using namespace pyxsim;

class tst_Transcript : public QObject {
    Q_OBJECT

private slots:
    void format_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("received line")
            << int(TranscriptEntry::Received) << QByteArray("/_?23") << QByteArray("<- /_?23\n");
        QTest::newRow("frame with control bytes") << int(TranscriptEntry::Sent) << QByteArray("/0`1\x03\r\n")
                                                  << QByteArray("-> /0`1\\x03\\x0d\\x0a\n");
        // The backslash is itself written as \x5c, so a literal one in the data cannot be mistaken
        // for the start of an escape.
        QTest::newRow("backslash and high bytes")
            << int(TranscriptEntry::Sent) << QByteArray("a\\\xff") << QByteArray("-> a\\x5c\\xff\n");
        QTest::newRow("note") << int(TranscriptEntry::Note) << QByteArray("unplugged")
                              << QByteArray("-- unplugged\n");
    }

    void format()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        TranscriptEntry e { TranscriptEntry::Kind(kind), 12345, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
            bytes };
        // The time fields are the same for each row: the epoch gives the stamp, and 12345 is shown
        // as 12.345.
        QCOMPARE(Transcript::format(e), "1970-01-01T00:00:00.000Z     12.345 " + text);
    }

    // Memory keeps the latest entries of a long run; the file keeps them all.
    void longRunsKeepTheLatest()
    {
        Transcript t;
        const QString path = QDir::currentPath() + "/long.txt";
        QVERIFY(t.setFile(path));
        const int total = Transcript::maxEntries + 10;
        for (int i = 0; i < total; ++i)
            t.add(TranscriptEntry::Received, i, QByteArray::number(i));
        const QVector<TranscriptEntry> kept = t.entries();
        QVERIFY(kept.size() <= Transcript::maxEntries);
        // A range and not an exact size: older entries may be dropped in blocks, as long as half
        // the limit remains.
        QVERIFY(kept.size() >= Transcript::maxEntries / 2);
        QCOMPARE(kept.last().bytes, QByteArray::number(total - 1));
        // Entries carry their index, so the first of n kept ones must be total - n: the kept part
        // is the tail of the run.
        QCOMPARE(kept.first().bytes, QByteArray::number(total - kept.size()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), total);
    }
};

QTEST_GUILESS_MAIN(tst_Transcript)
#include "tst_transcript.moc"
