#pragma once

#include "startup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QtGlobal>

#include <memory>

// What the tests of the whole program share: the documents' QML warnings, the simulator as its
// own process, items found by name and the test's own port registry.
namespace e2e {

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

inline void collectWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains("qrc:/"))
        documentWarnings() << message;
    defaultHandler()(type, context, message);
}

// After the test library has installed its own handler, which this one passes lines on to.
inline void collectDocumentWarnings()
{
    defaultHandler() = qInstallMessageHandler(collectWarning);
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
        QDeadlineTimer deadline(30000);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(100);
        if (name.isEmpty() && process.canReadLine())
            name = QString::fromUtf8(process.readLine()).trimmed();
        return name;
    }

    void command(const QByteArray &line)
    {
        process.write(line + "\n");
        process.waitForBytesWritten(10000);
    }

private:
    QProcess process;
    QString name;
};

inline QQuickItem *find(QQuickItem *from, const QString &name)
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

// ctest gives every test its own registry folder; never fall back to a shared one.
inline QDir registry()
{
    const QString folder = qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS");
    if (folder.isEmpty())
        qFatal("DEVOLINK_VIRTUAL_PORTS must name this test's own registry folder");
    QDir().mkpath(folder);
    return QDir(folder);
}

// Entries left by an earlier test must not count as ports present at start.
inline void clearRegistry()
{
    QDir folder = registry();
    for (const QString &name : folder.entryList({ "*.port", "not-a-tty" }, QDir::Files))
        folder.remove(name);
}

// The window document the root shows: the detection window or the main window.
inline QQuickItem *loadedForm(QQuickWindow *window)
{
    QObject *loader = window ? window->findChild<QObject *>("formLoader") : nullptr;
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
}

inline void beginTest()
{
    documentWarnings().clear();
    clearRegistry();
}

// The program as main starts it, in this process; its root window once shown, else null.
inline QQuickWindow *startProgram(std::unique_ptr<QQmlApplicationEngine> &engine)
{
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(PYX_BIN_DIR);
    startup::loadRoot(*engine);
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
    return window && QTest::qWaitForWindowExposed(window, 30000) ? window : nullptr;
}

// Closes the program; what its documents warned about stays in documentWarnings().
inline void endTest(std::unique_ptr<QQmlApplicationEngine> &engine)
{
    engine.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clearRegistry();
}

} // namespace e2e
