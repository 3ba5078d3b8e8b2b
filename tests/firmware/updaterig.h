// A controller connected to the simulated device, recording what the interface would see.
#pragma once

#include "../support/eventwait.h"
#include "connection/connectionthread.h"
#include "firmware/firmwareimage.h"
#include "firmware/updatesteps.h"
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "pyxsim/simulator.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace updaterig {

using namespace pyxsim;

constexpr int updateLimitMs = 240000;

// The update's fixed waits a quarter of their length, the monitor's tick a fifth: a pty
// answers in well under a millisecond, so what a test shows stays the same, only sooner.
// Faults timed against these waits take them from here. The quiet wait after a compare keeps
// its length: it must outlast a reply still on its way even on a busy machine.
inline UpdateTimings testTimings()
{
    UpdateTimings timings = UpdateTimings().scaled(0.25);
    timings.settleMs = UpdateTimings().settleMs;
    return timings;
}

inline void useTestTimings()
{
    UpdateTimings::setCurrent(testTimings());
    MonitorTimings::setCurrent({ 100 });
}

// What the interface would see of a controller: its reports, console lines and progress.
class Watch {
public:
    void watch(SerialController &controller)
    {
        // Signals of the worker thread arrive here queued, in the order they were emitted.
        QObject::connect(
            &controller, &SerialController::updateProgress, &context, [this](double value, int size) {
                progress.append({ value, size });
                // The end of an update, as the interface sees it.
                if (value == 100.0 && size == 1)
                    reports.append(QStringLiteral("finished"));
            });
        QObject::connect(&controller, &SerialController::log_received, &context,
            [this](const QString &line) { shown.append(line); });
        QObject::connect(&controller, &SerialController::disconnected, &context,
            [this] { reports.append(QStringLiteral("disconnected")); });
        QObject::connect(&controller, &SerialController::connected, &context,
            [this](const QString &, const QString &type) { reports.append("connected " + type); });
        QObject::connect(&controller, &SerialController::connectedBF, &context,
            [this](const QString &) { reports.append("connectedBF"); });
        QObject::connect(&controller, &SerialController::connectedOF, &context,
            [this](const QString &, const QString &version, const QString &, const QString &type) {
                reports.append("connectedOF " + type + " " + version);
            });
        QObject::connect(&controller, &SerialController::failToOpen, &context,
            [this](const QString &) { reports.append("failToOpen"); });
    }

    QString outcomeLine() const
    {
        for (const QString &line : shown) {
            for (const QLatin1String start : { QLatin1String("Firmware updated successfully to "),
                     QLatin1String("Error encountered while updating") }) {
                const int at = line.indexOf(start);
                if (at >= 0)
                    return line.mid(at);
            }
        }
        return {};
    }

    QObject context;
    QList<QPair<double, int>> progress;
    QStringList shown;
    QStringList reports;
};

// The image file of an update.
class ImageFile {
public:
    // A file of that size with that type tag and version, the rest a fixed pattern.
    QString image(int size, const QByteArray &tag, const QByteArray &version)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 31 + 7) & 0xFF);
        bytes.replace(16, 4, tag);
        bytes.replace(24, version.size() + 1, QByteArray(version).append('\0'));
        written = bytes;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size)
            qFatal("cannot write the test image");
        return QUrl::fromLocalFile(path).toString();
    }

    QTemporaryDir dir;
    QByteArray written;
};

inline QStringList receivedLines(const Simulator &sim)
{
    QStringList lines;
    for (const TranscriptEntry &e : sim.transcript())
        if (e.kind == TranscriptEntry::Received)
            lines.append(QString::fromLatin1(e.bytes));
    return lines;
}

class Rig : public Watch, public ImageFile {
public:
    explicit Rig(Options options = {}) : sim(withDefaults(options)) { watch(controller); }

    static Options withDefaults(Options o)
    {
        o.homed = true;
        return o;
    }

    bool connectDevice()
    {
        if (!sim.plug())
            return false;
        controller.selectPort(sim.portName());
        return reports.value(0).startsWith("connected ");
    }

    // Connects the device and starts an update with an image of that size, tag and version.
    bool startUpdate(int size, const QByteArray &tag, const QByteArray &version)
    {
        if (!connectDevice())
            return false;
        reports.clear();
        controller.updateFirmware(image(size, tag, version));
        return true;
    }

    // The outcome line, once the update has ended and the device is reconnected; empty when that
    // does not happen in time.
    QString waitForOutcome()
    {
        eventwait::waitUntil(
            [this] { return !outcomeLine().isEmpty() && reports.size() >= 3; }, updateLimitMs);
        return outcomeLine();
    }

    QStringList received() const { return receivedLines(sim); }

    Simulator sim;
    SerialController controller;
};

inline QStringList from(const QStringList &lines, const QString &first)
{
    const int at = lines.indexOf(first);
    return at < 0 ? QStringList() : lines.mid(at);
}

} // namespace updaterig
