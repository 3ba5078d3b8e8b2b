#include "qtruntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qtruntime {

namespace {

std::mutex mutex;
std::condition_variable started;
std::thread appThread;
QCoreApplication *ownApp = nullptr;
bool ready = false;

// Qt takes the first thread that touches it (here the interpreter's, when the library's logger
// is created at import) for its main thread and says so once when the application is made
// elsewhere. That is the design here, not a mistake, so the line is left out.
QtMessageHandler previousHandler = nullptr;
void quietStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("was not created in the main() thread")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

void runApplication()
{
    static int argc = 1;
    static char name[] = "pyxola";
    static char *argv[] = { name, nullptr };
    previousHandler = qInstallMessageHandler(quietStart);
    auto *app = new QCoreApplication(argc, argv);
    qInstallMessageHandler(previousHandler);
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("Orvik"));
    QCoreApplication::setApplicationName(QStringLiteral("pyxola"));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ownApp = app;
        ready = true;
    }
    started.notify_all();
    app->exec();
    delete app;
}

} // namespace

void ensure()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (ready)
        return;
    if (QCoreApplication::instance()) {
        ready = true;
        return;
    }
    appThread = std::thread(runApplication);
    started.wait(lock, [] { return ready; });
}

void shutdown()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!ownApp)
        return;
    QCoreApplication *app = ownApp;
    ownApp = nullptr;
    lock.unlock();
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    if (appThread.joinable())
        appThread.join();
}

QString dataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Orvik/pyxola");
    QDir().mkpath(folder);
    return folder;
}

} // namespace qtruntime
