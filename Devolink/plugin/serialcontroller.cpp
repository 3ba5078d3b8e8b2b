#include "serialcontroller.h"

#include "connection/connectionthread.h"
#include "connection/portaccess.h"
#include "connection/portinfo.h"
#include "connection/pyxcontroller.h"
#include "firmware/customthread.h"
#include "firmware/ispchannel.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"
#include "sequences/macrorecorder.h"
#include "sequences/sequencekeeper.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

SerialController::SerialController(QObject *parent)
    : QObject(parent),
      macroRecorder(std::make_unique<MacroRecorder>()),
      pyxController(std::make_unique<PYXController>()),
      connectionThread(std::make_unique<ConnectionThread>(pyxController.get()))
{
    qRegisterMetaType<Timeout>("Timeout");
    connect(Logger::instance(), &Logger::log_received, this, &SerialController::log_received);
    wireMonitor(true);
    connect(pyxController.get(), &PYXController::connecting, this, &SerialController::controllerConnecting);
    connect(pyxController.get(), &PYXController::initialized, this, &SerialController::controllerInitialized);
    connect(macroRecorder.get(), &MacroRecorder::dataRegistered, this, &SerialController::addMacroCommands);
}

SerialController::~SerialController()
{
    abandonFirmwareUpdate();
    pyxController.reset();
    connectionThread.reset();
    macroRecorder.reset();
}

void SerialController::wireMonitor(bool checkHomedOnError)
{
    ConnectionThread *monitor = connectionThread.get();
    connect(monitor, &ConnectionThread::connected, this, &SerialController::connected);
    connect(monitor, &ConnectionThread::connectedBF, this, &SerialController::connectedBF);
    connect(monitor, &ConnectionThread::connectedOF, this, &SerialController::connectedOF);
    connect(monitor, &ConnectionThread::connectedOEM, this, &SerialController::connectedOEM);
    connect(monitor, &ConnectionThread::disconnected, this, &SerialController::disconnected);
    connect(monitor, &ConnectionThread::available, this, &SerialController::available);
    connect(monitor, &ConnectionThread::busy, this, &SerialController::busy);
    connect(monitor, &ConnectionThread::busyError, this, &SerialController::busyError);
    if (checkHomedOnError)
        connect(monitor, &ConnectionThread::availableError, this, &SerialController::handleAvailableError);
    else
        connect(monitor, &ConnectionThread::availableError, this, &SerialController::availableError);
}

void SerialController::rebuildMonitor()
{
    connectionThread = std::make_unique<ConnectionThread>(pyxController.get());
    wireMonitor(false);
}

void SerialController::controllerConnecting()
{
    blockSignals(false);
    connectionThread->blockSignals(false);
}

void SerialController::controllerInitialized(bool needToBeHomed)
{
    if (CommunicationManager *manager = pyxController->communicationManager())
        connect(manager, &CommunicationManager::dataSent, macroRecorder.get(), &MacroRecorder::registerData,
            Qt::UniqueConnection);
    if (needToBeHomed) {
        disconnect(connectedIsAvailable);
        connectedIsAvailable = QMetaObject::Connection();
    } else if (!connectedIsAvailable) {
        connectedIsAvailable
            = connect(this, &SerialController::connected, this, &SerialController::available);
    }
}

void SerialController::handleAvailableError(QString errorMsg)
{
    CommunicationManager *manager = pyxController->communicationManager();
    if (manager && manager->hasBeenHomed())
        emit availableError(errorMsg);
    else
        emit notHomedError(errorMsg);
}

void SerialController::removeCommand(int commandIndex)
{
    macroRecorder->removeEntry(commandIndex);
}

QVariantMap SerialController::recordedCommand(int commandIndex) const
{
    const QVector<RecordedCommand> entries = macroRecorder->entries();
    if (commandIndex < 0 || commandIndex >= entries.size())
        return {};
    const RecordedCommand &entry = entries.at(commandIndex);
    return { { "data", entry.data }, { "sentLog", entry.sentLog }, { "color", entry.color },
        { "loopNumber", entry.loopNumber } };
}

bool SerialController::insertCommand(int commandIndex, QVariantMap command)
{
    if (!command.contains("data"))
        return false;
    return macroRecorder->insertEntry(commandIndex,
        { command.value("data").toString(), command.value("sentLog").toString(),
            command.value("color").toInt(), command.value("loopNumber").toInt() });
}

int SerialController::loopCommands(int beginIndex, int endIndex, int loopNumber)
{
    return macroRecorder->loopCommands(beginIndex, endIndex, loopNumber);
}

QString SerialController::createMacro(int beginIndex, int endIndex)
{
    return macroRecorder->createMacro(beginIndex, endIndex);
}

void SerialController::toggleDetection(bool toggle)
{
    connectionThread->blockSignals(!toggle);
    blockSignals(!toggle);
}

QList<QString> SerialController::availablePorts()
{
    QList<QString> names;
    const QList<PortInfo> ports = PYXController::filterPorts(pyxController->listedPorts());
    for (const PortInfo &port : ports)
        names.append(port.portName);
    return names;
}

QList<QString> SerialController::portsSerialNumber()
{
    QList<QString> numbers;
    const QList<PortInfo> ports = PYXController::filterPorts(pyxController->listedPorts());
    for (const PortInfo &port : ports)
        numbers.append(listedSerialNumber(port.serialNumber));
    return numbers;
}

QList<bool> SerialController::portsInUse()
{
    QList<bool> held;
    const QList<PortInfo> ports = PYXController::filterPorts(pyxController->listedPorts());
    for (const PortInfo &port : ports)
        held.append(portaccess::isLockedByAnotherProcess(port));
    return held;
}

QString SerialController::openFailureText() const
{
    return pyxController->openFailureText();
}

void SerialController::selectPort(QString port)
{
    const QList<PortInfo> ports = PYXController::filterPorts(pyxController->listedPorts());
    const auto chosen = std::find_if(
        ports.cbegin(), ports.cend(), [&](const PortInfo &info) { return info.portName == port; });
    if (chosen == ports.cend())
        return;
    // The update's worker is in the middle of the device's bootloader dialogue on this port.
    if (firmwareThread) {
        Logger::instance()->log(
            QStringLiteral("A firmware update is running: the port stays as it is until it ends"), true);
        return;
    }
    if (connectionThread->getState() == ConnectionThread::Connected) {
        connectionThread->disconnectDevice();
        Logger::instance()->log(QStringLiteral("Disconnected by connecting another port!"), true);
    }
    const PortInfo description = *chosen;
    const qint16 status = pyxController->connectDevice(&description);
    const QString type = deviceTypeName(pyxController->deviceType());
    switch (status) {
    case PYXController::OutdatedFirmware:
        emit connectedOF(
            port, pyxController->firmwareVersion(), pyxController->minimumFirmwareVersion(), type);
        break;
    case PYXController::BrokenFirmware:
        emit connectedBF(port);
        break;
    case OEM:
        emit connectedOEM(port, type);
        break;
    case PremiumOEM:
    case Lab:
    case RAndD:
        emit connected(port, type);
        break;
    default:
        emit failToOpen(port);
        // After the window's own failure text, which its handler of that signal has logged.
        if (const QString reason = pyxController->openFailureText(); !reason.isEmpty())
            Logger::instance()->log(reason, true);
        return;
    }
    connectionThread->toggleConnection();
}

void SerialController::saveFileTo(QString url)
{
    Logger::instance()->saveFileTo(url);
}

QString SerialController::logFolder() const
{
    const QString file = Logger::instance()->recordFile();
    const QString folder = file.isEmpty() ? Logger::recordFolder() : QFileInfo(file).absolutePath();
    QDir().mkpath(folder);
    return QUrl::fromLocalFile(folder).toString();
}

void SerialController::logMessage(QString message)
{
    Logger::instance()->log(message, true);
}
