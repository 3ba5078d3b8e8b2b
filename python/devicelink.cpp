/*
 * Lets callers on other threads drive a pump device that lives on a thread of its own. A call is
 * packed into a closure and queued to that thread, and its value or exception travels back through
 * a promise: onDevice() waits for it, while later() hands out the future. Replies to commands pass
 * through judge(), which turns anything but a clean answer into a Failure thrown at the caller.
 * Two mutexes guard what both sides touch: one the identity of the connected device, the other the
 * promise and progress sink of a firmware update. The signal handlers are attached before the
 * first connection, so its log lines reach the sink as well.
 */
#include "devicelink.h"

#include "failure.h"

#include "connection/portaccess.h"
#include "connection/pyxcontroller.h"
#include "core/devicehost.h"
#include "core/pumpdevice.h"
#include "logging/logger.h"
#include "operations/conversions.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QUrl>

#include <thread>

namespace {

// How long a caller spins for a result before it sleeps.
constexpr int spinMicroseconds = 1000;

// Device error 7: a move before the device was homed.
constexpr int notInitializedCode = 7;

// The strings are what state() hands to its callers, so a changed spelling changes what they
// compare with. The switch has no default, which lets a compiler warn about a missing enumerator;
// a value outside the enumeration falls through to UNKNOWN.
QString stateName(PumpDevice::State state)
{
    switch (state) {
    case PumpDevice::State::Disconnected:
        return QStringLiteral("DISCONNECTED");
    case PumpDevice::State::Connected:
        return QStringLiteral("CONNECTED");
    case PumpDevice::State::ConnectedBrokenFirmware:
        return QStringLiteral("CONNECTED_BF");
    case PumpDevice::State::ConnectedOutdatedFirmware:
        return QStringLiteral("CONNECTED_OF");
    case PumpDevice::State::ConnectedOEM:
        return QStringLiteral("CONNECTED_OEM");
    case PumpDevice::State::Busy:
        return QStringLiteral("BUSY");
    case PumpDevice::State::Available:
        return QStringLiteral("AVAILABLE");
    case PumpDevice::State::AvailableError:
        return QStringLiteral("ERROR_AVAILABLE");
    case PumpDevice::State::BusyError:
        return QStringLiteral("ERROR_BUSY");
    case PumpDevice::State::NotHomedError:
        return QStringLiteral("ERROR_NOT_HOMED");
    case PumpDevice::State::Updating:
        return QStringLiteral("UPDATING");
    }
    return QStringLiteral("UNKNOWN");
}

// Either sign is enough: code 7 with any text gives NotInitialized, and so does another code whose
// text contains "not initialized" in exactly this case. Everything else becomes a plain Device
// failure.
Failure deviceFailure(const QString &text, int code)
{
    if (code == notInitializedCode || text.contains(QLatin1String("not initialized")))
        return Failure(FailureKind::NotInitialized, text);
    return Failure(FailureKind::Device, text);
}

} // namespace

// Runs f(device) on the device's thread and waits for its result; exceptions come back too.
template<typename F> auto DeviceLink::onDevice(F f)
{
    // Must not be called from the device's own thread: the closure is queued behind the running
    // code, so waiting for it there would never end.
    auto result = later(std::move(f));
    // Most calls end within an exchange, a few hundred microseconds: a short spin saves the
    // wake-up of a sleeping thread, which costs as much as the exchange itself.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready
        && std::chrono::steady_clock::now() < spinUntil)
        std::this_thread::yield();
    // Sleeps if the spin ran out, then returns the value or rethrows what f threw on the device's
    // thread.
    return result.get();
}

// Queues f for the device's thread and returns at once. Should the device be destroyed before the
// closure runs, the promise dies with it and the future reports a broken promise, a
// std::future_error and not a Failure.
template<typename F> auto DeviceLink::later(F f)
{
    using R = std::invoke_result_t<F, PumpDevice &>;
    // Shared, because a promise can only be moved, and a closure holding one directly could not be
    // copied by the code that queues it.
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    PumpDevice *device = host->device();
    QMetaObject::invokeMethod(
        device,
        [device, promise, f = std::move(f)]() mutable {
            try {
                // A promise of void takes no value, so the two kinds of result need separate
                // branches.
                if constexpr (std::is_void_v<R>) {
                    f(*device);
                    promise->set_value();
                } else {
                    promise->set_value(f(*device));
                }
            } catch (...) {
                // An exception must not escape into the event loop of the device's thread; stored
                // here, it surfaces where the caller asks for the result.
                promise->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    return result;
}

DeviceLink::DeviceLink(const PortInfo &port, bool home, LineSink lines)
    : host(std::make_unique<DeviceHost>()), sink(std::move(lines))
{
    PumpDevice *device = host->device();
    // Direct: the lines come from the device's thread and its firmware worker, and the sink only
    // queues them.
    QObject::connect(
        device, &PumpDevice::logLine, device,
        [this](const QString &line, bool display) {
            // "hh:mm:ss:zzz ---- message"
            static const QLatin1String arrow(" ---- ");
            // The time stamp takes 12 characters and the arrow 6, so the message starts at index
            // 18. A line without the arrow at index 12 is passed on whole.
            if (display && sink)
                sink(line, line.mid(12, arrow.size()) == arrow ? line.mid(12 + arrow.size()) : line);
        },
        Qt::DirectConnection);
    QObject::connect(
        device, &PumpDevice::updateProgress, device,
        [this](double progress, int size) {
            // The closing report (100 %, size 1) carries no size of its own.
            std::lock_guard<std::mutex> lock(updateMutex);
            // Turns the percentage into an amount: 25 % of size 2000 is reported as 500 of 2000.
            // The sink runs with updateMutex held, so it must not call updateFirmware(), which
            // locks the same mutex.
            if (updateProgress && size > 1)
                updateProgress(progress * size / 100.0, size);
        },
        Qt::DirectConnection);
    QObject::connect(
        device, &PumpDevice::firmwareFinished, device,
        [this](bool succeeded, const QString &result) {
            std::shared_ptr<std::promise<void>> done;
            {
                std::lock_guard<std::mutex> lock(updateMutex);
                // Moving the promise out leaves the member empty, so a second report finds nothing
                // and returns, and the promise is settled just once.
                done = std::move(update);
                updateProgress = nullptr;
            }
            if (!done)
                return;
            // Settled after the lock is released, so that a woken waiter does not run into a mutex
            // still held here.
            if (succeeded)
                done->set_value();
            else
                done->set_exception(std::make_exception_ptr(Failure(FailureKind::Device,
                    result.isEmpty() ? QStringLiteral("the firmware update failed") : result)));
        },
        Qt::DirectConnection);
    // A failed connection throws out of the constructor, so a link that exists was connected at
    // least once.
    connectTo(port, home);
}

DeviceLink::~DeviceLink()
{
    // The device's thread may still report lines while it closes; the sink must outlive it.
    host.reset();
}

QList<PortInfo> DeviceLink::usablePorts()
{
    return PYXController::filterPorts(listPorts());
}

void DeviceLink::connectTo(const PortInfo &port, bool home)
{
    // Gathers in one trip to the device's thread all that the messages below need, so the caller's
    // thread can build them without touching the device again.
    struct Outcome {
        qint16 status = 0;
        QSerialPort::SerialPortError error = QSerialPort::NoError;
        QString errorText, firmware, minimum, type;
        portaccess::OpenFailure access = portaccess::OpenFailure::Other;
    };
    // The status has two meanings: a working mode if the connection succeeded, or a code of the
    // controller or the device if it did not. One switch below sorts out both.
    const Outcome outcome = onDevice([port, home](PumpDevice &d) {
        Outcome o;
        o.status = d.connectTo(port, home ? PumpDevice::Homing::IfNeeded : PumpDevice::Homing::Never);
        if (QSerialPort *serial = d.connection()->serialPort()) {
            o.error = serial->error();
            o.errorText = serial->errorString();
        }
        // Asked at once: the node is looked at again, as it is now.
        if (o.status == PYXController::PortNotOpened)
            o.access = portaccess::diagnose(port, o.error);
        o.firmware = d.firmwareVersion();
        o.minimum = d.minimumFirmwareVersion();
        o.type = deviceTypeName(d.deviceType());
        return o;
    });
    const QString &name = port.portName;
    // The failing cases have no break and rely on fail() throwing. Since the identity is written
    // only after this switch, a refused connection leaves the earlier one in place, and
    // reconnect() can still search by its serial number.
    switch (outcome.status) {
    case PremiumOEM:
    case Lab:
    case RAndD:
        break;
    case OEM:
        fail(FailureKind::FirmwareUnusable,
            QStringLiteral("the %1 on %2 is an OEM device, which this module does not drive")
                .arg(outcome.type, name));
    case PYXController::OutdatedFirmware:
        fail(FailureKind::FirmwareUnusable,
            QStringLiteral("the %1 on %2 has firmware %3, older than %4; update it first")
                .arg(outcome.type, name,
                    outcome.firmware.isEmpty() ? QStringLiteral("(unknown)") : outcome.firmware,
                    outcome.minimum));
    case PYXController::BrokenFirmware:
        fail(FailureKind::FirmwareUnusable,
            QStringLiteral("the device on %1 does not identify itself (broken firmware?)").arg(name));
    case PumpDevice::NotListed:
        fail(FailureKind::NotConnected, QStringLiteral("no usable port %1").arg(name));
    case PumpDevice::UpdateRunning:
        fail(FailureKind::NotConnected, QStringLiteral("a firmware update runs on %1").arg(name));
    case PYXController::PortNotOpened:
        // The order goes from the most specific cause to the least: held by another process, no
        // permission, then the errors of opening itself. What remains, such as a resource error,
        // means that the port did open and the device was lost afterwards.
        if (outcome.access == portaccess::OpenFailure::InUse)
            fail(FailureKind::PortInUse, portaccess::inUseText(name));
        if (outcome.access == portaccess::OpenFailure::NoPermission)
            fail(FailureKind::NotConnected, portaccess::explanation(port, outcome.access));
        if (outcome.error == QSerialPort::OpenError || outcome.error == QSerialPort::PermissionError
            || outcome.error == QSerialPort::DeviceNotFoundError)
            fail(FailureKind::NotConnected,
                QStringLiteral("cannot open port %1 (%2): %3")
                    .arg(name, port.systemLocation, outcome.errorText));
        fail(FailureKind::Unplugged,
            QStringLiteral("the device on %1 was lost or stopped answering during the connection").arg(name));
    default:
        fail(FailureKind::NotConnected,
            QStringLiteral("the device on %1 reports working mode %2, unknown here")
                .arg(name)
                .arg(outcome.status));
    }
    {
        // The lock ends with this block because refreshIdentity() takes the same mutex, which is
        // not recursive. In between, another thread can see the new port beside the previous
        // firmware and configuration.
        std::lock_guard<std::mutex> lock(identMutex);
        ident.port = name;
        ident.serial = listedSerialNumber(port.serialNumber);
        ident.type = outcome.type;
        ident.workingMode = outcome.status;
    }
    refreshIdentity();
}

void DeviceLink::refreshIdentity()
{
    // Information and address are read in one closure and copied out, so the mutex is not held
    // while the device is being asked.
    const auto read = onDevice([](PumpDevice &d) {
        std::optional<PumpInfo> info = d.refreshInfo();
        return std::make_pair(info, d.connection()->rscommAddress());
    });
    // Has to come before the lock below, since portName() locks identMutex too.
    if (!read.first)
        fail(FailureKind::Unplugged, QStringLiteral("the device on %1 went away").arg(portName()));
    const PumpInfo &info = *read.first;
    std::lock_guard<std::mutex> lock(identMutex);
    ident.id = info.pump_ID;
    ident.configuration = info.pump_config;
    ident.firmware = info.firmware_version;
    ident.checksum = info.firmware_checksum;
    ident.reductionRatio = info.pump_reduction_ratio;
    ident.syringe = info.syringe_volume_eeprom;
    ident.address = read.second;
}

// Looks for the device by serial number, because a replugged device may turn up under another port
// name. The first match is taken.
void DeviceLink::reconnect(bool home)
{
    const QString wanted = listedSerialNumber(identity().serial);
    for (const PortInfo &port : usablePorts()) {
        // A device without a serial number cannot be told from others, so an empty one matches
        // nothing and the search ends in the failure below. Both sides pass through
        // listedSerialNumber() to be compared in the same form.
        if (!wanted.isEmpty() && listedSerialNumber(port.serialNumber) == wanted) {
            connectTo(port, home);
            return;
        }
    }
    fail(FailureKind::NotConnected,
        QStringLiteral("no device with serial number %1 is present")
            .arg(wanted.isEmpty() ? "(none)" : wanted));
}

void DeviceLink::close()
{
    // The thread stays until the link goes: a call of another thread may still reach it, and
    // then finds no connection.
    onDevice([](PumpDevice &d) {
        // A running update is aborted before the connection it uses is taken away. With neither an
        // update nor a connection, nothing happens, so closing twice is allowed.
        if (d.isUpdating())
            d.abortFirmwareUpdate();
        if (d.isConnected())
            d.disconnectDevice();
    });
}

QString DeviceLink::portName() const
{
    std::lock_guard<std::mutex> lock(identMutex);
    return ident.port;
}

DeviceLink::Identity DeviceLink::identity() const
{
    // The copy is made under the lock, so the fields belong together as they were at this moment.
    std::lock_guard<std::mutex> lock(identMutex);
    return ident;
}

namespace {
// Turns what the device made of a command into success or a Failure.
void judge(const Reply &reply, PumpDevice &device, const QString &port)
{
    switch (reply.outcome) {
    case Reply::Answered:
        if (reply.errorCode() == 0)
            return;
        // A negative code marks an answer that could not be read. Its bytes are percent-encoded,
        // except for common punctuation, so that control characters show in the message: byte 3
        // appears as %03.
        if (reply.errorCode() < 0)
            fail(FailureKind::Device,
                QStringLiteral("unreadable answer from the device on %1: %2")
                    .arg(port, QString::fromLatin1(reply.answer.toPercentEncoding(" /?!@_.,:;=+-*#()[]"))));
        throw deviceFailure(reply.text(), reply.errorCode());
    case Reply::Silent:
        fail(FailureKind::Timeout, QStringLiteral("the device on %1 did not answer").arg(port));
    case Reply::Refused:
        fail(
            FailureKind::BadArgument, QStringLiteral("the device layer refused the arguments (see the log)"));
    case Reply::NoConnection:
        // A port object whose port is no longer listed means the cable was pulled; otherwise the
        // connection was simply not there.
        if (device.connection()->serialPort() && !device.connection()->isPortListed())
            fail(FailureKind::Unplugged, QStringLiteral("the device on %1 was unplugged").arg(port));
        fail(FailureKind::NotConnected, QStringLiteral("the device on %1 is not connected").arg(port));
    }
}
} // namespace

// The arguments are copied into the closure, and call must be a member call on the device that
// yields a Reply. The port name is called shownPort because valve() has a parameter named port,
// which would otherwise clash with it.
#define PYX_COMMAND(call)                                                                                    \
    onDevice([=, shownPort = portName()](PumpDevice &d) { judge(d.call, d, shownPort); })

PumpData DeviceLink::data()
{
    return onDevice([port = portName()](PumpDevice &d) {
        // Checked first, so that a running update is named as the cause instead of a missing
        // connection.
        if (d.isUpdating())
            fail(FailureKind::NotConnected, QStringLiteral("a firmware update runs on %1").arg(port));
        std::optional<PumpData> data = d.refreshData();
        if (!data) {
            if (d.connection()->serialPort() && !d.connection()->isPortListed())
                fail(FailureKind::Unplugged, QStringLiteral("the device on %1 was unplugged").arg(port));
            fail(FailureKind::NotConnected, QStringLiteral("the device on %1 is not connected").arg(port));
        }
        return *data;
    });
}

QString DeviceLink::state()
{
    return onDevice([](PumpDevice &d) { return stateName(d.state()); });
}

void DeviceLink::initialise()
{
    PYX_COMMAND(initialise());
}

void DeviceLink::pickup(double volume, int speed, int syringe, double reducer)
{
    // 17 significant digits are enough to restore the same double from the text. The default of 6
    // would turn 1234.5678 into 1234.57.
    PYX_COMMAND(pickup(QString::number(volume, 'g', 17), speed, syringe, reducer));
}

void DeviceLink::dispense(double volume, int speed, int syringe, double reducer)
{
    PYX_COMMAND(dispense(QString::number(volume, 'g', 17), speed, syringe, reducer));
}

void DeviceLink::position(int steps, int speed, int syringe, double reducer)
{
    PYX_COMMAND(positionPlunger(steps, speed, syringe, reducer));
}

void DeviceLink::valve(int port, int mode)
{
    PYX_COMMAND(selectValve(port, mode));
}

void DeviceLink::setForce(int force)
{
    PYX_COMMAND(setPlungerForce(force));
}

void DeviceLink::setPortCount(uint count)
{
    PYX_COMMAND(setValvePortCount(count));
}

void DeviceLink::setSyringe(uint volume)
{
    PYX_COMMAND(setSyringeVolume(volume));
}

void DeviceLink::runSequence(const QString &sequence, const QString &log)
{
    PYX_COMMAND(runSequence(sequence, log));
}

void DeviceLink::pause()
{
    PYX_COMMAND(pause());
}

void DeviceLink::resume()
{
    PYX_COMMAND(resume());
}

void DeviceLink::stop()
{
    // Yields a plain yes or no instead of a Reply, so judge() is not used: a stop that was not
    // confirmed has its own kind of failure, whatever the cause.
    const bool confirmed = onDevice([](PumpDevice &d) {
        d.clearInterruption();
        return d.stop();
    });
    if (!confirmed)
        fail(FailureKind::StopNotConfirmed,
            QStringLiteral("%1: %2").arg(portName(), runcontrol::unconfirmedStopText));
}

QByteArray DeviceLink::send(const QString &command)
{
    return onDevice([this, command, port = portName()](PumpDevice &d) {
        CommunicationManager *exchange = d.exchange();
        QElapsedTimer clock;
        clock.start();
        // One frame: a script wants the answer as soon as it is whole.
        const QString log = QStringLiteral("Sending custom command : ") + command;
        // Three results are told apart below: no value means no connection, an empty array means
        // silence, and anything else is the answer.
        const std::optional<QByteArray> answer
            = exchange ? exchange->send(command, Long, log, true, false, true) : std::nullopt;
        // Stored before the answer is judged, so the duration is there even when the call ends in
        // a Failure. Time spent waiting in the queue is not included.
        exchangeNs = clock.nsecsElapsed();
        Reply reply;
        if (!answer)
            reply.outcome = Reply::NoConnection;
        else if (answer->isEmpty()) {
            // As the window's custom command: silence shows on the console too.
            Logger::instance()->log(log + QStringLiteral(" -> ") + runcontrol::noAnswerText, true);
            reply.outcome = Reply::Silent;
        } else {
            reply.outcome = Reply::Answered;
            reply.answer = *answer;
        }
        judge(reply, d, port);
        // Reached only with an answer present, as judge() has thrown for a missing or empty one
        // and for a device error.
        return *answer;
    });
}

quint8 DeviceLink::resolution()
{
    return onDevice([](PumpDevice &d) {
        CommunicationManager *exchange = d.exchange();
        // Without a connection the result is 0, not a Failure as in send().
        if (!exchange)
            return quint8(0);
        const std::optional<QByteArray> answer
            = exchange->send(QStringLiteral("/_?28"), Short, QStringLiteral("Requesting resolution"), false);
        return conversions::resolutionFromPayload(CommunicationManager::retrieveAnswer(answer));
    });
}

// Built on later() and not onDevice(), so the caller keeps its thread during a long wait and can
// call interruptWait() from it.
std::future<void> DeviceLink::waitReady(std::optional<std::chrono::milliseconds> limit)
{
    return later([limit, port = portName()](PumpDevice &d) {
        // The time starts when the device's thread takes up the wait, not when the caller asks. No
        // limit means waiting forever, 0 has expired at once, and -1 counts as forever too.
        const QDeadlineTimer deadline
            = limit ? QDeadlineTimer(qint64(limit->count())) : QDeadlineTimer(QDeadlineTimer::Forever);
        const WaitResult result = d.waitUntilReady(deadline, true);
        switch (result.outcome) {
        case WaitResult::Ready:
            return;
        case WaitResult::DeviceError:
            throw deviceFailure(result.message, result.errorCode);
        case WaitResult::Interrupted:
            // Ctrl-C raises its own exception; otherwise the device was closed meanwhile.
            fail(FailureKind::NotConnected,
                QStringLiteral("the device on %1 was closed during the wait").arg(port));
        case WaitResult::TimedOut:
            fail(FailureKind::Timeout,
                result.message.isEmpty() ? QStringLiteral("the device on %1 was still busy").arg(port)
                                         : result.message);
        case WaitResult::Silent:
            fail(FailureKind::Timeout, QStringLiteral("the device on %1 stopped answering").arg(port));
        case WaitResult::Lost:
            fail(FailureKind::Unplugged,
                result.message.isEmpty() ? QStringLiteral("the device on %1 was unplugged").arg(port)
                                         : result.message);
        }
    });
}

// Returns without waiting; the effect shows in the future of waitReady(). The request is queued to
// the very thread that runs the wait, so it is seen only if waitUntilReady() lets that thread
// process events.
void DeviceLink::interruptWait()
{
    QMetaObject::invokeMethod(
        host->device(), [device = host->device()] { device->interruptWait(); }, Qt::QueuedConnection);
}

std::future<void> DeviceLink::updateFirmware(const QString &path, ProgressSink progress)
{
    const QFileInfo file(path);
    if (!file.isFile())
        fail(FailureKind::File, QStringLiteral("%1: no such file").arg(path));
    const QString url = QUrl::fromLocalFile(file.absoluteFilePath()).toString();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    {
        // Registered before the start, because firmwareFinished is handled directly on the
        // device's thread and may arrive before the call below has returned; the result would then
        // find no promise.
        std::lock_guard<std::mutex> lock(updateMutex);
        update = done;
        updateProgress = std::move(progress);
    }
    const bool started = onDevice([url](PumpDevice &d) { return d.updateFirmware(url); });
    if (!started) {
        // Takes the registration back, so that a later report does not reach a promise or a sink
        // of an update that did not start.
        std::lock_guard<std::mutex> lock(updateMutex);
        update.reset();
        updateProgress = nullptr;
    }
    if (!started)
        fail(FailureKind::NotConnected,
            QStringLiteral("the firmware update could not start on %1 (see the log)").arg(portName()));
    return result;
}

// Does not settle the future of updateFirmware(); that is left to the handler of firmwareFinished.
// Without a running update it does nothing.
void DeviceLink::abortUpdate()
{
    onDevice([](PumpDevice &d) {
        if (d.isUpdating())
            d.abortFirmwareUpdate();
    });
}

// Uses neither the device nor its thread, so it does not wait behind a running call.
bool DeviceLink::isHeld(const PortInfo &port)
{
    return portaccess::isLockedByAnotherProcess(port);
}
