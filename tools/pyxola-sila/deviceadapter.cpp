/*
 * Drives one pump or valve device from a single thread and publishes what it learns as a versioned
 * snapshot. Public calls hand a function to that thread through onDeviceThread and wait; the
 * Worker sends the command, folds the status byte of the answer into the snapshot and shortens its
 * timer while something moves. The same timer runs poll, which reads the status while connected
 * and searches for the device after a loss. The snapshot is guarded by the adapter's mutex, and
 * every write to it raises the version and wakes the waiters. Until connectFirst has succeeded,
 * commands come back as NoConnection.
 */
#include "deviceadapter.h"

#include "console.h"

#include "connection/portinfo.h"
#include "connection/pyxcontroller.h"
#include "core/devicehost.h"
#include "core/pumpdevice.h"
#include "protocol/communicationmanager.h"

#include <QEventLoop>
#include <QTimer>

#include <type_traits>

namespace {

constexpr int busyPollMs = 100; // while something moves: progress and positions
constexpr int idlePollMs = 500; // as often as the device's own monitor
constexpr int searchMs = 500; // while the device is away
constexpr std::chrono::milliseconds callBound(8000); // the longest operation, a stop, takes ~3 s

// The status byte of a device frame, or -1 for anything else (noise, a partial frame).
int statusByte(const QByteArray &answer)
{
    // Six bytes are the least that can hold two leading bytes, the status at index 2 and this
    // three-byte end, so the read below stays in range.
    static const QByteArray end("\x03\r\n", 3);
    if (answer.size() < 6 || !answer.endsWith(end))
        return -1;
    // Through uchar, because a plain char may be signed and would turn a byte above 0x7F negative.
    const int status = static_cast<uchar>(answer.at(2));
    // The high half must be 4 or 6, which differ in bit 0x20: set means ready, clear means busy.
    // The low half is the error code. So 0x40 is busy without error, 0x63 is ready with error 3,
    // and 0x30 gives -1.
    const int half = status & 0xF0;
    return half == 0x40 || half == 0x60 ? status : -1;
}

// The monitor's own words: the log keeps one line of a run of identical polls.
const QString pollLog = QStringLiteral("Checking for status");

// The fallback of the commands when the device's thread gives no result within the bound.
const DeviceReply late { DeviceReply::Silent, QStringLiteral("the device did not answer in time") };

} // namespace

QString DeviceSnapshot::state() const
{
    // The first match wins, so the order is a ranking: a paused device that is also busy reads
    // Paused, and a busy one with an error code reads Busy until it comes to rest.
    if (!connected)
        return QStringLiteral("Disconnected");
    if (paused)
        return QStringLiteral("Paused");
    if (busy)
        return QStringLiteral("Busy");
    if (errorCode || !answering)
        return QStringLiteral("Error");
    if (valvePosition == 0)
        return QStringLiteral("NotInitialized");
    return QStringLiteral("Ready");
}

// Everything done on the device's thread: the connection, the poll, and the way back after an
// unplug. Only the snapshot, under the adapter's lock, is shared with other threads.
class DeviceAdapter::Worker : public QObject {
public:
    // Must run on the device's thread, since a QTimer works in the thread that created it.
    Worker(DeviceAdapter &owner, PumpDevice &device, QString port)
        : owner(owner), device(device), wantedPort(std::move(port)), timer(new QTimer(this))
    {
        // Single shot, so that polls cannot pile up behind a slow exchange and each one picks the
        // delay to the next.
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &Worker::poll);
        // While connecting is set, a Disconnected state belongs to the attempt itself, and
        // tryConnect reports it by its result.
        connect(&device, &PumpDevice::stateChanged, this, [this](PumpDevice::State state) {
            if (state == PumpDevice::State::Disconnected && !connecting)
                lose(QStringLiteral("it was disconnected"));
        });
    }

    bool connectFirst(QString *error);
    DeviceReply command(const std::function<Reply(PumpDevice &)> &send);
    bool stop();
    void refreshPositions(bool moving);
    void refreshSettings();

private:
    bool tryConnect(const PortInfo &port, QString *error);
    void poll();
    void lose(const QString &why);
    void lookForDevice();
    // Runs f under the adapter's mutex, which is not recursive: f must not call snapshot() or
    // change(), or the thread blocks itself. Read what f needs beforehand.
    template<typename F> void change(F f)
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        f(owner.current);
        ++owner.current.version;
        owner.changed.notify_all();
    }
    DeviceSnapshot snapshot() const { return owner.snapshot(); }

    DeviceAdapter &owner;
    PumpDevice &device;
    // Taken from the first connection when the user named no port. It identifies the device only
    // if there is no serial number.
    QString wantedPort;
    // Empty until a connected device has given one; from then on only that device is taken back.
    QString wantedSerial;
    QTimer *timer;
    // The last reason told for a port that would not open, so that the retries do not repeat it.
    QString toldOpenFailure;
    // The worker's own flag, used only on the device's thread and therefore without the lock. The
    // snapshot carries a copy for the other threads.
    bool connected = false;
    bool connecting = false;
    // Whether the last known status was busy; it earns one more position reading after the
    // movement has ended.
    bool wasBusy = false;
};

// Loops until a device is connected or the search is pointless, so it can hold the device's thread
// without limit. It is called with an endless bound for that reason.
bool DeviceAdapter::Worker::connectFirst(QString *error)
{
    bool toldWaiting = false;
    while (true) {
        QList<PortInfo> chosen;
        for (const PortInfo &p : device.usablePorts())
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
        // An empty failure text means the attempt may succeed later, so the loop goes on. A text
        // means this device will not do, and waiting would not help.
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
        // A local event loop instead of a sleep, so that the device's thread still handles its
        // events and timers during the half second.
        QEventLoop pause;
        QTimer::singleShot(searchMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

// Has three results: true; false with a text in error, for a device that cannot be driven; false
// with error untouched, for a failure worth another try. Both callers rely on the difference.
bool DeviceAdapter::Worker::tryConnect(const PortInfo &port, QString *error)
{
    // Only this server's own device is ever connected: never whatever else appears. Nor does
    // connecting initialise it: that moves the plunger home, pushing out what the syringe holds,
    // and a lab's device must move only when a client asks.
    device.setDetection(false);
    connecting = true;
    const qint16 status = device.connectTo(port, PumpDevice::Homing::Never);
    connecting = false;
    const QString type = deviceTypeName(device.deviceType());
    switch (status) {
    case PremiumOEM:
    case Lab:
    case RAndD:
        break;
    case OEM:
        *error = QStringLiteral("the %1 on %2 is an OEM device, which this program does not drive")
                     .arg(type, port.portName);
        return false;
    case -2:
        *error = QStringLiteral("the %1 on %2 has firmware %3, older than %4; update it in PyxolaQuick")
                     .arg(type, port.portName, device.firmwareVersion(), device.minimumFirmwareVersion());
        return false;
    case -1:
        *error = QStringLiteral("the device on %1 does not identify itself (broken firmware?)")
                     .arg(port.portName);
        return false;
    default: {
        // Not opened, or lost half-way: tried again later. Why, once, when the system can tell
        // (another program, or a second server, holds the port).
        const QString why = device.connection() ? device.connection()->openFailureText() : QString();
        if (!why.isEmpty() && why != toldOpenFailure)
            say(QStringLiteral("%1; trying again").arg(why));
        toldOpenFailure = why;
        return false;
    }
    }
    toldOpenFailure.clear();
    // Either reading may fail without ending the connection. The snapshot then keeps the values it
    // had, which are the defaults on a first connection.
    const std::optional<PumpInfo> info = device.refreshInfo();
    const std::optional<PumpData> data = device.refreshData();
    // Filled only while empty, so a later reconnection cannot switch the server over to another
    // device.
    if (wantedSerial.isEmpty())
        wantedSerial = port.serialNumber;
    if (wantedPort.isEmpty())
        wantedPort = port.portName;
    connected = true;
    const bool pump = device.deviceType() == Pyxola;
    // Clears what the previous connection left behind. The counters polls and stops are not reset,
    // so comparisons with earlier snapshots still hold.
    change([&](DeviceSnapshot &s) {
        s.connected = true;
        s.pump = pump;
        s.typeName = type;
        s.serialNumber = port.serialNumber;
        s.portName = port.portName;
        s.firmware = device.firmwareVersion();
        s.busy = false;
        s.paused = false;
        s.answering = true;
        s.errorCode = 0;
        s.errorText.clear();
        s.lastDeviceError.clear();
        if (data) {
            s.valvePosition = int(data->valvePosition);
            s.portCount = data->portCount;
            s.plungerSteps = pump ? data->plungerPosition : 0;
            s.resolution = data->resolution;
            s.speed = int(data->speed);
        }
        if (info) {
            s.syringeVolume = info->syringe_volume_eeprom;
            // The device gives the ratio in hundredths: 250 becomes 2.5.
            s.reductionRatio = info->pump_reduction_ratio / 100.0;
        }
        // Lets someone who compares two snapshots notice a loss and return that happened between
        // them.
        ++s.connection;
    });
    say(QStringLiteral("Connected to the %1 on %2 (serial number %3)")
            .arg(type, port.portName,
                port.serialNumber.isEmpty() ? QStringLiteral("none") : port.serialNumber));
    // The first poll comes as soon as the thread is back in its event loop, after the caller has
    // its result.
    timer->start(0);
    return true;
}

// Sends one command and translates first the outcome of the exchange, then the status byte. The
// reply starts out as NoConnection, which is what the early returns without a device give back.
DeviceReply DeviceAdapter::Worker::command(const std::function<Reply(PumpDevice &)> &send)
{
    DeviceReply reply;
    if (!connected)
        return reply;
    const Reply r = send(device);
    switch (r.outcome) {
    case Reply::NoConnection:
        lose(QStringLiteral("its port has closed"));
        return reply;
    case Reply::Refused:
        reply.outcome = DeviceReply::Rejected;
        reply.text = QStringLiteral("the device layer refused the arguments");
        return reply;
    case Reply::Silent:
        reply.outcome = DeviceReply::Silent;
        reply.text = QStringLiteral("the device did not answer");
        return reply;
    case Reply::Answered:
        break;
    }
    const int status = statusByte(r.answer);
    reply.text = r.text();
    // Bytes came, but no valid frame: nothing is known of the device's state, so the snapshot
    // stays as it is.
    if (status < 0) {
        reply.outcome = DeviceReply::Silent;
        reply.text = QStringLiteral("the device's answer could not be read");
        return reply;
    }
    const bool busy = !(status & 0x20);
    const int code = status & 0x0F;
    // Any error code counts as a rejection, busy or not: 0x62 gives Rejected with code 2, 0x40
    // gives Accepted with the device moving.
    reply.outcome = code ? DeviceReply::Rejected : DeviceReply::Accepted;
    change([&](DeviceSnapshot &s) {
        // Read under the same lock that sets busy. A snapshot with a higher count therefore holds
        // a status polled after this command.
        reply.polls = s.polls;
        s.busy = busy;
        s.errorCode = code;
        s.errorText = code ? reply.text : QString();
        if (code)
            s.lastDeviceError = reply.text;
    });
    // Replaces a pending idle wait of up to 500 ms by 100 ms. Setting wasBusy makes sure that a
    // movement already over at the next poll still gets its final position read.
    if (busy) {
        wasBusy = true;
        timer->start(busyPollMs);
    }
    return reply;
}

bool DeviceAdapter::Worker::stop()
{
    if (!connected)
        return false;
    // Counted before the device stops, so that nobody takes the stopped device for one that
    // finished its movement.
    change([](DeviceSnapshot &s) { ++s.stops; });
    // Connected is tested again afterwards, because a disconnection signalled during the stop runs
    // lose on this same thread.
    bool confirmed = device.stop();
    if (!confirmed && connected) {
        // A device that still reports an old error is stopped all the same once it is ready.
        CommunicationManager *exchange = device.exchange();
        const std::optional<QByteArray> answer = exchange
            ? exchange->send(QStringLiteral("/_Q"), Poll, QStringLiteral("Status after the stop"), false)
            : std::nullopt;
        // The test for >= 0 is needed: -1 has all bits set, so an unreadable answer would
        // otherwise pass as ready.
        confirmed = answer && statusByte(*answer) >= 0 && (statusByte(*answer) & 0x20);
    }
    // Before busy is cleared, so that a snapshot showing the device at rest already has the place
    // where it stopped.
    refreshPositions(false);
    change([&](DeviceSnapshot &s) {
        s.paused = false;
        if (confirmed)
            s.busy = false;
    });
    return confirmed;
}

// Reads the whole record at rest, but only plunger and valve during a movement, where the reading
// is repeated every 100 ms.
void DeviceAdapter::Worker::refreshPositions(bool moving)
{
    if (!connected)
        return;
    const bool pump = snapshot().pump;
    if (!moving) {
        // At rest: the whole record, the speed set by the last move included.
        const std::optional<PumpData> data = device.refreshData();
        if (data)
            change([&](DeviceSnapshot &s) {
                s.valvePosition = int(data->valvePosition);
                s.plungerSteps = pump ? data->plungerPosition : 0;
                s.speed = int(data->speed);
                s.portCount = data->portCount;
            });
        return;
    }
    const std::optional<qint32> plunger = pump ? device.plungerPosition() : std::nullopt;
    const std::optional<quint32> valve = device.valvePort();
    const DeviceSnapshot s = snapshot();
    // Writes only when something differs, so an unchanged position neither raises the version nor
    // wakes the waiters.
    if ((plunger && *plunger != s.plungerSteps) || (valve && int(*valve) != s.valvePosition))
        change([&](DeviceSnapshot &n) {
            if (plunger)
                n.plungerSteps = *plunger;
            if (valve)
                n.valvePosition = int(*valve);
        });
}

// Takes the volume from the device, not from the request. If the reading fails, the old value
// stays.
void DeviceAdapter::Worker::refreshSettings()
{
    const std::optional<PumpInfo> info = device.refreshInfo();
    if (info)
        change([&](DeviceSnapshot &s) { s.syringeVolume = info->syringe_volume_eeprom; });
}

// One link of a chain: every way out must leave the timer running, either here or through lose or
// tryConnect, or polling ends for good.
void DeviceAdapter::Worker::poll()
{
    if (!connected) {
        lookForDevice();
        if (!connected)
            timer->start(searchMs);
        return;
    }
    CommunicationManager *exchange = device.exchange();
    // The same status poll as the device's monitor makes, more often while something moves.
    const std::optional<QByteArray> answer
        = exchange ? exchange->send(QStringLiteral("/_Q"), Poll, pollLog, false) : std::nullopt;
    if (!answer) {
        lose(QStringLiteral("its port has closed"));
        return;
    }
    const int status = statusByte(*answer);
    if (status < 0) {
        // Written once at the start of a silence. The connection is kept, since the port is still
        // open.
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
    // The position reading may have ended in lose. Going on would mark a lost device as answering
    // and replace the timer set for the search.
    if (!connected)
        return;
    change([&](DeviceSnapshot &s) {
        s.answering = true;
        s.busy = busy;
        // A device at rest has nothing left to hold, however the movement ended.
        if (!busy)
            s.paused = false;
        s.errorCode = code;
        s.errorText = text;
        // Unlike errorText, this is not cleared by the next poll without an error.
        if (code)
            s.lastDeviceError = text;
        ++s.polls;
    });
    wasBusy = busy;
    timer->start(busy ? busyPollMs : idlePollMs);
}

// Does nothing the second time, because one unplug can be noticed both by the state signal and by
// a failed exchange. Restarting the timer turns the pending poll into the first search.
void DeviceAdapter::Worker::lose(const QString &why)
{
    if (!connected)
        return;
    connected = false;
    say(QStringLiteral("The device on %1 is gone: %2").arg(snapshot().portName, why));
    change([](DeviceSnapshot &s) {
        s.connected = false;
        s.busy = false;
        s.paused = false;
    });
    timer->start(searchMs);
}

void DeviceAdapter::Worker::lookForDevice()
{
    // The same device comes back by its serial number, whatever port name it gets; without one,
    // by its port name.
    for (const PortInfo &p : device.usablePorts()) {
        // With a known serial number the port name is ignored, so another device on the old port
        // is passed over.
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

DeviceAdapter::DeviceAdapter(const QString &portName) : host(std::make_unique<DeviceHost>())
{
    // The worker is built on the device's thread, where its timer and its signal connections must
    // live.
    host->call([&](PumpDevice &d) { worker = new Worker(*this, d, portName); });
}

DeviceAdapter::~DeviceAdapter()
{
    // Deleted on its own thread, because its timer may not be destroyed from another, and before
    // the host ends that thread.
    host->call([this](PumpDevice &) { delete worker; });
    host.reset();
}

// Gives an optional that is empty when the bound runs out. A negative bound waits for ever.
template<typename F> auto DeviceAdapter::onDeviceThread(F f, std::chrono::milliseconds bound)
{
    return host->call([f = std::move(f)](PumpDevice &) mutable { return f(); },
        bound.count() < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(bound.count()));
}

bool DeviceAdapter::connectFirst(QString *error)
{
    return onDeviceThread([&] { return worker->connectFirst(error); }, std::chrono::milliseconds(-1))
        .value_or(false);
}

DeviceSnapshot DeviceAdapter::snapshot() const
{
    std::lock_guard<std::mutex> guard(lock);
    return current;
}

DeviceSnapshot DeviceAdapter::waitChange(unsigned long long seen, std::chrono::milliseconds wait) const
{
    std::unique_lock<std::mutex> guard(lock);
    // The condition is checked before waiting too: with seen 7 and version 9 it returns at once,
    // so a change made between two calls is not missed.
    changed.wait_for(guard, wait, [&] { return current.version > seen; });
    return current;
}

DeviceReply DeviceAdapter::command(const std::function<Reply(PumpDevice &)> &send)
{
    // The function is captured by copy, so the task refers to nothing in this frame if the wait
    // ends first.
    return onDeviceThread([this, send] { return worker->command(send); }, callBound).value_or(late);
}

DeviceReply DeviceAdapter::movePlunger(int steps, int u)
{
    const DeviceSnapshot s = snapshot();
    return command(
        [=](PumpDevice &d) { return d.positionPlunger(steps, u, s.syringeVolume, s.reductionRatio); });
}

DeviceReply DeviceAdapter::turnValve(int port, int mode)
{
    return command([=](PumpDevice &d) { return d.selectValve(port, mode); });
}

DeviceReply DeviceAdapter::initialise()
{
    return command([](PumpDevice &d) { return d.initialise(); });
}

DeviceReply DeviceAdapter::pause()
{
    return onDeviceThread(
        [this] {
            // Command and flag are handled in one task on the device's thread, so no poll can slip
            // in between them.
            DeviceReply r = worker->command([](PumpDevice &d) { return d.pause(); });
            if (r.outcome == DeviceReply::Accepted) {
                // Where it holds, at once: the last poll's position is already behind.
                worker->refreshPositions(true);
                // Locked only now, because refreshPositions takes the same mutex itself.
                std::lock_guard<std::mutex> guard(lock);
                current.paused = true;
                ++current.version;
                changed.notify_all();
            }
            return r;
        },
        callBound)
        .value_or(late);
}

DeviceReply DeviceAdapter::resume()
{
    return onDeviceThread(
        [this] {
            DeviceReply r = worker->command([](PumpDevice &d) { return d.resume(); });
            if (r.outcome == DeviceReply::Accepted) {
                std::lock_guard<std::mutex> guard(lock);
                current.paused = false;
                ++current.version;
                changed.notify_all();
            }
            return r;
        },
        callBound)
        .value_or(late);
}

bool DeviceAdapter::stop()
{
    // A stop that outlasts the bound counts as not confirmed.
    return onDeviceThread([this] { return worker->stop(); }, callBound).value_or(false);
}

DeviceReply DeviceAdapter::setSyringeVolume(int microlitres)
{
    return onDeviceThread(
        [this, microlitres] {
            DeviceReply r
                = worker->command([=](PumpDevice &d) { return d.setSyringeVolume(uint(microlitres)); });
            if (r.outcome == DeviceReply::Accepted)
                worker->refreshSettings();
            return r;
        },
        callBound)
        .value_or(late);
}
