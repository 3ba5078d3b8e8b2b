#pragma once

// Helpers for tests that talk to the simulator through its pseudo-terminal.

#include "connection/portinfo.h"
#include "pyxsim/simulator.h"

#include <QList>
#include <QTest>

#include <memory>
#include <optional>

inline std::unique_ptr<pyxsim::Simulator> plugSimulator(const pyxsim::Options &options = {})
{
    auto simulator = std::make_unique<pyxsim::Simulator>(options);
    if (!simulator->plug()) {
        qWarning() << "simulator did not plug:" << simulator->errorString();
        return nullptr;
    }
    return simulator;
}

// The simulator's port as the plug-in's own listing describes it.
inline std::optional<PortInfo> listedPort(const QString &portName)
{
    const QList<PortInfo> ports = listPorts();
    for (const PortInfo &port : ports) {
        if (port.portName == portName)
            return port;
    }
    return std::nullopt;
}

// The command lines the device received, in order.
inline QList<QByteArray> receivedLines(const pyxsim::Simulator &simulator)
{
    QList<QByteArray> lines;
    const auto entries = simulator.transcript();
    for (const auto &entry : entries) {
        if (entry.kind == pyxsim::TranscriptEntry::Received)
            lines.append(entry.bytes);
    }
    return lines;
}

inline int countLines(const pyxsim::Simulator &simulator, const QByteArray &line)
{
    return receivedLines(simulator).count(line);
}

inline pyxsim::Options deviceOptions(
    pyxsim::Model model, int workingMode, bool homed, const QString &firmware = {})
{
    pyxsim::Options options;
    options.model = model;
    options.workingMode = workingMode;
    options.homed = homed;
    options.firmwareVersion = firmware;
    return options;
}

// Connects to a listed port; a port missing from the listing gives a status no sequence returns.
template<typename Controller> int connectListed(Controller &controller, const QString &portName)
{
    const std::optional<PortInfo> port = listedPort(portName);
    return port ? int(controller.connectDevice(&*port)) : -100;
}

// Options for a simulator on a chosen port name, so several can run side by side.
inline pyxsim::Options named(
    const QString &name, pyxsim::Options options = deviceOptions(pyxsim::Model::Pyxola, 3, true))
{
    options.portName = name;
    return options;
}
