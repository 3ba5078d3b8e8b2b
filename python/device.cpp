// pyxola.Device: one connected device, its operations checked before anything is sent.
#include "bindings.h"
#include "devicelink.h"
#include "dispatcher.h"
#include "failure.h"

#include "operations/conversions.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <QMutex>
#include <QSet>

#include <atomic>
#include <cmath>
#include <memory>

namespace {

using namespace std::chrono;

// Serves two checks: setSyringeUl() refuses other volumes, and afterConnect() treats any other
// value stored in the device as unknown.
const QList<int> syringeVolumes { 25, 50, 100, 250, 500, 1000, 2500, 5000 };
const QList<int> valvePortCounts { 4, 6, 8, 10, 12 };
// The index is the number exchanged with the device, "High" being 0 and "Low" 3. setForce() and
// data() both rely on this order.
const QStringList forceNames { "High", "Normal", "Medium", "Low" };

// Ports held by a Device of this process: one Device per port.
QMutex heldMutex;
// Guarded by heldMutex. hold() adds a name, reconnect() swaps it when the port was renamed,
// release() removes it, and ports() reads the set for in_use.
QSet<QString> heldPorts;

class PyDevice;
std::mutex openMutex;
// Plain pointers, guarded by openMutex. They stay valid because close(), which the destructor
// calls, takes the object out before anything else happens to it.
QSet<PyDevice *> openDevices;

// Where one device's console lines go; reached only with the interpreter lock held.
struct LineTarget {
    QString port;
    py::object callback; // on_log, or None
    // Whether anyone takes the lines (on_log, or the "pyxola" logger at INFO), as seen at the
    // last call into the device: lines nobody takes never wait for the interpreter lock.
    std::atomic<bool> wanted { false };
    // The last reference may be dropped on a thread that does not hold the interpreter lock, so
    // the lock is taken before the Python reference is given up. Once the interpreter is ending it
    // can no longer be taken, and the reference is abandoned instead.
    ~LineTarget()
    {
        if (!Py_IsInitialized() || _Py_IsFinalizing()) {
            callback.release(); // too late to give it back
            return;
        }
        py::gil_scoped_acquire gil;
        // Emptied while the lock is held: the member's own destructor runs after this body, when
        // the lock is gone again, and must find nothing left to release.
        callback = py::object();
    }
};

// Builds a namedtuple type, with the module name set so that it shows as part of pyxola. Callers
// keep the result behind a static pointer that is never deleted, because a static py::object would
// be released after the interpreter has ended.
py::object makeRecord(const char *name, const char *fields, const char *doc)
{
    py::object type = py::module_::import("collections").attr("namedtuple")(name, fields);
    type.attr("__module__") = "pyxola";
    type.attr("__doc__") = doc;
    return type;
}

double secondsOf(const py::object &timeout)
{
    const double seconds = timeout.cast<double>();
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused together with negative numbers.
    if (!(seconds >= 0) || std::isinf(seconds))
        fail(FailureKind::BadArgument, QStringLiteral("timeout must be a number of seconds from 0"));
    return seconds;
}

std::optional<milliseconds> limitOf(const py::object &timeout)
{
    if (timeout.is_none())
        return std::nullopt;
    return milliseconds(qint64(std::ceil(secondsOf(timeout) * 1000)));
}

// The direction names of the valve; the numbers are the device layer's rotation modes.
int directionMode(const std::string &direction)
{
    if (direction == "shortest")
        return 1;
    if (direction == "clockwise")
        return 2;
    if (direction == "counter-clockwise")
        return 3;
    fail(FailureKind::BadArgument,
        QStringLiteral("direction must be \"shortest\", \"clockwise\" or \"counter-clockwise\", not \"%1\"")
            .arg(toQString(direction)));
}

// The object behind pyxola.Device. Its methods check their arguments under the interpreter lock,
// then hand the work to the DeviceLink through unlocked(), and the moving ones end in finish(),
// which waits for the device. The syringe volume and port count are kept here so that checks need
// no exchange; both are read again after each connection.
class PyDevice {
public:
    // The port is chosen, then its name is held, then it is opened, so a second Device on the same
    // port is refused before it touches the hardware. noteListeners() comes before open() so that
    // the lines of connecting already reach the logger.
    PyDevice(const py::object &port, const py::object &serial, bool init)
        : target(std::make_shared<LineTarget>())
    {
        const PortInfo chosen = choose(port, serial);
        hold(chosen.portName);
        target->port = chosen.portName;
        noteListeners();
        try {
            open(chosen, init);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the held name has to be given
            // back here or the port would stay blocked for the life of the process.
            release();
            throw;
        }
        // Registered last, so closeAllDevices() never meets a device that is still being opened.
        std::lock_guard<std::mutex> lock(openMutex);
        openDevices.insert(this);
    }

    ~PyDevice() { close(); }

    // May be called repeatedly: the second time the link is null and no name is held, so nothing
    // happens. The port name is given back at the very end, after the link has closed, so that
    // another Device cannot claim a port still being shut.
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(openMutex);
            openDevices.remove(this);
        }
        if (link) {
            // A call of another thread may still use the link: its wait ends, and the link goes
            // when the last user lets go of it.
            std::shared_ptr<DeviceLink> closing = std::move(link);
            // The callbacks that flush() waits for need the interpreter lock, so holding it here
            // would block both sides for good. The link was moved out beforehand, so a call from
            // another thread now finds the device closed.
            py::gil_scoped_release release;
            closing->interruptWait();
            closing->close();
            closing.reset();
            Dispatcher::instance().flush();
        }
        release();
    }

    // Gives the caller a reference of its own, which keeps the link alive through the call even
    // when another thread closes the device meanwhile. A closed device raises NotConnected.
    std::shared_ptr<DeviceLink> live()
    {
        if (!link)
            fail(FailureKind::NotConnected, QStringLiteral("the device on %1 is closed").arg(target->port));
        return link;
    }

    // Runs a call of the link without the interpreter lock.
    template<typename F> auto unlocked(F f)
    {
        // Both this check and noteListeners() touch Python state or members guarded by the
        // interpreter lock, so they come before its release. The function passed in runs without
        // the lock and must not use Python objects.
        const std::shared_ptr<DeviceLink> l = live();
        noteListeners();
        py::gil_scoped_release release;
        // The call's console lines reach on_log before it returns, failure or not.
        struct Flush {
            // Locals are destroyed in reverse order, so this flush runs before the lock is taken
            // back; the other way round the waiting callbacks could never get it. Being a
            // destructor, it also runs when the call throws.
            ~Flush() { Dispatcher::instance().flush(); }
        } flush;
        return f(*l);
    }

    // --- identity and readings ---
    py::object info()
    {
        // Uses the identity the link already holds, without an exchange. The ratio is stored in
        // hundredths, so 450 is reported as 4.5.
        const DeviceLink::Identity id = live()->identity();
        static const auto *type = new py::object(makeRecord("Info",
            "port type id firmware checksum serial address reduction_ratio configuration syringe_ul "
            "working_mode",
            "What identifies a device: its port, type (\"Pyxola\", \"TARQE\", \"TARXU\"), pump id, firmware "
            "version and checksum, USB serial number, address character, reduction ratio (1.0 without "
            "reduction), configuration, the syringe volume stored in it and its working mode."));
        return (*type)(toPython(id.port), toPython(id.type), toPython(id.id), toPython(id.firmware),
            toPython(id.checksum), toPython(id.serial), toPython(QString(id.address)),
            id.reductionRatio / 100.0, toPython(id.configuration), id.syringe, id.workingMode);
    }

    py::object data()
    {
        const auto read = unlocked([](DeviceLink &l) { return std::make_pair(l.data(), l.state()); });
        const PumpData &d = read.first;
        // Refreshes the count that valve() checks against, so reading the data also brings that
        // limit up to date.
        portCount = d.portCount;
        static const auto *type = new py::object(makeRecord("Data",
            "state plunger_steps plunger_ul valve_port speed flow_ul_min force resolution valve_ports "
            "address",
            "The device's live data: state name (as the window shows it, e.g. \"AVAILABLE\", \"BUSY\"), "
            "plunger position in steps and in microlitres (None without a known syringe), valve port, "
            "speed in the device's unit u and as a flow in microlitres per minute, plunger force name, "
            "steps per stroke (3000 or 24000), valve port count and address character."));
        const int stroke = int(conversions::fullStroke(d.resolution));
        // Scales the position by the stroke: 1500 steps of 3000 with a 1000 μL syringe are 500 μL.
        // Without a known syringe the volume is None rather than a misleading 0.
        const py::object volume
            = syringe ? py::cast(double(d.plungerPosition) * syringe / stroke) : py::object(py::none());
        const py::object flow = syringe && reducer() > 0
            ? py::cast(conversions::speedToFlowRate(int(d.speed), syringe, reducer()))
            : py::object(py::none());
        // A force number outside the four names gives an empty string instead of reading past the
        // list.
        const QString force = d.plunger_force >= 0 && d.plunger_force < forceNames.size()
            ? forceNames.at(d.plunger_force)
            : QString();
        return (*type)(toPython(read.second), d.plungerPosition, volume, d.valvePosition, d.speed, flow,
            toPython(force), stroke, d.portCount, toPython(QString(d.rscomm_address)));
    }

    QString state()
    {
        return unlocked([](DeviceLink &l) { return l.state(); });
    }

    // --- settings ---
    py::object syringeUl() const { return syringe ? py::cast(syringe) : py::object(py::none()); }

    void setSyringeUl(int volume)
    {
        if (!syringeVolumes.contains(volume))
            fail(FailureKind::BadArgument,
                QStringLiteral("syringe_ul must be one of 25, 50, 100, 250, 500, 1000, 2500, 5000, not %1")
                    .arg(volume));
        // The device is told first and the local copy changes afterwards: if the call throws,
        // later volumes are still computed with the old syringe.
        unlocked([volume](DeviceLink &l) { l.setSyringe(uint(volume)); });
        syringe = volume;
    }

    // Accepts a name, spelled exactly as listed, or a number from 0 to 3. Whatever does not fit
    // leaves -1 and ends in the one error below.
    void setForce(const py::object &force)
    {
        int value = -1;
        if (py::isinstance<py::str>(force)) {
            value = forceNames.indexOf(toQString(force.cast<std::string>()));
        } else if (py::isinstance<py::int_>(force) && !py::isinstance<py::bool_>(force)) {
            // In Python a bool is also an int; without the exclusion in this condition, force =
            // True would quietly select 1.
            value = force.cast<int>();
            if (value < 0 || value > 3)
                value = -1;
        }
        if (value < 0)
            fail(FailureKind::BadArgument,
                QStringLiteral("force must be \"High\", \"Normal\", \"Medium\", \"Low\" or 0 to 3"));
        unlocked([value](DeviceLink &l) { l.setForce(value); });
    }

    void setValvePorts(int count)
    {
        if (!valvePortCounts.contains(count))
            fail(FailureKind::BadArgument,
                QStringLiteral("valve_ports must be 4, 6, 8, 10 or 12, not %1").arg(count));
        // As with the syringe, the local count follows only after the device has taken the new
        // one, since valve() uses it as its upper limit.
        unlocked([count](DeviceLink &l) { l.setPortCount(uint(count)); });
        portCount = count;
    }

    // --- operations ---
    void initialize(bool wait)
    {
        unlocked([](DeviceLink &l) { l.initialise(); });
        finish(wait);
    }

    void valve(int port, const std::string &direction, bool wait)
    {
        const int mode = directionMode(direction);
        // A count of 0 means the device's port count is not known. Then only the lower bound is
        // checked here, and the text names 12, the largest count there is.
        if (port < 1 || (portCount > 0 && port > portCount))
            fail(FailureKind::BadArgument,
                QStringLiteral("valve port must be from 1 to %1, not %2")
                    .arg(portCount > 0 ? portCount : 12)
                    .arg(port));
        unlocked([port, mode](DeviceLink &l) { l.valve(port, mode); });
        finish(wait);
    }

    // Shared by pickup and dispense. The checks that need no exchange come first, then speed and
    // resolution are asked of the device, and the move is sent last, so a bad argument moves
    // nothing. The result is the volume of whole steps: with 1000 μL over 3000 steps, 10.1 μL is
    // 30.3 steps, so 30 are made and 10.0 is returned. With wait=False it is returned before the
    // move has ended.
    double move(bool pickup, double volume, const py::object &flow, bool wait)
    {
        const char *verb = pickup ? "pick up" : "dispense";
        needPlunger();
        // The finite test is needed besides the comparison: NaN would pass "volume <= 0" as false
        // and go on into the step calculation.
        if (!std::isfinite(volume) || volume <= 0)
            fail(FailureKind::BadArgument, QStringLiteral("the volume to %1 must be above 0 μL").arg(verb));
        const int s = needSyringe();
        if (volume > s)
            fail(FailureKind::BadArgument,
                QStringLiteral("cannot %1 %2 μL with a %3 μL syringe").arg(verb).arg(volume).arg(s));
        const int u = speedFor(flow);
        const quint8 read = unlocked([](DeviceLink &l) { return l.resolution(); });
        // The conversions are given resolution 0 or 1; a higher number from the device is treated
        // as 0. moveTo() does the same, so both work with the same stroke.
        const quint8 mode = read > 1 ? 0 : read;
        const int steps = conversions::volumeToSteps(volume, s, mode);
        const double stepVolume = s / conversions::fullStroke(mode);
        // A volume that rounds to no step would move nothing at all.
        if (steps == 0)
            fail(FailureKind::BadArgument,
                QStringLiteral("%1 μL is less than half a plunger step (%2 μL) with a %3 μL syringe")
                    .arg(volume)
                    .arg(stepVolume, 0, 'f', 3)
                    .arg(s));
        unlocked([&](DeviceLink &l) {
            if (pickup)
                l.pickup(volume, u, s, reducer());
            else
                l.dispense(volume, u, s, reducer());
        });
        finish(wait);
        return steps * stepVolume;
    }

    // Takes an absolute position, both ends included: with a stroke of 3000 steps, 0 and 3000 are
    // accepted and 3001 is refused. The stroke depends on the resolution, so it is asked of the
    // device each time.
    void moveTo(int steps, const py::object &flow, bool wait)
    {
        needPlunger();
        const int s = needSyringe();
        const int u = speedFor(flow);
        const quint8 mode = unlocked([](DeviceLink &l) { return l.resolution(); });
        const int stroke = int(conversions::fullStroke(mode > 1 ? 0 : mode));
        if (steps < 0 || steps > stroke)
            fail(FailureKind::BadArgument,
                QStringLiteral("position must be from 0 to %1 steps, not %2").arg(stroke).arg(steps));
        unlocked([&](DeviceLink &l) { l.position(steps, u, s, reducer()); });
        finish(wait);
    }

    void run(const std::string &sequenceText, int repeat, bool wait)
    {
        const QString sequence = toQString(sequenceText).trimmed();
        if (sequence.isEmpty())
            fail(FailureKind::BadArgument, QStringLiteral("the sequence is empty"));
        // A carriage return ends a command on the line, so one inside the text would split the
        // sequence into two commands.
        if (sequence.contains(QLatin1Char('\r')) || sequence.contains(QLatin1Char('\n')))
            fail(FailureKind::BadArgument, QStringLiteral("a sequence is one line"));
        if (repeat < 1)
            fail(FailureKind::BadArgument, QStringLiteral("repeat must be at least 1, not %1").arg(repeat));
        // A repeated run may start only when the one before has ended, and without waiting nothing
        // here would know when that is.
        if (repeat > 1 && !wait)
            fail(FailureKind::BadArgument,
                QStringLiteral("repeat above 1 waits for every run: leave wait=True"));
        // Each round is sent after finish() has seen the device ready. A failure in one round
        // throws out of the loop, so the remaining rounds are not sent. With repeat = 3 the second
        // is logged as "Running sequence (2/3)".
        for (int i = 1; i <= repeat; ++i) {
            const QString log = repeat > 1 ? QStringLiteral("Running sequence (%1/%2)").arg(i).arg(repeat)
                                           : QStringLiteral("Running sequence");
            unlocked([&](DeviceLink &l) { l.runSequence(sequence, log); });
            finish(wait);
        }
    }

    py::str send(const std::string &commandText)
    {
        const QString command = toQString(commandText);
        if (command.trimmed().isEmpty())
            fail(FailureKind::BadArgument, QStringLiteral("the command is empty"));
        if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')))
            fail(FailureKind::BadArgument,
                QStringLiteral("a command is one line, without its carriage return"));
        const QByteArray answer = unlocked([&](DeviceLink &l) { return l.send(command); });
        // Cuts three bytes at the front and the three of ETX CR LF at the end: an answer of 19
        // bytes leaves 13, "/0`L1.0.80.g3f2a" becoming "L1.0.80.g3f2a". For an answer shorter than
        // six bytes the length is held at 0, as mid() would take a negative one to mean the whole
        // rest.
        return toPython(QString::fromUtf8(answer.mid(3, qMax(0, answer.size() - 6))));
    }

    void stop()
    {
        unlocked([](DeviceLink &l) { l.stop(); });
    }

    void pause()
    {
        unlocked([](DeviceLink &l) { l.pause(); });
    }

    void resume()
    {
        unlocked([](DeviceLink &l) { l.resume(); });
    }

    void waitReady(const py::object &timeout)
    {
        const std::shared_ptr<DeviceLink> l = live();
        // The limit goes to the link, whose future then ends with the Timeout error. The wait
        // below therefore gets no limit of its own and needs no look at its result.
        std::future<void> done = l->waitReady(limitOf(timeout));
        awaitInterruptibly(done, std::nullopt, [&l] { interrupt(*l); });
    }

    void updateFirmware(const std::string &path, const py::object &progress)
    {
        const std::shared_ptr<DeviceLink> l = live();
        DeviceLink::ProgressSink sink;
        if (!progress.is_none()) {
            // The progress callback is wrapped in a LineTarget for its destructor: the sink may be
            // let go on another thread, and the Python reference must still be dropped under the
            // interpreter lock.
            auto callback = std::make_shared<LineTarget>();
            callback->callback = progress;
            // Called away from the Python thread, so it does not touch the callback itself but
            // posts the call to the dispatcher. The byte count arrives as a double and is rounded
            // to a whole number for the script.
            sink = [callback](double written, int total) {
                Dispatcher::instance().post(
                    [callback, written, total] { callback->callback(qint64(std::llround(written)), total); });
            };
        }
        std::future<void> done
            = unlocked([&](DeviceLink &dl) { return dl.updateFirmware(toQString(path), sink); });
        // Ctrl-C ends the update through abortUpdate(), not through the stop command that
        // interrupts an ordinary wait.
        awaitInterruptibly(done, std::nullopt, [&l] { l->abortUpdate(); });
        // Reached only when the update ended without an error; a failed one throws from the wait
        // above.
        unlocked([](DeviceLink &dl) { dl.reread(); });
    }

    void reconnect(bool init)
    {
        unlocked([init](DeviceLink &l) { l.reconnect(init); });
        // The same device may come back under another port name.
        const QString port = live()->identity().port;
        if (port != holding) {
            // Both changes happen under one lock, so no other thread sees the device holding two
            // names or none. The new name is also stored in `holding`, or release() would later
            // free the wrong one.
            QMutexLocker lock(&heldMutex);
            heldPorts.remove(holding);
            heldPorts.insert(port);
            holding = port;
        }
        target->port = port;
        // The syringe volume and port count are taken afresh from the device, replacing what was
        // known before the connection was lost.
        afterConnect();
        if (init)
            finish(true);
    }

    py::object onLog() const { return target->callback ? target->callback : py::object(py::none()); }
    void setOnLog(const py::object &callback)
    {
        if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
            throw py::type_error("on_log must be callable or None");
        // None is stored as an empty object, so the places that deliver lines can test the
        // callback as a plain condition. noteListeners() then makes the change count at once.
        target->callback = callback.is_none() ? py::object() : callback;
        noteListeners();
    }

    QString portName() const { return target->port; }
    std::shared_ptr<DeviceLink> link;

    // Needs the interpreter lock. It turns the Python side's state into a flag that the line sink
    // can read from another thread without that lock. A logger level changed by the script
    // therefore takes effect at the next call into the device. The number 20 is the INFO level of
    // Python's logging.
    void noteListeners()
    {
        static const auto *logger
            = new py::object(py::module_::import("logging").attr("getLogger")("pyxola"));
        target->wanted = bool(target->callback) || logger->attr("isEnabledFor")(20).cast<bool>();
    }

private:
    // Runs from awaitInterruptibly() without the interpreter lock, so it calls the link directly;
    // unlocked() would need the lock. A failed stop must not escape, or it would replace the
    // KeyboardInterrupt.
    static void interrupt(DeviceLink &l)
    {
        // As pyxola-run does on Ctrl-C: the wait ends and the device's run is stopped.
        l.interruptWait();
        try {
            l.stop();
        } catch (const Failure &) {
            // The stop's own line is on the console; the script hears of the interrupt.
        }
    }

    // After a command: wait until the device is ready again, unless told not to.
    void finish(bool wait)
    {
        if (!wait)
            return;
        // An own reference, because the interrupt handler uses the link while another thread may
        // close the device.
        const std::shared_ptr<DeviceLink> l = live();
        std::future<void> done = l->waitReady(std::nullopt);
        awaitInterruptibly(done, std::nullopt, [&l] { interrupt(*l); });
    }

    // Only the pump has a plunger; the valves refuse its moves.
    void needPlunger() const
    {
        // Decided from the identity read at connection, so a refused move costs no exchange.
        const DeviceLink::Identity id = live_identity();
        if (id.type != QLatin1String("Pyxola"))
            fail(FailureKind::BadArgument,
                QStringLiteral("the %1 on %2 has no plunger").arg(id.type, id.port));
    }

    // Volumes and flows cannot be converted without the syringe, and 0 stands for an unknown one.
    int needSyringe() const
    {
        if (!syringe)
            fail(FailureKind::BadArgument,
                QStringLiteral("the device reports no known syringe volume: set syringe_ul first"));
        return syringe;
    }

    // The link keeps the ratio in hundredths: 100 is 1.0, a device without reduction. A result of
    // 0 is taken by data() and speedFor() as no ratio known.
    double reducer() const { return live_identity().reductionRatio / 100.0; }
    DeviceLink::Identity live_identity() const { return link ? link->identity() : DeviceLink::Identity(); }

    // The u speed of a flow in μL/min, within the limits the device accepts at this ratio.
    int speedFor(const py::object &flow)
    {
        // Without a flow the device's own current speed is used, and 0 is refused since the
        // plunger would not move. A given flow is converted with syringe and ratio, then checked
        // against the limits for that ratio.
        const double r = reducer();
        if (flow.is_none()) {
            const quint32 current = unlocked([](DeviceLink &l) { return l.data().speed; });
            if (current == 0)
                fail(FailureKind::BadArgument,
                    QStringLiteral("the device reports no speed: give flow_ul_min"));
            return int(current);
        }
        const double f = flow.cast<double>();
        const int s = needSyringe();
        if (!(r > 0))
            fail(FailureKind::BadArgument, QStringLiteral("the device reports no reduction ratio"));
        // The limits grow with the ratio, by a different rule from 4.5 on: ratio 1.0 allows 1 to
        // 214750, ratio 4.5 allows 4 to 241592.
        const int uMin = qMax(1, int(std::floor(r)));
        const int uMax = r < 4.5 ? int(214750 * r) : int(std::lround(400 * 134.217728 * r));
        // With a 1000 μL syringe and ratio 1.0, 1000 μL/min gives 6710.8864, rounded to 6711.
        // 32000 μL/min gives 214748 and is accepted, 33000 gives 221459 and is refused. The value
        // stays a double until it has passed the check, so a huge flow cannot overflow the int; an
        // infinite or NaN flow becomes -1 and fails too.
        const double u = std::isfinite(f) ? std::round(f * 6710.8864 * r / s) : -1;
        if (!(f > 0) || u < uMin || u > uMax)
            fail(FailureKind::BadArgument,
                QStringLiteral("flow_ul_min must be from %1 to %2 μL/min with a %3 μL syringe, not %4")
                    .arg(conversions::speedToFlowRate(uMin, s, r))
                    .arg(conversions::speedToFlowRate(uMax, s, r))
                    .arg(s)
                    .arg(f));
        return int(u);
    }

    // Picks the port by name or location, by serial number, or, with neither given, takes the one
    // port present. Several ports without a choice are an error, because guessing could move the
    // wrong device.
    static PortInfo choose(const py::object &port, const py::object &serial)
    {
        QList<PortInfo> usable;
        {
            // Looking for ports involves no Python object, so other Python threads may run
            // meanwhile.
            py::gil_scoped_release release;
            usable = DeviceLink::usablePorts();
        }
        QStringList names;
        for (const PortInfo &p : qAsConst(usable))
            names << p.portName;
        const QString present = names.isEmpty() ? QStringLiteral("none") : names.join(", ");
        if (!port.is_none() && !serial.is_none())
            fail(FailureKind::BadArgument, QStringLiteral("give the port or the serial number, not both"));
        if (!port.is_none()) {
            const QString wanted = toQString(py::str(port));
            for (const PortInfo &p : qAsConst(usable))
                if (p.portName == wanted || p.systemLocation == wanted)
                    return p;
            fail(FailureKind::NotConnected,
                QStringLiteral("no usable port %1; usable ports: %2").arg(wanted, present));
        }
        if (!serial.is_none()) {
            const QString wanted = toQString(py::str(serial));
            // Both sides go through listedSerialNumber(), the form that ports() shows, so a number
            // copied from there matches. The number as the port itself reports it is accepted as
            // well.
            for (const PortInfo &p : qAsConst(usable))
                if (listedSerialNumber(p.serialNumber) == listedSerialNumber(wanted)
                    || p.serialNumber == wanted)
                    return p;
            fail(FailureKind::NotConnected,
                QStringLiteral("no device with serial number %1; usable ports: %2").arg(wanted, present));
        }
        if (usable.isEmpty())
            fail(FailureKind::NotConnected, QStringLiteral("no device found (no usable port)"));
        if (usable.size() > 1)
            fail(FailureKind::BadArgument,
                QStringLiteral("several devices found (%1); name the port or the serial number")
                    .arg(present));
        return usable.first();
    }

    // Test and insertion share one lock, so of two threads asking for the same port one is
    // refused. `holding` is set only on success; otherwise release() would free a name that
    // belongs to another Device.
    void hold(const QString &port)
    {
        QMutexLocker lock(&heldMutex);
        if (heldPorts.contains(port))
            fail(FailureKind::PortInUse, QStringLiteral("Port %1 is already open in this process").arg(port));
        heldPorts.insert(port);
        holding = port;
    }

    // Does nothing when no name is held, which lets close() run twice without taking away a port
    // that another Device has opened since.
    void release()
    {
        QMutexLocker lock(&heldMutex);
        if (!holding.isEmpty())
            heldPorts.remove(holding);
        holding.clear();
    }

    void open(const PortInfo &port, bool init)
    {
        // The sink holds the target weakly. A link may outlive this object while another thread
        // finishes a call, and its late lines are then dropped instead of keeping the script's
        // callback alive.
        std::weak_ptr<LineTarget> weak = target;
        DeviceLink::LineSink sink = [weak](const QString &line, const QString &message) {
            std::shared_ptr<LineTarget> t = weak.lock();
            // Tested before posting and without the interpreter lock, so a chatty device costs
            // little when nobody listens.
            if (!t || !t->wanted)
                return;
            // The posted call holds the target strongly, so it exists until the line is delivered.
            // The callback gets the full console line, while the logger gets the port and the bare
            // message, which logging joins itself if a handler wants them.
            Dispatcher::instance().post([t, line, message] {
                if (t->callback)
                    t->callback(toPython(line));
                // Kept for the life of the process: a static object would be released after the
                // interpreter.
                static const auto *logger
                    = new py::object(py::module_::import("logging").attr("getLogger")("pyxola"));
                logger->attr("info")("%s: %s", toPython(t->port), toPython(message));
            });
        };
        {
            py::gil_scoped_release release;
            // Connecting talks to the device and can take a while, so it is done without the
            // interpreter lock. afterConnect() needs the lock back.
            link = std::make_unique<DeviceLink>(port, init, std::move(sink));
        }
        afterConnect();
        // Homing was started by the link; the constructor returns once the device is ready, or
        // throws and gives the port name back.
        if (init)
            finish(true);
    }

    void afterConnect()
    {
        const DeviceLink::Identity id = live()->identity();
        // A stored volume that is not in the list becomes 0, so moves by volume are refused until
        // the script sets syringe_ul.
        syringe = syringeVolumes.contains(id.syringe) ? id.syringe : 0;
        portCount = unlocked([](DeviceLink &l) { return int(l.data().portCount); });
    }

    std::shared_ptr<LineTarget> target;
    // The name this object has in heldPorts, empty when it has none. It is kept apart from the
    // target's port, which still serves messages after closing.
    QString holding;
    int syringe = 0;
    int portCount = 0;
};

// Returns the same type on each call, so the rows that ports() returns are instances of
// pyxola.Port.
py::object portRecord()
{
    static const auto *type
        = new py::object(makeRecord("Port", "name system_location serial description in_use",
            "A usable port: its name (what Device() takes), system location, USB serial number, "
            "description, and whether another program or Device holds it."));
    return *type;
}

} // namespace

void closeAllDevices()
{
    QList<PyDevice *> devices;
    {
        // The pointers are copied and the lock dropped before closing, because close() takes
        // openMutex itself and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(openMutex);
        devices = openDevices.values();
    }
    for (PyDevice *device : devices)
        device->close();
}

void bindDevice(py::module_ &m)
{
    m.attr("Port") = portRecord();
    m.def(
        "ports",
        [] {
            QList<PortInfo> usable;
            QList<bool> held;
            {
                // This block handles Qt types alone, so it can do without the interpreter lock;
                // the Python list is built after it is back.
                py::gil_scoped_release release;
                usable = DeviceLink::usablePorts();
                for (const PortInfo &p : qAsConst(usable)) {
                    bool ours;
                    {
                        QMutexLocker lock(&heldMutex);
                        ours = heldPorts.contains(p.portName);
                    }
                    // A port held by this process is known from the set, so the link layer is
                    // asked just about the others. heldMutex is already free by then and is not
                    // kept over that question.
                    held << (ours || DeviceLink::isHeld(p));
                }
            }
            py::list result;
            for (int i = 0; i < usable.size(); ++i) {
                const PortInfo &p = usable.at(i);
                result.append(portRecord()(toPython(p.portName), toPython(p.systemLocation),
                    toPython(listedSerialNumber(p.serialNumber)), toPython(p.description), bool(held.at(i))));
            }
            return result;
        },
        R"(The usable ports present: a list of Port(name, system_location, serial, description, in_use).

in_use is True for a port another program (a PyxolaQuick window, pyxola-run) or a Device of
this process holds.)");

    py::class_<PyDevice>(m, "Device", R"(One connected device: a Pyxola pump or a TARQE/TARXU valve.

Device(port=None, *, serial=None, init=False)

`port` is a port name from pyxola.ports() (or its system location); `serial` picks the device
by its USB serial number instead; with neither, the one usable port present is used. Nothing
moves unless asked: with init=False (the default) a device that is not homed stays so, and a
move it refuses for that raises NotInitialized; init=True homes it first, as the window does.
Use it as a context manager, or call close().

Blocking calls (initialize, valve, pickup, dispense, move_to, run with wait=True, wait) return
when the device reports ready again; they let other Python threads run meanwhile, so two
devices on two threads, or wait=False followed by pyxola.wait_all(), move at once. Ctrl-C in a
blocking call stops the device's run, then raises KeyboardInterrupt.

Errors: DeviceError with the device's text, NotInitialized, NotConnected, PortInUse, Unplugged
(reconnect() finds the device again), Timeout, FirmwareUnusable, StopNotConfirmed; a bad
argument raises ValueError before anything is sent.)")
        .def(py::init<const py::object &, const py::object &, bool>(), py::arg("port") = py::none(),
            py::kw_only(), py::arg("serial") = py::none(), py::arg("init") = false)
        .def("__enter__", [](PyDevice &d) -> PyDevice & { return d.live(), d; })
        .def("__exit__", [](PyDevice &d, const py::args &) { d.close(); })
        .def("close", &PyDevice::close, "Closes the port; the device keeps doing what it does.")
        .def_property_readonly(
            "port", [](PyDevice &d) { return toPython(d.portName()); }, "The port name.")
        .def_property_readonly("info", &PyDevice::info,
            "Info(port, type, id, firmware, checksum, serial, address, reduction_ratio, configuration, "
            "syringe_ul, working_mode), as read at connection.")
        .def_property_readonly("data", &PyDevice::data,
            "Data(state, plunger_steps, plunger_ul, valve_port, speed, flow_ul_min, force, resolution, "
            "valve_ports, address), read from the device now (also while it moves).")
        .def_property_readonly(
            "state", [](PyDevice &d) { return toPython(d.state()); },
            "The state the status polls last saw: \"AVAILABLE\", \"BUSY\", \"ERROR_AVAILABLE\", "
            "\"ERROR_BUSY\", \"ERROR_NOT_HOMED\", \"CONNECTED\", \"DISCONNECTED\", \"UPDATING\", ...")
        .def_property("syringe_ul", &PyDevice::syringeUl, &PyDevice::setSyringeUl,
            "The syringe volume in μL used for volumes and flows; setting it (25, 50, 100, 250, 500, "
            "1000, 2500 or 5000) also stores it in the device. None when the device reports none.")
        .def_property(
            "force", [](PyDevice &d) { return py::object(d.data().attr("force")); }, &PyDevice::setForce,
            "The plunger force: \"High\", \"Normal\", \"Medium\" or \"Low\" (or 0 to 3 when set).")
        .def_property(
            "valve_ports", [](PyDevice &d) { return py::object(d.data().attr("valve_ports")); },
            &PyDevice::setValvePorts, "The valve's port count: 4, 6, 8, 10 or 12.")
        .def("initialize", &PyDevice::initialize, py::arg("wait") = true,
            "Homes the device (plunger and valve); waits until it is ready unless wait=False.")
        .def("valve", &PyDevice::valve, py::arg("port"), py::kw_only(), py::arg("direction") = "shortest",
            py::arg("wait") = true,
            "Turns the valve to `port` (from 1); direction \"shortest\", \"clockwise\" or "
            "\"counter-clockwise\".")
        .def(
            "pickup",
            [](PyDevice &d, double volume, const py::object &flow, bool wait) {
                return d.move(true, volume, flow, wait);
            },
            py::arg("volume_ul"), py::kw_only(), py::arg("flow_ul_min") = py::none(), py::arg("wait") = true,
            "Aspirates `volume_ul` μL at `flow_ul_min` (default: the device's current speed); returns the "
            "volume really moved (whole plunger steps). Waits until ready unless wait=False.")
        .def(
            "dispense",
            [](PyDevice &d, double volume, const py::object &flow, bool wait) {
                return d.move(false, volume, flow, wait);
            },
            py::arg("volume_ul"), py::kw_only(), py::arg("flow_ul_min") = py::none(), py::arg("wait") = true,
            "Dispenses `volume_ul` μL at `flow_ul_min`; returns the volume really moved.")
        .def("move_to", &PyDevice::moveTo, py::arg("steps"), py::kw_only(),
            py::arg("flow_ul_min") = py::none(), py::arg("wait") = true,
            "Moves the plunger to an absolute position in steps (0 to the stroke).")
        .def("run", &PyDevice::run, py::arg("sequence"), py::kw_only(), py::arg("repeat") = 1,
            py::arg("wait") = true,
            "Runs a sequence string (from read_sequences(), or the window's recorder) `repeat` times, "
            "waiting until ready after each run.")
        .def("send", &PyDevice::send, py::arg("command"),
            "Sends a raw command exactly as given (\"/_?23\") and returns the answer's payload; an "
            "error code in the answer raises DeviceError.")
        .def("stop", &PyDevice::stop,
            "Stops what the device runs and waits until it reports ready (StopNotConfirmed if it does not).")
        .def("pause", &PyDevice::pause, "Pauses the running command.")
        .def("resume", &PyDevice::resume, "Resumes a paused command.")
        .def("wait", &PyDevice::waitReady, py::arg("timeout") = py::none(),
            "Waits until a status poll finds the device ready; raises Timeout after `timeout` seconds "
            "(the device goes on) and DeviceError when the device reports an error.")
        .def(
            "update_firmware",
            [](PyDevice &d, const py::object &path, const py::object &progress) {
                // os.fspath() lets a script pass a pathlib.Path as well as a string, and raises
                // TypeError for anything that is not a path.
                d.updateFirmware(py::str(py::module_::import("os").attr("fspath")(path)), progress);
            },
            py::arg("path"), py::arg("progress") = py::none(),
            "Writes a firmware image file through the device's bootloader; `progress(written, total)` "
            "is called with bytes as it goes. Blocks until the update has ended and the device is "
            "connected again (without homing, as at connection); a failed update raises DeviceError.")
        .def("reconnect", &PyDevice::reconnect, py::kw_only(), py::arg("init") = false,
            "Connects again to the device with the same serial number (after Unplugged).")
        .def_property("on_log", &PyDevice::onLog, &PyDevice::setOnLog,
            "Called with each console line of this device (time-stamped, as the window's console shows it); "
            "None for none. It runs on the module's callback thread; the lines of a call reach it before the "
            "call returns.")
        .def_property_readonly(
            "_last_exchange_us", [](PyDevice &d) { return d.live()->lastExchangeNs() / 1000.0; },
            "How long the last send() took on the device's own thread, in microseconds (benchmarks).")
        .def("__repr__", [](PyDevice &d) { return "<pyxola.Device " + d.portName().toStdString() + ">"; });

    m.def(
        "wait_all",
        [](const py::iterable &devices, const py::object &timeout) {
            // The references are collected first, so a closed device raises NotConnected before
            // any wait begins, and the links stay alive if a device is closed meanwhile.
            std::vector<std::shared_ptr<DeviceLink>> list;
            for (const py::handle item : devices)
                list.push_back(item.cast<PyDevice *>()->live());
            const std::optional<milliseconds> limit = limitOf(timeout);
            std::vector<std::future<void>> waits;
            // The waits are started together before the first is awaited, so the limit runs for
            // them side by side: three devices with a timeout of 10 s take about 10 s at most, not
            // 30.
            for (const auto &d : list)
                waits.push_back(d->waitReady(limit));
            std::exception_ptr first;
            for (std::future<void> &wait : waits) {
                try {
                    awaitInterruptibly(wait, std::nullopt, [&] {
                        // On Ctrl-C the waits are ended first, then the devices are stopped one by
                        // one.
                        for (const auto &d : list)
                            d->interruptWait();
                        for (const auto &d : list) {
                            // A device that fails to stop must not keep the ones after it in the
                            // list from being stopped.
                            try {
                                d->stop();
                            } catch (const Failure &) {
                            }
                        }
                        for (std::future<void> &other : waits)
                            other.wait();
                    });
                } catch (const Failure &) {
                    // Keeps the failure of the earliest device in the list, which need not be the
                    // earliest in time, and goes on waiting for the rest. Only Failure is caught,
                    // so a KeyboardInterrupt leaves the loop at once.
                    if (!first)
                        first = std::current_exception();
                }
            }
            if (first)
                std::rethrow_exception(first);
        },
        py::arg("devices"), py::arg("timeout") = py::none(),
        R"(Waits until every device given is ready (after calls with wait=False).

Raises the first device's failure once all have ended, Timeout when `timeout` seconds pass
first. Ctrl-C stops all of them and raises KeyboardInterrupt.)");
}
