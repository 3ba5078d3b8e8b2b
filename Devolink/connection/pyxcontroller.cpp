/*
 * Finds a newly plugged serial device, opens its port, questions it and reduces the answers to one
 * status. detectNewPort() compares the watcher's current listing with the kept list of known
 * ports, and detectAndConnect() hands a single newcomer to connectDevice(). That sequence replaces
 * the previous port and manager, reads mode, type and firmware in turn, and may start homing
 * before it emits initialized(). The start-up listing has to be taken before known ports are
 * compared or refreshed, so those paths call takeInitialPorts() first.
 */
#include "pyxcontroller.h"

#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QStringList>

#include <algorithm>

namespace {
void quiet(const QString &message)
{
    Logger::instance()->log(message, false);
}

QString outcome(bool ok)
{
    return ok ? QStringLiteral("success") : QStringLiteral("fail");
}

// Outdated (-2) and broken (-1) firmware count as connections, since the device was reached; 0, -3
// or 5 do not. connectDevice() closes the port on such other values, and detectAndConnect() then
// gives the port up.
bool isConnectionStatus(qint16 status)
{
    return status == -2 || status == -1 || (status >= 1 && status <= 4);
}

// Tells a device that goes away part-way through the connection sequence from one that answers
// badly: the port fails or closes, or the device falls silent after it has answered.
class SequenceWatch {
public:
    SequenceWatch(CommunicationManager *manager, QSerialPort *port) : port(port)
    {
        // An empty answer counts as a loss only after a full frame has been seen, so a device that
        // is silent from the start still gets a verdict of its own. A bare three-byte frame ending
        // is too short to count as an answer.
        links[0] = QObject::connect(
            manager, &CommunicationManager::exchanged, [this](const QString &, const QByteArray &answer) {
                // Bytes that form no frame, such as a bootloader's reply that came too late for
                // the update, are not the device answering.
                if (answer.size() >= 6 && answer.endsWith("\x03\r\n"))
                    answered = true;
                else if (answer.isEmpty() && answered)
                    fellSilent = true;
            });
        links[1]
            = QObject::connect(port, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError error) {
                  // Only errors that mean the port is gone or unusable count. Others, such as the
                  // timeout of a wait that expired, leave the verdict to the device's answers.
                  switch (error) {
                  case QSerialPort::DeviceNotFoundError:
                  case QSerialPort::WriteError:
                  case QSerialPort::ReadError:
                  case QSerialPort::ResourceError:
                  case QSerialPort::NotOpenError:
                      failed = true;
                      break;
                  default:
                      break;
                  }
              });
    }
    ~SequenceWatch()
    {
        // Both lambdas hold a raw pointer to this stack object and have no receiver that would end
        // them, so the links must be cut before it goes. Copying is deleted for the same reason.
        for (const QMetaObject::Connection &link : links)
            QObject::disconnect(link);
    }
    SequenceWatch(const SequenceWatch &) = delete;
    SequenceWatch &operator=(const SequenceWatch &) = delete;

    bool lost() const { return failed || fellSilent || !port->isOpen(); }

private:
    QSerialPort *port;
    QMetaObject::Connection links[2];
    bool answered = false;
    bool fellSilent = false;
    bool failed = false;
};
} // namespace

void PYXController::LaterDeleter::operator()(QObject *object) const
{
    // The unique_ptr is empty at once while the object lives on until the event loop handles the
    // deletion.
    object->deleteLater();
}

PYXController::PYXController(QObject *parent) : QObject(parent)
{
    // The system's ports are still being listed: the interface goes on loading meanwhile, and
    // the ports present now become known when the event loop runs or when first asked for.
    QMetaObject::invokeMethod(this, &PYXController::takeInitialPorts, Qt::QueuedConnection);
}

void PYXController::takeInitialPorts()
{
    // Reached from the queued call of the constructor and from the functions that need the known
    // ports; whichever comes first does the work. The flag is set before anything else, so a
    // nested call returns at once.
    if (initialPortsTaken)
        return;
    initialPortsTaken = true;
    known = filterPorts(watcher.portsAtStart());
    Logger *logger = Logger::instance();
    const QString rule(51, QLatin1Char('-'));
    logger->log(QString::number(known.size()) + QStringLiteral(" device(s) connected."), true);
    for (const PortInfo &p : qAsConst(known)) {
        logger->log(rule, true);
        logger->log(QStringLiteral("description: ") + p.description, true);
        logger->log(QStringLiteral("serialNumber: ") + p.serialNumber, true);
        logger->log(QStringLiteral("manufacturer: ") + p.manufacturer, true);
        logger->log(QStringLiteral("portName: ") + p.portName, true);
        logger->log(QStringLiteral("systemLocation: ") + p.systemLocation, true);
        logger->log(QStringLiteral("productIndentifier: ") + QString::number(p.productIdentifier), true);
        logger->log(rule, true);
    }
}

PYXController::~PYXController()
{
    // Nothing can be delivering a signal of ours any more: release at once.
    delete manager.release();
    // The manager was given this port's raw pointer, so the port has to outlive it.
    delete port.release();
}

void PYXController::releaseConnection()
{
    if (manager)
        manager->disconnect();
    if (port) {
        // Listeners are cut before the close, so closing cannot reach them as if the new
        // connection had failed. The close is immediate because the object itself is deleted
        // later, and the device must be free for the next open.
        port->disconnect();
        port->close();
    }
    manager.reset();
    port.reset();
}

qint16 PYXController::connectDevice(const PortInfo *portInfo, qint32 baudRate, QSerialPort::DataBits dataBits,
    QSerialPort::FlowControl flowControl, QSerialPort::Parity parity, QSerialPort::StopBits stopBits)
{
    // Cleared for each attempt, so the reason of an earlier failed open does not linger.
    failure = portaccess::OpenFailure::Other;
    if (!portInfo) {
        quiet(QStringLiteral("PYXController:Initialisation error (nullptr)"));
        mode = PortNotOpened;
        return mode;
    }
    quiet(QStringLiteral("Start connection"));
    emit connecting();
    // What a previous device left to be restored belongs to that device.
    forgetPlungerForce();

    // The description may be our own current one, which the release below frees.
    const PortInfo description = *portInfo;
    releaseConnection();
    info = std::make_unique<PortInfo>(description);
    // The run record tells later which device a session talked to.
    quiet(QStringLiteral("Connecting to the device with serial number ")
        + (info->serialNumber.isEmpty() ? QStringLiteral("(none)") : info->serialNumber)
        + QStringLiteral(" on port ") + info->portName);

    quiet(QStringLiteral("Serial port definition"));
    port.reset(new QSerialPort);
    port->setPortName(info->systemLocation);

    quiet(QStringLiteral("Communication manager"));
    manager.reset(new CommunicationManager(port.get(), *info));

    quiet(QStringLiteral("Set serial port characteristics"));
    // These settings are kept by the closed port and applied when it opens. A refused one is only
    // logged and does not stop the sequence.
    quiet(QStringLiteral("baudRate: ") + outcome(port->setBaudRate(baudRate, QSerialPort::AllDirections)));
    quiet(QStringLiteral("dataBits: ") + outcome(port->setDataBits(dataBits)));
    quiet(QStringLiteral("flowControl: ") + outcome(port->setFlowControl(flowControl)));
    quiet(QStringLiteral("parity: ") + outcome(port->setParity(parity)));
    quiet(QStringLiteral("stopBits: ") + outcome(port->setStopBits(stopBits)));

    quiet(QStringLiteral("Open connection"));
    if (!port->open(QIODevice::ReadWrite)) {
        quiet(QStringLiteral("PYXController:Fail to open port connection"));
        // info stays set after a failed open, because openFailureText() builds its explanation
        // from it.
        failure = portaccess::diagnose(*info, port->error());
        mode = PortNotOpened;
        return mode;
    }

    // Each verdict below is on the device; a cable pulled meanwhile makes it a failed connection.
    const SequenceWatch watch(manager.get(), port.get());
    // Sets mode and returns it in one step. If the device was lost meanwhile, the status read is
    // discarded: an outdated firmware (-2) followed by silence ends as PortNotOpened (-3), with
    // the port closed.
    const auto verdict = [&](qint16 status) {
        if (!watch.lost())
            return mode = status;
        Logger::instance()->log(QStringLiteral("Connection to device on port ") + info->portName
                + QStringLiteral(" lost during the connection sequence."),
            true);
        port->close();
        forgetPlungerForce();
        return mode = PortNotOpened;
    };

    mode = manager->getWorkingMode();
    quiet(QStringLiteral("Device working mode = ") + QString::number(mode));
    type = manager->getDeviceType();
    address = manager->getPyxolaRscommAddress();

    // An OEM device of another type ends here, without a firmware check. An OEM TARXU goes on to
    // the version check and leaves just after it.
    if (mode == OEM && type != TARXU)
        return verdict(mode);
    if (mode == BrokenFirmware || type == Unknown)
        return verdict(BrokenFirmware);

    firmware = manager->getFirmwareVersion();
    // Depends on the type read above, and must precede the comparison, which reads the minimum
    // from the member.
    selectMinimumFirmwareVersion();
    if (!isFirmwareUpToDate())
        return verdict(OutdatedFirmware);
    if (mode == OEM)
        return verdict(mode);

    // A copy, so that the value tested and returned at the end stays the one read from the device,
    // even if a slot of initialized() changes mode.
    const qint16 status = mode;
    // The ratio comes first because reading the plunger force needs it.
    reductionRatio = manager->getPumpReductionRatio();
    force = manager->getPlungerForce(reductionRatio);
    const bool homed = manager->hasBeenHomed();
    const bool initialising = !homed && homesOnConnection;
    if (initialising) {
        // Homing is sent with the Low force. A different force read from the device is kept in
        // savedForce, with restoreForce telling that it is still to be put back; a device already
        // at Low leaves both untouched.
        if (force != Low) {
            savedForce = force;
            restoreForce = true;
            force = Low;
        }
        quiet(QStringLiteral("Send initialization"));
        manager->send(QStringLiteral("/_Z") + QString::number(force) + QLatin1Char('R'), Long,
            QStringLiteral("Initialization of the device."), true, false, true);
    }
    // Checked after the last exchange, so a device lost while homing was being sent does not emit
    // initialized().
    if (verdict(status) == PortNotOpened)
        return mode;
    emit initialized(initialising);

    // Nobody uses the port of an unknown working mode; do not hold the device.
    if (!isConnectionStatus(status))
        port->close();
    return status;
}

QString PYXController::openFailureText() const
{
    return info ? portaccess::explanation(*info, failure) : QString();
}

void PYXController::markDisconnected()
{
    // Only the state changes here; port and manager stay until the next connectDevice() or the
    // destructor releases them.
    mode = Disconnected;
    forgetPlungerForce();
}

void PYXController::forgetPlungerForce()
{
    savedForce = Low;
    restoreForce = false;
}

void PYXController::selectMinimumFirmwareVersion()
{
    // Only the first three numbers take part in the ordering; the last part matters just for an
    // exact match. An empty minimum counts as 0.0.0.
    switch (type) {
    case Pyxola:
        minimumFirmware = QStringLiteral("L1.0.74.gxxxx");
        break;
    case TARQE:
        minimumFirmware = QStringLiteral("0.3.16.gxxxx");
        break;
    case TARXU:
        minimumFirmware = QStringLiteral("0.3.14.g9bcb");
        break;
    default:
        minimumFirmware = QString();
        break;
    }
}

bool PYXController::isFirmwareUpToDate() const
{
    return firmwareAtLeast(type, firmware, minimumFirmware);
}

bool PYXController::firmwareAtLeast(int deviceType, const QString &version, const QString &minimum)
{
    // Compares numbers, not text: 0.3.9 is below 0.3.16 because 9 is less than 16. For a Pyxola,
    // L1.0.80 against L1.0.74 becomes 1.0.80 against 1.0.74 and passes.
    if (version == minimum)
        return true;
    QString actual = version;
    QString wanted = minimum;
    if (deviceType == Pyxola) {
        if (actual.isEmpty() || !actual.startsWith(QLatin1Char('L')))
            return false;
        actual.remove(0, 1);
        // The first character is dropped unchecked, so a Pyxola minimum must start with its letter
        // too.
        wanted.remove(0, 1);
    }
    const auto numbers = [](const QString &text) {
        QList<int> values;
        const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
        // A missing or non-numeric part counts as 0, so 0.3.x reads as 0.3.0.
        for (int i = 0; i < 3; ++i)
            values.append(i < parts.size() ? parts.at(i).toInt() : 0);
        return values;
    };
    // A version without three numbers is malformed: the device is offered an update.
    if (actual.split(QLatin1Char('.'), Qt::KeepEmptyParts).size() < 3)
        return false;
    const QList<int> have = numbers(actual);
    const QList<int> need = numbers(wanted);
    return !std::lexicographical_compare(have.cbegin(), have.cend(), need.cbegin(), need.cend());
}

QList<PortInfo> PYXController::filterPorts(const QList<PortInfo> &ports)
{
    QList<PortInfo> usable;
    std::copy_if(ports.cbegin(), ports.cend(), std::back_inserter(usable),
        [](const PortInfo &p) { return isUsablePort(p); });
    return usable;
}

void PYXController::refreshPorts()
{
    // Taken first, or the queued start-up call would later overwrite this fresher list with the
    // older one.
    takeInitialPorts();
    known = filterPorts(listedPorts());
}

bool PYXController::isPortListed()
{
    if (!info)
        return false;
    // Searches the unfiltered listing, so the usability filter cannot make a connected port look
    // gone.
    const QList<PortInfo> ports = listedPorts();
    return std::any_of(ports.cbegin(), ports.cend(), [this](const PortInfo &p) {
        return p.portName == info->portName && p.systemLocation == info->systemLocation;
    });
}

std::optional<PortInfo> PYXController::detectNewPort()
{
    takeInitialPorts();
    QList<PortInfo> current = filterPorts(listedPorts());
    // A shorter list means a port went away: with A and B known and only A listed, A alone stays
    // known, and B counts as new when it returns.
    if (current.size() < known.size()) {
        known = current;
        return std::nullopt;
    }
    for (const PortInfo &k : qAsConst(known)) {
        const auto same = std::find_if(
            current.begin(), current.end(), [&](const PortInfo &p) { return p.portName == k.portName; });
        // What is left in current after this loop is new by port name.
        if (same != current.end())
            current.erase(same);
    }
    // A port another program holds (another window, a script) is that program's device: it
    // becomes known, so it is not taken either when that program lets it go.
    for (auto candidate = current.begin(); candidate != current.end();) {
        if (portaccess::isLockedByAnotherProcess(*candidate)) {
            quiet(QStringLiteral("Port ") + candidate->portName
                + QStringLiteral(" is held by another program: not detected"));
            known.append(*candidate);
            candidate = current.erase(candidate);
        } else {
            ++candidate;
        }
    }
    if (current.isEmpty())
        return std::nullopt;
    if (current.size() > 1) {
        Logger::instance()->log(
            QStringLiteral("Error while detecting device. too many serial port detected: ")
                + QString::number(current.size()),
            true);
        return std::nullopt;
    }
    // The port is not added to known here, so a repeated call can return it again until
    // refreshPorts() runs.
    return current.first();
}

QString PYXController::detectAndConnect()
{
    const std::optional<PortInfo> found = detectNewPort();
    if (!found)
        return QString();
    const qint16 status = connectDevice(&*found);
    // Outdated or broken firmware also returns the port name; callers read workingMode() to tell
    // these apart.
    if (isConnectionStatus(status))
        return found->portName;
    // Not tried again until the port disappears and comes back.
    refreshPorts();
    return QString();
}
