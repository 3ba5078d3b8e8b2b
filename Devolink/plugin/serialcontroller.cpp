/*
 * Gives the interface one object to talk to: calls are passed on to the PumpDevice, and the
 * device's signals are emitted again as this object's own. What the device reports as sent also
 * goes to the MacroRecorder, whose entries can be read, removed, inserted, looped and joined into
 * macros from here. Two pieces of state change what the interface hears: blocked signals while
 * detection is off, and an optional link that makes connected also announce available.
 */
#include "serialcontroller.h"

#include "connection/portaccess.h"
#include "connection/pyxcontroller.h"
#include "core/pumpdevice.h"
#include "logging/logger.h"
#include "sequences/macrorecorder.h"
#include "sequences/sequencekeeper.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

SerialController::SerialController(QObject *parent)
    : QObject(parent),
      macroRecorder(std::make_unique<MacroRecorder>()),
      device(std::make_unique<PumpDevice>())
{
    // Timeout must be a registered type to travel through queued connections. Registering it again
    // after Devolink::registerTypes() is harmless.
    qRegisterMetaType<Timeout>("Timeout");
    connect(Logger::instance(), &Logger::log_received, this, &SerialController::log_received);
    // The window detects a device that is switched on until its manual page says otherwise.
    device->setDetection(true);
    PumpDevice *d = device.get();
    connect(d, &PumpDevice::connected, this, &SerialController::connected);
    connect(d, &PumpDevice::connectedBF, this, &SerialController::connectedBF);
    connect(d, &PumpDevice::connectedOF, this, &SerialController::connectedOF);
    connect(d, &PumpDevice::connectedOEM, this, &SerialController::connectedOEM);
    connect(d, &PumpDevice::failToOpen, this, &SerialController::failToOpen);
    connect(d, &PumpDevice::disconnected, this, &SerialController::disconnected);
    connect(d, &PumpDevice::available, this, &SerialController::available);
    connect(d, &PumpDevice::busy, this, &SerialController::busy);
    connect(d, &PumpDevice::busyError, this, &SerialController::busyError);
    connect(d, &PumpDevice::availableError, this, &SerialController::availableError);
    connect(d, &PumpDevice::notHomedError, this, &SerialController::notHomedError);
    connect(d, &PumpDevice::connecting, this, &SerialController::controllerConnecting);
    connect(d, &PumpDevice::initialized, this, &SerialController::controllerInitialized);
    connect(d, &PumpDevice::dataReceived, this, &SerialController::dataReceived);
    connect(d, &PumpDevice::infoReceived, this, &SerialController::infoReceived);
    d->setLiveReadings(true);
    connect(d, &PumpDevice::liveReading, this, &SerialController::liveReading);
    // The update's worker emits these on its own thread.
    connect(d, &PumpDevice::send, this, &SerialController::send, Qt::DirectConnection);
    // A direct connection emits the forwarded signal on the worker's thread too, without waiting
    // for this object's event loop. A receiver living in another thread still gets it queued if it
    // uses the default connection type.
    connect(d, &PumpDevice::updateProgress, this, &SerialController::updateProgress, Qt::DirectConnection);
    connect(d, &PumpDevice::firmwareUpdatedSignal, this, &SerialController::firmwareUpdatedSignal,
        Qt::DirectConnection);
    // Recording follows the device's dataSent signal, so the operations below need not register
    // their commands themselves. The recorder then announces each new entry through
    // addMacroCommands.
    connect(d, &PumpDevice::dataSent, macroRecorder.get(), &MacroRecorder::registerData);
    connect(macroRecorder.get(), &MacroRecorder::dataRegistered, this, &SerialController::addMacroCommands);
}

SerialController::~SerialController()
{
    // The device goes first: signals it emits while being destroyed still find the recorder and
    // this object alive.
    device.reset();
    macroRecorder.reset();
}

PYXController *SerialController::connectionController() const
{
    return device->connection();
}

// Undoes toggleDetection(false) when a connection attempt begins, so its outcome can reach the
// interface. Blocking affects only what this object emits, so this slot runs even while its
// signals are blocked.
void SerialController::controllerConnecting()
{
    blockSignals(false);
    device->setDetection(true);
}

// Decides whether a connection also means the device is available. Without a need for homing,
// connected is chained to available; with one, the chain is removed so that connecting alone does
// not announce it.
void SerialController::controllerInitialized(bool needToBeHomed)
{
    if (needToBeHomed) {
        disconnect(connectedIsAvailable);
        // Emptying the handle lets the test below make the link again later. That same test
        // prevents a second link, which would emit available twice for one connection.
        connectedIsAvailable = QMetaObject::Connection();
    } else if (!connectedIsAvailable) {
        connectedIsAvailable
            = connect(this, &SerialController::connected, this, &SerialController::available);
    }
}

void SerialController::handleAvailableError(QString errorMsg)
{
    device->reportReadyError(errorMsg);
}

void SerialController::removeCommand(int commandIndex)
{
    macroRecorder->removeEntry(commandIndex);
}

// The map uses the keys that insertCommand() reads, so an entry can be fetched, removed and put
// back. An index outside the list gives an empty map: with 3 entries, 0 to 2 are valid.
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
    // Only "data" is required, which also rejects the empty map recordedCommand() returns for a
    // bad index. Other missing keys become an empty text or 0.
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

// Switching detection off also silences every signal forwarded here, log_received included. They
// stay silent until detection is switched on again or the device reports connecting.
void SerialController::toggleDetection(bool toggle)
{
    device->setDetection(toggle);
    blockSignals(!toggle);
}

// Names, serial numbers and in-use flags are three parallel lists, matched by index. Each call
// asks the device afresh, so the entries correspond only while usablePorts() returns the same
// ports in the same order; keep the three loops unfiltered.
QList<QString> SerialController::availablePorts()
{
    QList<QString> names;
    for (const PortInfo &port : device->usablePorts())
        names.append(port.portName);
    return names;
}

QList<QString> SerialController::portsSerialNumber()
{
    QList<QString> numbers;
    for (const PortInfo &port : device->usablePorts())
        numbers.append(listedSerialNumber(port.serialNumber));
    return numbers;
}

QList<bool> SerialController::portsInUse()
{
    QList<bool> held;
    for (const PortInfo &port : device->usablePorts())
        held.append(portaccess::isLockedByAnotherProcess(port));
    return held;
}

QString SerialController::openFailureText() const
{
    return device->connection()->openFailureText();
}

void SerialController::selectPort(QString port)
{
    device->connectPort(port, PumpDevice::Homing::IfNeeded);
}

// --- pump operations ---

void SerialController::resetPYX()
{
    device->initialise();
}

void SerialController::pausePYX()
{
    device->pause();
}

void SerialController::resumePYX()
{
    device->resume();
}

void SerialController::terminatePYX()
{
    device->stop();
}

void SerialController::pickup(QString volume, int speed, int syringe, double reducer)
{
    device->pickup(volume, speed, syringe, reducer);
}

void SerialController::dispense(QString volume, int speed, int syringe, double reducer)
{
    device->dispense(volume, speed, syringe, reducer);
}

// Nothing is sent to the device: the delay only becomes a recorded entry. A delay of "500" is
// stored as "/_M500R" with the text "500 millisecond(s) delay".
void SerialController::addDelay(QString delay)
{
    macroRecorder->registerData("/_M" + delay + 'R', delay + " millisecond(s) delay");
}

// The Reply is dropped here, so a caller learns the outcome from the log and the signals, not from
// a return value.
void SerialController::sendCommand(QString command, QString log)
{
    device->sendCommand(command, log);
}

void SerialController::positionSyringe(int value, int speed, int syringe, double reducer)
{
    device->positionPlunger(value, speed, syringe, reducer);
}

void SerialController::selectValve(int number, int mode)
{
    device->selectValve(number, mode);
}

// True only if the device answered and its status text contains "OK"; a refused value, silence and
// a missing connection all give false.
bool SerialController::setResolution(int resolution)
{
    const Reply reply = device->setResolution(resolution);
    return reply.answered() && reply.text().contains("OK");
}

void SerialController::setSpeed(int speed, int syringe, double reducer)
{
    device->setSpeed(speed, syringe, reducer);
}

void SerialController::setPlungerForce(uint plungerForce)
{
    device->setPlungerForce(int(plungerForce));
}

void SerialController::setValvePortCount(uint portCount)
{
    device->setValvePortCount(portCount);
}

void SerialController::setSyringeEEPROM(uint syringeVolume)
{
    device->setSyringeVolume(syringeVolume);
}

void SerialController::refreshData()
{
    device->refreshData();
}

void SerialController::refreshInfo()
{
    device->refreshInfo();
}

// Returns the estimate as a plain map, so its key names are part of the interface and must not
// change alone.
QVariantMap SerialController::estimateSequence(QString sequence, int syringe) const
{
    const RunEstimate run = device->estimate(sequence, syringe);
    // This refusal is reported through lowerBound with an empty refusal text, so the caller can
    // tell a partial figure from a sequence that was refused.
    const bool tooLong = run.detail.refusal == SequenceRefusal::TooLong;
    // The end times are copied one by one into a QVariantList, which QML can read as an array.
    QVariantList ends;
    ends.reserve(run.detail.stepEndsMs.size());
    for (double end : run.detail.stepEndsMs)
        ends.append(end);
    return { { "durationMs", run.detail.durationMs }, { "pickedUpUl", run.detail.pickedUpUl },
        { "dispensedUl", run.detail.dispensedUl }, { "commands", run.detail.commands },
        { "loops", run.detail.loops }, { "endless", run.detail.endless },
        // Too long to follow is the estimate's own limit, not the device's: its figures are a
        // lower bound.
        { "lowerBound", tooLong }, { "refusal", tooLong ? QString() : refusalText(run.detail.refusal) },
        { "stepEndsMs", ends } };
}

// --- firmware update ---

void SerialController::updateFirmware(QString url)
{
    device->updateFirmware(url);
}

// Starts no thread itself: it hands the data to the device as the answer for the firmware update.
void SerialController::launchThread(QByteArray data)
{
    device->deliverUpdateAnswer(data);
}

void SerialController::firmwareUpdated()
{
    device->finishUpdate();
}

void SerialController::updateFirmwareFailed()
{
    device->abortFirmwareUpdate();
}

// --- log forwards ---

void SerialController::saveFileTo(QString url)
{
    Logger::instance()->saveFileTo(url);
}

// Prefers the folder of the record being written and falls back to the default one when there is
// none.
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
