#include "firmwareupdate.h"

#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "firmware/customthread.h"
#include "firmware/ispchannel.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"
#include "protocol/updatestep.h"

#include <QTimer>

FirmwareUpdate::FirmwareUpdate(PYXController &connection) : QObject(nullptr), connection(connection)
{
}

FirmwareUpdate::~FirmwareUpdate()
{
    worker.reset();
    channel.reset();
}

bool FirmwareUpdate::start(const QString &url, ConnectionThread &monitor)
{
    CommunicationManager *manager = connection.communicationManager();
    QSerialPort *port = connection.serialPort();
    // A closed port would take every line and answer none: the update could never end.
    if (!manager || !port || !port->isOpen() || monitor.getState() != ConnectionThread::Connected) {
        Logger::instance()->log(QStringLiteral("Unable to update firmware: no device connected"), true);
        return false;
    }
    if (worker) {
        Logger::instance()->log(QStringLiteral("A firmware update is already running"), true);
        return false;
    }
    firmwareUrl = url;
    channel = std::make_unique<IspChannel>(port);
    worker = std::make_unique<CustomThread>(&connection, channel.get(), url, QByteArray("init"));
    // The exchange runs on the port's thread; the worker's device commands reach it queued, in
    // order with its bootloader lines.
    links.append(connect(worker.get(), &CustomThread::send, manager,
        [manager](QString data, Timeout timeout, QString sendLog, bool logAnswer, bool expectSignal) {
            manager->send(data, timeout, sendLog, logAnswer, expectSignal);
        }));
    links.append(
        connect(worker.get(), &CustomThread::send, this, &FirmwareUpdate::send, Qt::DirectConnection));
    links.append(connect(worker.get(), &CustomThread::updateProgress, this, &FirmwareUpdate::updateProgress,
        Qt::DirectConnection));
    links.append(connect(worker.get(), &CustomThread::firmwareUpdatedSignal, this,
        &FirmwareUpdate::firmwareUpdatedSignal, Qt::DirectConnection));
    links.append(connect(
        &monitor, &ConnectionThread::updateFirmwareFailed, this, &FirmwareUpdate::updateFirmwareFailed));
    connect(channel.get(), &IspChannel::replied, this, &FirmwareUpdate::launchThread);
    // A port closed under a waiting step would leave the update without an answer for ever.
    connect(channel.get(), &IspChannel::lost, this, &FirmwareUpdate::portClosed);

    // From now on the rest of the device layer leaves the line to the update; the worker's own
    // steps follow.
    manager->setState(UpdateStep::ImageAndStart);
    monitor.getTimer()->stop();
    worker->start();
    return true;
}

bool FirmwareUpdate::hasEnded() const
{
    return worker && worker->hasEnded();
}

QString FirmwareUpdate::result() const
{
    return worker ? worker->result() : QString();
}

bool FirmwareUpdate::succeeded() const
{
    return worker && worker->succeeded();
}

void FirmwareUpdate::launchThread(QByteArray data)
{
    if (worker && !worker->hasEnded())
        worker->deliver(data);
}

void FirmwareUpdate::updateFirmwareFailed()
{
    if (worker)
        worker->requestInterruption();
}

void FirmwareUpdate::portClosed()
{
    if (worker && !worker->hasEnded())
        worker->losePort();
}

void FirmwareUpdate::release()
{
    for (const QMetaObject::Connection &link : qAsConst(links))
        disconnect(link);
    links.clear();
    if (worker) {
        // Its run may still be returning; the destructor waits for that.
        worker.release()->deleteLater();
    }
    if (channel)
        channel.release()->deleteLater();
}
