#include "deviceadapter.h"

#include "console.h"

#include "connection/portinfo.h"
#include "connection/pyxcontroller.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <future>
#include <type_traits>

namespace {

constexpr int busyPollMs = 100; // while something moves: progress and positions
constexpr int idlePollMs = 250;
constexpr int searchMs = 500; // while the device is away

// The status byte of a device frame, or -1 for anything else (noise, a partial frame).
int statusByte(const QByteArray &answer)
{
    static const QByteArray end("\x03\r\n", 3);
    if (answer.size() < 6 || !answer.endsWith(end))
        return -1;
    const int status = static_cast<uchar>(answer.at(2));
    const int half = status & 0xF0;
    return half == 0x40 || half == 0x60 ? status : -1;
}

int number(const std::optional<QByteArray> &answer, bool *ok)
{
    *ok = false;
    if (!answer || statusByte(*answer) < 0 || (statusByte(*answer) & 0x0F))
        return 0;
    return CommunicationManager::payload(*answer).toInt(ok);
}

} // namespace

QString DeviceSnapshot::state() const
{
    if (!connected)
        return QStringLiteral("Disconnected");
    if (paused)
        return QStringLiteral("Paused");
    if (busy)
        return QStringLiteral("Busy");
    if (errorCode)
        return QStringLiteral("Error");
    if (valvePosition == 0)
        return QStringLiteral("NotInitialized");
    return QStringLiteral("Ready");
}

DeviceAdapter::DeviceAdapter(const QString &portName, QObject *parent)
    : QObject(parent), wantedPort(portName), timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &DeviceAdapter::poll);
}

DeviceAdapter::~DeviceAdapter() = default;

template<typename F> auto DeviceAdapter::onDeviceThread(F f, std::chrono::milliseconds bound)
{
    using R = std::invoke_result_t<F>;
    if (QThread::currentThread() == thread())
        return std::optional<R>(f());
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    QMetaObject::invokeMethod(
        this, [promise, f = std::move(f)]() mutable { promise->set_value(f()); }, Qt::QueuedConnection);
    if (future.wait_for(bound) != std::future_status::ready)
        return std::optional<R>();
    return std::optional<R>(future.get());
}

template<typename F> void DeviceAdapter::change(F f)
{
    std::lock_guard<std::mutex> guard(lock);
    f(current);
    ++current.version;
    changed.notify_all();
}

DeviceSnapshot DeviceAdapter::snapshot() const
{
    std::lock_guard<std::mutex> guard(lock);
    return current;
}

DeviceSnapshot DeviceAdapter::waitChange(unsigned long long seen, std::chrono::milliseconds wait) const
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, wait, [&] { return current.version > seen; });
    return current;
}

bool DeviceAdapter::connectFirst(QString *error)
{
    bool toldWaiting = false;
    while (true) {
        const QList<PortInfo> ports = PYXController::filterPorts(listPorts());
        QList<PortInfo> chosen;
        for (const PortInfo &p : ports)
            if (wantedPort.isEmpty() || p.portName == wantedPort || p.systemLocation == wantedPort)
                chosen << p;
        if (chosen.size() > 1 && wantedPort.isEmpty()) {
            QStringList names;
            for (const PortInfo &p : chosen)
                names << p.portName;
            *error = QStringLiteral("several devices are present (%1): choose one with --port")
                         .arg(names.join(QStringLiteral(", ")));
            return false;
        }
        if (!chosen.isEmpty()) {
            QString failure;
            if (tryConnect(chosen.first(), &failure))
                return true;
            if (!failure.isEmpty()) {
                *error = failure;
                return false;
            }
        }
        if (!toldWaiting) {
            say(wantedPort.isEmpty() ? QStringLiteral("Waiting for a device to be plugged in")
                                     : QStringLiteral("Waiting for the device on %1").arg(wantedPort));
            toldWaiting = true;
        }
        QEventLoop pause;
        QTimer::singleShot(searchMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

bool DeviceAdapter::tryConnect(const PortInfo &port, QString *error)
{
    auto controller = std::make_unique<PYXController>();
    const qint16 status = controller->connectDevice(&port);
    const QString type = deviceTypeName(controller->deviceType());
    switch (status) {
    case PremiumOEM:
    case Lab:
    case RAndD:
        break;
    case OEM:
        *error = QStringLiteral("the %1 on %2 is an OEM device, which this program does not drive")
                     .arg(type, port.portName);
        return false;
    case PYXController::OutdatedFirmware:
        *error = QStringLiteral("the %1 on %2 has firmware %3, older than %4; update it in PyxolaQuick")
                     .arg(type, port.portName, controller->firmwareVersion(),
                         controller->minimumFirmwareVersion());
        return false;
    case PYXController::BrokenFirmware:
        *error = QStringLiteral("the device on %1 does not identify itself (broken firmware?)")
                     .arg(port.portName);
        return false;
    default:
        return false; // not opened, or lost half-way: tried again later
    }
    CommunicationManager *exchange = controller->communicationManager();
    const PumpInfo info = exchange->fetchInfo();
    controller->setPumpReductionRatio(info.pump_reduction_ratio);
    const PumpData data = exchange->fetchData(info.pump_reduction_ratio);
    pyx = std::move(controller);
    if (wantedSerial.isEmpty())
        wantedSerial = port.serialNumber;
    if (wantedPort.isEmpty())
        wantedPort = port.portName;

    // A port that fails (the cable pulled) is let go from the event loop, never inside the
    // port's own notification.
    QPointer<QSerialPort> serial = pyx->serialPort();
    connect(
        serial, &QSerialPort::errorOccurred, this,
        [this, serial](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ResourceError && serial && pyx && pyx->serialPort() == serial)
                lose(QStringLiteral("its port failed"));
        },
        Qt::QueuedConnection);

    const bool pump = pyx->deviceType() == Pyxola;
    change([&](DeviceSnapshot &s) {
        s.connected = true;
        s.pump = pump;
        s.typeName = type;
        s.serialNumber = port.serialNumber;
        s.portName = port.portName;
        s.firmware = pyx->firmwareVersion();
        s.busy = false;
        s.paused = false;
        s.answering = true;
        s.errorCode = 0;
        s.errorText.clear();
        s.lastDeviceError.clear();
        s.valvePosition = int(data.valvePosition);
        s.portCount = data.portCount;
        s.plungerSteps = pump ? data.plungerPosition : 0;
        s.resolution = data.resolution;
        s.speed = int(data.speed);
        s.syringeVolume = info.syringe_volume_eeprom;
        s.reductionRatio = info.pump_reduction_ratio / 100.0;
        ++s.connection;
    });
    say(QStringLiteral("Connected to the %1 on %2 (serial number %3)")
            .arg(type, port.portName,
                port.serialNumber.isEmpty() ? QStringLiteral("none") : port.serialNumber));
    wasBusy = true; // the connection may have started an initialisation
    timer->start(0);
    return true;
}

DeviceReply DeviceAdapter::exchange(const QString &command, int timeout, const QString &log)
{
    DeviceReply reply;
    CommunicationManager *cm = pyx ? pyx->communicationManager() : nullptr;
    if (!cm || !pyx->serialPort() || !pyx->serialPort()->isOpen())
        return reply;
    const std::optional<QByteArray> answer = cm->send(command, Timeout(timeout), log, true, false, true);
    if (!answer) {
        lose(QStringLiteral("its port has closed"));
        return reply;
    }
    if (answer->isEmpty()) {
        reply.outcome = DeviceReply::Silent;
        reply.text = QStringLiteral("the device did not answer");
        return reply;
    }
    reply.text = CommunicationManager::answerStatusText(*answer);
    const int status = statusByte(*answer);
    if (status < 0) {
        reply.outcome = DeviceReply::Silent;
        reply.text = QStringLiteral("the device's answer could not be read");
        return reply;
    }
    const bool busy = !(status & 0x20);
    const int code = status & 0x0F;
    reply.outcome = code ? DeviceReply::Rejected : DeviceReply::Accepted;
    change([&](DeviceSnapshot &s) {
        reply.polls = s.polls;
        s.busy = busy;
        s.errorCode = code;
        s.errorText = code ? reply.text : QString();
        if (code)
            s.lastDeviceError = reply.text;
    });
    if (busy) {
        wasBusy = true;
        timer->start(busyPollMs);
    }
    return reply;
}

DeviceReply DeviceAdapter::send(const QString &command, bool slowAnswer)
{
    const auto reply = onDeviceThread(
        [=] { return exchange(command, slowAnswer ? Long : Short, QStringLiteral("SiLA: ") + command); },
        std::chrono::milliseconds(5000));
    return reply.value_or(
        DeviceReply { DeviceReply::Silent, QStringLiteral("the device did not answer in time") });
}

DeviceReply DeviceAdapter::pause()
{
    const auto reply = onDeviceThread(
        [this] {
            DeviceReply r = exchange(QStringLiteral("/_H"), Short, QStringLiteral("Pause requested!"));
            if (r.outcome == DeviceReply::Accepted) {
                // Where it holds, at once: the last poll's position is already behind.
                refreshPositions(true);
                change([](DeviceSnapshot &s) { s.paused = true; });
            }
            return r;
        },
        std::chrono::milliseconds(5000));
    return reply.value_or(
        DeviceReply { DeviceReply::Silent, QStringLiteral("the device did not answer in time") });
}

DeviceReply DeviceAdapter::resume()
{
    const auto reply = onDeviceThread(
        [this] {
            DeviceReply r = exchange(QStringLiteral("/_R"), Short, QStringLiteral("Resume requested!"));
            if (r.outcome == DeviceReply::Accepted)
                change([](DeviceSnapshot &s) { s.paused = false; });
            return r;
        },
        std::chrono::milliseconds(5000));
    return reply.value_or(
        DeviceReply { DeviceReply::Silent, QStringLiteral("the device did not answer in time") });
}

bool DeviceAdapter::stop()
{
    const auto done = onDeviceThread(
        [this] {
            CommunicationManager *cm = pyx ? pyx->communicationManager() : nullptr;
            if (!cm)
                return false;
            // Counted before the device stops, so that nobody takes the stopped device for one
            // that finished its movement.
            change([](DeviceSnapshot &s) { ++s.stops; });
            runcontrol::terminate(*cm);
            const DeviceReply ready
                = exchange(QStringLiteral("/_Q"), Poll, QStringLiteral("Status after stop"));
            const bool confirmed = ready.outcome != DeviceReply::NoConnection
                && ready.outcome != DeviceReply::Silent && !snapshot().busy;
            refreshPositions(false);
            change([](DeviceSnapshot &s) { s.paused = false; });
            return confirmed;
        },
        std::chrono::milliseconds(8000));
    return done.value_or(false);
}

DeviceReply DeviceAdapter::setSyringeVolume(int microlitres)
{
    const auto reply = onDeviceThread(
        [=] {
            DeviceReply r = exchange(QStringLiteral("/_@SYRINGE=%1R").arg(microlitres), Long,
                QStringLiteral("Syringe volume updated."));
            if (r.outcome == DeviceReply::Accepted && pyx) {
                const int kept = pyx->communicationManager()->getSyringeEEPROM();
                change([&](DeviceSnapshot &s) { s.syringeVolume = kept; });
            }
            return r;
        },
        std::chrono::milliseconds(5000));
    return reply.value_or(
        DeviceReply { DeviceReply::Silent, QStringLiteral("the device did not answer in time") });
}

void DeviceAdapter::refreshPositions(bool moving)
{
    CommunicationManager *cm = pyx ? pyx->communicationManager() : nullptr;
    if (!cm)
        return;
    const bool pump = snapshot().pump;
    bool okPlunger = false, okValve = false, okSpeed = false;
    const int plunger = pump ? number(cm->send(QStringLiteral("/_?"), Short,
                                          QStringLiteral("Retrieving plunger position."), false),
                            &okPlunger)
                             : 0;
    const int valve
        = number(cm->send(QStringLiteral("/_?6"), Short, QStringLiteral("Retrieving valve position."), false),
            &okValve);
    const int speed = pump && !moving
        ? number(
            cm->send(QStringLiteral("/_?222"), Short, QStringLiteral("Retrieving speed."), false), &okSpeed)
        : 0;
    const DeviceSnapshot s = snapshot();
    if ((okPlunger && plunger != s.plungerSteps) || (okValve && valve != s.valvePosition)
        || (okSpeed && speed != s.speed))
        change([&](DeviceSnapshot &n) {
            if (okPlunger)
                n.plungerSteps = plunger;
            if (okValve)
                n.valvePosition = valve;
            if (okSpeed)
                n.speed = speed;
        });
}

void DeviceAdapter::poll()
{
    if (!pyx) {
        lookForDevice();
        if (!pyx)
            timer->start(searchMs);
        return;
    }
    CommunicationManager *cm = pyx->communicationManager();
    const std::optional<QByteArray> answer
        = cm->send(QStringLiteral("/_Q"), Poll, QStringLiteral("Status poll"), false);
    if (!answer) {
        lose(QStringLiteral("its port has closed"));
        timer->start(searchMs);
        return;
    }
    const int status = statusByte(*answer);
    if (status < 0) {
        if (answer->isEmpty() && !pyx->isPortListed()) {
            lose(QStringLiteral("it was unplugged"));
            timer->start(searchMs);
            return;
        }
        if (snapshot().answering)
            change([](DeviceSnapshot &s) { s.answering = false; });
        timer->start(idlePollMs);
        return;
    }
    const bool busy = !(status & 0x20);
    const int code = status & 0x0F;
    const QString text = code ? CommunicationManager::answerStatusText(*answer) : QString();
    // The positions while it moves, and once more when it has stopped, before the status that
    // says so: whoever sees the device ready sees where it stopped.
    if (busy || wasBusy)
        refreshPositions(busy);
    change([&](DeviceSnapshot &s) {
        s.answering = true;
        s.busy = busy;
        if (!busy)
            s.paused = false;
        s.errorCode = code;
        s.errorText = text;
        if (code)
            s.lastDeviceError = text;
        ++s.polls;
    });
    wasBusy = busy;
    timer->start(busy ? busyPollMs : idlePollMs);
}

void DeviceAdapter::lose(const QString &why)
{
    if (!pyx)
        return;
    say(QStringLiteral("The device on %1 is gone: %2").arg(snapshot().portName, why));
    pyx->markDisconnected();
    pyx.reset();
    change([](DeviceSnapshot &s) {
        s.connected = false;
        s.busy = false;
        s.paused = false;
    });
    if (!timer->isActive())
        timer->start(searchMs);
}

void DeviceAdapter::lookForDevice()
{
    // The same device comes back by its serial number, whatever port name it gets; without one,
    // by its port name.
    for (const PortInfo &p : PYXController::filterPorts(listPorts())) {
        const bool same = wantedSerial.isEmpty() ? p.portName == wantedPort : p.serialNumber == wantedSerial;
        if (!same)
            continue;
        QString error;
        if (tryConnect(p, &error))
            return;
        if (!error.isEmpty())
            say(QStringLiteral("The device is back, but cannot be driven: %1").arg(error));
    }
}
