// Two programs side by side, each on its own simulated device: one in this process, driven with
// Qt's events, the other a PyxolaQuick process, driven through the X server as a user would.
#include "programrig.h"
#include "xinput.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlProperty>
#include <QScreen>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>

using programrig::documentWarnings;
using programrig::Program;
using programrig::receivedLines;
using programrig::SimulatorProcess;

namespace {
constexpr int patience = 30000;

struct Device {
    QString transcript;
    std::unique_ptr<SimulatorProcess> simulator;
    QString port;

    explicit Device(const QString &name)
        : transcript(QDir::current().absoluteFilePath(name + "-transcript.txt"))
    {
        QFile::remove(transcript);
        simulator = std::make_unique<SimulatorProcess>(QStringList {
            "--homed", "--port-name", name, "--serial", name.toUpper(), "--transcript", transcript });
        port = simulator->portName();
    }

    QStringList received() const { return receivedLines(transcript); }

    // Waits without running this process's event loop, so its own program stands still meanwhile.
    bool receivesWithoutEvents(const QString &line, int after, int times = 1) const
    {
        QDeadlineTimer deadline(patience);
        while (!deadline.hasExpired()) {
            if (received().mid(after).count(line) >= times)
                return true;
            QThread::msleep(50);
        }
        qWarning("%s: %s not among %s", qPrintable(port), qPrintable(line),
            qPrintable(received().mid(after).join(", ")));
        return false;
    }

    bool receives(const QString &line, int after) const
    {
        if (QTest::qWaitFor([&] { return received().mid(after).contains(line); }, patience))
            return true;
        qWarning("%s: %s not among %s", qPrintable(port), qPrintable(line),
            qPrintable(received().mid(after).join(", ")));
        return false;
    }
};

// A PyxolaQuick process beside the test's own program.
class OtherProgram {
public:
    explicit OtherProgram(const QStringList &arguments)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QDir::current().absoluteFilePath("other-program-output.txt"));
        process.start(QString(PYX_BIN_DIR) + "/PyxolaQuick", arguments);
        process.waitForStarted(patience);
    }
    ~OtherProgram()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGCONT);
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }

private:
    QProcess process;
};

// The device's plunger position, as the simulator reports it.
int plungerOf(Device &device)
{
    const QString state = device.simulator->ask("state", "plugged");
    const int at = state.indexOf("plunger=");
    return at < 0 ? -1 : state.mid(at + 8).section(' ', 0, 0).toInt();
}

} // namespace

class tst_SideBySide : public QObject {
    Q_OBJECT

    Program program;

    // The test's own program, started as `PyxolaQuick --port NAME` would start it.
    bool startOn(const QString &port)
    {
        program.engine = std::make_unique<QQmlApplicationEngine>();
        program.engine->addImportPath(PYX_BIN_DIR);
        startup::loadRoot(*program.engine, startup::parseArguments({ "PyxolaQuick", "--port", port }));
        return program.window() && QTest::qWaitForWindowExposed(program.window(), patience);
    }

    bool clickWhenEnabled(const QString &name)
    {
        QQuickItem *target = program.item(name);
        if (!target
            || !QTest::qWaitFor([&] { return target->isEnabled() && target->isVisible(); }, patience)) {
            qWarning("cannot click %s", qPrintable(name));
            return false;
        }
        return program.click(target);
    }

    // The centre of an item of our window, as a point of the other program's window of the same
    // size and content.
    QPoint sameSpotIn(const QRect &otherWindow, const QString &name)
    {
        QQuickItem *target = program.item(name);
        if (!target)
            return {};
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        return otherWindow.topLeft() + centre.toPoint();
    }

private slots:
    void initTestCase() { programrig::installWarningCollector(); }

    void init() { Program::clearRegistry(); }

    void cleanup() { program.stop(); }

    void cleanupTestCase()
    {
        QVERIFY2(documentWarnings().isEmpty(), qPrintable(documentWarnings().join('\n')));
    }

    // Each program opens the port it was given, without a detection window, and each moves only
    // its own pump.
    void twoWindowsDriveTwoDevices()
    {
        XInput input;
        if (!input.usable())
            QSKIP("no X server with the XTest extension");
        Device left("tty.left");
        Device right("tty.right");
        QVERIFY(!left.port.isEmpty() && !right.port.isEmpty());

        QVERIFY(startOn(left.port));
        QCOMPARE(program.windowName(), QString("mainWindow"));
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("AVAILABLE"), patience);
        QCOMPARE(program.window()->property("selectedPort").toString(), left.port);

        OtherProgram other({ "--port", right.port });
        QVERIFY(other.running());
        // Its monitor polls once the connection is made: the main window is up.
        QVERIFY(right.receives("/_Q", 0));
        QRect otherWindow;
        QTRY_VERIFY_WITH_TIMEOUT(
            (otherWindow = input.windowOf(other.pid())).size() == program.window()->size(), patience);

        // Ours: 100 μL of 500 at V150 are 600 steps.
        const int leftBefore = left.received().size();
        program.typeInto(program.item("volumeField"), "100");
        QVERIFY(clickWhenEnabled("pickupButton"));
        QVERIFY(left.receives("/_u20133N0P600R", leftBefore));

        // The other: the same clicks at the same spots of its window, while ours moves.
        const int rightBefore = right.received().size();
        input.click(sameSpotIn(otherWindow, "volumeField"));
        input.type("250");
        input.click(sameSpotIn(otherWindow, "pickupButton"));
        QVERIFY(right.receives("/_u20133N0P1500R", rightBefore));

        QTRY_COMPARE_WITH_TIMEOUT(plungerOf(left), 600, patience);
        QTRY_COMPARE_WITH_TIMEOUT(plungerOf(right), 1500, patience);
        // Neither device heard the other's command.
        QVERIFY(!left.received().contains("/_u20133N0P1500R"));
        QVERIFY(!right.received().contains("/_u20133N0P600R"));

        // One syringe setting for all windows: the last one to change it wins, and a window that
        // closes afterwards leaves it so. Each choice goes to its own window's device only.
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Orvik/PyxolaQuick.conf";
        const auto storedSyringe = [&] {
            return QSettings(settingsFile, QSettings::IniFormat).value("syringeVolSettings").toInt();
        };
        // A click gives the box the focus and opens its list; with the list closed again, an
        // arrow key chooses the next entry.
        QVERIFY(program.click(program.item("syringeBox")));
        QTest::qWait(300);
        QTest::keyClick(program.window(), Qt::Key_Escape);
        QTest::qWait(300);
        QTest::keyClick(program.window(), Qt::Key_Up);
        QVERIFY(left.receives("/_@SYRINGE=250R", 0));
        QTRY_COMPARE_WITH_TIMEOUT(storedSyringe(), 250, patience);
        input.click(sameSpotIn(otherWindow, "syringeBox"));
        QThread::msleep(300);
        input.press({ "Escape" });
        QThread::msleep(300);
        input.press({ "Down" });
        QVERIFY(right.receives("/_@SYRINGE=1000R", 0));
        QTRY_COMPARE_WITH_TIMEOUT(storedSyringe(), 1000, patience);
        QVERIFY(!left.received().contains("/_@SYRINGE=1000R"));
        QVERIFY(!right.received().contains("/_@SYRINGE=250R"));

        // Each window keeps its own copy of its sequences. The other window's dialog is reached
        // at the spots of ours, which is open meanwhile.
        QVERIFY(program.click(program.item("sequenceTab")));
        input.click(sameSpotIn(otherWindow, "sequenceTab"));
        QVERIFY(clickWhenEnabled("createSequenceButton"));
        QTRY_VERIFY_WITH_TIMEOUT(
            program.item("nameField") && program.item("nameField")->isVisible(), patience);
        input.click(sameSpotIn(otherWindow, "createSequenceButton"));
        QThread::msleep(500); // the dialog opens
        input.click(sameSpotIn(otherWindow, "nameField"));
        input.type("right");
        input.click(sameSpotIn(otherWindow, "nameOkButton"));
        program.typeInto(program.item("nameField"), "left");
        QVERIFY(program.click(program.item("nameOkButton")));
        const QDir data(qEnvironmentVariable("XDG_DATA_HOME") + "/Orvik/PyxolaQuick");
        const auto keptNames = [&] {
            QStringList names;
            for (const QString &copy : data.entryList({ "sequences-live-*.pyxs" }, QDir::Files)) {
                QFile file(data.filePath(copy));
                file.open(QIODevice::ReadOnly);
                QStringList inCopy;
                for (const QString &line :
                    QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts))
                    inCopy << line.section(QChar(0x241C), 0, 0);
                names << inCopy.join('+');
            }
            names.sort();
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(keptNames(), QStringList({ "left", "right" }), patience);

        // A picture of the screen for the eye, ours moved aside so both windows show.
        if (qEnvironmentVariableIsSet("PYX_SIDE_SCREENSHOT")) {
            program.window()->setPosition(otherWindow.topLeft() + QPoint(380, 210));
            QTest::qWait(1000);
            program.window()->screen()->grabWindow(0).save(
                qEnvironmentVariable("PYX_SIDE_SCREENSHOT") + "-two.png");
        }
        program.stop();
        QCOMPARE(storedSyringe(), 1000);
    }

    // Two devices switched on together, one of which another program takes at once: detection
    // here takes the other one instead of giving up on two new ports.
    void detectionSkipsThePortAnotherProgramHolds()
    {
        QVERIFY(program.start());
        QCOMPARE(QQmlProperty::read(program.item("detectionTabBar"), "currentIndex").toInt(), 0);

        // From here until the other program holds its port, this process's event loop stands still,
        // so our detection sees both ports appear at once.
        Device left("tty.left");
        Device right("tty.right");
        QVERIFY(!left.port.isEmpty() && !right.port.isEmpty());
        OtherProgram other({ "--port", left.port });
        QVERIFY(left.receivesWithoutEvents("/_Q", 0));

        QTRY_COMPARE_WITH_TIMEOUT(program.windowName(), QString("mainWindow"), patience);
        QCOMPARE(program.window()->property("selectedPort").toString(), right.port);
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("AVAILABLE"), patience);
        QVERIFY(right.receives("/_Q", 0));
        QVERIFY(other.running());
    }

    // A port another program holds, named at start: the detection window says why, and its
    // manual list marks that port, while the other one can still be chosen.
    void portInUseAtStart()
    {
        Device left("tty.left");
        Device right("tty.right");
        OtherProgram other({ "--port", left.port });
        QVERIFY(left.receivesWithoutEvents("/_Q", 0));
        const int heard = left.received().size();

        QVERIFY(startOn(left.port));
        QCOMPARE(program.windowName(), QString("detectionWindow"));
        const QString failure = program.item("startFailureLine")->property("text").toString();
        QVERIFY2(
            failure.startsWith("Failed to open port tty.left. Device is either already connected to another "
                               "interface or is not an Orvik product."),
            qPrintable(failure));
        QVERIFY2(failure.contains("Port tty.left is in use by another program"), qPrintable(failure));
        QVERIFY(program.item("startFailureLine")->isVisible());

        QVERIFY(program.click(program.item("manualTab")));
        QTRY_VERIFY_WITH_TIMEOUT(program.item("port_tty.right"), patience);
        QTRY_COMPARE_WITH_TIMEOUT(program.item("port_tty.left")->property("text").toString(),
            QString("tty.left (TTY.LEFT) in use"), patience);
        QCOMPARE(
            program.item("port_tty.right")->property("text").toString(), QString("tty.right (TTY.RIGHT)"));

        if (qEnvironmentVariableIsSet("PYX_SIDE_SCREENSHOT"))
            program.window()->grabWindow().save(qEnvironmentVariable("PYX_SIDE_SCREENSHOT") + "-manual.png");

        QVERIFY(program.click(program.item("port_tty.right")));
        QVERIFY(clickWhenEnabled("selectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("AVAILABLE"), patience);
        QCOMPARE(program.window()->property("selectedPort").toString(), right.port);
        // The held device heard nothing from us: its lines are the other program's polls.
        const QStringList since = left.received().mid(heard);
        QVERIFY2(std::all_of(since.cbegin(), since.cend(), [](const QString &line) { return line == "/_Q"; }),
            qPrintable(since.join(", ")));
    }

    // A name that is no usable port: the detection window, saying so, with detection running.
    void unknownPortAtStart()
    {
        QVERIFY(startOn("COM99"));
        QCOMPARE(program.windowName(), QString("detectionWindow"));
        QCOMPARE(program.item("startFailureLine")->property("text").toString(),
            QString("Failed to open port COM99: there is no usable port of that name."));
        Device left("tty.left");
        QTRY_COMPARE_WITH_TIMEOUT(program.windowName(), QString("mainWindow"), patience);
        QCOMPARE(program.window()->property("selectedPort").toString(), left.port);
    }
};

int main(int argc, char *argv[])
{
    return programrig::exec<tst_SideBySide>(argc, argv);
}

#include "tst_sidebyside.moc"
