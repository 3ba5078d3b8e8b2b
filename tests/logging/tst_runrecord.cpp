// The run record: a dated copy of every log line in a file per process run, written while the
// process runs (a killed process keeps all but its last moment), its folder kept to size and age.
#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "logging/sessionrecord.h"

#include "../support/simfixture.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_UNIX
#include "../support/fulldisk.h"

#include <signal.h>
#endif

namespace {
const char *const childFolderVariable = "PYX_RECORD_CHILD_FOLDER";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The child of the crash case: starts its record, reports each line once it is logged, and
// logs until it is killed.
int runChild(const QString &folder)
{
    Logger::instance()->startRecord(folder, QStringLiteral("child"));
    std::printf("%s\n", qPrintable(Logger::instance()->recordFile()));
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        Logger::instance()->log(QStringLiteral("child line %1").arg(i), i % 2 == 0);
        std::printf("%d\n", i);
        std::fflush(stdout);
        QThread::msleep(5);
    }
}
} // namespace

class tst_RunRecord : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder;
    Logger *logger = Logger::instance();

    QByteArray record()
    {
        logger->flushRecord();
        return readAll(logger->recordFile());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        logger->log("logged before the record started", false);
        logger->startRecord(folder.filePath("logs"), "PyxolaQuick");
    }

    // The file of the run, named by its start and process; lines from before the start first.
    void oneFilePerRun()
    {
        const QFileInfo file(logger->recordFile());
        QCOMPARE(file.absolutePath(), QDir(folder.filePath("logs")).absolutePath());
        const QRegularExpression name("^PyxolaQuick-(\\d{8}-\\d{6})-(\\d+)\\.txt$");
        const QRegularExpressionMatch match = name.match(file.fileName());
        QVERIFY2(match.hasMatch(), qPrintable(file.fileName()));
        QCOMPARE(match.captured(2).toLongLong(), QCoreApplication::applicationPid());
        const QDateTime start = QDateTime::fromString(match.captured(1), "yyyyMMdd-hhmmss");
        QVERIFY(qAbs(start.secsTo(QDateTime::currentDateTime())) < 3600);
        QVERIFY(SessionRecord::isRecordName(file.fileName()));

        const QList<QByteArray> lines = record().split('\n');
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.first().endsWith(" ---- logged before the record started"), lines.first().constData());
        // A second start keeps the first file.
        logger->startRecord(folder.filePath("other"), "PyxolaQuick");
        QCOMPARE(logger->recordFile(), file.filePath());
    }

    // Display and quiet lines alike, each as the buffer has it with its date before it; a quiet
    // repeat that the buffer drops is not in the record either.
    void everyBufferedLineDated()
    {
        const int fileStart = record().size();
        const int bufferStart = logger->contents().size();
        logger->log("shown on the console", true);
        logger->log("kept quietly", false);
        logger->log("kept quietly", false);
        logger->log(QString::fromUtf8("Picking up 10.000 μL"), true);
        const QByteArray buffered = logger->contents().mid(bufferStart);
        const QByteArray recorded = record().mid(fileStart);
        const QList<QByteArray> bufferLines = buffered.split('\n');
        const QList<QByteArray> recordLines = recorded.split('\n');
        QCOMPARE(recordLines.size(), bufferLines.size());
        QCOMPARE(bufferLines.size(), 4); // three lines and the empty rest after the last newline
        for (int i = 0; i < bufferLines.size() - 1; ++i) {
            const QByteArray &line = recordLines.at(i);
            const QDate date = QDate::fromString(QString::fromLatin1(line.left(10)), "yyyy-MM-dd");
            QVERIFY2(date.isValid() && qAbs(date.daysTo(QDate::currentDate())) <= 1, line.constData());
            QCOMPARE(line.mid(10, 1), QByteArray(" "));
            QCOMPARE(line.mid(11), bufferLines.at(i));
        }
    }

    // Nobody asks for a flush: the writer gets the line to the file by itself.
    void linesReachTheFileUnasked()
    {
        logger->log("written without being asked", false);
        QTRY_VERIFY_WITH_TIMEOUT(
            readAll(logger->recordFile()).contains("written without being asked"), 10000);
    }

    // Each connection names the device it talked to.
    void connectionNamesTheSerialNumber()
    {
        pyxsim::Options options = deviceOptions(pyxsim::Model::Pyxola, 3, true);
        options.serialNumber = "PXS04711";
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        PYXController controller;
        QCOMPARE(connectListed(controller, simulator->portName()), 3);
        QVERIFY2(record().contains("---- Connecting to the device with serial number PXS04711 on port "
                     + simulator->portName().toUtf8()),
            record().right(2000).constData());
    }

    // A process killed outright keeps in its record every line logged more than a second
    // before, in order and each once.
    void killedProcessKeepsAllButTheLastSecond()
    {
#ifdef Q_OS_UNIX
        QTemporaryDir childFolder;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(childFolderVariable, childFolder.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(30000));

        QString file;
        QVector<QPair<int, qint64>> reported; // line number, when its report was read
        QElapsedTimer clock;
        clock.start();
        QByteArray pending;
        // Runs until the file has lines and then for two seconds more.
        qint64 until = -1;
        while (until < 0 || clock.elapsed() < until) {
            QVERIFY(child.waitForReadyRead(30000));
            pending += child.readAllStandardOutput();
            int end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (file.isEmpty())
                    file = QString::fromLocal8Bit(line);
                else
                    reported.append({ line.toInt(), clock.elapsed() });
            }
            if (until < 0 && readAll(file).contains("child line "))
                until = clock.elapsed() + 2000;
            if (until < 0 && clock.elapsed() > 30000) {
                child.kill();
                child.waitForFinished(30000);
                QFAIL("no line reached the record within 30 s");
            }
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        const qint64 killedAt = clock.elapsed();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QStringList numbers;
        for (const QByteArray &line : readAll(file).split('\n')) {
            const int at = line.indexOf(" ---- child line ");
            if (at >= 0)
                numbers << QString::fromLatin1(line.mid(at + 17));
        }
        // In order and complete up to the last whole line; a line cut by the kill may end it.
        for (int i = 0; i + 1 < numbers.size(); ++i)
            QCOMPARE(numbers.at(i), QString::number(i));
        int safe = -1;
        for (const auto &r : reported) {
            if (r.second < killedAt - 1000)
                safe = r.first;
        }
        QVERIFY(safe > 0);
        QVERIFY2(numbers.size() - 1 > safe,
            qPrintable(QString("%1 lines in the file, %2 logged a second before the kill")
                           .arg(numbers.size())
                           .arg(safe + 1)));
#else
        QSKIP("needs SIGKILL");
#endif
    }

    void retention_data()
    {
        QTest::addColumn<QStringList>("files"); // name:age in days:size in MB, oldest last
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QStringList>("kept");
        const QString a = "PyxolaQuick-20240101-120000-11.txt";
        const QString b = "pyxola-run-20240102-120000-12.txt";
        const QString c = "PyxolaQuick-20240103-120000-13.txt";
        QTest::newRow("older than thirty days")
            << QStringList { a + ":2:1", b + ":29:1", c + ":31:1" } << QString() << QStringList { a, b };
        QTest::newRow("over a hundred megabytes, oldest first")
            << QStringList { a + ":1:40", b + ":2:40", c + ":3:40" } << QString() << QStringList { a, b };
        QTest::newRow("exactly a hundred megabytes")
            << QStringList { a + ":1:50", b + ":2:50" } << QString() << QStringList { a, b };
        QTest::newRow("age and size both")
            << QStringList { a + ":1:70", b + ":10:40", c + ":40:1" } << QString() << QStringList { a };
        QTest::newRow("the file in use stays, even the oldest")
            << QStringList { a + ":1:30", b + ":2:30", c + ":40:60" } << c << QStringList { a, c };
        QTest::newRow("other files are left alone")
            << QStringList { "notes.txt:400:120", "log-20240101-1200.txt:400:1", a + ":1:1" } << QString()
            << QStringList { a, "log-20240101-1200.txt", "notes.txt" };
    }

    void retention()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, inUse);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        const QDateTime now = QDateTime::currentDateTime();
        for (const QString &spec : files) {
            const QStringList parts = spec.split(':');
            QFile file(dir.filePath(parts.at(0)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Sparse: the size is counted, not the blocks.
            QVERIFY(file.resize(parts.at(2).toLongLong() * 1024 * 1024));
            QVERIFY(file.setFileTime(
                now.addDays(-parts.at(1).toInt()).addSecs(-60), QFileDevice::FileModificationTime));
        }
        SessionRecord::prune(dir.path(), now, inUse);
        QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        std::sort(kept.begin(), kept.end());
        QCOMPARE(left, kept);
    }

    // A record that cannot be written says so once, and goes on once it can write again.
    void failedWriteSaidOnce()
    {
#ifdef Q_OS_UNIX
        QTemporaryDir dir;
        QStringList reports;
        QMutex reportsLock;
        SessionRecord record(dir.path(), "PyxolaQuick", [&](const QString &url) {
            QMutexLocker lock(&reportsLock);
            reports << url;
        });
        record.append(nullptr, 0, "first line");
        record.flush();
        {
            FullDisk full;
            QVERIFY(full.isActive());
            for (int round = 0; round < 3; ++round) {
                record.append(nullptr, 0, QByteArray(600, 'x'));
                record.flush();
            }
        }
        record.append(nullptr, 0, "after the disk had room again");
        record.flush();
        QCOMPARE(reports, QStringList { QUrl::fromLocalFile(record.filePath()).toString() });
        QCOMPARE(readAll(record.filePath()), QByteArray("first line\nafter the disk had room again\n"));
#else
        QSKIP("needs a file-size limit");
#endif
    }

    // What is still pending when the record closes is written; later lines go straight in.
    void closeWritesTheRest()
    {
        QTemporaryDir dir;
        SessionRecord record(dir.path(), "pyxola-run");
        for (int i = 0; i < 1000; ++i)
            record.append("2026-01-01 ", 11, QByteArray::number(i));
        record.close();
        QCOMPARE(readAll(record.filePath()).count('\n'), 1000);
        record.append(nullptr, 0, "after the close");
        QVERIFY(readAll(record.filePath()).endsWith("999\nafter the close\n"));
    }
};

int main(int argc, char **argv)
{
    const QByteArray childFolder = qgetenv(childFolderVariable);
    if (!childFolder.isEmpty()) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(childFolder));
    }
    QCoreApplication app(argc, argv);
    tst_RunRecord test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runrecord.moc"
