#include "session.h"

#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"

#include <QEventLoop>
#include <QTimer>

namespace {

using runcontrol::errorCode;
using runcontrol::isReady;
using runcontrol::statusByte;

const QString statusPoll = QStringLiteral("/_Q");
// The device's error code for a move before its initialisation.
constexpr int notInitialised = 7;

Outcome deviceError(const QByteArray &answer, uchar status)
{
    QString message
        = QStringLiteral("the device reported an error: ") + CommunicationManager::answerStatusText(answer);
    if (errorCode(status) == notInitialised)
        message += QStringLiteral(" (--init initialises it first)");
    return Outcome::fail(DeviceError, message);
}

// Garbled bytes are shown escaped, never raw, on a terminal.
QString printable(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding(" /?!@_.,:;=+-*#()[]"));
}

} // namespace

Session::Session(QDeadlineTimer deadline) : deadline(deadline), pyx(std::make_unique<PYXController>())
{
    connect(
        pyx.get(), &PYXController::initialized, this, [this](bool needToBeHomed) { homing = needToBeHomed; });
}

Session::~Session()
{
    // The monitor watches the controller: it goes first.
    monitor.reset();
    pyx.reset();
}

Outcome Session::open(const PortInfo &chosen, bool initialise)
{
    port = chosen;
    pyx->setHomesOnConnection(initialise);
    const qint16 status = pyx->connectDevice(&port);
    const QString name = port.portName;
    const QString type = deviceTypeName(pyx->deviceType());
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
        const QString version = pyx->firmwareVersion();
        if (version.isEmpty() || version == CommunicationManager::noAnswerText)
            return Outcome::fail(DeviceUnusable,
                QStringLiteral("the %1 on %2 did not report its firmware version (%3 or later is needed)")
                    .arg(type, name, pyx->minimumFirmwareVersion()));
        return Outcome::fail(DeviceUnusable,
            QStringLiteral("the %1 on %2 has firmware %3, older than %4; update it in PyxolaQuick")
                .arg(type, name, version, pyx->minimumFirmwareVersion()));
    }
    case PYXController::BrokenFirmware:
        return Outcome::fail(DeviceUnusable,
            QStringLiteral(
                "the device on %1 does not identify itself (broken firmware?); update it in PyxolaQuick")
                .arg(name));
    case PYXController::PortNotOpened:
        // The port opened, then the device went away or fell silent half-way.
        if (QSerialPort *serial = pyx->serialPort(); serial && serial->error() != QSerialPort::OpenError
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

    connect(pyx->communicationManager(), &CommunicationManager::exchanged, this, &Session::onExchanged);
    monitor = std::make_unique<ConnectionThread>(pyx.get());
    connect(monitor.get(), &ConnectionThread::connectedBF, this, &Session::onSilent);
    connect(monitor.get(), &ConnectionThread::disconnected, this, &Session::onDisconnected);
    monitor->toggleConnection();
    Logger::instance()->log(QStringLiteral("Connected to device on port name: ") + name, true);
    return {};
}

Outcome Session::openFailure() const
{
    if (pyx->openFailure() == portaccess::OpenFailure::InUse)
        return Outcome::fail(NoDevice, portaccess::inUseText(port.portName));
    QString message = QStringLiteral("cannot open port %1 (%2): %3")
                          .arg(port.portName, port.systemLocation,
                              pyx->serialPort() ? pyx->serialPort()->errorString() : QString());
    if (const QString reason = pyx->openFailureText(); !reason.isEmpty())
        message += QLatin1Char('\n') + reason;
    return Outcome::fail(NoDevice, message);
}

Outcome Session::waitReady(bool errorsAreFailures)
{
    if (interrupted)
        return Outcome::fail(Interrupted, QStringLiteral("interrupted"));
    if (lost)
        return *lost;
    if (deadline.hasExpired())
        return Outcome::fail(TimedOut, QStringLiteral("time-out before the device was ready"));

    QEventLoop waiting;
    QTimer timeLimit;
    timeLimit.setSingleShot(true);
    connect(&timeLimit, &QTimer::timeout, this, [this] {
        finish(Outcome::fail(TimedOut,
            unreadable.isEmpty()
                ? QStringLiteral("time-out: the device on %1 was still busy").arg(port.portName)
                : QStringLiteral("time-out: no readable status from the device on %1 (last answer \"%2\")")
                      .arg(port.portName, unreadable)));
    });
    timeLimit.start(int(qMax<qint64>(0, deadline.remainingTime())));

    loop = &waiting;
    errorsFail = errorsAreFailures;
    result.reset();
    unreadable.clear();
    waiting.exec();
    loop = nullptr;
    return result.value_or(Outcome());
}

Outcome Session::send(const QString &command, const QString &log)
{
    if (lost)
        return *lost;
    const runcontrol::CommandAnswer sent
        = runcontrol::sendCommand(*pyx->communicationManager(), command, log);
    switch (sent.result) {
    case runcontrol::CommandResult::PortClosed:
        return Outcome::fail(Unplugged, QStringLiteral("the port %1 has closed").arg(port.portName));
    case runcontrol::CommandResult::NoAnswer:
        return Outcome::fail(TimedOut,
            QStringLiteral("no answer from the device on %1 to \"%2\"").arg(port.portName, command));
    case runcontrol::CommandResult::Refused:
        return deviceError(sent.answer, *statusByte(sent.answer));
    case runcontrol::CommandResult::Accepted:
    case runcontrol::CommandResult::Unreadable: // judged by the polls that follow
        break;
    }
    return {};
}

Session::Stop Session::terminate()
{
    CommunicationManager *exchange = pyx->communicationManager();
    if (!monitor || !exchange)
        return Stop::NothingToStop;
    // A device we cannot reach any more may still be running.
    if (!pyx->serialPort() || !pyx->serialPort()->isOpen())
        return Stop::Unconfirmed;
    return runcontrol::terminate(*exchange) == runcontrol::StopResult::Stopped ? Stop::Stopped
                                                                               : Stop::Unconfirmed;
}

PumpInfo Session::info()
{
    const PumpInfo info = pyx->communicationManager()->fetchInfo();
    pyx->setPumpReductionRatio(info.pump_reduction_ratio);
    return info;
}

PumpData Session::data()
{
    return pyx->communicationManager()->fetchData(pyx->pumpReductionRatio());
}

void Session::interrupt()
{
    interrupted = true;
    finish(Outcome::fail(Interrupted, QStringLiteral("interrupted")));
}

void Session::onExchanged(const QString &data, const QByteArray &answer)
{
    // Silence is the monitor's to report (onSilent), and only its polls tell the device's state.
    if (!loop || data != statusPoll || answer.isEmpty())
        return;
    const std::optional<uchar> status = statusByte(answer);
    if (!status) {
        unreadable = printable(answer);
        return;
    }
    unreadable.clear();
    if (errorCode(*status) != 0 && errorsFail) {
        finish(deviceError(answer, *status));
        return;
    }
    if (isReady(*status))
        finish({});
}

void Session::onSilent(const QString &portName)
{
    // The monitor names a port only when it connects one; an empty name is a poll left unanswered.
    if (!portName.isEmpty())
        return;
    if (pyx->isPortListed())
        lost = Outcome::fail(
            TimedOut, QStringLiteral("the device on %1 stopped answering").arg(port.portName));
    else
        lost = Outcome::fail(Unplugged, QStringLiteral("the device on %1 was unplugged").arg(port.portName));
    finish(*lost);
}

void Session::onDisconnected()
{
    lost = Outcome::fail(Unplugged, QStringLiteral("the device on %1 was unplugged").arg(port.portName));
    finish(*lost);
}

void Session::finish(const Outcome &outcome)
{
    if (!loop || result)
        return;
    result = outcome;
    loop->quit();
}
