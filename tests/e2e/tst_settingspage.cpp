#include "../support/simfixture.h"
#include "programrig.h"

#include <QFile>
#include <QTemporaryDir>

using programrig::documentWarnings;

// The Settings tab of the whole program against the simulator: what the user chooses there
// reaches the device, the firmware update runs from the file dialog to the reconnection.
class tst_SettingsPage : public QObject, programrig::Program {
    Q_OBJECT

    void startProgram() { QVERIFY(start()); }
    void stopProgram() { stop(); }
    static void acceptFile(QFileDialog *dialog, const QString &path) { QVERIFY(chooseFile(dialog, path)); }

    std::unique_ptr<pyxsim::Simulator> simulator;
    QTemporaryDir files;

    QQuickItem *settings() const { return item("settingsPage"); }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    QObject *popup(const char *name) const { return window()->findChild<QObject *>(name); }

    // Pictures for the documentation, when asked for.
    void picture(const QString &name)
    {
        const QString folder = qEnvironmentVariable("PYX_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        // Pictures only: let tab and pop-up transitions end.
        QTest::qWait(1000);
        QVERIFY(window()->grabWindow().save(QDir(folder).absoluteFilePath(name)));
    }

    void plug(pyxsim::Options options)
    {
        options.homed = true;
        options.timeFactor = 0.2;
        simulator = plugSimulator(options);
        QVERIFY(simulator);
    }

    // A switched-on device is detected and connected; the test then opens the Settings tab.
    void connectAndOpenSettings(const pyxsim::Options &options)
    {
        startProgram();
        plug(options);
        QTRY_COMPARE_WITH_TIMEOUT(windowName(), QString("mainWindow"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("AVAILABLE"), 60000);
        openSettings();
    }

    void openSettings()
    {
        click(item("settingsTab"));
        QTRY_VERIFY_WITH_TIMEOUT(settings()->isVisible(), 10000);
        // The page lays itself out in the next frame.
        QTRY_VERIFY_WITH_TIMEOUT(item("portBox")->width() > 0, 10000);
    }

    // Opens a list box with the mouse and clicks one of its entries.
    void choose(const QString &box, const QString &entry)
    {
        // The Home tab has list boxes of the same names.
        QQuickItem *combo = find(settings(), box);
        QVERIFY(combo);
        QObject *list = combo->property("popup").value<QObject *>();
        click(combo);
        // The pop-up opens with a transition; click once it stands still.
        QTRY_VERIFY_WITH_TIMEOUT(list->property("opened").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item(entry), 10000);
        click(item(entry));
        QTRY_VERIFY_WITH_TIMEOUT(!list->property("visible").toBool(), 10000);
    }

    // A shown text item whose text starts so, wherever it is (tool tips live in the overlay).
    static QQuickItem *shownText(QQuickItem *from, const QString &start)
    {
        if (!from || !from->isVisible())
            return nullptr;
        if (from->property("text").toString().startsWith(start) && from->inherits("QQuickText"))
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = shownText(child, start))
                return found;
        }
        return nullptr;
    }

    int received(const QByteArray &line) const { return countLines(*simulator, line); }

    // An image for the simulated pump: a type tag at 16 and a version text at 24.
    QByteArray image(int size, const QByteArray &version)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + 3) & 0xFF);
        bytes.replace(16, 4, "KEBU");
        bytes.replace(24, version.size() + 1, QByteArray(version).append('\0'));
        return bytes;
    }

private slots:
    void initTestCase()
    {
        programrig::installWarningCollector();
        QVERIFY(files.isValid());
    }

    void init()
    {
        documentWarnings().clear();
        clearRegistry();
    }

    void cleanup()
    {
        stopProgram();
        simulator.reset();
        clearRegistry();
        QVERIFY2(documentWarnings().isEmpty(), qPrintable(documentWarnings().join('\n')));
    }

    void syringeAndValveTypeReachTheDevice()
    {
        connectAndOpenSettings(deviceOptions(pyxsim::Model::Pyxola, 3, true));
        QCOMPARE(text("rscommAddressText"), QString("RsComm Address:\t 1"));
        QCOMPARE(text("deviceIdText"), QString("Device ID:\t\t PYX-000142"));
        QCOMPARE(text("serialNumberText"), QString("Serial Number:\t PXS00001"));
        picture("settings-page.png");

        // The valve pictures show while the pointer rests on the help button.
        QQuickItem *help = item("valveTypeHelp");
        QTest::mouseMove(
            window(), help->mapToScene(QPointF(help->width() / 2, help->height() / 2)).toPoint());
        QQuickItem *tip = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (tip = shownText(window()->contentItem(), "<ul><li><b>Ref KA1-4</b>")), 10000);
        QVERIFY(tip->property("text").toString().contains("KB2_6.png"));
        QVERIFY2(tip->height() > 3 * 150, qPrintable(QString::number(tip->height())));
        picture("valve-help.png");
        QTest::mouseMove(window(), item("portBox")->mapToScene(QPointF(5, 5)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!shownText(window()->contentItem(), "<ul><li><b>Ref KA1-4</b>"), 10000);

        simulator->clearTranscript();
        choose("syringeBox", "syringeItem_5");
        QCOMPARE(settings()->property("syringe").toInt(), 1000);
        QCOMPARE(settings()->property("forceText").toString(), QString("Normal"));
        QTRY_COMPARE_WITH_TIMEOUT(received("/_@SYRINGE=1000R"), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(received("/_!301"), 1, 10000);
        QCOMPARE(QQmlProperty::read(loaded(), "syringeSize").toInt(), 1000);

        choose("valveTypeBox", "valveTypeItem_3");
        QTRY_COMPARE_WITH_TIMEOUT(received("/_!808"), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            consoleText().contains("Initialize the device by clicking the \"INITIALIZATION\" button!"),
            10000);
        QCOMPARE(simulator->deviceState().portCount, 8);
        QCOMPARE(QQmlProperty::read(item("homePage"), "valveParams").toMap().value("count").toInt(), 8);
    }

    void valveChoicesAreRestoredAtTheNextStart()
    {
        connectAndOpenSettings(deviceOptions(pyxsim::Model::Tarqe, 3, true));
        QQuickItem *invert = item("invertBox");
        QVERIFY(invert->isVisible());
        QVERIFY(invert->property("checked").toBool());
        choose("valveTypeBox", "valveTypeItem_2");
        QTRY_COMPARE_WITH_TIMEOUT(received("/_!806"), 1, 10000);
        const bool clickAndGo = !item("clickAndGoBox")->property("checked").toBool();
        click(item("clickAndGoBox"));
        click(invert);
        QQuickItem *home = item("homePage");
        QCOMPARE(QQmlProperty::read(home, "clickAndMoveOn").toBool(), clickAndGo);
        QCOMPARE(QQmlProperty::read(home, "valveInverted").toBool(), false);
        QVERIFY(QQmlProperty::read(home, "valveParams").toMap().value("hasTwoStages").toBool());

        // A second engine on the same settings folder, the device still there: chosen by hand.
        stopProgram();
        startProgram();
        const QString port = simulator->portName();
        QTRY_VERIFY_WITH_TIMEOUT(item("port_" + port), 30000);
        click(item("port_" + port));
        QTRY_VERIFY_WITH_TIMEOUT(item("selectButton")->isEnabled(), 10000);
        click(item("selectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("AVAILABLE"), 60000);
        openSettings();
        // The device reports 6 ports, which both 6-port valves have: the saved one stays.
        QTRY_COMPARE_WITH_TIMEOUT(item("valveTypeBox")->property("currentIndex").toInt(), 2, 10000);
        QCOMPARE(item("clickAndGoBox")->property("checked").toBool(), clickAndGo);
        // Not saved: a valve-only device shows it inverted again.
        QVERIFY(item("invertBox")->property("checked").toBool());
    }

    void firmwareUpdateFromTheFileDialog()
    {
        connectAndOpenSettings(deviceOptions(pyxsim::Model::Pyxola, 3, true));
        const QByteArray bytes = image(3000, "L1.0.90.gsettings");
        const QString path = files.filePath("pump.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();

        click(item("updateFirmwareButton"));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = visibleFileDialog()), 10000);
        QCOMPARE(dialog->windowTitle(), QString("Please select a firmware"));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QVERIFY(dialog->nameFilters().contains("Binary files (*.bin)"));
        acceptFile(dialog, path);

        QObject *progress = popup("progressDialog");
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->property("opened").toBool(), 10000);
        QVERIFY(!visibleFileDialog());
        // Under way: the bar has moved and the time left is shown.
        QTRY_VERIFY_WITH_TIMEOUT(item("progressBar")->property("value").toDouble() >= 40, 120000);
        QVERIFY(progress->property("visible").toBool());
        QVERIFY2(text("progressText").contains("Time remaining: "), qPrintable(text("progressText")));
        QVERIFY(text("progressPercent").endsWith("%"));
        picture("firmware-progress.png");

        QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 120000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            consoleText().contains("Firmware updated successfully to L1.0.90.gsettings"),
            qPrintable(consoleText()), 60000);
        // Reconnected as a device with current firmware, which reported its new version.
        QTRY_COMPARE_WITH_TIMEOUT(
            text("firmwareVersionText"), QString("Firmware version:\t L1.0.90.gsettings"), 60000);
        QVERIFY2(
            QStringList({ "CONNECTED", "AVAILABLE", "VALVE_NOT_INITIALIZED", "BUSY" }).contains(mainState()),
            qPrintable(mainState()));
        QCOMPARE(simulator->ispFlash().mid(8192, bytes.size()), bytes);
    }

    void portChosenOnTheSettingsPageAfterCancelledDetection()
    {
        plug(deviceOptions(pyxsim::Model::Pyxola, 3, true));
        startProgram();
        // With one port present the window opens on "Manual"; "Cancel" is on "Auto".
        click(item("autoTab"));
        QTRY_VERIFY_WITH_TIMEOUT(item("cancelButton") && item("cancelButton")->isVisible(), 10000);
        click(item("cancelButton"));
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("DISCONNECTED"), 30000);
        openSettings();
        QCOMPARE(text("deviceIdText"), QString("Device ID:\t\t -"));
        QVERIFY(!item("updateFirmwareButton")->isEnabled());

        choose("portBox", "portItem_" + simulator->portName());
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("AVAILABLE"), 60000);
        QCOMPARE(item("portBox")->property("currentText").toString(), simulator->portName() + " (PXS00001)");
        QTRY_COMPARE_WITH_TIMEOUT(text("deviceIdText"), QString("Device ID:\t\t PYX-000142"), 10000);

        // "About" opens the software information; its button and Escape close it.
        QObject *about = popup("aboutDialog");
        QVERIFY(about);
        click(item("aboutButton"));
        QTRY_VERIFY_WITH_TIMEOUT(about->property("opened").toBool(), 10000);
        QCOMPARE(about->property("title").toString(), QString("Software Info"));
        click(item("aboutCloseButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!about->property("visible").toBool(), 10000);
        click(item("aboutButton"));
        QTRY_VERIFY_WITH_TIMEOUT(about->property("opened").toBool(), 10000);
        // Keys go to the focused window; without a window manager nobody else focuses it.
        window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window(), 10000));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!about->property("visible").toBool(), 10000);
    }
};

int main(int argc, char *argv[])
{
    // A user whose regional settings write 1,5.
    qputenv("LC_ALL", "de_DE.UTF-8");
    return programrig::exec<tst_SettingsPage>(argc, argv);
}

#include "tst_settingspage.moc"
