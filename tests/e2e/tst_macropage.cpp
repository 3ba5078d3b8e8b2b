#include "programrig.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

using programrig::Program;
using programrig::SimulatorProcess;

// A protocol recorded on the pump, made into a named sequence on the "Sequence recording" tab,
// run, exported, imported and run again, all checked on what the simulated device received.
// Recording and running take a while, so the run and the file round trip are tests of their own.
class tst_MacroPage : public QObject {
    Q_OBJECT

    Program program;
    QTemporaryDir folder;

    QQuickItem *item(const QString &name) const { return program.item(name); }
    QQuickItem *page() const { return item("macroPage"); }

    QAbstractItemModel *model(const char *name) const
    {
        return qvariant_cast<QAbstractItemModel *>(page()->property(name));
    }

    static QVariant cell(QAbstractItemModel *model, int row, const QByteArray &role)
    {
        return model->data(model->index(row, 0), model->roleNames().key(role));
    }

    // The simulator's transcript of the test function running.
    QString transcript;
    QStringList received() const { return programrig::receivedLines(transcript); }

    void typeInto(QQuickItem *field, const QString &text) { program.typeInto(field, text); }

    void clickRow(int row)
    {
        QQuickItem *rowItem = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((rowItem = item("commandRow" + QString::number(row))), 10000);
        const QPointF at = rowItem->mapToScene(QPointF(100, rowItem->height() / 2));
        QTest::mouseClick(program.window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }

    void swipeRow(int row)
    {
        QQuickItem *rowItem = item("commandRow" + QString::number(row));
        QVERIFY(rowItem);
        const qreal y = rowItem->height() / 2;
        QPoint at = rowItem->mapToScene(QPointF(20, y)).toPoint();
        QTest::mousePress(program.window(), Qt::LeftButton, Qt::NoModifier, at);
        for (qreal x = 20; x <= rowItem->width() - 20; x += 40) {
            at = rowItem->mapToScene(QPointF(x, y)).toPoint();
            QTest::mouseMove(program.window(), at, 5);
        }
        QTest::mouseRelease(program.window(), Qt::LeftButton, Qt::NoModifier, at);
        QObject *swipe = qvariant_cast<QObject *>(rowItem->property("swipe"));
        QTRY_VERIFY_WITH_TIMEOUT(swipe->property("complete").toBool(), 10000);
        QVERIFY(program.click(rowItem));
    }

    // Waits until the device has finished what it was given and gives its error code (-1 when
    // it stays busy).
    static int deviceErrorWhenReady(SimulatorProcess &simulator)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const QString state = simulator.ask("state", "plugged");
            if (state.contains(" ready "))
                return state.mid(state.indexOf("error=") + 6).section(' ', 0, 0).toInt();
            QTest::qWait(50);
        }
        return -1;
    }

    QString chooseInFileDialog(const QString &path, QFileDialog::AcceptMode mode)
    {
        QFileDialog *dialog = nullptr;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((dialog = Program::visibleFileDialog()), 10000); }();
        if (!dialog)
            return "no file dialog";
        if (dialog->windowTitle() != "Please select a file" || dialog->acceptMode() != mode
            || dialog->nameFilters() != QStringList { "Pyxola sequences/macros (*.pyxs *.pyxm)" })
            return "file dialog not as offered: " + dialog->windowTitle();
        return Program::chooseFile(dialog, path) ? QString() : "no name field";
    }

    void nameSequence(const QString &name) { program.nameSequence(name); }

    void runSequence(int row)
    {
        QQuickItem *run = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((run = item("runSequence" + QString::number(row))), 10000);
        QVERIFY(run->isEnabled());
        QVERIFY(program.click(run));
    }

    // The main window without a device, on the sequence tab.
    void openDisconnected()
    {
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(item("cancelButton") && item("cancelButton")->isVisible(), 10000);
        QVERIFY(program.click(item("cancelButton")));
        QTRY_COMPARE_WITH_TIMEOUT(program.windowName(), QString("mainWindow"), 30000);
        QVERIFY(program.click(item("sequenceTab")));
        QTRY_VERIFY_WITH_TIMEOUT(page()->isVisible(), 10000);
    }

    // A button that has just appeared, clicked once it has been laid out and drawn.
    void clickShown(const QString &name)
    {
        QTRY_VERIFY_WITH_TIMEOUT(item(name) && item(name)->isVisible(), 10000);
        program.window()->grabWindow();
        QVERIFY(program.click(item(name)));
    }

    QString sequenceOf(const QString &name)
    {
        QAbstractItemModel *sequences = model("macroModel");
        const int rows = sequences->rowCount();
        nameSequence(name);
        if (sequences->rowCount() != rows + 1)
            return "no new sequence";
        return cell(sequences, rows, "command").toString();
    }

    // Recorded as a user records it: a volume on the Home tab, then "Pickup" and "Dispense"
    // twice; on the "Sequence recording" tab the four moves looped three times, a delay after
    // them, and all of it named "wash", once the program has connected to the simulator. Gives
    // the moves the device received and the sequence.
    void recordWash(SimulatorProcess &simulator, QStringList &moves, QString &wash)
    {
        QVERIFY(!simulator.portName().isEmpty());
        program.waitForConnection();
        QCOMPARE(deviceErrorWhenReady(simulator), 0);
        QAbstractItemModel *commands = model("cmdModel");
        QAbstractItemModel *sequences = model("macroModel");
        QCOMPARE(commands->rowCount(), 0);

        const QStringList before = received();
        typeInto(item("volumeField"), "100");
        QQuickItem *slider = item("positionSlider");
        for (int round = 0; round < 2; ++round) {
            for (const auto &[button, stroke] :
                { std::pair("pickupButton", 600), std::pair("dispenseButton", 0) }) {
                QTRY_VERIFY_WITH_TIMEOUT(item(button)->isEnabled(), 30000);
                const int rows = commands->rowCount();
                QVERIFY(program.click(item(button)));
                QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), rows + 1, 10000);
                QCOMPARE(deviceErrorWhenReady(simulator), 0);
                // The page checks the next move against the plunger position it was told.
                QTRY_COMPARE_WITH_TIMEOUT(qRound(slider->property("value").toDouble()), stroke, 30000);
            }
        }
        QCOMPARE(commands->rowCount(), 4);
        for (const QString &line : received().mid(before.size())) {
            if (line.startsWith("/_u"))
                moves << line;
        }
        QCOMPARE(moves.size(), 4);

        QVERIFY(program.click(item("sequenceTab")));
        QTRY_VERIFY_WITH_TIMEOUT(page()->isVisible(), 10000);
        for (int row = 0; row < 4; ++row)
            clickRow(row);
        typeInto(item("loopField"), "3");
        QTRY_VERIFY_WITH_TIMEOUT(item("loopButton")->isEnabled(), 10000);
        QVERIFY(program.click(item("loopButton")));
        for (int row = 0; row < 4; ++row)
            QCOMPARE(cell(commands, row, "loopNumber").toInt(), 3);
        typeInto(item("delayField"), "500");
        QVERIFY(program.click(item("delayButton")));
        QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), 5, 10000);
        QCOMPARE(cell(commands, 4, "text").toString(), QString("500 millisecond(s) delay"));

        nameSequence("wash");
        QCOMPARE(sequences->rowCount(), 1);
        QString body;
        for (const QString &move : moves)
            body += move.mid(2, move.size() - 3);
        wash = "/_g" + body + "G3M500R";
        QCOMPARE(cell(sequences, 0, "text").toString(), QString("wash"));
        QCOMPARE(cell(sequences, 0, "command").toString(), wash);
    }

private slots:
    void initTestCase()
    {
        programrig::beginCase();
        QVERIFY(folder.isValid());
    }

    void cleanupTestCase() { programrig::endCase(program); }

    // Removed commands and sequences come back with "Undo" or Ctrl+Z, the recorder's entries
    // too (the sequence built afterwards is the one built before); sequence files get their
    // extension and the file dialog opens where the user last chose a file, also after a restart.
    void undoRemovalsAndSequenceFileFolders()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        // As on a fresh install: no folder chosen by an earlier run of this test.
        QSettings().remove("sequenceFolder");
        openDisconnected();
        QAbstractItemModel *commands = model("cmdModel");
        QAbstractItemModel *sequences = model("macroModel");
        for (const char *delay : { "100", "200", "300", "400" }) {
            typeInto(item("delayField"), delay);
            const int rows = commands->rowCount();
            QVERIFY(program.click(item("delayButton")));
            QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), rows + 1, 10000);
        }
        clickRow(1);
        clickRow(2);
        typeInto(item("loopField"), "2");
        QTRY_VERIFY_WITH_TIMEOUT(item("loopButton")->isEnabled(), 10000);
        QVERIFY(program.click(item("loopButton")));
        const QString sequence = sequenceOf("before");
        QCOMPARE(sequence, QString("/_M100gM200M300G2M400R"));

        clickRow(0);
        QVERIFY(program.click(item("clearButton")));
        QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), 1, 10000);
        clickShown("undoButton");
        QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), 4, 10000);
        for (int row = 0; row < 4; ++row)
            QCOMPARE(cell(commands, row, "checked").toBool(), row < 3);
        QCOMPARE(cell(commands, 2, "loopNumber").toInt(), 2);
        QCOMPARE(sequenceOf("after clear"), sequence);

        swipeRow(3);
        QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), 3, 10000);
        // Shortcuts go to the active window; without a window manager nothing activates it.
        program.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(program.window(), 10000));
        QTest::keyClick(program.window(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), 4, 10000);
        QCOMPARE(sequenceOf("after swipe"), sequence);

        QTRY_VERIFY_WITH_TIMEOUT(item("deleteSequence0"), 10000);
        QVERIFY(program.click(item("deleteSequence0")));
        QTRY_COMPARE_WITH_TIMEOUT(sequences->rowCount(), 2, 10000);
        clickShown("undoButton");
        QTRY_COMPARE_WITH_TIMEOUT(sequences->rowCount(), 3, 10000);
        QCOMPARE(cell(sequences, 0, "text").toString(), QString("before"));

        // The first dialog opens in the documents folder; a name without an extension gets one.
        QVERIFY(program.click(item("exportButton")));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = Program::visibleFileDialog()), 10000);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(documents).canonicalPath());
        QCOMPARE(chooseInFileDialog(folder.filePath("transfer"), QFileDialog::AcceptSave), QString());
        const QString file = folder.filePath("transfer.pyxs");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 10000);
        QVERIFY(!QFile::exists(folder.filePath("transfer")));
        QTRY_VERIFY_WITH_TIMEOUT(program.consoleText().contains("3 sequence(s) exported to " + file), 10000);

        program.stop();
        openDisconnected();
        QVERIFY(program.click(item("importButton")));
        QTRY_VERIFY_WITH_TIMEOUT((dialog = Program::visibleFileDialog()), 10000);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
        QCOMPARE(chooseInFileDialog(file, QFileDialog::AcceptOpen), QString());
        QTRY_COMPARE_WITH_TIMEOUT(model("macroModel")->rowCount(), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            program.consoleText().contains("3 sequence(s) imported from " + file), 10000);
        program.stop();
    }

    // A protocol recorded on the pump, made into a named sequence and run; the run is recorded
    // like any command.
    void recordLoopDelayNameRun()
    {
        QVERIFY(program.start());
        transcript = folder.filePath("run.txt");
        SimulatorProcess simulator({ "--homed", "--time-factor", "0.25", "--transcript", transcript });
        QStringList moves;
        QString wash;
        recordWash(simulator, moves, wash);
        if (QTest::currentTestFailed())
            return;

        runSequence(0);
        QTRY_VERIFY_WITH_TIMEOUT(received().contains(wash), 10000);
        QCOMPARE(deviceErrorWhenReady(simulator), 0);
        QTRY_VERIFY_WITH_TIMEOUT(program.consoleText().contains("Running wash"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(model("cmdModel")->rowCount(), 6, 10000);
        program.stop();
    }

    // The recorded sequence exported, removed, imported and run as it was; a swiped-away command
    // leaves the recorder with the page, and the run of the imported sequence is in the next one.
    void exportImportRunImported()
    {
        QVERIFY(program.start());
        transcript = folder.filePath("import.txt");
        SimulatorProcess simulator({ "--homed", "--time-factor", "0.25", "--transcript", transcript });
        QStringList moves;
        QString wash;
        recordWash(simulator, moves, wash);
        if (QTest::currentTestFailed())
            return;
        QAbstractItemModel *commands = model("cmdModel");
        QAbstractItemModel *sequences = model("macroModel");

        const QString file = folder.filePath("wash.pyxs");
        QVERIFY(program.click(item("exportButton")));
        QCOMPARE(chooseInFileDialog(file, QFileDialog::AcceptSave), QString());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 10000);
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("wash\xE2\x90\x9C") + wash.toLatin1() + "\r\n");

        QVERIFY(program.click(item("deleteSequence0")));
        QTRY_COMPARE_WITH_TIMEOUT(sequences->rowCount(), 0, 10000);
        QVERIFY(!item("exportButton")->isEnabled());
        QVERIFY(program.click(item("importButton")));
        QCOMPARE(chooseInFileDialog(file, QFileDialog::AcceptOpen), QString());
        QTRY_COMPARE_WITH_TIMEOUT(sequences->rowCount(), 1, 10000);
        QCOMPARE(cell(sequences, 0, "text").toString(), QString("wash"));
        QCOMPARE(cell(sequences, 0, "command").toString(), wash);
        QVERIFY(!received().contains(wash));
        // scripts/screenshot.sh takes the tab's picture here, before the run: the simulator runs
        // at four times the pump's pace, so a finished run's time would not be the pump's.
        const QString pictures = qEnvironmentVariable("PYX_SCREENSHOT_DIR");
        if (!pictures.isEmpty())
            QVERIFY(program.window()->grabWindow().save(pictures + "/sequence-page.png"));
        runSequence(0);
        QTRY_COMPARE_WITH_TIMEOUT(received().count(wash), 1, 10000);
        QCOMPARE(deviceErrorWhenReady(simulator), 0);

        QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), 6, 10000);
        swipeRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(commands->rowCount(), 5, 10000);
        QCOMPARE(cell(commands, 0, "loopNumber").toInt(), 3);
        nameSequence("rinse");
        QTRY_COMPARE_WITH_TIMEOUT(sequences->rowCount(), 2, 10000);
        const QString washBody = wash.mid(2, wash.size() - 3);
        QString rest;
        for (const QString &move : moves.mid(1))
            rest += move.mid(2, move.size() - 3);
        QCOMPARE(cell(sequences, 1, "text").toString(), QString("rinse"));
        QCOMPARE(cell(sequences, 1, "command").toString(), "/_g" + rest + "G3M500" + washBody + "R");

        program.stop();
    }
};

int main(int argc, char *argv[])
{
    return programrig::exec<tst_MacroPage>(argc, argv);
}

#include "tst_macropage.moc"
