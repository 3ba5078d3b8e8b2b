/*
 * Drives one device for a script and turns connection states, wait results and replies into
 * Outcomes with a message. open() comes first: it keeps the port whose name later messages use and
 * sets `opened`, without which terminate() stops nothing. After that send() hands over a command
 * and waitReady() follows the device until it is ready, fails or runs out of time. The waits share
 * the one deadline given at construction, and device errors from both paths meet in deviceError().
 */
#include "session.h"

#include "connection/pyxcontroller.h"
#include "core/pumpdevice.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"

namespace {

// The device's error code for a move before its initialisation.
constexpr int notInitialised = 7;

Outcome deviceError(QString message, int code)
{
    // An error with code 7 gets the hint appended; other codes keep the message as it came.
    if (code == notInitialised)
        message += QStringLiteral(" (--init initialises it first)");
    return Outcome::fail(DeviceError, message);
}

} // namespace

Session::Session(QDeadlineTimer deadline) : deadline(deadline), device(std::make_unique<PumpDevice>())
{
    // Connected here, before open() can call connectTo(), so that a signal sent during the
    // connection is not missed.
    connect(device.get(), &PumpDevice::initialized, this, [this](bool started) { homing = started; });
}

// Defined here because the header only forward-declares PumpDevice, and the unique_ptr needs the
// complete type to delete it.
Session::~Session() = default;

PYXController &Session::controller() const
{
    return *device->connection();
}

Outcome Session::open(const PortInfo &chosen, bool initialise)
{
    // Kept even if the connection fails, since openFailure() builds its message from it.
    port = chosen;
    const qint16 status
        = device->connectTo(port, initialise ? PumpDevice::Homing::IfNeeded : PumpDevice::Homing::Never);
    const PYXController &pyx = controller();
    const QString name = port.portName;
    const QString type = deviceTypeName(pyx.deviceType());
    switch (status) {
    case PremiumOEM:
    case Lab:
    case RAndD:
        break;
    case OEM:
        return Outcome::fail(DeviceUnusable,
            QStringLiteral("the %1 on %2 is an OEM device, which this program does not drive")
                .arg(type, name));
    case PYXController::OutdatedFirmware: {
        const QString version = pyx.firmwareVersion();
        // Both mean that no version was read, so a message calling the firmware older than the
        // minimum would be misleading.
        if (version.isEmpty() || version == CommunicationManager::noAnswerText)
            return Outcome::fail(DeviceUnusable,
                QStringLiteral("the %1 on %2 did not report its firmware version (%3 or later is needed)")
                    .arg(type, name, pyx.minimumFirmwareVersion()));
        return Outcome::fail(DeviceUnusable,
            QStringLiteral("the %1 on %2 has firmware %3, older than %4; update it in PyxolaQuick")
                .arg(type, name, version, pyx.minimumFirmwareVersion()));
    }
    case PYXController::BrokenFirmware:
        return Outcome::fail(DeviceUnusable,
            QStringLiteral(
                "the device on %1 does not identify itself (broken firmware?); update it in PyxolaQuick")
                .arg(name));
    case PYXController::PortNotOpened:
        // The port opened, then the device went away or fell silent half-way.
        if (QSerialPort *serial = pyx.serialPort(); serial && serial->error() != QSerialPort::OpenError
            && serial->error() != QSerialPort::PermissionError
            && serial->error() != QSerialPort::DeviceNotFoundError)
            return Outcome::fail(NoDevice,
                QStringLiteral("the device on %1 was lost or stopped answering during the connection (%2)")
                    .arg(name, serial->errorString()));
        return openFailure();
    default:
        return Outcome::fail(NoDevice,
            QStringLiteral("the device on %1 reports working mode %2, unknown here").arg(name).arg(status));
    }
    // Reached only for the three accepted working modes; every other status has returned a failure
    // above.
    opened = true;
    Logger::instance()->log(QStringLiteral("Connected to device on port name: ") + name, true);
    return {};
}

Outcome Session::openFailure() const
{
    const PYXController &pyx = controller();
    if (pyx.openFailure() == portaccess::OpenFailure::InUse)
        return Outcome::fail(NoDevice, portaccess::inUseText(port.portName));
    QString message = QStringLiteral("cannot open port %1 (%2): %3")
                          .arg(port.portName, port.systemLocation,
                              pyx.serialPort() ? pyx.serialPort()->errorString() : QString());
    // The general message stays on the first line and the reason, if there is one, goes on a
    // second.
    if (const QString reason = pyx.openFailureText(); !reason.isEmpty())
        message += QLatin1Char('\n') + reason;
    return Outcome::fail(NoDevice, message);
}

Outcome Session::outcomeOf(const WaitResult &wait) const
{
    switch (wait.outcome) {
    case WaitResult::Ready:
        return {};
    case WaitResult::DeviceError:
        return deviceError(wait.message, wait.errorCode);
    case WaitResult::TimedOut:
    case WaitResult::Silent:
        return Outcome::fail(TimedOut, wait.message);
    case WaitResult::Lost:
        return Outcome::fail(Unplugged, wait.message);
    case WaitResult::Interrupted:
        break;
    }
    // Interrupted leaves the switch to get here, as would a value without a case.
    return Outcome::fail(Interrupted, QStringLiteral("interrupted"));
}

Outcome Session::waitReady(bool errorsAreFailures)
{
    // The deadline is a fixed point in time, not an allowance for each wait: with 60 s in all, a
    // first wait of 45 s leaves 15 s for the next.
    return outcomeOf(device->waitUntilReady(deadline, errorsAreFailures));
}

Outcome Session::send(const QString &command, const QString &log)
{
    // Asked before sending, so that a loss already noticed is reported with its own message and no
    // command goes out.
    if (const std::optional<WaitResult> lost = device->lostConnection())
        return outcomeOf(*lost);
    const Reply reply = device->sendCommand(command, log);
    switch (reply.outcome) {
    case Reply::NoConnection:
        return Outcome::fail(Unplugged, QStringLiteral("the port %1 has closed").arg(port.portName));
    case Reply::Silent:
        return Outcome::fail(TimedOut,
            QStringLiteral("no answer from the device on %1 to \"%2\"").arg(port.portName, command));
    case Reply::Answered:
        // An unreadable answer is judged by the polls that follow.
        if (reply.errorCode() > 0)
            return deviceError(
                QStringLiteral("the device reported an error: ") + reply.text(), reply.errorCode());
        break;
    case Reply::Refused:
        break;
    }
    return {};
}

Session::Stop Session::terminate()
{
    if (!opened || !device->exchange())
        return Stop::NothingToStop;
    // A device we cannot reach any more may still be running.
    const QSerialPort *serial = controller().serialPort();
    if (!serial || !serial->isOpen())
        return Stop::Unconfirmed;
    return device->stop() ? Stop::Stopped : Stop::Unconfirmed;
}

RunEstimate Session::estimate(const QString &sequence, int syringe, int *usedSyringe)
{
    // The reduction ratio and the stored syringe volume, then where plunger and valve are.
    const std::optional<PumpInfo> info = device->refreshInfo();
    // The result is not used here; the call is made so that the estimate starts from the present
    // plunger and valve positions.
    device->refreshData();
    // With `syringe` 0, a stored volume of 1000 gives 1000, while a stored 0 or a failed query
    // gives 500. The caller's pointer is written without a test, so it must not be null.
    if (syringe <= 0)
        syringe = info && info->syringe_volume_eeprom > 0 ? info->syringe_volume_eeprom : defaultSyringe;
    *usedSyringe = syringe;
    return device->estimate(sequence, syringe);
}

PumpInfo Session::info()
{
    // A failed query is not reported: the caller gets a default PumpInfo, just as data() returns a
    // default PumpData.
    return device->refreshInfo().value_or(PumpInfo());
}

PumpData Session::data()
{
    return device->refreshData().value_or(PumpData());
}

void Session::interrupt()
{
    device->interruptWait();
}
