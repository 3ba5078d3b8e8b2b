// The controller's side of a firmware update: starting the worker, relaying the bootloader's
// answers to it, and putting the connection back together when it ends.
#include "plugin/serialcontroller.h"

#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "firmware/customthread.h"
#include "firmware/ispchannel.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QTimer>

void SerialController::updateFirmware(QString url)
{
    CommunicationManager *manager = pyxController->communicationManager();
    QSerialPort *port = pyxController->serialPort();
    // A closed port would take every line and answer none: the update could never end.
    if (!manager || !port || !port->isOpen() || connectionThread->getState() != ConnectionThread::Connected) {
        Logger::instance()->log(QStringLiteral("Unable to update firmware: no device connected"), true);
        return;
    }
    if (firmwareThread) {
        Logger::instance()->log(QStringLiteral("A firmware update is already running"), true);
        return;
    }
    // The exchange runs on this thread; the worker's device commands reach it queued, in order
    // with its bootloader lines.
    firmwareLinks.append(connect(this, &SerialController::send, manager,
        [manager](QString data, Timeout timeout, QString sendLog, bool logAnswer, bool expectSignal) {
            manager->send(data, timeout, sendLog, logAnswer, expectSignal);
        }));
    firmwareLinks.append(
        connect(this, &SerialController::firmwareUpdatedSignal, this, &SerialController::firmwareUpdated));
    firmwareLinks.append(connect(connectionThread.get(), &ConnectionThread::updateFirmwareFailed, this,
        &SerialController::updateFirmwareFailed));
    firmwareUrl = url;
    firmwareChannel = std::make_unique<IspChannel>(port);
    connect(firmwareChannel.get(), &IspChannel::replied, this, &SerialController::launchThread);
    // A port closed under a waiting step would leave the update without an answer for ever.
    connect(firmwareChannel.get(), &IspChannel::lost, this, &SerialController::firmwarePortClosed);
    firmwareThread = std::make_unique<CustomThread>(
        this, pyxController.get(), firmwareChannel.get(), url, QByteArray("init"));

    // From now on the rest of the plug-in leaves the line to the update; the worker's own steps
    // follow.
    manager->setState(2);
    connectionThread->getTimer()->stop();
    firmwareThread->start();
}

void SerialController::launchThread(QByteArray data)
{
    if (firmwareThread && !firmwareThread->hasEnded())
        firmwareThread->deliver(data);
}

void SerialController::updateFirmwareFailed()
{
    if (firmwareThread)
        firmwareThread->requestInterruption();
}

void SerialController::firmwarePortClosed()
{
    if (firmwareThread && !firmwareThread->hasEnded())
        firmwareThread->losePort();
}

void SerialController::firmwareUpdated()
{
    emit updateProgress(100.0, 1);
    const PortInfo *info = pyxController->portInfo();
    const QString portName = info ? info->portName : QString();
    for (const QMetaObject::Connection &link : qAsConst(firmwareLinks))
        disconnect(link);
    firmwareLinks.clear();
    connectionThread->disconnectDevice();
    rebuildMonitor();
    if (CommunicationManager *manager = pyxController->communicationManager())
        manager->setState(1);
    if (firmwareThread) {
        // Its run may still be returning; the destructor waits for that.
        firmwareThread.release()->deleteLater();
    }
    if (firmwareChannel)
        firmwareChannel.release()->deleteLater();
    selectPort(portName);
}

void SerialController::abandonFirmwareUpdate()
{
    firmwareThread.reset();
    firmwareChannel.reset();
}
