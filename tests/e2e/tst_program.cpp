/*
 * Runs the whole program in this process and plays its user: mouse clicks go in through the shared
 * Program helper, and results are read back from QML properties, the console text and files on
 * disk. Devices are simulator processes, or a hand-written port entry in the registry folder that
 * both sides look at. Whether a device exists before or after the program starts decides which
 * detection path a test takes, so the order of those two steps matters. Around each test the
 * registry and the collected document warnings are cleared, and a test also fails if its documents
 * warned.
 */
#include "programrig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using programrig::Program;
using programrig::SimulatorProcess;

namespace {

// Records every value a property of a document takes.
class PropertyRecorder : public QObject {
    Q_OBJECT

public:
    // The starting value is recorded along with the later changes, so the list has an entry as
    // soon as the recorder exists and last() can be called on it. The property needs a notify
    // signal, or no later change arrives here.
    PropertyRecorder(QObject *object, const char *name) : property(object, name)
    {
        property.connectNotifySignal(this, SLOT(record()));
        record();
    }

    QStringList values;

public slots:
    void record()
    {
        const QString value = property.read().toString();
        // Only a repeat of the latest value is dropped: the readings A, A, B, A are kept as A, B,
        // A.
        if (values.isEmpty() || values.last() != value)
            values << value;
    }

private:
    QQmlProperty property;
};

} // namespace

// The whole program with simulated devices: its start-up, its documents and the plug-in, driven
// through the windows with mouse events.
class tst_Program : public QObject {
    Q_OBJECT

    Program program;

    QQuickWindow *window() const { return program.window(); }
    QQuickItem *loaded() const { return program.loaded(); }
    QQuickItem *item(const QString &name) const { return program.item(name); }
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton)
    {
        // A failed check here returns from this helper only. The calling test is marked as failed
        // but carries on with its next line.
        QVERIFY2(program.click(target, button), "nothing to click");
    }
    QString windowName() const { return program.windowName(); }
    QString mainState() const { return program.mainState(); }
    QString consoleText() const { return program.consoleText(); }
    void startProgram() { QVERIFY(program.start()); }
    static QDir registry() { return Program::registry(); }
    static void clearRegistry() { Program::clearRegistry(); }

    // A port entry whose device file is no terminal: listed like any port, but it cannot be opened.
    QString announceBrokenPort()
    {
        const QDir folder = registry();
        const QString device = folder.absoluteFilePath("not-a-tty");
        // The temporary object closes the file at the end of the statement and leaves an ordinary
        // empty file behind, which exists but is no serial device.
        QFile(device).open(QIODevice::WriteOnly);
        // The entry names this test's own process as owner, one that is alive for as long as the
        // test runs.
        QJsonObject entry { { "portName", "tty.broken-1" }, { "systemLocation", device },
            { "serialNumber", "BRK1" }, { "description", "broken adapter" }, { "manufacturer", "Orvik" },
            { "vendorIdentifier", 0x0403 }, { "productIdentifier", 0x6015 },
            { "ownerPid", QCoreApplication::applicationPid() } };
        // QSaveFile writes to a temporary file and renames it on commit, so a program watching the
        // folder does not come across a half-written entry.
        QSaveFile file(folder.absoluteFilePath("tty.broken-1.port"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(entry).toJson());
        file.commit();
        return "tty.broken-1";
    }

private slots:
    // After the test library has installed its own handler, which this one passes lines on to.
    void initTestCase() { programrig::installWarningCollector(); }

    // Runs before each test function, so warnings and port entries left from an earlier one are
    // not counted against the next.
    void init()
    {
        programrig::documentWarnings().clear();
        clearRegistry();
    }

    void cleanup()
    {
        // Stopping comes first so that warnings raised while the documents are torn down are
        // counted too. The check comes last because a failing QVERIFY2 leaves the function, which
        // would skip the clearing of the registry.
        program.stop();
        clearRegistry();
        QVERIFY2(
            programrig::documentWarnings().isEmpty(), qPrintable(programrig::documentWarnings().join('\n')));
    }

    void switchedOnDeviceIsDetectedAndUnpluggingDisconnects()
    {
        // Started with an empty registry, the program opens on detection tab 0; with a device
        // already present it opens on tab 1, as the next test checks.
        startProgram();
        QCOMPARE(item("detectionTabBar")->property("currentIndex").toInt(), 0);

        SimulatorProcess simulator;
        QVERIFY(!simulator.portName().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(windowName(), QString("mainWindow"), 30000);
        // Attached before the wait for AVAILABLE, because a status shown only in passing could
        // fall between two polls of a QTRY macro. The recorder gets it from the change signal
        // instead.
        PropertyRecorder status(loaded(), "statusMsg");
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("AVAILABLE"), 60000);
        QCOMPARE(status.values.last(), QString("Ready"));
        // The pump homes after connecting; the data refresh of the connection finds its valve
        // uninitialised, and the home page says so in place of "Connected".
        QVERIFY2(status.values.contains("Valve not initialized"), qPrintable(status.values.join(", ")));
        QCOMPARE(window()->visibility(), QWindow::Maximized);
        QCOMPARE(QQmlProperty::read(loaded(), "selectedPort").toString(), simulator.portName());
        // The monitor announces the device it connected to.
        QVERIFY2(consoleText().contains("Pyxola (Lab) ready!"), qPrintable(consoleText()));
        // Device reports reached the pages.
        QQuickItem *settings = item("settingsPage");
        QTRY_COMPARE_WITH_TIMEOUT(settings->property("rscomm_address").toString(), QString("1"), 10000);
        QVERIFY(settings->property("pump_ID").toString() != "-");

        // The simulator process stays alive and only its device goes away, so the program has to
        // notice the loss by itself.
        simulator.command("unplug");
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("DISCONNECTED"), 30000);
        QCOMPARE(QQmlProperty::read(loaded(), "statusMsg").toString(), QString("Disconnected"));
        QCOMPARE(QQmlProperty::read(loaded(), "serialNumber").toString(), QString("-"));
    }

    void devicePresentAtStartIsChosenByHand()
    {
        // The simulator has to be up before the program starts; a device that appears later takes
        // the automatic path of the test above.
        SimulatorProcess simulator({ "--serial", "PYX123A" });
        const QString port = simulator.portName();
        QVERIFY(!port.isEmpty());
        startProgram();
        QCOMPARE(item("detectionTabBar")->property("currentIndex").toInt(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(item("port_" + port), 30000);
        // The list shows the serial number without its final letter: PYX123A is offered as PYX123,
        // and the main window shows the same short form.
        QCOMPARE(item("port_" + port)->property("text").toString(), port + " (PYX123)");
        QVERIFY(!item("selectButton")->isEnabled());
        click(item("port_" + port));
        QTRY_VERIFY_WITH_TIMEOUT(item("selectButton")->isEnabled(), 10000);
        click(item("selectButton"));

        QTRY_COMPARE_WITH_TIMEOUT(windowName(), QString("mainWindow"), 30000);
        QCOMPARE(QQmlProperty::read(loaded(), "serialNumber").toString(), QString("PYX123"));
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("AVAILABLE"), 60000);
    }

    void portThatCannotBeOpenedStillOpensTheMainWindow()
    {
        const QString port = announceBrokenPort();
        startProgram();
        QTRY_VERIFY_WITH_TIMEOUT(item("port_" + port), 30000);
        click(item("port_" + port));
        click(item("selectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(windowName(), QString("mainWindow"), 30000);
        // Choosing a port leads to the main window even when opening it fails; the failure shows
        // in the state and in the console message awaited next.
        QCOMPARE(mainState(), QString("DISCONNECTED"));
        QTRY_VERIFY_WITH_TIMEOUT(consoleText().contains("Failed to open port " + port
                                     + ". Device is either already connected to another interface or is "
                                       "not an Orvik product."),
            10000);
    }

    void cancelledDetectionThenConsoleSavedToAFile()
    {
        startProgram();
        click(item("cancelButton"));
        QTRY_COMPARE_WITH_TIMEOUT(windowName(), QString("mainWindow"), 30000);
        QCOMPARE(mainState(), QString("DISCONNECTED"));
        // Called by name through the meta-object, so the test needs no controller header. It
        // plants a known line to look for in the console, the saved file and the run record.
        QMetaObject::invokeMethod(
            window()->findChild<QObject *>("serialController"), "logMessage", Q_ARG(QString, "line to keep"));
        QTRY_VERIFY_WITH_TIMEOUT(consoleText().contains("line to keep"), 10000);

        click(item("consoleText"), Qt::RightButton);
        QTRY_VERIFY_WITH_TIMEOUT(item("consoleSaveItem") && item("consoleSaveItem")->isVisible(), 10000);
        click(item("consoleSaveItem"));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = Program::visibleFileDialog()), 10000);
        QCOMPARE(dialog->windowTitle(), QString("Please choose a file"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        const QString path = QDir::current().absoluteFilePath("console.txt");
        // A file left by an earlier run would satisfy the wait for its existence below without
        // anything having been saved.
        QFile::remove(path);
        QVERIFY(Program::chooseFile(dialog, path));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("line to keep"));

        // The run record has the line too, dated, in the data folder's logs.
        const QDir logs(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/logs");
        // Looks up and reads the file afresh on each call, so the wait below can poll it. With no
        // file yet, or one that cannot be opened, it gives empty bytes, which do not match, and
        // the wait goes on.
        const auto recorded = [&] {
            // The process id in the name picks out this run's record among those of earlier runs.
            const QStringList names = logs.entryList(
                { QString("PyxolaQuick-*-%1.txt").arg(QCoreApplication::applicationPid()) }, QDir::Files);
            QFile file(names.isEmpty() ? QString() : logs.filePath(names.first()));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The pattern wants the line whole, from newline to newline, with milliseconds as three
        // digits after a colon, as in 09:07:03:042.
        QTRY_VERIFY_WITH_TIMEOUT(
            QRegularExpression("\\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} ---- line to keep\\n")
                .match(QString::fromUtf8(recorded()))
                .hasMatch(),
            10000);
        QVERIFY(item("consoleLogFolderItem"));
    }
};

int main(int argc, char *argv[])
{
    // A user whose regional settings write 1,5.
    qputenv("LC_ALL", "de_DE.UTF-8");
    // The locale is set before the application is created, since Qt takes its system locale from
    // the environment. LC_ALL outranks LANG and the other LC_ variables, so the decimal comma
    // applies whatever the machine is set to.
    return programrig::exec<tst_Program>(argc, argv);
}

#include "tst_program.moc"
