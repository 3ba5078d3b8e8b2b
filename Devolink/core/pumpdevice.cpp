#include "pumpdevice.h"

#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "firmware/firmwareupdate.h"
#include "logging/logger.h"
#include "logging/logtap.h"
#include "operations/pumpoperations.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"
#include "protocol/updatestep.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <limits>

// The device's own console: lines logged on its thread.
class PumpDevice::Tap : public LogTap {
public:
    explicit Tap(PumpDevice &device) : device(device) { }
    void line(const QString &stamped, bool display) override { emit device.logLine(stamped, display); }

private:
    PumpDevice &device;
};

// One waitUntilReady: ended by the first status poll that tells, a loss, an interruption or
// its deadline.
class PumpDevice::Wait {
public:
    explicit Wait(bool errorsFail) : errorsFail(errorsFail) { }
    void finish(const WaitResult &outcome)
    {
        if (result)
            return;
        result = outcome;
        loop.quit();
    }
    const bool errorsFail;
    QEventLoop loop;
    std::optional<WaitResult> result;
    QString unreadable; // the last status answer without a known status byte
};

namespace {
const QString statusPoll = QStringLiteral("/_Q");

// The status byte of a whole device frame; noise on the line must not pass for a state.
std::optional<uchar> statusByte(const QByteArray &answer)
{
    static const QByteArray endOfAnswer("\x03\r\n", 3);
    if (answer.size() < 6 || !answer.endsWith(endOfAnswer))
        return std::nullopt;
    const auto status = static_cast<uchar>(answer.at(2));
    const uchar half = status & 0xF0;
    if (half != 0x40 && half != 0x60)
        return std::nullopt;
    return status;
}

// Garbled bytes are shown escaped, never raw.
QString printable(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding(" /?!@_.,:;=+-*#()[]"));
}

std::optional<qint64> numberAnswer(const std::optional<QByteArray> &answer)
{
    if (!answer || answer->isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = CommunicationManager::retrieveAnswer(*answer).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}
} // namespace

PumpDevice::PumpDevice(QObject *parent)
    : QObject(parent),
      tap(std::make_unique<Tap>(*this)),
      previousTap(LogTap::install(tap.get())),
      pyx(std::make_unique<PYXController>()),
      watch(std::make_unique<ConnectionThread>(pyx.get())),
      firmware(std::make_unique<FirmwareUpdate>(*pyx))
{
    qRegisterMetaType<Timeout>("Timeout");
    qRegisterMetaType<PumpDevice::State>();
    wireMonitor(true);
    watch->blockSignals(!wantDetection);
    connect(pyx.get(), &PYXController::connecting, this, [this] {
        homedAtConnection = false;
        emit connecting();
        // The outcome of every attempt is reported, whatever detection is set to.
        watch->blockSignals(false);
    });
    connect(pyx.get(), &PYXController::initialized, this, [this](bool needToBeHomed) {
        if (CommunicationManager *manager = pyx->communicationManager())
            connect(
                manager, &CommunicationManager::dataSent, this, &PumpDevice::dataSent, Qt::UniqueConnection);
        homedAtConnection = !needToBeHomed;
        emit initialized(needToBeHomed);
    });
    connect(firmware.get(), &FirmwareUpdate::send, this, &PumpDevice::send, Qt::DirectConnection);
    connect(firmware.get(), &FirmwareUpdate::updateProgress, this, &PumpDevice::updateProgress,
        Qt::DirectConnection);
    connect(firmware.get(), &FirmwareUpdate::firmwareUpdatedSignal, this, &PumpDevice::firmwareUpdatedSignal,
        Qt::DirectConnection);
    connect(firmware.get(), &FirmwareUpdate::firmwareUpdatedSignal, this, &PumpDevice::finishUpdate,
        Qt::QueuedConnection);
}

PumpDevice::~PumpDevice()
{
    // The worker goes first, then the connection it used, then the monitor that watched it.
    firmware.reset();
    pyx.reset();
    watch.reset();
    if (LogTap::current() == tap.get())
        LogTap::install(previousTap);
}

void PumpDevice::setState(State state, const QString &detail)
{
    current = state;
    emit stateChanged(state, detail);
}

void PumpDevice::wireMonitor(bool checkHomedOnError)
{
    ConnectionThread *monitor = watch.get();
    connect(monitor, &ConnectionThread::connected, this, [this](const QString &port, const QString &type) {
        setState(homedAtConnection ? State::Available : State::Connected, port);
        emit connected(port, type);
    });
    connect(monitor, &ConnectionThread::connectedBF, this, [this](const QString &port) {
        setState(State::ConnectedBrokenFirmware, port);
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
        if (waiting)
            waiting->finish(
                { WaitResult::Lost, QStringLiteral("the device on %1 was disconnected").arg(portName()) });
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
    if (checkHomedOnError) {
        connect(monitor, &ConnectionThread::availableError, this, &PumpDevice::reportReadyError);
    } else {
        connect(monitor, &ConnectionThread::availableError, this, [this](const QString &error) {
            setState(State::AvailableError, error);
            emit availableError(error);
        });
    }
}

void PumpDevice::rebuildMonitor()
{
    watch = std::make_unique<ConnectionThread>(pyx.get());
    wireMonitor(false);
    watch->blockSignals(!wantDetection);
}

void PumpDevice::reportReadyError(const QString &error)
{
    CommunicationManager *manager = pyx->communicationManager();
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
        watch->disconnectDevice();
        Logger::instance()->log(QStringLiteral("Disconnected by connecting another port!"), true);
    }
    const QString port = description.portName;
    lastHoming = homing;
    homedAtConnection = false;
    pyx->setHomeIfNeeded(homing == Homing::IfNeeded);
    const qint16 status = pyx->connectDevice(&description);
    const QString type = deviceTypeName(pyx->deviceType());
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
        setState(homedAtConnection ? State::Available : State::Connected, port);
        emit connected(port, type);
        break;
    default:
        setState(State::Disconnected, port);
        emit failToOpen(port);
        return status;
    }
    watch->toggleConnection();
    return status;
}

void PumpDevice::disconnectDevice()
{
    if (isConnected())
        watch->disconnectDevice();
}

bool PumpDevice::isConnected() const
{
    return watch->getState() == ConnectionThread::Connected;
}

void PumpDevice::setDetection(bool on)
{
    wantDetection = on;
    watch->blockSignals(!on);
}

bool PumpDevice::detection() const
{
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

// --- run control ---

Reply PumpDevice::initialise()
{
    return pumpoperations::initialise(exchange());
}

Reply PumpDevice::pause()
{
    return pumpoperations::pause(exchange());
}

Reply PumpDevice::resume()
{
    return pumpoperations::resume(exchange());
}

bool PumpDevice::stop()
{
    CommunicationManager *manager = exchange();
    if (!manager)
        return false;
    const bool confirmed = runcontrol::terminate(*manager);
    refreshData();
    return confirmed;
}

WaitResult PumpDevice::waitUntilReady(QDeadlineTimer deadline, bool errorsFail)
{
    if (interrupted)
        return { WaitResult::Interrupted, QStringLiteral("interrupted") };
    const QString name = portName();
    CommunicationManager *manager = exchange();
    if (!isConnected() || !manager)
        return { WaitResult::Lost, QStringLiteral("no device is connected") };
    // Polling has stopped: the device fell silent, or it is not one that is polled.
    if (pyx->workingMode() < PremiumOEM) {
        if (pyx->isPortListed())
            return { WaitResult::Silent, QStringLiteral("the device on %1 stopped answering").arg(name) };
        return { WaitResult::Lost, QStringLiteral("the device on %1 was unplugged").arg(name) };
    }
    if (deadline.hasExpired())
        return { WaitResult::TimedOut, QStringLiteral("time-out before the device was ready") };

    Wait wait(errorsFail);
    const QMetaObject::Connection polls = connect(manager, &CommunicationManager::exchanged, this,
        [&wait](const QString &data, const QByteArray &answer) {
            // Silence is the monitor's to report, and only its polls tell the device's state.
            if (data != statusPoll || answer.isEmpty())
                return;
            const std::optional<uchar> status = statusByte(answer);
            if (!status) {
                wait.unreadable = printable(answer);
                return;
            }
            wait.unreadable.clear();
            if ((*status & 0x0F) != 0 && wait.errorsFail) {
                wait.finish({ WaitResult::DeviceError,
                    QStringLiteral("the device reported an error: ")
                        + CommunicationManager::answerStatusText(answer) });
                return;
            }
            if (*status & 0x20)
                wait.finish({ WaitResult::Ready, QString() });
        });
    const QMetaObject::Connection silence = connect(
        watch.get(), &ConnectionThread::connectedBF, this, [this, &wait, name](const QString &port) {
            // The monitor names a port only when it connects one; none is a poll unanswered.
            if (!port.isEmpty())
                return;
            if (pyx->isPortListed())
                wait.finish(
                    { WaitResult::Silent, QStringLiteral("the device on %1 stopped answering").arg(name) });
            else
                wait.finish({ WaitResult::Lost, QStringLiteral("the device on %1 was unplugged").arg(name) });
        });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [&wait, name] {
        wait.finish({ WaitResult::TimedOut,
            wait.unreadable.isEmpty()
                ? QStringLiteral("time-out: the device on %1 was still busy").arg(name)
                : QStringLiteral("time-out: no readable status from the device on %1 (last answer \"%2\")")
                      .arg(name, wait.unreadable) });
    });
    limit.start(int(qBound<qint64>(0, deadline.remainingTime(), std::numeric_limits<int>::max())));
    // Reports of the monitor's signals come through even while detection is off.
    waiting = &wait;
    wait.loop.exec();
    waiting = nullptr;
    disconnect(polls);
    disconnect(silence);
    return wait.result.value_or(WaitResult {});
}

void PumpDevice::interruptWait()
{
    interrupted = true;
    if (waiting)
        waiting->finish({ WaitResult::Interrupted, QStringLiteral("interrupted") });
}

void PumpDevice::clearInterruption()
{
    interrupted = false;
}

// --- plunger, valve and settings ---

Reply PumpDevice::pickup(const QString &volume, int speed, int syringe, double reducer)
{
    return pumpoperations::pickup(exchange(), volume, speed, syringe, reducer);
}

Reply PumpDevice::dispense(const QString &volume, int speed, int syringe, double reducer)
{
    return pumpoperations::dispense(exchange(), volume, speed, syringe, reducer);
}

Reply PumpDevice::positionPlunger(int steps, int speed, int syringe, double reducer)
{
    return pumpoperations::positionPlunger(exchange(), steps, speed, syringe, reducer);
}

Reply PumpDevice::setSpeed(int speed, int syringe, double reducer)
{
    return pumpoperations::setSpeed(exchange(), speed, syringe, reducer);
}

Reply PumpDevice::setResolution(int resolution)
{
    return pumpoperations::setResolution(exchange(), resolution);
}

Reply PumpDevice::selectValve(int port, int mode)
{
    return pumpoperations::selectValve(exchange(), port, mode);
}

Reply PumpDevice::setPlungerForce(int force)
{
    bool refused = false;
    // The low 16 bits, signed, as the controller keeps a force.
    const std::optional<QByteArray> sent
        = pyx->applyPlungerForce(PlungerForces(qint16(quint16(force))), &refused);
    return refused ? Reply::refused() : Reply::of(sent);
}

Reply PumpDevice::setValvePortCount(uint portCount)
{
    CommunicationManager *manager = exchange();
    const Reply reply = pumpoperations::setValvePortCount(manager, portCount);
    if (manager && reply.outcome != Reply::Refused)
        refreshData();
    return reply;
}

Reply PumpDevice::setSyringeVolume(uint syringeVolume)
{
    return pumpoperations::setSyringeVolume(exchange(), syringeVolume);
}

Reply PumpDevice::sendCommand(const QString &command, const QString &log)
{
    return pumpoperations::sendCommand(exchange(), command, log);
}

Reply PumpDevice::runSequence(const QString &sequence, const QString &log)
{
    return pumpoperations::sendCommand(exchange(), sequence, log);
}

RunEstimate PumpDevice::estimate(const QString &sequence, int syringe) const
{
    Q_UNUSED(sequence)
    Q_UNUSED(syringe)
    RunEstimate none;
    none.error = QStringLiteral("no estimate available");
    return none;
}

// --- readings ---

std::optional<PumpData> PumpDevice::refreshData()
{
    CommunicationManager *manager = exchange();
    // A firmware update owns the line while its step is set.
    if (!manager || manager->getState() != UpdateStep::NoUpdate || pyx->workingMode() < PremiumOEM)
        return std::nullopt;
    const PumpData data = manager->fetchData(pyx->pumpReductionRatio());
    pyx->setRscommAddress(data.rscomm_address);
    emit dataReceived(data.valvePosition, data.plungerPosition, data.resolution, data.speed,
        data.rscomm_address, data.plunger_force, data.portCount);
    return data;
}

std::optional<PumpInfo> PumpDevice::refreshInfo()
{
    CommunicationManager *manager = exchange();
    if (!manager)
        return std::nullopt;
    const PumpInfo info = manager->fetchInfo();
    pyx->setPumpReductionRatio(info.pump_reduction_ratio);
    emit infoReceived(info.pump_ID, info.pump_config, info.firmware_version, info.firmware_checksum,
        info.pump_reduction_ratio, info.syringe_volume_eeprom);
    return info;
}

std::optional<qint32> PumpDevice::plungerPosition()
{
    CommunicationManager *manager = exchange();
    if (!manager || manager->getState() != UpdateStep::NoUpdate)
        return std::nullopt;
    const std::optional<qint64> value = numberAnswer(
        manager->send(QStringLiteral("/_?"), Short, QStringLiteral("Retrieving plunger position."), false));
    if (!value)
        return std::nullopt;
    return qint32(*value);
}

std::optional<quint32> PumpDevice::valvePort()
{
    CommunicationManager *manager = exchange();
    if (!manager || manager->getState() != UpdateStep::NoUpdate)
        return std::nullopt;
    const std::optional<qint64> value = numberAnswer(
        manager->send(QStringLiteral("/_?6"), Short, QStringLiteral("Retrieving valve position."), false));
    if (!value || *value < 0)
        return std::nullopt;
    return quint32(*value);
}

// --- firmware update ---

bool PumpDevice::updateFirmware(const QString &url)
{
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
    const QString name = portName();
    const bool succeeded = firmware->succeeded();
    const QString result = firmware->result();
    watch->disconnectDevice();
    rebuildMonitor();
    if (CommunicationManager *manager = exchange())
        manager->setState(UpdateStep::NoUpdate);
    firmware->release();
    emit firmwareFinished(succeeded, result);
    connectPort(name, lastHoming);
}
