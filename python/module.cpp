// The Python module "pyxola": devices, the simulator and sequence files for lab scripts.
#include "bindings.h"
#include "dispatcher.h"
#include "failure.h"
#include "qtruntime.h"

#include <pybind11/eval.h>

#include "logging/logger.h"

namespace {

// The exceptions, made in Python so that they can have two bases (Timeout is a TimeoutError).
const char *const exceptionSource = R"(
class Error(Exception):
    """Base class of the errors pyxola raises."""

class DeviceError(Error):
    """The device reported an error; the message is its status text (for instance "Invalid operand")."""

class NotInitialized(DeviceError):
    """The device refused a move because it has not been homed: call initialize() first."""

class NotConnected(Error):
    """No device is connected, the port cannot be opened, or no device answers there."""

class PortInUse(NotConnected):
    """Another program, or another Device of this process, holds the port."""

class Unplugged(NotConnected):
    """The device went away after it was connected; reconnect() finds it again."""

class Timeout(Error, TimeoutError):
    """The device did not answer, or did not finish in the time given."""

class FirmwareUnusable(Error):
    """The device's firmware cannot be driven: broken, outdated, or an OEM device."""

class StopNotConfirmed(Error):
    """A stop was sent but the device did not report ready afterwards."""
)";

// Needs the interpreter lock. The class is looked up at each throw, so no Python object sits in a
// C++ static that would outlive the interpreter. Bad arguments and file errors become Python's own
// ValueError and OSError, which "except pyxola.Error" does not catch.
py::object exceptionClass(FailureKind kind)
{
    py::module_ m = py::module_::import("pyxola");
    switch (kind) {
    case FailureKind::Device:
        return m.attr("DeviceError");
    case FailureKind::NotInitialized:
        return m.attr("NotInitialized");
    case FailureKind::NotConnected:
        return m.attr("NotConnected");
    case FailureKind::PortInUse:
        return m.attr("PortInUse");
    case FailureKind::Unplugged:
        return m.attr("Unplugged");
    case FailureKind::Timeout:
        return m.attr("Timeout");
    case FailureKind::FirmwareUnusable:
        return m.attr("FirmwareUnusable");
    case FailureKind::StopNotConfirmed:
        return m.attr("StopNotConfirmed");
    case FailureKind::BadArgument:
        return py::reinterpret_borrow<py::object>(PyExc_ValueError);
    case FailureKind::File:
        return py::reinterpret_borrow<py::object>(PyExc_OSError);
    }
    return m.attr("Error");
}

// The order matters: what the devices post while closing still runs, because the dispatcher stops
// after them and empties its queue. Its stop has to be entered with the interpreter lock held,
// since it releases the lock itself. Qt ends last, with the lock released while its thread is
// joined.
void shutdownModule()
{
    closeAllDevices();
    closeAllSimulators();
    Dispatcher::instance().stop();
    py::gil_scoped_release release;
    qtruntime::shutdown();
}

} // namespace

void bindErrors(py::module_ &m)
{
    // Classes made in this scope take their module name from __name__, so a traceback shows
    // pyxola.Timeout.
    py::dict scope;
    scope["__name__"] = "pyxola";
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(exceptionSource, scope);
    for (const char *name : { "Error", "DeviceError", "NotInitialized", "NotConnected", "PortInUse",
             "Unplugged", "Timeout", "FirmwareUnusable", "StopNotConfirmed" })
        m.attr(name) = scope[name];
    // Only Failure is handled here; another exception leaves this function and pybind11 offers it
    // to the next translator.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const Failure &failure) {
            PyErr_SetString(exceptionClass(failure.kind).ptr(), failure.what());
        }
    });
}

// Waits in slices of at most 50 ms and holds the interpreter lock between them to look for
// signals. Returns true when the work is done and false when the limit passed with the future
// still pending; throws the work's failure or the signal's exception. With a limit of 120 ms it
// looks after about 50, 100 and 120 ms.
bool awaitInterruptibly(std::future<void> &future, std::optional<std::chrono::milliseconds> limit,
    const std::function<void()> &interrupted)
{
    using namespace std::chrono;
    const auto deadline = limit ? steady_clock::now() + *limit : steady_clock::time_point::max();
    for (;;) {
        const auto slice = std::min(steady_clock::now() + milliseconds(50), deadline);
        bool ready;
        {
            py::gil_scoped_release release;
            ready = future.wait_until(slice) == std::future_status::ready;
        }
        if (ready) {
            // Callbacks posted before the work ended run before the call returns. The flush needs
            // the interpreter lock released, because the callbacks take it.
            py::gil_scoped_release release;
            Dispatcher::instance().flush();
            break;
        }
        if (PyErr_CheckSignals() != 0) {
            // Ctrl-C: the device is stopped before the script hears of it.
            py::error_already_set pending;
            {
                py::gil_scoped_release release;
                if (interrupted)
                    interrupted();
                // This wait has no limit: it ends when the callback above has made the work end,
                // or when the work ends by itself. The result is not read, as the signal's
                // exception goes out instead.
                future.wait();
                Dispatcher::instance().flush();
            }
            throw pending;
        }
        if (steady_clock::now() >= deadline)
            return false;
    }
    future.get(); // throws the device's failure
    return true;
}

PYBIND11_MODULE(pyxola, m)
{
    m.doc() = R"(Drive Pyxola syringe pumps and TARQE/TARXU rotary valves from Python.

Each Device runs on its own thread with the same device core as the PyxolaQuick window, so
several devices work at once; every blocking call lets other Python threads run. The module
starts its own Qt event loop on a private thread (or uses the program's Qt application when
there is one). Console lines of each device go to its on_log callable and to the "pyxola"
logger of Python's logging module.

    import pyxola
    with pyxola.Simulator(homed=True, time_factor=0.1) as sim:
        with pyxola.Device(sim.port) as pump:
            pump.syringe_ul = 500
            pump.pickup(100, flow_ul_min=1000)
)";
    qtruntime::ensure();
    // The log's roll-over files go to the data folder, never into the script's folder.
    Logger::instance()->setRollOverFolder(qtruntime::dataFolder());

    bindErrors(m);
    bindFiles(m);
    bindDevice(m);
    bindSimulator(m);

    // Handlers registered with atexit run while the interpreter still works, which the callbacks
    // left in the queue need.
    py::module_::import("atexit").attr("register")(py::cpp_function(&shutdownModule));
}
