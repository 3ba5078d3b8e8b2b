// pyxola.Simulator: the project's simulated device on a pseudo-terminal, for examples and tests.
#include "bindings.h"
#include "failure.h"

#include "pyxsim/simulator.h"

#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <set>

namespace {

class PySimulator;
// Guards the set below, which lists the simulators without owning them so that the module's
// shutdown can close those still open. An entry goes in once the simulator has started and comes
// out when its Python object is destroyed, not when it is closed.
std::mutex openMutex;
std::set<PySimulator *> openSimulators;

// Owns one pyxsim::Simulator for a Python object. The options are parsed once and kept; the
// simulator itself can go away earlier through close(), after which the Python object lives on and
// calls that need the simulator throw NotConnected.
class PySimulator {
public:
    // Options are parsed before a simulator exists, so a bad keyword leaves nothing to undo. When
    // start() throws because plugging in failed, the object is not yet in the set, and the
    // unique_ptr frees the simulator although the destructor does not run.
    explicit PySimulator(const py::kwargs &options) : wanted(parse(options))
    {
        start();
        std::lock_guard<std::mutex> lock(openMutex);
        openSimulators.insert(this);
    }
    // Leaves the set first, so a shutdown that copies the set afterwards does not meet an object
    // that is being torn down.
    ~PySimulator()
    {
        {
            std::lock_guard<std::mutex> lock(openMutex);
            openSimulators.erase(this);
        }
        close();
    }

    // Creates the simulator from the kept options and plugs it in. While one exists the call does
    // nothing, not even plug it in again.
    void start()
    {
        if (sim)
            return;
        {
            py::gil_scoped_release release;
            sim = std::make_unique<pyxsim::Simulator>(wanted);
        }
        plug();
    }

    // Also bound to Python, to put the cable back after unplug(). Throws NotConnected with the
    // simulator's own error text when plugging in fails, or when it is closed.
    void plug()
    {
        pyxsim::Simulator &s = alive();
        bool plugged;
        {
            py::gil_scoped_release release;
            plugged = s.plug();
        }
        if (!plugged)
            fail(FailureKind::NotConnected,
                QStringLiteral("the simulator cannot plug in: ") + s.errorString());
    }

    // May be called repeatedly, since resetting an empty pointer does nothing. The interpreter
    // lock is released for the simulator's destruction and taken back on return, so the caller
    // must hold it.
    void close()
    {
        py::gil_scoped_release release;
        sim.reset();
    }

    // Turns a closed simulator into a NotConnected exception instead of a null dereference. The
    // reference is good only until close().
    pyxsim::Simulator &alive()
    {
        if (!sim)
            fail(FailureKind::NotConnected, QStringLiteral("the simulator is closed"));
        return *sim;
    }

    // Null once closed.
    std::unique_ptr<pyxsim::Simulator> sim;
    // Outlives the simulator, so serial_number can still be read after close().
    pyxsim::Options wanted;

private:
    // Starts from the defaults of pyxsim::Options and overwrites only what was given, so an
    // omitted keyword keeps its default. Static, because it runs while the object's members are
    // still being built.
    static pyxsim::Options parse(const py::kwargs &kwargs)
    {
        pyxsim::Options o;
        for (const auto &item : kwargs) {
            const std::string key = py::str(item.first);
            const py::handle value = item.second;
            // Converts only when a branch calls it, so numbers and flags are not forced through a
            // string cast.
            const auto text = [&] { return toQString(value.cast<std::string>()); };
            if (key == "model") {
                // Lower-cased first, so "TARQE" and "Tarqe" are accepted as well.
                const QString model = text().toLower();
                if (model == QLatin1String("pyxola"))
                    o.model = pyxsim::Model::Pyxola;
                else if (model == QLatin1String("tarqe"))
                    o.model = pyxsim::Model::Tarqe;
                else if (model == QLatin1String("tarxu"))
                    o.model = pyxsim::Model::Tarxu;
                else
                    fail(FailureKind::BadArgument,
                        QStringLiteral("model must be \"pyxola\", \"tarqe\" or \"tarxu\""));
            } else if (key == "working_mode") {
                o.workingMode = value.cast<int>();
            } else if (key == "firmware") {
                o.firmwareVersion = text();
            } else if (key == "configuration") {
                o.configuration = text();
            } else if (key == "pump_id") {
                o.pumpId = text();
            } else if (key == "checksum") {
                o.checksum = text();
            } else if (key == "reduction_ratio") {
                o.reductionRatio = value.cast<int>();
            } else if (key == "syringe_ul") {
                o.syringeVolume = value.cast<int>();
            } else if (key == "plunger_force") {
                o.plungerForce = value.cast<int>();
            } else if (key == "valve_ports") {
                o.portCount = value.cast<int>();
            } else if (key == "homed") {
                o.homed = value.cast<bool>();
            } else if (key == "plunger_position") {
                o.plungerPosition = value.cast<int>();
            } else if (key == "resolution") {
                o.resolution = value.cast<int>();
            } else if (key == "speed") {
                o.speed = value.cast<int>();
            } else if (key == "address") {
                const QString a = text();
                // The size counts UTF-16 units: empty text is refused, and so is a character
                // outside the basic plane, which counts as 2.
                if (a.size() != 1)
                    fail(FailureKind::BadArgument, QStringLiteral("address is one character"));
                o.address = a.at(0);
            } else if (key == "bootloader") {
                o.bootloader = value.cast<bool>();
            } else if (key == "broken_firmware") {
                o.brokenFirmware = value.cast<bool>();
            } else if (key == "time_factor") {
                o.timeFactor = value.cast<double>();
                // Written as a negation so that NaN is refused too: NaN > 0 is false, whereas a
                // test for "<= 0" would let it through.
                if (!(o.timeFactor > 0))
                    fail(FailureKind::BadArgument, QStringLiteral("time_factor must be above 0"));
            } else if (key == "pace") {
                o.pace = value.cast<bool>();
            } else if (key == "port_name") {
                o.portName = text();
            } else if (key == "serial_number") {
                o.serialNumber = text();
            } else if (key == "description") {
                o.description = text();
            } else if (key == "transcript_file") {
                o.transcriptFile = text();
            } else {
                // An unknown or misspelt keyword raises TypeError, as a Python function with named
                // parameters would.
                throw py::type_error("Simulator() got an unexpected keyword argument '" + key + "'");
            }
        }
        return o;
    }
};

} // namespace

// Called at the module's shutdown with the interpreter lock held. It closes the simulators but
// leaves their Python objects and their entries in the set, which go with the destructors.
void closeAllSimulators()
{
    std::set<PySimulator *> simulators;
    {
        std::lock_guard<std::mutex> lock(openMutex);
        // Copied so that the mutex is free during the closing. close() gives up the interpreter
        // lock and waits to get it back; with the mutex held, a thread that has the interpreter
        // lock and waits for the mutex in a constructor or destructor would deadlock with it.
        simulators = openSimulators;
    }
    for (PySimulator *simulator : simulators)
        simulator->close();
}

// Binds the class. Entering a with block fails on a closed simulator and otherwise hands back the
// same object; leaving it closes the simulator and returns None, so an exception raised inside the
// block goes on to the caller.
void bindSimulator(py::module_ &m)
{
    py::class_<PySimulator>(
        m, "Simulator", R"(A simulated device on a pseudo-terminal, announced like a USB port.

Keyword arguments (all optional): model ("pyxola", "tarqe", "tarxu"), homed, time_factor
(0.1 makes moves ten times faster), syringe_ul, valve_ports, plunger_force (0-3),
plunger_position, resolution (0 or 1), speed (u), reduction_ratio (hundredths), working_mode,
firmware, configuration, pump_id, checksum, address, serial_number, description, port_name,
pace (answer at the line's baud rate), bootloader, broken_firmware, transcript_file.

It is plugged in when made; as a context manager it is switched off at the end. The port name
to give Device() is the `port` attribute.

    with pyxola.Simulator(homed=True) as sim:
        pump = pyxola.Device(sim.port)
)")
        .def(py::init<const py::kwargs &>())
        .def("__enter__", [](PySimulator &s) -> PySimulator & { return s.alive(), s; })
        .def("__exit__", [](PySimulator &s, const py::args &) { s.close(); })
        .def("close", &PySimulator::close, "Switches the simulator off and removes its port.")
        .def_property_readonly(
            "port", [](PySimulator &s) { return toPython(s.alive().portName()); },
            "The port name, as pyxola.ports() and Device() know it.")
        .def_property_readonly(
            "system_location", [](PySimulator &s) { return toPython(s.alive().systemLocation()); },
            "The pseudo-terminal's path; empty while unplugged.")
        .def_property_readonly(
            "serial_number", [](PySimulator &s) { return toPython(s.wanted.serialNumber); },
            "The USB serial number the port is announced with.")
        .def_property_readonly(
            "plugged", [](PySimulator &s) { return s.alive().isPlugged(); }, "Whether the cable is in.")
        .def(
            "plug", [](PySimulator &s) { s.plug(); },
            "Plugs the cable in again (a fresh pseudo-terminal under the same port name).")
        .def(
            "unplug",
            [](PySimulator &s) {
                // alive() may throw while the lock is released: Failure is a plain C++ exception,
                // and the guard takes the lock back during unwinding, before the exception is
                // translated for Python.
                py::gil_scoped_release release;
                s.alive().unplug();
            },
            "Pulls the cable: the port goes away, the device keeps its state.")
        .def(
            "make_busy",
            [](PySimulator &s, int ms) {
                py::gil_scoped_release release;
                s.alive().makeBusy(ms);
            },
            py::arg("ms"), "Makes the device busy for that many milliseconds.")
        .def(
            "inject_error",
            [](PySimulator &s, int code) {
                py::gil_scoped_release release;
                s.alive().injectError(code);
            },
            py::arg("code"), "Reports this error code (1-15) until a command is accepted.")
        .def(
            "set_silent",
            [](PySimulator &s, bool on) {
                py::gil_scoped_release release;
                s.alive().setSilent(on);
            },
            py::arg("on"), "Stops (or starts again) answering anything.")
        .def(
            "set_time_factor",
            [](PySimulator &s, double factor) {
                // The same test as for the constructor's keyword, NaN included, made before the
                // simulator is reached.
                if (!(factor > 0))
                    fail(FailureKind::BadArgument, QStringLiteral("time_factor must be above 0"));
                py::gil_scoped_release release;
                s.alive().setTimeFactor(factor);
            },
            py::arg("factor"), "Scales how long moves, delays and initialisation take.")
        .def(
            "state",
            [](PySimulator &s) {
                // Declared outside the block so that the copied state outlasts it. The dict is
                // filled afterwards, because making Python objects needs the interpreter lock
                // again.
                pyxsim::DeviceState st;
                {
                    py::gil_scoped_release release;
                    st = s.alive().deviceState();
                }
                py::dict d;
                d["busy"] = st.busy;
                d["paused"] = st.paused;
                d["homed"] = st.homed;
                d["error"] = st.error;
                // Some keys differ from the field names: valve_port is the valve's present
                // position, while valve_ports below is the number of ports.
                d["valve_port"] = st.valvePosition;
                d["plunger_steps"] = st.plungerPosition;
                d["resolution"] = st.resolution;
                d["speed"] = st.speed;
                d["valve_ports"] = st.portCount;
                d["plunger_force"] = st.plungerForce;
                d["syringe_ul"] = st.syringeVolume;
                return d;
            },
            "The simulated device's state as a dict (busy, homed, error, plunger_steps, valve_port, ...).")
        .def(
            "received",
            [](PySimulator &s) {
                // The interpreter lock stays held throughout, as each step appends to a Python
                // list. Entries of another kind than Received are left out, and the order of the
                // transcript is kept.
                py::list lines;
                for (const pyxsim::TranscriptEntry &e : s.alive().transcript())
                    if (e.kind == pyxsim::TranscriptEntry::Received)
                        lines.append(py::str(e.bytes.toStdString()));
                return lines;
            },
            "The command lines the device has received so far (without their carriage return).")
        .def(
            "clear_received", [](PySimulator &s) { s.alive().clearTranscript(); },
            "Forgets the lines received so far.")
        .def("__repr__", [](PySimulator &s) {
            // Looks at the pointer itself rather than going through alive(), so printing a closed
            // simulator gives a text instead of an exception.
            return s.sim ? "<pyxola.Simulator " + s.sim->portName().toStdString() + ">"
                         : std::string("<pyxola.Simulator closed>");
        });
}
