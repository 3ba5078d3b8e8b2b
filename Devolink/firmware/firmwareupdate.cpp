// The controller's side of a firmware update: starting the worker, relaying the bootloader's
// answers to it, and putting the connection back together when it ends.
#include "plugin/serialcontroller.h"

#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "firmware/customthread.h"
#include "firmware/writejudge.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QTimer>

void SerialController::updateFirmware(QString url)
{
    CommunicationManager *manager = pyxController->communicationManager();
    if (!manager || !pyxController->serialPort()) {
        Logger::instance()->log(QStringLiteral("Unable to update firmware: no device connected"), true);
        return;
    }
    if (firmwareThread) {
        Logger::instance()->log(QStringLiteral("A firmware update is already running"), true);
        return;
    }
    // The exchange runs on this thread; the worker's lines reach it queued, in order.
    firmwareLinks.append(connect(this, &SerialController::send, manager,
        [manager](QString data, Timeout timeout, QString sendLog, bool logAnswer, bool expectSignal) {
            manager->send(data, timeout, sendLog, logAnswer, expectSignal);
        }));
    firmwareLinks.append(
        connect(this, &SerialController::firmwareUpdatedSignal, this, &SerialController::firmwareUpdated));
    firmwareLinks.append(
        connect(manager, &CommunicationManager::readSignal, this, &SerialController::launchThread));
    firmwareLinks.append(connect(connectionThread.get(), &ConnectionThread::updateFirmwareFailed, this,
        &SerialController::updateFirmwareFailed));
    firmwareUrl = url;
    firmwareThread = std::make_unique<CustomThread>(this, pyxController.get(), url, QByteArray("init"));

    CustomThread *worker = firmwareThread.get();
    auto *judge = new WriteJudge(worker);
    connect(manager, &CommunicationManager::exchanged, judge, &WriteJudge::observe);
    connect(judge, &WriteJudge::rejected, worker, &CustomThread::rejectWrite);
    // A port closed under a waiting step would leave the update without an answer for ever.
    firmwareLinks.append(connect(
        pyxController->serialPort(), &QIODevice::aboutToClose, this, &SerialController::firmwarePortClosed));
    connect(worker, &QThread::finished, this, &SerialController::firmwareStepFinished, Qt::QueuedConnection);

    connectionThread->getTimer()->stop();
    worker->start();
}

void SerialController::launchThread(QByteArray data)
{
    if (!firmwareThread || firmwareThread->hasEnded())
        return;
    firmwareThread->setAnswer(data);
    firmwareThread->start();
}

void SerialController::updateFirmwareFailed()
{
    if (firmwareThread)
        firmwareThread->requestInterruption();
}

void SerialController::firmwarePortClosed()
{
    if (!firmwareThread || firmwareThread->hasEnded())
        return;
    firmwareThread->losePort();
    // A worker between steps runs once more to end the update; a running one sees the loss at
    // its next check, or ends its step and is started again when it has finished.
    firmwareThread->start();
}

void SerialController::firmwareStepFinished()
{
    if (firmwareThread && firmwareThread->hasLostPort() && !firmwareThread->hasEnded())
        firmwareThread->start();
}

void SerialController::firmwareUpdated()
{
    emit updateProgress(100.0, 1);
    const PortInfo *info = pyxController->portInfo();
    const QString portName = info ? info->portName : QString();
    connectionThread->disconnectDevice();
    rebuildMonitor();
    for (const QMetaObject::Connection &link : qAsConst(firmwareLinks))
        disconnect(link);
    firmwareLinks.clear();
    if (CommunicationManager *manager = pyxController->communicationManager())
        manager->setState(1);
    if (firmwareThread) {
        // Its run may still be returning; the destructor waits for that.
        firmwareThread.release()->deleteLater();
    }
    selectPort(portName);
}

void SerialController::abandonFirmwareUpdate()
{
    firmwareThread.reset();
}
