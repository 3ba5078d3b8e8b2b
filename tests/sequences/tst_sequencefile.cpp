/*
 * Tests how sequence files are written and read back, mostly through SerialController::processFile
 * and in places through the sequencefile functions directly. A typical test puts bytes or lines
 * into a file, imports it by URL, then compares the returned lines and the console messages a
 * QSignalSpy caught. Functions ending in _data fill a table, and Qt Test runs the function of the
 * same name once for each row. The tests share one temporary folder, so each uses file names of
 * its own. Small QIODevice subclasses stand in for pipes and failing disks.
 */
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "sequences/sequencefile.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#ifdef Q_OS_UNIX
#include "../support/fulldisk.h"
#endif

namespace {
// One character in a QString but three bytes in a file, E2 90 9C in UTF-8, so byte counts and
// character counts of a line differ.
const QString sep(QChar(0x241C));

QString line(const QString &name, const QString &command)
{
    return name + sep + command;
}

// Gives a marker text instead of failing when the file can't be opened, so the caller's QCOMPARE
// fails and shows why.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Returns void because QVERIFY and QCOMPARE leave the function with a plain return. That ends this
// helper alone: the calling test runs on with the failure already recorded.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}
} // namespace

// Sequence files go through the controller exactly as the sequence page uses them: URLs from the
// file dialog in, lines out.
class tst_SequenceFile : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the run and deleted with the test object. A new test needs a file
    // name no other test uses, or it may meet that test's content.
    QTemporaryDir dir;

    QString url(const QString &name) const { return QUrl::fromLocalFile(dir.filePath(name)).toString(); }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The row names become part of the file names in roundTrip, so they may hold only characters
    // that a file name allows.
    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("two") << QStringList { line("Rinse", "/_gB2u2000N0P1500B1D1500G3R"),
            line("Init", "/_Z0R") };
        QTest::newRow("non-ascii names")
            << QStringList { line("Spülen μL 洗浄", "/_Z0R"), line("Ölbad", "/_M500R") };
        QTest::newRow("one") << QStringList { line("Only", "/_B3R") };
        QTest::newRow("empty list") << QStringList {};
    }

    void roundTrip()
    {
        QFETCH(QStringList, lines);
        SerialController controller;
        const QString name = QString("round-%1.pyxs").arg(QTest::currentDataTag());
        // The spies must exist before processFile runs, since a spy records nothing emitted before
        // it was connected.
        QSignalSpy logs(&controller, &SerialController::log_received);
        QSignalSpy exported(&controller, &SerialController::sequencesExported);

        // The second argument picks the direction: false exports the given lines and returns an
        // empty list, true imports and returns the lines read.
        QVERIFY(controller.processFile(url(name), false, lines).isEmpty());
        QCOMPARE(exported.count(), 1);
        QCOMPARE(exported.at(0).at(0).toBool(), true);

        // Built by hand rather than with the code under test. Every line ends in CR LF, the last
        // one too, and the empty list gives a file of zero bytes.
        QByteArray expected;
        for (const QString &l : lines)
            expected += l.toUtf8() + "\r\n";
        const QByteArray written = contentOf(dir.filePath(name));
        QCOMPARE(written, expected);
        QVERIFY(!written.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(controller.processFile(url(name), true, {}), lines);
        // One line each way, naming the file and the count.
        QCOMPARE(logs.count(), 2);
        const QString count = QString::number(lines.size());
        // Compares the end of the message, so whatever precedes the dashes is left open. For the
        // row "two" the text ends in "2 sequence(s) exported to" and the path.
        QVERIFY(logs.at(0).at(0).toString().endsWith(
            " ---- " + count + " sequence(s) exported to " + dir.filePath(name)));
        QVERIFY(logs.at(1).at(0).toString().endsWith(
            " ---- " + count + " sequence(s) imported from " + dir.filePath(name)));
    }

    // Found by fuzzing: a name that begins with U+FEFF lost it on the way through a file.
    void leadingMarksSurviveARoundTrip()
    {
        // The first line puts the mark at the very start of the file, where a reader would take it
        // for a byte-order mark and drop it. The third line has two marks in mid-file, and the
        // second has none.
        const QChar mark(QChar::ByteOrderMark);
        const QStringList lines { mark + line("a", "/_ZR"), line("b", "/_YR"),
            QString(2, mark) + line("c", "/_ZR") };
        const QString path = dir.filePath("marks.pyxs");
        QVERIFY(sequencefile::write(path, lines));
        const auto content = sequencefile::read(path);
        // read returns an optional, so this check must come before content is dereferenced.
        QVERIFY(content);
        QCOMPARE(content->lines, lines);
        QVERIFY(content->undecodable.isEmpty());
    }

    void separatorBytes()
    {
        SerialController controller;
        controller.processFile(url("bytes.pyxm"), false, { line("A", "/_ZR") });
        // Pins the bytes on disk without using sep, so a change to that constant can't slip
        // through: A, the three separator bytes, the command, CR LF.
        QCOMPARE(contentOf(dir.filePath("bytes.pyxm")), QByteArray("A\xE2\x90\x9C/_ZR\r\n"));
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // Neither a nor b has a line end; each row adds its own, so the mix of LF and CR LF is
        // visible in the row.
        const QByteArray a = line("A", "/_ZR").toUtf8();
        const QByteArray b = line("B", "/_B2R").toUtf8();
        QTest::newRow("LF only") << a + "\n" + b + "\n"
                                 << QStringList { line("A", "/_ZR"), line("B", "/_B2R") };
        QTest::newRow("CR LF") << a + "\r\n" + b + "\r\n"
                               << QStringList { line("A", "/_ZR"), line("B", "/_B2R") };
        QTest::newRow("last line without end")
            << a + "\r\n" + b << QStringList { line("A", "/_ZR"), line("B", "/_B2R") };
        QTest::newRow("blank lines skipped") << "\r\n" + a + "\n\n\r\n" + b + "\r\n\n"
                                             << QStringList { line("A", "/_ZR"), line("B", "/_B2R") };
        // Only the CR that belongs to the line end goes.
        QTest::newRow("inner CR kept") << QByteArray("x\ry\r\n") << QStringList { "x\ry" };
        QTest::newRow("line without separator") << QByteArray("plain\r\n") << QStringList { "plain" };
        QTest::newRow("empty file") << QByteArray() << QStringList {};
        // A byte-order mark is no sequence, nor part of the name after it.
        QTest::newRow("byte-order mark alone") << "\xEF\xBB\xBF\r\n" + a + "\r\n"
                                               << QStringList { line("A", "/_ZR") };
        QTest::newRow("byte-order mark first") << "\xEF\xBB\xBF" + a + "\r\n"
                                               << QStringList { line("A", "/_ZR") };
    }

    void reading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        const QString name = QString("read-%1.pyxs").arg(QTest::currentDataTag());
        putFile(dir.filePath(name), bytes);
        SerialController controller;
        // The lines passed to an import must have no effect: "ignored" may not turn up in the
        // result.
        QCOMPARE(controller.processFile(url(name), true, { "ignored" }), lines);
    }

    void undecodableBytesAreReported()
    {
        // A damaged or foreign file: the readable text is kept, the user is told where it is not.
        const QByteArray bytes = line("A", "/_ZR").toUtf8() + "\r\n" + QByteArray("B\xFF\xFE/_B2R\r\n")
            + "\r\n" + QByteArray("C\xE2\x90");
        putFile(dir.filePath("damaged.pyxs"), bytes);
        SerialController controller;
        QSignalSpy logs(&controller, &SerialController::log_received);
        const QStringList lines = controller.processFile(url("damaged.pyxs"), true, {});
        const QString bad(QChar(0xFFFD));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), line("A", "/_ZR"));
        // Checks both ends of the line and leaves open how many replacement marks stand between
        // them.
        QVERIFY2(lines.at(1).startsWith("B" + bad) && lines.at(1).endsWith("/_B2R"), qPrintable(lines.at(1)));
        // The cut-off sequence at the end shows too, one mark a byte.
        QCOMPARE(lines.at(2), "C" + bad + bad);
        QCOMPARE(logs.count(), 2);
        const QString shown = logs.at(0).at(0).toString();
        QVERIFY2(shown.contains(dir.filePath("damaged.pyxs")) && shown.contains("line(s) 2, 4;"),
            qPrintable(shown));
        QVERIFY(logs.at(1).at(0).toString().endsWith(
            "3 sequence(s) imported from " + dir.filePath("damaged.pyxs")));
    }

    // What is no sequence text is left out and named, the rest of the file still comes in.
    void nonTextIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("shown"); // empty: no console line
        const QByteArray a = line("A", "/_ZR").toUtf8();
        const QByteArray b = line("B", "/_B2R").toUtf8();
        const QStringList ab { line("A", "/_ZR"), line("B", "/_B2R") };
        // The limit counts bytes of the line without its line end: limit bytes plus CR LF still
        // come in, limit + 1 bytes do not.
        const int limit = sequencefile::maxLineBytes;
        QTest::newRow("NUL bytes") << a + "\r\n" + QByteArray(300, '\0') + "\r\n" + b
                + "\n" << ab << "holds bytes that are not text (NUL or other control bytes) on line(s) 2;";
        QTest::newRow("control byte in a name")
            << "X\x01" + sep.toUtf8() + "/_ZR\r\n" + a + "\n" + b << ab << "on line(s) 1;";
        QTest::newRow("tab is text") << QByteArray("A\tB\n") << QStringList { "A\tB" } << QString();
        QTest::newRow("line of the limit, CR LF") << QByteArray(limit, 'x') + "\r\n"
                                                  << QStringList { QString(limit, 'x') } << QString();
        QTest::newRow("line above the limit")
            << a + "\n" + QByteArray(limit + 1, 'x') + "\r\n" + b << ab << "longer than 1 MiB: 2;";
        // Made of NUL bytes and without a line end, yet reported for its length: a line too long
        // is not also listed as one with control bytes.
        QTest::newRow("last line above the limit")
            << a + "\n" + b + "\n" + QByteArray(3 * limit, '\0') << ab << "longer than 1 MiB: 3;";
        // 150 refused lines of one NUL byte each. The message names the first 100 and sums up the
        // rest as "and 50 more".
        QByteArray many;
        for (int i = 0; i < 150; ++i)
            many += QByteArray(1, '\0') + "\n";
        QTest::newRow("many lines named briefly")
            << many + a + "\n" + b << ab << "on line(s) 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,";
    }

    void nonTextIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(QString, shown);
        const QString name = QString("refused-%1.pyxs").arg(QTest::currentDataTag());
        putFile(dir.filePath(name), bytes);
        SerialController controller;
        QSignalSpy logs(&controller, &SerialController::log_received);
        QCOMPARE(controller.processFile(url(name), true, {}), lines);
        // The problem, if any, then the import's own line with the count.
        QCOMPARE(logs.count(), shown.isEmpty() ? 1 : 2);
        QVERIFY(logs.last().at(0).toString().endsWith(
            QString::number(lines.size()) + " sequence(s) imported from " + dir.filePath(name)));
        if (!shown.isEmpty()) {
            const QString text = logs.at(0).at(0).toString();
            QVERIFY2(text.contains(dir.filePath(name)) && text.contains(shown), qPrintable(text));
            // No row may list a 101st line number. The text "and 50 more" is required just for the
            // row whose name starts with "many", so renaming that row would drop the check.
            QVERIFY2(!text.contains(" 101,")
                    && (!QByteArray(QTest::currentDataTag()).startsWith("many")
                        || text.contains(" and 50 more")),
                qPrintable(text));
        }
    }

    // A file far larger than any sequence file is refused whole, before it is read into memory.
    void hugeFileIsRefused()
    {
        // The inner scope closes the file before the import, so its content and full size are on
        // disk by then.
        const QString name = "huge.pyxs";
        {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(line("A", "/_ZR").toUtf8() + "\n") > 0);
            // One byte above the limit is enough. The valid first line shows that nothing is taken
            // from such a file, not even a good sequence at its start.
            QVERIFY(file.resize(sequencefile::maxFileBytes + 1)); // the rest NUL bytes
        }
        SerialController controller;
        QSignalSpy logs(&controller, &SerialController::log_received);
        QCOMPARE(controller.processFile(url(name), true, {}), QStringList());
        QCOMPARE(logs.count(), 2);
        QVERIFY(logs.at(1).at(0).toString().endsWith("0 sequence(s) imported from " + dir.filePath(name)));
        QVERIFY2(logs.at(0).at(0).toString().contains("is larger than 64 MiB"),
            qPrintable(logs.at(0).at(0).toString()));
        // Frees the space at once instead of holding more than 64 MiB until the folder goes.
        QFile::remove(dir.filePath(name));

        // A pipe tells no size: reading stops once past the limit.
        class EndlessDevice : public QIODevice {
        public:
            // Unbuffered keeps QIODevice from reading ahead on its own, so served reflects what
            // the reader asked for.
            EndlessDevice() { open(ReadOnly | Unbuffered); }
            bool isSequential() const override { return true; }
            qint64 served = 0;

        protected:
            qint64 readData(char *to, qint64 most) override
            {
                // Ends the data at some point beyond twice the limit, so a reader that ignores the
                // limit fails the checks below instead of running forever.
                if (served > 2 * sequencefile::maxFileBytes)
                    return 0;
                memset(to, 'a', size_t(most));
                // Gives every piece a line end, so the total size is what stops the reader and not
                // one endless line.
                to[most - 1] = '\n';
                served += most;
                return most;
            }
            qint64 writeData(const char *, qint64) override { return -1; }
        };
        EndlessDevice endless;
        const sequencefile::Content content = sequencefile::read(endless);
        QVERIFY(content.tooLarge);
        QVERIFY(content.lines.isEmpty());
        // Allows an overshoot of 1 MiB, since the reader can notice the limit only after the piece
        // that crosses it.
        QVERIFY(endless.served <= sequencefile::maxFileBytes + (1 << 20));
    }

    void readFailureKeepsEarlierSequences()
    {
        // What a failing disk or share does: some bytes, then an error part-way through line 3.
        class FailingDevice : public QIODevice {
        public:
            explicit FailingDevice(const QByteArray &bytes) : bytes(bytes) { open(ReadOnly | Unbuffered); }

        protected:
            qint64 readData(char *to, qint64 most) override
            {
                // Reports an error where a normal file would report its end, so the reader has to
                // tell the two apart.
                if (served == bytes.size())
                    return -1;
                // Small pieces, so that lines cross reads.
                const int n = int(qMin<qint64>(qMin<qint64>(most, 5), bytes.size() - served));
                // The first line is 10 bytes long, 1 + 3 + 4 and CR LF, so it takes two pieces of
                // 5. The reader must join them before it decodes.
                memcpy(to, bytes.constData() + served, size_t(n));
                served += n;
                return n;
            }
            qint64 writeData(const char *, qint64) override { return -1; }

        private:
            QByteArray bytes;
            int served = 0;
        };
        FailingDevice device(
            (line("A", "/_ZR") + "\r\n" + line("B", "/_B2R") + "\n" + line("C", "/_B")).toUtf8());
        const sequencefile::Content content = sequencefile::read(device);
        QCOMPARE(content.lines, (QStringList { line("A", "/_ZR"), line("B", "/_B2R") }));
        QCOMPARE(content.failedAtLine, 3);
        // The path serves the message alone; no such file has to exist.
        QCOMPARE(sequencefile::problems("/data/run.pyxs", content),
            QStringList {
                "Reading sequence file /data/run.pyxs failed at line 3; only the 2 sequence(s) before "
                "it were imported." });
    }

    void exportReplacesOldContent()
    {
        SerialController controller;
        const QString name = "replace.pyxs";
        controller.processFile(
            url(name), false, { line("Old1", "/_ZR"), line("Old2", "/_ZR"), line("Old3", "/_ZR") });
        // Shorter than the first export on purpose: old lines left behind the new one would show
        // in the import.
        controller.processFile(url(name), false, { line("New", "/_B1R") });
        QCOMPARE(controller.processFile(url(name), true, {}), QStringList { line("New", "/_B1R") });
    }

    void failuresAreNamed_data()
    {
        // Passed on as the second argument of processFile, so true rows import and false rows
        // export.
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::newRow("import of a missing file") << true << "missing.pyxs"
                                                  << "Unable to read sequence file: "
                                                  << "No such file or directory";
        QTest::newRow("import of a folder") << true << "folder"
                                            << "Unable to read sequence file: "
                                            << "it is a folder";
        QTest::newRow("export into a missing folder") << false << "nowhere/new.pyxs"
                                                      << "Unable to write sequence file: "
                                                      << "No such file or directory";
    }

    void failuresAreNamed()
    {
        QFETCH(bool, existing);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        // Runs for every row; mkpath also succeeds when the folder is already there.
        QVERIFY(QDir(dir.path()).mkpath("folder"));
        SerialController controller;
        QSignalSpy logs(&controller, &SerialController::log_received);
        QSignalSpy exported(&controller, &SerialController::sequencesExported);
        // A failed import and any export both return an empty list, so the messages and
        // sequencesExported are what tells failure from success.
        QVERIFY(controller.processFile(url(name), existing, { line("A", "/_ZR") }).isEmpty());
        QCOMPARE(logs.count(), 1);
        // Only an export reports, and then its failure.
        QCOMPARE(exported.count(), existing ? 0 : 1);
        if (!existing)
            QCOMPARE(exported.at(0).at(0).toBool(), false);
        const QString shown = logs.at(0).at(0).toString();
        QVERIFY2(
            shown.endsWith(" ---- " + message + dir.filePath(name) + " (" + reason + ")"), qPrintable(shown));
        // A failed export must not create the missing folder as a side effect.
        QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
    }

    void failedExportKeepsOldFile()
    {
#ifdef Q_OS_UNIX
        // The disk fills up half-way through the export.
        const QString path = dir.filePath("kept.pyxs");
        const QByteArray old = line("Saved", "/_ZR").toUtf8() + "\r\n";
        putFile(path, old);
        QStringList many;
        // Comes to 8690 bytes with the line ends. The list has to stay larger than what FullDisk
        // lets through, or the export would succeed.
        for (int i = 0; i < 200; ++i)
            many << line(QString("Sequence %1").arg(i), "/_gB2u2000N0P1500B1D1500G3R");

        SerialController controller;
        QSignalSpy logs(&controller, &SerialController::log_received);
        {
            // Lives in a scope of its own so that the limit is gone before the checks. isActive
            // makes sure the export really meets a full disk.
            FullDisk full;
            QVERIFY(full.isActive());
            controller.processFile(url("kept.pyxs"), false, many);
        }

        QCOMPARE(contentOf(path), old);
        QCOMPARE(logs.count(), 1);
        const QString shown = logs.at(0).at(0).toString();
        QVERIFY2(shown.contains("Unable to write sequence file: " + path + " (") && shown.endsWith(")"),
            qPrintable(shown));
        // No half-written staging file is left behind.
        QCOMPARE(QDir(dir.path()).entryList({ "kept*" }, QDir::Files), QStringList { "kept.pyxs" });
#else
        QSKIP("needs a file-size limit");
#endif
    }

    void urlIsALocalPath()
    {
        // A path that starts with "/" keeps it: dropping a fixed count of URL characters would not.
        QCOMPARE(sequencefile::localPath("file:///tmp/a b.pyxs"), QString("/tmp/a b.pyxs"));
        // Escaped and plain spaces must lead to the same path. A URL that is not a local file
        // gives an empty path, as the next check shows.
        QCOMPARE(sequencefile::localPath("file:///tmp/a%20b.pyxs"), QString("/tmp/a b.pyxs"));
        QVERIFY(sequencefile::localPath("http://example.org/x.pyxs").isEmpty());
    }
};

// Creates a QCoreApplication, so the tests run without a display. The moc include after it is
// needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_SequenceFile)
#include "tst_sequencefile.moc"
