#include "programrig.h"
#include "sequences/sequencefile.h"

#include <QAbstractListModel>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using programrig::Program;
using programrig::SimulatorProcess;

namespace {

const char firstRunOption[] = "--first-run";
const QString sep(QChar(0x241C));

// The copy of the one program running on this data folder; empty while there is none.
QString keptCopy()
{
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QStringList live = folder.entryList({ "sequences-live-*.pyxs" }, QDir::Files);
    return live.size() == 1 ? folder.filePath(live.first()) : QString();
}

QAbstractItemModel *sequenceModel(const Program &program)
{
    return qvariant_cast<QAbstractItemModel *>(program.item("macroPage")->property("macroModel"));
}

QStringList listed(const Program &program)
{
    QAbstractItemModel *model = sequenceModel(program);
    const QHash<int, QByteArray> roles = model->roleNames();
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex at = model->index(row, 0);
        lines << model->data(at, roles.key("text")).toString() + sep
                + model->data(at, roles.key("command")).toString();
    }
    return lines;
}

} // namespace

// The first run, in a process of its own that the test ends with SIGKILL: sequences made on the
// "Sequence recording" tab without a device, their lines printed once the kept copy holds them.
class FirstRun : public QObject {
    Q_OBJECT

    Program program;

    void addDelay(const QString &milliseconds)
    {
        program.typeInto(program.item("delayField"), milliseconds);
        QVERIFY(program.click(program.item("delayButton")));
    }

private slots:
    void makeSequencesAndWaitToBeKilled()
    {
        QVERIFY(program.start());
        QVERIFY(program.click(program.item("cancelButton")));
        QTRY_COMPARE_WITH_TIMEOUT(program.windowName(), QString("mainWindow"), 30000);
        QVERIFY(program.click(program.item("sequenceTab")));
        QTRY_VERIFY_WITH_TIMEOUT(program.item("macroPage")->isVisible(), 10000);
        // Nothing to restore in a fresh data folder.
        QVERIFY(!program.item("restoreButton")->isVisible());

        addDelay("120");
        program.nameSequence("Sp\u00fclen \u2713 1");
        addDelay("80");
        program.nameSequence("wash");
        const QStringList lines = listed(program);
        QCOMPARE(lines.size(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(
            sequencefile::read(keptCopy()).value_or(sequencefile::Content {}).lines == lines, 30000);
        for (const QString &line : lines)
            std::printf("SEQUENCE %s\n", line.toUtf8().constData());
        std::printf("READY\n");
        std::fflush(stdout);
        // The test ends this process; nothing after this point runs.
        QTest::qWait(600000);
        QFAIL("not killed");
    }
};

// Sequences made in one run survive that run's abrupt end: the next run offers them, restores
// the exact names and commands, and the device receives a restored one byte for byte.
class tst_KeptSequences : public QObject {
    Q_OBJECT

    Program program;
    QTemporaryDir folder;

    QStringList received() const { return programrig::receivedLines(folder.filePath("transcript.txt")); }

private slots:
    void initTestCase()
    {
        programrig::beginCase();
        QVERIFY(folder.isValid());
        QVERIFY(keptCopy().isEmpty());
    }

    void cleanupTestCase() { programrig::endCase(program); }

    void killedRunIsRestoredInTheNext()
    {
        QProcess first;
        first.setProcessChannelMode(QProcess::SeparateChannels);
        first.start(QCoreApplication::applicationFilePath(), { firstRunOption });
        QStringList made;
        QByteArray output;
        QDeadlineTimer deadline(180000);
        while (
            !output.contains("READY\n") && !deadline.hasExpired() && first.state() != QProcess::NotRunning) {
            first.waitForReadyRead(200);
            output += first.readAllStandardOutput();
        }
        QVERIFY2(
            output.contains("READY\n"), qPrintable(QString::fromUtf8(output + first.readAllStandardError())));
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("SEQUENCE "))
                made << QString::fromUtf8(line.mid(9));
        }
        QCOMPARE(made.size(), 2);
        QVERIFY(made.at(0).startsWith("Sp\u00fclen \u2713 1" + sep + "/_"));
        QVERIFY(made.at(1).contains("M120") && made.at(1).contains("M80"));

        first.kill();
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);

        QVERIFY(program.start());
        SimulatorProcess simulator(
            { "--homed", "--time-factor", "0.25", "--transcript", folder.filePath("transcript.txt") });
        QVERIFY(!simulator.portName().isEmpty());
        program.waitForConnection();
        QVERIFY(program.click(program.item("sequenceTab")));
        QTRY_VERIFY_WITH_TIMEOUT(program.item("macroPage")->isVisible(), 10000);

        // The start keeps the list empty and offers the killed run's sequences.
        QCOMPARE(listed(program), QStringList());
        QQuickItem *restore = program.item("restoreButton");
        QVERIFY(restore->isVisible());
        QCOMPARE(restore->property("text").toString(), QString("Restore previous sequences (2)"));
        QVERIFY(program.click(program.item("sequenceListArea"), Qt::RightButton));
        QQuickItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = program.item("restoreItem")) && entry->isVisible(), 10000);
        QCOMPARE(entry->property("text").toString(), QString("Restore previous sequences (2)"));
        QObject *menu = qvariant_cast<QObject *>(entry->property("menu"));
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), 10000);
        // The whole label shows.
        QVERIFY(entry->width() >= entry->implicitWidth());

        // scripts/screenshot.sh takes the restore entry's picture here.
        const QString pictures = qEnvironmentVariable("PYX_SCREENSHOT_DIR");
        if (!pictures.isEmpty())
            QVERIFY(program.window()->grabWindow().save(pictures + "/restore-sequences.png"));

        QVERIFY(program.click(entry));
        QTRY_COMPARE_WITH_TIMEOUT(listed(program), made, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!restore->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            program.consoleText().contains("Restored 2 sequence(s) of an earlier session."), 10000);

        const QString wash = made.at(1).section(sep, 1);
        const int before = received().size();
        QQuickItem *run = nullptr;
        // The list makes its rows at its next layout.
        QTRY_VERIFY_WITH_TIMEOUT((run = program.item("runSequence1")) && run->isEnabled(), 10000);
        QVERIFY(program.click(run));
        QTRY_VERIFY_WITH_TIMEOUT(received().mid(before).contains(wash), 10000);

        // Restored sequences are in no file yet: closing asks, "Close anyway" closes.
        QVERIFY(program.window()->isVisible());
        program.window()->close();
        QTRY_VERIFY_WITH_TIMEOUT(
            program.item("closeAnywayButton") && program.item("closeAnywayButton")->isVisible(), 10000);
        QVERIFY(program.window()->isVisible());
        if (!pictures.isEmpty()) {
            // The popup's own item, once its opening transition is over.
            QQuickItem *popup = program.item("closeQuestionText");
            while (popup && !QByteArray(popup->metaObject()->className()).contains("PopupItem"))
                popup = popup->parentItem();
            QVERIFY(popup);
            QTRY_VERIFY_WITH_TIMEOUT(popup->opacity() == 1.0 && popup->scale() == 1.0, 10000);
            QVERIFY(program.window()->grabWindow().save(pictures + "/close-question.png"));
        }
        QVERIFY(program.click(program.item("closeAnywayButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!program.window()->isVisible(), 10000);
        // The restored list is kept as this run's own copy.
        QTRY_COMPARE_WITH_TIMEOUT(
            sequencefile::read(keptCopy()).value_or(sequencefile::Content {}).lines, made, 10000);
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], firstRunOption) == 0) {
        // On the test's own X server, which it names in the environment.
        startup::setDefaultLocale();
        QApplication app(argc, argv);
        startup::configureApplication();
        FirstRun run;
        return QTest::qExec(&run, 1, argv);
    }
    // A data folder of the test's own, shared with the first run through the environment: the
    // user's own kept sequences are never touched.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    return programrig::exec<tst_KeptSequences>(argc, argv);
}

#include "tst_keptsequences.moc"
