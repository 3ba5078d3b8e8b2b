/*
 * Drives the shared logger through its public calls and checks the buffered text, the emitted
 * lines and the files it writes. Each case logs some messages, then compares the buffer, a signal
 * spy's record and the files on disk with what it expects. The buffer outlives a case, so cases
 * begin with a marker line, measure differences in the line count or pick out their own messages
 * by prefix. The later cases fill the buffer past its limit and so depend on the lines before
 * them.
 */
#include "logging/logger.h"

#include <QDir>
#include <QRegularExpression>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <ctime>

#include <vector>

#ifdef Q_OS_UNIX
#include "../support/fulldisk.h"
#endif

// Qt Test runs the private slots in the order they are declared. The thread case relies on this,
// so keep it below the roll-over cases.
class tst_Logger : public QObject {
    Q_OBJECT

private:
    Logger *logger = Logger::instance();

    // Messages without their stamps. The 18 characters cut off are the 12 of "hh:mm:ss:zzz" and
    // the 6 of " ---- ".
    QStringList bufferedMessages() const
    {
        QStringList out;
        const QStringList lines = QString::fromUtf8(logger->contents()).split('\n', Qt::SkipEmptyParts);
        for (const QString &line : lines)
            out << line.mid(18);
        return out;
    }

    // A marker line that no test repeats, so each case starts from a known previous message.
    void reset(const QString &name) { logger->log("---- case " + name, false); }

private slots:
    // A zone with a quarter-hour offset shows a stamp in UTC, or a whole-hour shortcut, at once.
    void initTestCase()
    {
        // Kathmandu is 5:45 ahead of UTC: at 12:00 UTC a correct stamp reads 17:45. tzset makes
        // the C library take up the changed variable.
        qputenv("TZ", "Asia/Kathmandu");
        tzset();
    }

    void lineFormat()
    {
        QSignalSpy spy(logger, &Logger::log_received);
        logger->log("Pause requested!", true);
        QCOMPARE(spy.count(), 1);
        const QString line = spy.at(0).at(0).toString();
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d ---- Pause requested!$")
                     .match(line)
                     .hasMatch(),
            qPrintable(line));
        // The buffer holds the very line that was emitted, stamp included, as UTF-8 with a newline
        // added.
        QVERIFY(logger->contents().endsWith(line.toUtf8() + '\n'));
    }

    // The stamp is the local wall-clock time of the line, to the millisecond.
    void stampIsLocalTime()
    {
        // The stamp must lie between two clock readings. Across midnight msecsTo turns negative
        // (23:59:59.999 to 00:00:00.000 gives -86399999), so that try returns false and is
        // repeated.
        const auto stampedWithin = [this] {
            const QTime before = QTime::currentTime();
            QSignalSpy spy(logger, &Logger::log_received);
            logger->log("Stamp check", true);
            const QTime after = QTime::currentTime();
            const QTime stamp = QTime::fromString(spy.at(0).at(0).toString().left(12), "hh:mm:ss:zzz");
            return stamp.isValid() && before.msecsTo(stamp) >= 0 && stamp.msecsTo(after) >= 0;
        };
        // A zone change is seen within a second; midnight may fall between the two readings.
        QTRY_VERIFY_WITH_TIMEOUT(stampedWithin(), 5000);
    }

    // The second of two equal messages is dropped only when it is quiet, whatever the first one
    // was; a displayed repeat is stored and emitted again. Here "lines" counts what both calls add
    // to the buffer and "emitted" counts their signals.
    void repeatSuppression_data()
    {
        QTest::addColumn<bool>("firstDisplay");
        QTest::addColumn<bool>("secondDisplay");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("emitted");
        QTest::newRow("quiet twice") << false << false << 1 << 0;
        QTest::newRow("display twice") << true << true << 2 << 2;
        QTest::newRow("quiet after display") << true << false << 1 << 1;
        QTest::newRow("display after quiet") << false << true << 2 << 1;
    }

    void repeatSuppression()
    {
        QFETCH(bool, firstDisplay);
        QFETCH(bool, secondDisplay);
        QFETCH(int, lines);
        QFETCH(int, emitted);
        reset(QTest::currentDataTag());
        // Counted after the marker, so that the marker is not part of the difference.
        const int before = logger->lineCount();
        QSignalSpy spy(logger, &Logger::log_received);
        logger->log("Checking for status", firstDisplay);
        logger->log("Checking for status", secondDisplay);
        QCOMPARE(logger->lineCount() - before, lines);
        QCOMPARE(spy.count(), emitted);
        // Suppression compares the whole text, case included.
        logger->log("checking for status", false);
        QCOMPARE(logger->lineCount() - before, lines + 1);
    }

    void saveAndSaveError()
    {
        QTemporaryDir dir;
        reset("save");
        // Letters outside ASCII make the later comparison cover the file's encoding too.
        logger->log("Grüße μL", true);
        const QString url = QUrl::fromLocalFile(dir.filePath("saved.txt")).toString();
        logger->saveFileTo(url);
        QFile file(dir.filePath("saved.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Equality also shows that a successful save adds no line of its own to the buffer.
        QCOMPARE(file.readAll(), logger->contents());

        const QByteArray before = logger->contents();
        QSignalSpy spy(logger, &Logger::log_received);
        const QString missing = QUrl::fromLocalFile(dir.filePath("no/such/folder/log.txt")).toString();
        logger->saveFileTo(missing);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), "Error while saving log to: " + missing);
        // The failure is reported through the signal alone; the buffer stays byte for byte as it
        // was.
        QCOMPARE(logger->contents(), before);
    }

#ifdef Q_OS_UNIX
    // A save that cannot be completed leaves the file the user chose as it was.
    void failedSaveKeepsTheEarlierFile()
    {
        QTemporaryDir dir;
        reset("failed save");
        const QString path = dir.filePath("saved.txt");
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("the log saved yesterday\n");
        earlier.close();
        for (int i = 0; i < 200; ++i)
            logger->log(QString("line %1 of a log longer than the disk has room for").arg(i), true);

        // Created after the loop, whose 200 displayed lines would otherwise be counted along with
        // the error.
        QSignalSpy spy(logger, &Logger::log_received);
        const QString url = QUrl::fromLocalFile(path).toString();
        FullDisk full;
        QVERIFY(full.isActive());
        logger->saveFileTo(url);
        full.lift();

        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), "Error while saving log to: " + url);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("the log saved yesterday\n"));
        // No partial or temporary file may remain beside the user's file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "saved.txt" });
    }
#endif

    // Runs in the test's own working folder, where the roll-over file lands.
    void rollOverAtLine15001()
    {
        // Files left by an earlier run would upset the count of exactly one below.
        QDir work = QDir::current();
        for (const QString &f : work.entryList({ "log-*.txt" }))
            work.remove(f);
        // Fill the buffer up to exactly 15000 lines.
        reset("rollover");
        int n = 0;
        // Each line needs its own number: a quiet repeat is dropped, so the count would stop
        // growing and the loop would never end.
        while (logger->lineCount() < Logger::linesPerFile)
            logger->log(QString("line %1").arg(n++), false);
        // A full buffer alone writes nothing; it is the next line that triggers the roll-over and
        // then starts the new buffer.
        QVERIFY(work.entryList({ "log-*.txt" }).isEmpty());
        const QByteArray full = logger->contents();

        logger->log("first line of the new buffer", false);
        const QStringList files = work.entryList({ "log-*.txt" });
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression("^log-\\d{8}-\\d{4}\\.txt$").match(files.first()).hasMatch(),
            qPrintable(files.first()));
        QFile file(work.filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QCOMPARE(written.count('\n'), Logger::linesPerFile);
        QCOMPARE(written, full);
        QCOMPARE(logger->lineCount(), 1);
        QCOMPARE(bufferedMessages(), QStringList { "first line of the new buffer" });
    }

    // Every roll-over file of the working folder, oldest name first, joined.
    static QByteArray rolledOver()
    {
        QDir work = QDir::current();
        QByteArray all;
        for (const QString &name : work.entryList({ "log-*.txt" }, QDir::Files, QDir::Name)) {
            QFile file(work.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    static void removeRollOvers()
    {
        QDir work = QDir::current();
        for (const QString &f : work.entryList({ "log-*.txt" }))
            work.remove(f);
    }

    // The prefix leaves out case markers and lines of earlier cases, which share the buffer and so
    // end up in the same files.
    static QStringList messagesOf(const QByteArray &text, const QString &prefix)
    {
        QStringList out;
        for (const QString &line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts)) {
            if (line.mid(18).startsWith(prefix))
                out << line.mid(18);
        }
        return out;
    }

    void rollOversInOneMinuteKeepEveryLine()
    {
        removeRollOvers();
        reset("soak");
        // Two roll-overs follow each other within a second, so within one minute's file name.
        const int total = 2 * Logger::linesPerFile + 1;
        // 30001 messages plus the few lines already buffered pass the limit twice: 30000 lines go
        // to files and the rest stay in the buffer.
        QStringList expected;
        for (int i = 0; i < total; ++i) {
            expected << QString("soak %1").arg(i);
            logger->log(expected.last(), false);
        }
        const QByteArray files = rolledOver();
        QCOMPARE(files.count('\n'), 2 * Logger::linesPerFile);
        QCOMPARE(messagesOf(files + logger->contents(), "soak "), expected);
    }

    void failedRollOverKeepsTheLines()
    {
#ifdef Q_OS_UNIX
        removeRollOvers();
        reset("full disk");
        QSignalSpy shown(logger, &Logger::log_received);
        FullDisk full;
        QVERIFY(full.isActive());
        QStringList expected;
        // Two roll-overs fail: the first one says so, once.
        for (int i = 0; i < 2 * Logger::linesPerFile + 10; ++i) {
            expected << QString("full %1").arg(i);
            logger->log(expected.last(), false);
        }
        full.lift();

        QCOMPARE(shown.size(), 1);
        const QString line = shown.at(0).at(0).toString();
        // Unlike the report of a failed save, this one carries a stamp, hence the search inside
        // the line.
        QVERIFY2(line.contains(" ---- Error while saving log to: file://"), qPrintable(line));
        // Nothing half-written is left for the next roll-over to append to.
        QCOMPARE(rolledOver(), QByteArray());
        QCOMPARE(messagesOf(logger->contents(), "full "), expected);

        // Room again: the next roll-over writes everything kept, each line once.
        do {
            // Numbering goes on from the list's size, so no message repeats. The loop ends once a
            // roll-over has left just the newest line in the buffer.
            expected << QString("full %1").arg(expected.size());
            logger->log(expected.last(), false);
        } while (logger->lineCount() > 1);
        QCOMPARE(messagesOf(rolledOver() + logger->contents(), "full "), expected);
        QCOMPARE(shown.size(), 1);
#else
        QSKIP("needs a file-size limit");
#endif
    }

    // Every text names its thread and number, so none can be dropped as a repeat, however the
    // threads interleave.
    void manyThreadsLoseNoLine()
    {
        reset("threads");
        const int threads = 8;
        const int perThread = 1000;
        std::vector<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers.push_back(QThread::create([this, t] {
                for (int i = 0; i < perThread; ++i)
                    logger->log(
                        QString("thread %1 message %2 with some length to tear").arg(t).arg(i), false);
            }));
        }
        // Taken before any thread starts. A roll-over during the run would reset the count, which
        // the check below rules out.
        const int before = logger->lineCount();
        const int total = threads * perThread;
        // Runs after the roll-over case, so the buffer has room for every line.
        QVERIFY(before + total < Logger::linesPerFile);
        for (QThread *w : workers)
            w->start();
        for (QThread *w : workers) {
            QVERIFY(w->wait(60000));
            delete w;
        }
        QCOMPARE(logger->lineCount(), before + total);
        QSet<QString> seen;
        for (const QString &m : bufferedMessages()) {
            if (!m.startsWith("thread "))
                continue;
            // Two lines written into each other would not match the whole pattern. One digit is
            // enough for threads 0 to 7.
            QVERIFY2(
                QRegularExpression("^thread \\d message \\d+ with some length to tear$").match(m).hasMatch(),
                qPrintable(m));
            seen.insert(m);
        }
        // 8000 added lines and 8000 different texts together mean that each message arrived
        // exactly once.
        QCOMPARE(seen.size(), total);
    }
};

QTEST_GUILESS_MAIN(tst_Logger)
#include "tst_logger.moc"
