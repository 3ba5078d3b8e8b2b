#pragma once

#include "startup.h"
#include "xserver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

// Pieces shared by the tests that run the whole program with simulated devices.
namespace programrig {

// QML warnings of the documents, collected so a test can fail on them.
inline QStringList &documentWarnings()
{
    static QStringList warnings;
    return warnings;
}

inline QtMessageHandler &defaultHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains("qrc:/"))
        documentWarnings() << message;
    defaultHandler()(type, context, message);
}

// After the test library has installed its own handler, which this one passes lines on to.
inline void installWarningCollector()
{
    defaultHandler() = qInstallMessageHandler(collectWarnings);
}

// Lines the device received, from the transcript the simulator writes as it goes.
inline QStringList receivedLines(const QString &transcript)
{
    QFile file(transcript);
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int arrow = line.indexOf(" <- ");
        if (arrow >= 0)
            lines << QString::fromUtf8(line.mid(arrow + 4)).trimmed();
    }
    return lines;
}

// One simulated device in its own process, as a user would start it.
class SimulatorProcess {
public:
    explicit SimulatorProcess(const QStringList &arguments = {})
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QString(PYX_BIN_DIR) + "/pyxola-sim", arguments);
    }

    ~SimulatorProcess()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        command("quit");
        if (!process.waitForFinished(10000))
            process.kill();
    }

    // The port name is the simulator's first line of output.
    QString portName()
    {
        if (name.isEmpty())
            name = readLine();
        return name;
    }

    void command(const QByteArray &line)
    {
        process.write(line + "\n");
        process.waitForBytesWritten(10000);
    }

    // The simulator's answer to a stdin command; earlier output (pty path, fault notes) is
    // skipped up to the line that starts with the expected word.
    QString ask(const QByteArray &line, const QString &answerStart)
    {
        portName();
        command(line);
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const QString answer = readLine(deadline);
            if (answer.startsWith(answerStart))
                return answer;
            if (answer.isEmpty() && process.state() == QProcess::NotRunning)
                break;
        }
        return {};
    }

private:
    QString readLine(QDeadlineTimer deadline = QDeadlineTimer(30000))
    {
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(100);
        return process.canReadLine() ? QString::fromUtf8(process.readLine()).trimmed() : QString();
    }

    QProcess process;
    QString name;
};

// The program's engine and the ways a test reaches into its windows.
class Program {
public:
    std::unique_ptr<QQmlApplicationEngine> engine;

    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(engine->rootObjects().value(0)); }

    QQuickItem *loaded() const
    {
        QObject *loader = window()->findChild<QObject *>("formLoader");
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickItem *item(const QString &name) const { return find(window()->contentItem(), name); }

    // Fails the calling test when there is nothing to click.
    bool click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton)
    {
        if (!target)
            return false;
        // The test library lets pending events run between press and release, so a layout still
        // to be applied (after a resize, a longer text) could move the target away from the
        // point before the release lands there. Aim once the target stands still.
        const auto centreOf
            = [target] { return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)); };
        QPointF centre = centreOf();
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::processEvents();
            const QPointF settled = centreOf();
            if (settled == centre)
                break;
            centre = settled;
        }
        QTest::mouseClick(window(), button, Qt::NoModifier, centre.toPoint());
        return true;
    }

    QString windowName() const
    {
        QQuickItem *form = loaded();
        return form ? form->objectName() : QString();
    }

    QString mainState() const { return QQmlProperty::read(loaded(), "state").toString(); }

    QString consoleText() const
    {
        QQuickItem *text = item("consoleText");
        return text ? text->property("text").toString() : QString();
    }

    // Key by key into a field it clicks first; any character, as a keyboard layout would give it.
    void typeInto(QQuickItem *field, const QString &text)
    {
        QVERIFY(click(field));
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), 10000);
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(field->property("text").toString(), text);
    }

    // "Create sequence", the name typed into its dialog, "OK".
    void nameSequence(const QString &name)
    {
        QVERIFY(click(item("createSequenceButton")));
        // The dialog is a popup, no item: its field shows whether it is open.
        QTRY_VERIFY_WITH_TIMEOUT(item("nameField") && item("nameField")->isVisible(), 10000);
        QQuickItem *field = item("nameField");
        typeInto(field, name);
        QVERIFY(click(item("nameOkButton")));
        // A closed popup leaves the window's tree.
        QTRY_VERIFY_WITH_TIMEOUT(!field->isVisible(), 10000);
    }

    // The main window on a connected device, ready for use. With a homed simulator the first report
    // finds the valve on a port, so the page is usable.
    void waitForConnection()
    {
        QTRY_COMPARE_WITH_TIMEOUT(windowName(), QString("mainWindow"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QStringList({ "CONNECTED", "AVAILABLE" }).contains(mainState()), 60000);
    }

    // The file dialog the documents opened, a widget dialog under a widget application.
    static QFileDialog *visibleFileDialog()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                return d;
        }
        return nullptr;
    }

    // Typed into the name field, as a user would (selectFile leaves a focused field alone).
    static bool chooseFile(QFileDialog *dialog, const QString &path)
    {
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!name)
            return false;
        name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
        return true;
    }

    bool start()
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(PYX_BIN_DIR);
        startup::loadRoot(*engine);
        return window() && QTest::qWaitForWindowExposed(window(), 30000) && windowName() == "detectionWindow";
    }

    void stop()
    {
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ctest gives every test its own registry folder; never fall back to a shared one.
    static QDir registry()
    {
        const QString folder = qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS");
        if (folder.isEmpty())
            qFatal("DEVOLINK_VIRTUAL_PORTS must name this test's own registry folder");
        QDir().mkpath(folder);
        // The program refuses a registry that anyone else may write in.
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return QDir(folder);
    }

    // Entries left by an earlier test must not count as ports present at start.
    static void clearRegistry()
    {
        QDir folder = registry();
        for (const QString &name : folder.entryList({ "*.port", "not-a-tty" }, QDir::Files))
            folder.remove(name);
    }
};

// A test case's start and end around one program: no ports left from before, and no document
// warning in all its functions.
inline void beginCase()
{
    installWarningCollector();
    Program::clearRegistry();
}

inline void endCase(Program &program)
{
    program.stop();
    Program::clearRegistry();
    QVERIFY2(documentWarnings().isEmpty(), qPrintable(documentWarnings().join('\n')));
}

// The test's main: a private X server (of that screen unless the environment names one), then
// the program's own start-up steps around the test.
template<class Test> int exec(int argc, char *argv[], const char *screen = "1920x1080x24")
{
    // The test library's watchdog is not always re-armed between test functions, so it may
    // measure several of them together; the tests' own time-outs bound each wait.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    XServer xserver;
    if (!xserver.start(screen))
        qWarning("Xvfb could not be started; the windows are tried on the offscreen platform");
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace programrig
