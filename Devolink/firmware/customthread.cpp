#include "customthread.h"

#include "connection/pyxcontroller.h"
#include "firmware/firmwareimage.h"
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "protocol/communicationmanager.h"

#include <QSemaphore>
#include <QSerialPort>

#include <memory>

CustomThread::CustomThread(SerialController *c, PYXController *p, QString url, QByteArray data)
    : QThread(nullptr),
      controller(c),
      connection(p),
      manager(p->communicationManager()),
      connectedType(p->deviceType()),
      firmwareUrl(std::move(url)),
      answer(std::move(data))
{
}

CustomThread::~CustomThread()
{
    abandon();
    wait();
}

void CustomThread::losePort()
{
    portLost = true;
    requestInterruption();
}

void CustomThread::rejectWrite()
{
    rejected = true;
    requestInterruption();
}

void CustomThread::abandon()
{
    abandoned = true;
    requestInterruption();
}

void CustomThread::run()
{
    if (abandoned || ended)
        return;
    const QString result
        = portLost ? UpdateSteps::writeFailed : steps.processData(firmwareUrl, answer, *manager);
    if (result.startsWith(UpdateSteps::partiallyFinished) || abandoned)
        return;
    ended = true;
    if (firmware::isFirmwareVersion(result, deviceType()))
        log(QStringLiteral("Firmware updated successfully to ") + result, true);
    else
        log(QStringLiteral("Error encountered while updating firmware : ") + result, true);
    emit controller->firmwareUpdatedSignal();
}

void CustomThread::sendLine(const QString &data, Timeout timeout, const QString &sendLog, bool expectSignal)
{
    if (!abandoned)
        emit controller->send(data, timeout, sendLog, false, expectSignal);
}

void CustomThread::pause(int milliseconds)
{
    msleep(static_cast<unsigned long>(milliseconds));
}

bool CustomThread::setBaudRate(qint32 rate)
{
    // Queued behind the lines already emitted and ahead of the next ones, on the thread that
    // owns the port. The wait gives up when the controller goes away.
    auto done = std::make_shared<QSemaphore>();
    auto ok = std::make_shared<std::atomic<bool>>(false);
    PYXController *target = connection;
    QMetaObject::invokeMethod(
        controller,
        [target, rate, done, ok] {
            QSerialPort *port = target->serialPort();
            *ok = port && port->setBaudRate(rate);
            done->release();
        },
        Qt::QueuedConnection);
    while (!done->tryAcquire(1, 100)) {
        if (abandoned)
            return false;
    }
    return *ok;
}

void CustomThread::progress(double value, int firmwareSize)
{
    if (!abandoned)
        emit controller->updateProgress(value, firmwareSize);
}

bool CustomThread::interruptionRequested()
{
    return isInterruptionRequested() || rejected || portLost || abandoned;
}

int CustomThread::deviceType()
{
    return connectedType;
}

void CustomThread::log(const QString &message, bool display)
{
    Logger::instance()->log(message, display);
}
