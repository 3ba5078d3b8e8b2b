#include "logging/logger.h"
#include "sequences/sequencefile.h"
#include "sequences/sequencekeeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {
const QString sep(QChar(0x241C));

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

int occurrences(const QString &text)
{
    return QString::fromUtf8(Logger::instance()->contents()).count(text);
}

const char instanceOption[] = "--keeper-instance";

// A program of its own with a keeper in the given folder, driven line by line: "keep TEXT" adds
// a sequence and waits until the list is on disk, "restore" prints the offered sequences.
int runInstance(const QString &folder)
{
    SequenceKeeper keeper(folder);
    QTextStream out(stdout);
    out << "path " << keeper.currentPath() << "\nprevious " << keeper.previousCount() << "\n" << Qt::flush;
    QStringList lines;
    QTextStream in(stdin);
    QString command;
    while (in.readLineInto(&command)) {
        if (command.startsWith("keep ")) {
            lines << command.mid(5) + sep + "/_ZR";
            keeper.keep(lines);
            keeper.flush();
            out << "kept\n" << Qt::flush;
        } else if (command == "restore") {
            for (const QString &line : keeper.takePrevious())
                out << "line " << line.section(sep, 0, 0) << "\n";
            out << "end\n" << Qt::flush;
        }
    }
    return 0;
}

// One such program seen from the test.
class Instance {
public:
    explicit Instance(const QString &folder)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), { instanceOption, folder });
        path = answer().value(0).mid(5);
        previous = answer().value(0).mid(9).toInt();
    }
    ~Instance()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished(30000);
    }
    bool keep(const QString &name) { return ask("keep " + name) == QStringList { "kept" }; }
    QStringList restore() { return ask("restore"); }
    void crash()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(30000);
    }
    QStringList kept() const
    {
        QStringList names;
        for (const QString &line : sequencefile::read(path).value_or(sequencefile::Content {}).lines)
            names << line.section(sep, 0, 0);
        return names;
    }

    QString path;
    int previous = -1;

private:
    QStringList ask(const QString &command)
    {
        process.write(command.toUtf8() + "\n");
        QStringList lines;
        for (QString line = answer().value(0); !line.isEmpty(); line = answer().value(0)) {
            if (line == "kept" || line == "end")
                return lines << line;
            lines << line.mid(5);
        }
        return lines;
    }
    // The next line the program prints; empty when it prints none within a generous bound.
    QStringList answer()
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(30000))
                return {};
        }
        return { QString::fromUtf8(process.readLine()).trimmed() };
    }
    QProcess process;
};
} // namespace

// The kept copy of the sequence list across runs: what one run kept, the next restores exactly.
class tst_SequenceKeeper : public QObject {
    Q_OBJECT

private slots:
    void nextRunRestoresWhatWasKept()
    {
        QTemporaryDir dir;
        const QStringList lines { "wash" + sep + "/_gP1500D1500G3M500R", "r\u00e9sum\u00e9" + sep + "/_ZR",
            "empty name follows" + sep + "/_YR", sep + "/_I3R" };
        {
            SequenceKeeper first(dir.path());
            QCOMPARE(first.previousCount(), 0);
            first.keep(lines.mid(0, 1));
            first.keep(lines);
            first.flush();
            QCOMPARE(contentOf(first.currentPath()), (lines.join("\r\n") + "\r\n").toUtf8());
        } // the program ends, abruptly or not: the file is what it is

        const int restoredBefore = occurrences("Restored 4 sequence(s)");
        {
            SequenceKeeper second(dir.path());
            QCOMPARE(second.previousCount(), 4);
            // The earlier copy is set aside, so this run's first change cannot overwrite it.
            QVERIFY(!QFile::exists(second.currentPath()));
            second.keep({ "new" + sep + "/_ZR" });
            second.flush();
            QCOMPARE(second.previousCount(), 4);
            const QString copy = second.previousPath();
            QCOMPARE(second.takePrevious(), lines);
            QCOMPARE(occurrences("Restored 4 sequence(s)"), restoredBefore + 1);
            // Restored once: not offered again in this run.
            QCOMPARE(second.previousCount(), 0);
            QVERIFY(second.takePrevious().isEmpty());
            // The earlier copy stays until the restored list is on disk: the write of the list kept
            // before restoring does not count.
            QCoreApplication::processEvents();
            QVERIFY(QFile::exists(copy));
            second.keep(QStringList { "new" + sep + "/_ZR" } + lines);
            second.flush();
            QTRY_VERIFY(!QFile::exists(copy));
            // While second runs, its copy is its own.
            SequenceKeeper running(dir.path());
            QCOMPARE(running.previousCount(), 0);
        }
        SequenceKeeper third(dir.path());
        QCOMPARE(third.takePrevious(), QStringList { "new" + sep + "/_ZR" } + lines);
    }

    // Programs running side by side each keep their own list; only the list of one that has
    // ended, by a crash too, is offered, and a running one's copy is never touched.
    void programsSideBySide()
    {
        QTemporaryDir dir;
        auto a = std::make_unique<Instance>(dir.path());
        QCOMPARE(a->previous, 0);
        QVERIFY(a->keep("a1"));
        Instance b(dir.path());
        QCOMPARE(b.previous, 0); // a runs: its list is no earlier session's
        QVERIFY(b.path != a->path);
        QVERIFY(b.keep("b1"));
        QVERIFY(a->keep("a2"));
        QCOMPARE(a->kept(), QStringList({ "a1", "a2" }));
        QCOMPARE(b.kept(), QStringList({ "b1" }));

        const QString crashedCopy = a->path;
        a->crash();
        a.reset();
        Instance c(dir.path());
        QCOMPARE(c.previous, 2);
        QCOMPARE(c.restore(), QStringList({ "a1", "a2", "end" }));
        QVERIFY(!QFile::exists(crashedCopy)); // set aside under its date
        QVERIFY(b.keep("b2"));
        QCOMPARE(b.kept(), QStringList({ "b1", "b2" }));
        QVERIFY(c.keep("c1"));
        QCOMPARE(c.kept(), QStringList({ "c1" }));
    }

    void damagedCopyRestoresEveryGoodLine()
    {
        QTemporaryDir dir;
        // A copy written by a crash of an older version: a line without a separator, bytes that
        // are not UTF-8, and a last line cut short.
        QFile file(QDir(dir.path()).filePath("sequences-recovery.pyxs"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray separator = sep.toUtf8();
        file.write("a" + separator + "/_ZR\r\nno separator here\r\nb\xff" + separator + "/_YR\r\nc"
            + separator + "/_P1");
        file.close();

        const QString damage = "Part of the earlier copy of the sequences could not be read";
        const int damageBefore = occurrences(damage);
        SequenceKeeper keeper(dir.path());
        QCOMPARE(keeper.previousCount(), 3);
        const QStringList restored = keeper.takePrevious();
        QCOMPARE(restored.size(), 3);
        QCOMPARE(restored.at(0), "a" + sep + "/_ZR");
        QCOMPARE(restored.at(1), "b" + QString(QChar(0xFFFD)) + sep + "/_YR");
        QCOMPARE(restored.at(2), "c" + sep + "/_P1");
        QCOMPARE(occurrences(damage), damageBefore + 1);
    }

    void earlierCopiesStayUntilFiveNewerExist()
    {
        QTemporaryDir dir;
        for (int run = 0; run < 8; ++run) {
            SequenceKeeper keeper(dir.path());
            keeper.keep({ QString("run %1").arg(run) + sep + "/_ZR" });
            keeper.flush();
            // Distinct modification times name distinct copies.
            QTest::qWait(5);
        }
        SequenceKeeper last(dir.path());
        const QStringList copies = QDir(dir.path()).entryList({ "sequences-recovery-*.pyxs" }, QDir::Files);
        QCOMPARE(copies.size(), SequenceKeeper::keptEarlierCopies);
        // The newest is offered.
        QCOMPARE(last.takePrevious(), QStringList { "run 7" + sep + "/_ZR" });
    }

    void latestListWins()
    {
        QTemporaryDir dir;
        SequenceKeeper keeper(dir.path());
        QStringList lines;
        for (int i = 0; i < 300; ++i) {
            lines << QString("s%1").arg(i) + sep + "/_ZR";
            keeper.keep(lines);
        }
        keeper.flush();
        const auto content = sequencefile::read(keeper.currentPath());
        QVERIFY(content);
        QCOMPARE(content->lines, lines);
    }

    void unwritableCopyIsReportedOnce()
    {
        QTemporaryDir dir;
        // Where the folder should be there is a file: nothing can be written there, even by root.
        const QString blocked = QDir(dir.path()).filePath("data");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const QString report = "Unable to keep a copy of the sequences in";
        const int before = occurrences(report);
        SequenceKeeper keeper(blocked);
        QStringList lines;
        for (int i = 0; i < 3; ++i) {
            lines << QString("s%1").arg(i) + sep + "/_ZR";
            keeper.keep(lines);
            keeper.flush();
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(occurrences(report), before + 1);

        // Once the folder can be made, the next change keeps the whole list, none lost.
        QVERIFY(QFile::remove(blocked));
        keeper.keep(lines);
        keeper.flush();
        const auto content = sequencefile::read(keeper.currentPath());
        QVERIFY(content);
        QCOMPARE(content->lines, lines);
        QCOMPARE(occurrences(report), before + 1);
    }

#ifdef Q_OS_UNIX
    void fullDiskKeepsTheLastGoodCopy()
    {
        QTemporaryDir dir;
        SequenceKeeper keeper(dir.path());
        const QStringList small { "a" + sep + "/_ZR" };
        keeper.keep(small);
        keeper.flush();

        QStringList large;
        for (int i = 0; i < 2000; ++i)
            large << QString("sequence %1").arg(i) + sep + "/_gP1500D1500G3M500R";
        // A file-size limit makes the disk "full" half-way through the write, for root too.
        rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limit = saved;
        limit.rlim_cur = 4096;
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        keeper.keep(large);
        keeper.flush();
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);

        // The failed write replaced nothing.
        QCOMPARE(sequencefile::read(keeper.currentPath())->lines, small);
        keeper.keep(large);
        keeper.flush();
        QCOMPARE(sequencefile::read(keeper.currentPath())->lines, large);
    }
#endif
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], instanceOption) == 0)
        return runInstance(QString::fromLocal8Bit(argv[2]));
    tst_SequenceKeeper test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sequencekeeper.moc"
