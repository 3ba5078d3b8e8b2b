/*
 * Joins one connection, its polling monitor and its firmware updater, and turns their signals into
 * the device's state and its own signals. The constructor does the wiring; connectDescribed()
 * opens a port and then hands over to the monitor, whose reports drive setState() and end waits
 * when the connection goes. A firmware update holds the port until finishUpdate() disconnects,
 * replaces the monitor and connects again. Flags such as disconnectAsked and homedAtConnection
 * carry context from a method into the signal handlers, so the order in which they are set around
 * a call matters.
 */
#include "pumpdevice.h"

#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "firmware/firmwareupdate.h"
#include "logging/logger.h"
#include "logging/logtap.h"
#include "protocol/communicationmanager.h"
#include "protocol/updatestep.h"

#include <QTimer>

#include <algorithm>

// The device's own console: lines logged on its thread.
class PumpDevice::Tap : public LogTap {
public:
    explicit Tap(PumpDevice &device) : device(device) { }
    void line(const QString &stamped, bool display) override { emit device.logLine(stamped, display); }

private:
    PumpDevice &device;
};

// The monitor and the updater are both built on the connection object, so pyx has to be declared
// before them in the class: members are initialised in declaration order, not in the order written
// here.
PumpDevice::PumpDevice(QObject *parent)
    : QObject(parent),
      tap(std::make_unique<Tap>(*this)),
      pyx(std::make_unique<PYXController>()),
      watch(std::make_unique<ConnectionThread>(pyx.get())),
      firmware(std::make_unique<FirmwareUpdate>(*pyx))
{
    LogTap::install(tap.get());
    // Queued delivery between threads copies the arguments, which needs these types registered;
    // the update's send signal carries a Timeout from the worker's thread.
    qRegisterMetaType<Timeout>("Timeout");
    qRegisterMetaType<PumpDevice::State>();
    liveTurn = new QTimer(this);
    liveTurn->setSingleShot(true);
    // With no interval the timer fires on a coming turn of the event loop, never inside the call
    // that starts it.
    liveTurn->setInterval(0);
    connect(liveTurn, &QTimer::timeout, this, &PumpDevice::readLiveStep);
    wireMonitor(true);
    // Detection starts out unwanted, so the monitor stays mute until setDetection(true) or a
    // connection attempt.
    watch->blockSignals(!wantDetection);
    connect(pyx.get(), &PYXController::connecting, this, [this] {
        // Drops everything learnt from the previous connection. A loss left standing would end
        // every later wait at once, and old plunger and valve values would pass for this device's.
        homedAtConnection = false;
        loss.reset();
        lastData.reset();
        knownPosition.reset();
        knownValve.reset();
        liveStage = 0;
        emit connecting();
        // The outcome of every attempt is reported, whatever detection is set to.
        watch->blockSignals(false);
    });
    connect(pyx.get(), &PYXController::initialized, this, [this](bool needToBeHomed) {
        // The signal may come more than once for the same exchange; the unique connection keeps
        // dataSent from being relayed twice. It works only with a member function as the receiver,
        // not with a lambda.
        if (CommunicationManager *manager = pyx->communicationManager())
            connect(
                manager, &CommunicationManager::dataSent, this, &PumpDevice::dataSent, Qt::UniqueConnection);
        homedAtConnection = !needToBeHomed;
        emit initialized(needToBeHomed);
    });
    // These relays run on the emitting worker's thread and pass the signal on from there;
    // receivers living on another thread get it queued by their own automatic connections.
    connect(firmware.get(), &FirmwareUpdate::send, this, &PumpDevice::send, Qt::DirectConnection);
    connect(firmware.get(), &FirmwareUpdate::updateProgress, this, &PumpDevice::updateProgress,
        Qt::DirectConnection);
    connect(firmware.get(), &FirmwareUpdate::firmwareUpdatedSignal, this, &PumpDevice::firmwareUpdatedSignal,
        Qt::DirectConnection);
    // The same signal is also taken queued, because finishUpdate() replaces the monitor and
    // reconnects, which has to happen on the device's thread and not on the worker's.
    connect(firmware.get(), &FirmwareUpdate::firmwareUpdatedSignal, this, &PumpDevice::finishUpdate,
        Qt::QueuedConnection);
}

PumpDevice::~PumpDevice()
{
    // The worker goes first, then the connection it used, then the monitor that watched it.
    firmware.reset();
    pyx.reset();
    watch.reset();
    // Removed last, so that lines logged while the parts above are torn down still pass through
    // the tap.
    LogTap::remove(tap.get());
}

void PumpDevice::setState(State state, const QString &detail)
{
    // Set before the signal, so a slot that asks state() gets the new value.
    current = state;
    emit stateChanged(state, detail);
}

// The flag picks the handler for a ready-range error: reportReadyError(), which checks for homing,
// or a plain availableError, as wired for the monitor rebuilt after an update.
void PumpDevice::wireMonitor(bool checkHomedOnError)
{
    ConnectionThread *monitor = watch.get();
    connect(monitor, &ConnectionThread::connected, this, [this](const QString &port, const QString &type) {
        setState(homedAtConnection ? State::Available : State::Connected, port);
        emit connected(port, type);
    });
    connect(monitor, &ConnectionThread::connectedBF, this, [this](const QString &port) {
        setState(State::ConnectedBrokenFirmware, port);
        // The monitor names a port only when it connects one; none is a poll left unanswered.
        if (port.isEmpty()) {
            // A port still listed means the device fell silent, a vanished one that it was
            // unplugged; either way a running wait ends with that reason.
            const QString name = portName();
            loseConnection(pyx->isPortListed()
                    ? WaitResult { WaitResult::Silent,
                        QStringLiteral("the device on %1 stopped answering").arg(name) }
                    : WaitResult {
                        WaitResult::Lost, QStringLiteral("the device on %1 was unplugged").arg(name) });
        }
        emit connectedBF(port);
    });
    connect(monitor, &ConnectionThread::connectedOF, this,
        [this](const QString &port, const QString &version, const QString &target, const QString &type) {
            setState(State::ConnectedOutdatedFirmware, port);
            emit connectedOF(port, version, target, type);
        });
    connect(monitor, &ConnectionThread::connectedOEM, this, [this](const QString &port, const QString &type) {
        setState(State::ConnectedOEM, port);
        emit connectedOEM(port, type);
    });
    connect(monitor, &ConnectionThread::disconnected, this, [this] {
        setState(State::Disconnected);
        emit disconnected();
        // The flag changes only the wording; a requested disconnection ends a running wait as Lost
        // too.
        const QString how = disconnectAsked ? QStringLiteral("disconnected") : QStringLiteral("unplugged");
        loseConnection({ WaitResult::Lost, QStringLiteral("the device on %1 was %2").arg(portName(), how) });
        // A connection attempt let the monitor's reports through; detection is what was asked.
        watch->blockSignals(!wantDetection);
    });
    connect(monitor, &ConnectionThread::available, this, [this] {
        setState(State::Available);
        emit available();
    });
    connect(monitor, &ConnectionThread::busy, this, [this] {
        setState(State::Busy);
        emit busy();
    });
    connect(monitor, &ConnectionThread::busyError, this, [this](const QString &error) {
        setState(State::BusyError, error);
        emit busyError(error);
    });
    connect(monitor, &ConnectionThread::busyPolled, this, [this] {
        // A round still under way (a slow answer) is not started again.
        if (readLive && liveStage == 0)
            liveTurn->start();
    });
    if (checkHomedOnError) {
        connect(monitor, &ConnectionThread::availableError, this, &PumpDevice::reportReadyError);
    } else {
        connect(monitor, &ConnectionThread::availableError, this, [this](const QString &error) {
            setState(State::AvailableError, error);
            emit availableError(error);
        });
    }
}

// The new monitor is built before the old one is destroyed, and the old one's signal connections
// go with it. A fresh object starts unblocked, so both the wiring and the detection setting have
// to be applied again.
void PumpDevice::rebuildMonitor()
{
    watch = std::make_unique<ConnectionThread>(pyx.get());
    wireMonitor(false);
    watch->blockSignals(!wantDetection);
}

void PumpDevice::reportReadyError(const QString &error)
{
    CommunicationManager *manager = pyx->communicationManager();
    // A missing exchange counts as not homed.
    if (manager && manager->hasBeenHomed()) {
        setState(State::AvailableError, error);
        emit availableError(error);
    } else {
        setState(State::NotHomedError, error);
        emit notHomedError(error);
    }
}

CommunicationManager *PumpDevice::exchange() const
{
    return pyx->communicationManager();
}

// --- ports and connection ---

QList<PortInfo> PumpDevice::usablePorts()
{
    return PYXController::filterPorts(pyx->listedPorts());
}

// An unknown name returns before anything is touched, so a device already connected stays
// connected.
qint16 PumpDevice::connectPort(const QString &portName, Homing homing)
{
    const QList<PortInfo> ports = usablePorts();
    const auto chosen = std::find_if(
        ports.cbegin(), ports.cend(), [&](const PortInfo &info) { return info.portName == portName; });
    if (chosen == ports.cend())
        return NotListed;
    return connectDescribed(*chosen, homing);
}

qint16 PumpDevice::connectTo(const PortInfo &port, Homing homing)
{
    return connectDescribed(port, homing);
}

qint16 PumpDevice::connectDescribed(const PortInfo &description, Homing homing)
{
    // The update's worker is in the middle of the device's bootloader dialogue on this port.
    if (firmware->isRunning()) {
        Logger::instance()->log(
            QStringLiteral("A firmware update is running: the port stays as it is until it ends"), true);
        return UpdateRunning;
    }
    if (watch->getState() == ConnectionThread::Connected) {
        // Raised just around the call, so that the disconnected handler running inside it can tell
        // a request from an unplugged cable.
        disconnectAsked = true;
        watch->disconnectDevice();
        disconnectAsked = false;
        Logger::instance()->log(QStringLiteral("Disconnected by connecting another port!"), true);
    }
    const QString port = description.portName;
    // Kept for finishUpdate(), which reconnects with the same homing choice.
    lastHoming = homing;
    homedAtConnection = false;
    pyx->setHomesOnConnection(homing == Homing::IfNeeded);
    // The initialized handler can set homedAtConnection while this call runs, so the flag is
    // cleared before it and read only after it.
    const qint16 status = pyx->connectDevice(&description);
    const QString type = deviceTypeName(pyx->deviceType());
    // Outdated and broken firmware count as connected, like the working modes, and go on to the
    // monitor below; the default case alone returns early.
    switch (status) {
    case PYXController::OutdatedFirmware:
        setState(State::ConnectedOutdatedFirmware, port);
        emit connectedOF(port, pyx->firmwareVersion(), pyx->minimumFirmwareVersion(), type);
        break;
    case PYXController::BrokenFirmware:
        setState(State::ConnectedBrokenFirmware, port);
        emit connectedBF(port);
        break;
    case OEM:
        setState(State::ConnectedOEM, port);
        emit connectedOEM(port, type);
        break;
    case PremiumOEM:
    case Lab:
    case RAndD:
        // A device found homed during the connection is Available at once; otherwise it stays
        // Connected until the monitor's first status report.
        setState(homedAtConnection ? State::Available : State::Connected, port);
        emit connected(port, type);
        break;
    default:
        setState(State::Disconnected, port);
        emit failToOpen(port);
        // After the window's own failure text, which its handler of that signal has logged.
        if (const QString reason = pyx->openFailureText(); !reason.isEmpty())
            Logger::instance()->log(reason, true);
        // The attempt let the monitor's reports through; detection is what was asked.
        watch->blockSignals(!wantDetection);
        return status;
    }
    watch->toggleConnection();
    return status;
}

void PumpDevice::disconnectDevice()
{
    if (!isConnected())
        return;
    disconnectAsked = true;
    watch->disconnectDevice();
    disconnectAsked = false;
}

bool PumpDevice::isConnected() const
{
    return watch->getState() == ConnectionThread::Connected;
}

void PumpDevice::setDetection(bool on)
{
    // The wish is stored apart from the block itself, because a connection attempt lifts the block
    // and a failure or disconnection restores it from here.
    wantDetection = on;
    watch->blockSignals(!on);
}

bool PumpDevice::detection() const
{
    // Tells whether the monitor's reports pass at this moment, which can be true after
    // setDetection(false) once a connection attempt has lifted the block.
    return !watch->signalsBlocked();
}

QString PumpDevice::portName() const
{
    const PortInfo *info = pyx->portInfo();
    return info ? info->portName : QString();
}

qint16 PumpDevice::workingMode() const
{
    return pyx->workingMode();
}

DeviceType PumpDevice::deviceType() const
{
    return pyx->deviceType();
}

QString PumpDevice::firmwareVersion() const
{
    return pyx->firmwareVersion();
}

QString PumpDevice::minimumFirmwareVersion() const
{
    return pyx->minimumFirmwareVersion();
}

// --- firmware update ---

bool PumpDevice::updateFirmware(const QString &url)
{
    // A refused start leaves the state as it was.
    if (!firmware->start(url, *watch))
        return false;
    setState(State::Updating);
    return true;
}

bool PumpDevice::isUpdating() const
{
    return firmware->isRunning();
}

void PumpDevice::abortFirmwareUpdate()
{
    firmware->updateFirmwareFailed();
}

void PumpDevice::deliverUpdateAnswer(const QByteArray &answer)
{
    firmware->launchThread(answer);
}

void PumpDevice::finishUpdate()
{
    if (!firmware->hasEnded())
        return;
    emit updateProgress(100.0, 1);
    // Name and outcome are read first, before the disconnection and release() take apart what
    // holds them.
    const QString name = portName();
    const bool succeeded = firmware->succeeded();
    const QString result = firmware->result();
    disconnectAsked = true;
    watch->disconnectDevice();
    disconnectAsked = false;
    // Comes after the disconnection, which the old monitor still has to report, and before the
    // reconnection, which uses the new one.
    rebuildMonitor();
    // Readings are turned away while an update step is set, so the step is cleared on an exchange
    // that still exists.
    if (CommunicationManager *manager = exchange())
        manager->setState(UpdateStep::NoUpdate);
    firmware->release();
    emit firmwareFinished(succeeded, result);
    // Has to follow release(), since connectDescribed() answers UpdateRunning while the updater
    // reports itself running. A port that has left the listing gives NotListed, without an
    // attempt.
    connectPort(name, lastHoming);
}
