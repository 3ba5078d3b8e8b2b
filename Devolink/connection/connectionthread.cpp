#include "connectionthread.h"

#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"
#include "protocol/updatestep.h"

#include <QTimer>

namespace {
// A burst of read errors on a listed port re-reads the listing at most this often.
constexpr int listingCheckInterval = 100;

QString modeName(qint16 mode)
{
    switch (mode) {
    case PremiumOEM:
        return QStringLiteral(" (Premium OEM) ready!");
    case Lab:
        return QStringLiteral(" (Lab) ready!");
    case RAndD:
        return QStringLiteral(" (R&D) ready!");
    default:
        return QStringLiteral(" ready!");
    }
}
MonitorTimings &currentTimings()
{
    static MonitorTimings timings;
    return timings;
}
} // namespace

MonitorTimings MonitorTimings::current()
{
    return currentTimings();
}

void MonitorTimings::setCurrent(const MonitorTimings &timings)
{
    currentTimings() = timings;
}

ConnectionThread::ConnectionThread(PYXController *controller, const MonitorTimings &timings)
    : QObject(nullptr), FSM({ Disconnected, Connected }), controller(controller), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &ConnectionThread::checkConnection);
    timer->start(timings.pollMs);
}

ConnectionThread::~ConnectionThread()
{
    disconnectPortErrors();
    delete timer;
}

void ConnectionThread::connectPortErrors()
{
    disconnectPortErrors();
    if (controller && controller->serialPort())
        portErrors = connect(
            controller->serialPort(), &QSerialPort::errorOccurred, this, &ConnectionThread::handlePortError);
}

void ConnectionThread::disconnectPortErrors()
{
    // By handle: the port of that connection may have been replaced or deleted since.
    disconnect(portErrors);
    portErrors = QMetaObject::Connection();
}

void ConnectionThread::toggleConnection()
{
    next();
    if (getState() == Connected) {
        // A new connection: whatever the previous device last reported is no longer true.
        deviceReady = true;
        deviceError = false;
        portLossPending = false;
        connectPortErrors();
    } else {
        disconnectPortErrors();
    }
}

void ConnectionThread::disconnectDevice()
{
    Logger *logger = Logger::instance();
    if (getState() != Connected) {
        logger->log(QStringLiteral("Error: device already disconnected!"), true);
        return;
    }
    toggleConnection();
    portLossPending = false;
    if (controller->serialPort())
        controller->serialPort()->close();
    controller->markDisconnected();
    logger->log(QStringLiteral("Device disconnected !"), true);
    controller->refreshPorts();
    emit disconnected(true);
}

void ConnectionThread::checkConnection()
{
    if (!controller)
        return;
    if (getState() == Connected) {
        pollStatus();
        return;
    }
    QString name;
    if (!signalsBlocked())
        name = controller->detectAndConnect();
    else
        controller->refreshPorts();
    if (!name.isNull())
        reportDetected(name);
}

void ConnectionThread::reportDetected(const QString &portName)
{
    toggleConnection();
    const QString type = deviceTypeName(controller->deviceType());
    switch (controller->workingMode()) {
    case OEM:
        emit connectedOEM(portName, type);
        break;
    case PremiumOEM:
    case Lab:
    case RAndD:
        Logger::instance()->log(QStringLiteral("Connected to device on port name: ") + portName, true);
        emit connected(portName, type);
        deviceReady = true;
        break;
    case PYXController::OutdatedFirmware:
        emit connectedOF(portName, controller->firmwareVersion(), controller->minimumFirmwareVersion(), type);
        break;
    case PYXController::BrokenFirmware:
        emit connectedBF(portName);
        break;
    default:
        break;
    }
}

void ConnectionThread::pollStatus()
{
    CommunicationManager *manager = controller->communicationManager();
    // A loss queued from the port's error notification may not be delivered while a caller
    // runs a nested event loop (a wait for ready); the poll, outside that notification, ends it.
    if (portLossPending) {
        finishPortLoss();
        return;
    }
    if (controller->workingMode() < PremiumOEM || !manager)
        return;
    const std::optional<QByteArray> answer = manager->send(
        QStringLiteral("/_Q"), Poll, QStringLiteral("Checking for status"), false, false, true);
    // The port may have been lost during the exchange; its disconnection is the report.
    if (getState() != Connected || portLossPending)
        return;
    if (!answer || answer->isEmpty()) {
        deviceReady = false;
        deviceError = true;
        controller->setWorkingMode(PYXController::BrokenFirmware);
        emit connectedBF(QString());
        return;
    }
    // One- and two-byte answers have no status byte: a busy error with their text.
    const auto status = answer->size() >= 3 ? static_cast<uchar>(answer->at(2)) : uchar(0);
    if (status == 0x40) {
        if (deviceReady || deviceError) {
            emit busy();
            deviceReady = false;
            deviceError = false;
        }
        emit busyPolled();
        return;
    }
    if (status == 0x60) {
        // Also when no poll saw the device busy: a short initialisation may end before the first.
        if (controller->restorePlungerForce()) {
            manager->send(QStringLiteral("/_!30") + QString::number(controller->savedPlungerForce()), Long,
                QStringLiteral("Reset plunger force"), false, false, true);
            controller->setRestorePlungerForce(false);
        }
        if (deviceReady && !deviceError)
            return;
        emit available();
        deviceReady = true;
        deviceError = false;
        Logger::instance()->log(
            deviceTypeName(controller->deviceType()) + modeName(controller->workingMode()), true);
        return;
    }
    deviceError = true;
    const QString text = CommunicationManager::answerStatusText(*answer);
    if (static_cast<qint8>(status) < 0x60) {
        deviceReady = false;
        emit busyError(text);
        // A busy device with an error code may still be moving.
        if ((status & 0xF0) == 0x40)
            emit busyPolled();
    } else {
        deviceReady = true;
        emit availableError(text);
    }
}

void ConnectionThread::handlePortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    CommunicationManager *manager = controller ? controller->communicationManager() : nullptr;
    const bool updating = manager && manager->getState() != UpdateStep::NoUpdate;
    QSerialPort *port = controller ? controller->serialPort() : nullptr;
    if (!updating && port) {
        Logger::instance()->log(QStringLiteral("Error occurred (") + port->errorString()
                + QStringLiteral(")(") + QString::number(port->error()) + QLatin1Char(')'),
            false);
    }
    switch (error) {
    case QSerialPort::ReadError:
        // A vanished device hangs the line up: reads hit end-of-file again and again while the
        // port stays open. A port gone from the listing is a removed device.
        if (updating || portLossPending)
            return;
        if (lastListingCheck.isValid() && !lastListingCheck.hasExpired(listingCheckInterval))
            return;
        lastListingCheck.start();
        if (!controller->isPortListed())
            losePort();
        return;
    case QSerialPort::TimeoutError:
        if (!updating)
            Logger::instance()->log(QStringLiteral("Timeout occurs, ask for the rscomm again!"), false);
        return;
    default:
        if (updating)
            emit updateFirmwareFailed();
        else
            losePort();
        return;
    }
}

void ConnectionThread::losePort()
{
    if (portLossPending)
        return;
    portLossPending = true;
    // Closing the port inside its own error notification would pull its buffers from under it;
    // stop listening now and close from the event loop.
    disconnectPortErrors();
    QMetaObject::invokeMethod(this, &ConnectionThread::finishPortLoss, Qt::QueuedConnection);
}

void ConnectionThread::finishPortLoss()
{
    if (!portLossPending)
        return;
    portLossPending = false;
    if (getState() == Connected)
        disconnectDevice();
}
