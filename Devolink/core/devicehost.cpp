#include "devicehost.h"

#include <QSemaphore>

DeviceHost::DeviceHost() : worker(std::make_unique<QThread>())
{
    worker->setObjectName(QStringLiteral("device"));
    // Made on its thread, so that its port, timers and port watcher belong to it.
    QObject *anchor = new QObject;
    anchor->moveToThread(worker.get());
    QSemaphore made;
    QMetaObject::invokeMethod(
        anchor,
        [this, anchor, &made] {
            pump = new PumpDevice;
            delete anchor;
            made.release();
        },
        Qt::QueuedConnection);
    worker->start();
    made.acquire();
}

DeviceHost::~DeviceHost()
{
    PumpDevice *target = pump;
    QMetaObject::invokeMethod(
        target, [target] { delete target; }, Qt::BlockingQueuedConnection);
    worker->quit();
    worker->wait();
}
