#pragma once

#include <pybind11/pybind11.h>

#include <QString>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

namespace py = pybind11;

inline QString toQString(const std::string &text)
{
    return QString::fromStdString(text);
}

inline py::str toPython(const QString &text)
{
    return py::str(text.toStdString());
}

// The parts of the module, each adding its names.
void bindErrors(py::module_ &m);
void bindFiles(py::module_ &m);
void bindDevice(py::module_ &m);
void bindSimulator(py::module_ &m);

// Close every device and simulator still open (at interpreter exit, before Qt goes).
void closeAllDevices();
void closeAllSimulators();

// Waits for a future without holding the interpreter lock, looking for Ctrl-C every 50 ms. On
// Ctrl-C `interrupted` runs (without the lock; it should make the future end soon), the future is
// awaited, and KeyboardInterrupt is raised. Gives false when the limit passed first.
bool awaitInterruptibly(std::future<void> &future, std::optional<std::chrono::milliseconds> limit,
    const std::function<void()> &interrupted);
