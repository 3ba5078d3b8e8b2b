#pragma once

#include "connection/portinfo.h"
#include "protocol/devicetypes.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

class DeviceHost;

// The module's one way to a device: a device of the plug-in's core on a thread of its own, seen
// from threads that are not Qt's. Every member may be called from any thread but the device's;
// each blocks until the device's thread has done the work, except where a future is returned.
// Failures are thrown as Failure (failure.h), with the device's own text.
class DeviceLink {
public:
    struct Identity {
        QString port, type, id, configuration, firmware, checksum, serial;
        QChar address;
        quint16 reductionRatio = 0; // hundredths
        quint16 syringe = 0; // as stored in the device
        qint16 workingMode = 0;
    };

    // Console lines of this device only: the stamped line as the console shows it, and the bare
    // message.
    using LineSink = std::function<void(const QString &line, const QString &message)>;
    using ProgressSink = std::function<void(double written, int total)>;

    // Connects to the port; with `home`, a device that is not homed is initialised, else
    // nothing moves. Throws when the port cannot be opened or the device is not usable.
    DeviceLink(const PortInfo &port, bool home, LineSink lines);
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // The usable ports as the core lists them; `inUse` tells held ones.
    static QList<PortInfo> usablePorts();

    // Re-reads what identifies the device (after a firmware update).
    void reread() { refreshIdentity(); }
    // The same device again, found by its serial number among the ports present.
    void reconnect(bool home);
    // Disconnects; the device's thread ends with the link.
    void close();

    QString portName() const;
    Identity identity() const;
    PumpData data();
    QString state();

    // Each returns once the device has accepted the command.
    void initialise();
    void pickup(double volume, int speed, int syringe, double reducer);
    void dispense(double volume, int speed, int syringe, double reducer);
    void position(int steps, int speed, int syringe, double reducer);
    void valve(int port, int mode);
    void setForce(int force);
    void setPortCount(uint count);
    void setSyringe(uint volume);
    void runSequence(const QString &sequence, const QString &log);
    void pause();
    void resume();
    // Throws StopNotConfirmed when the device did not report ready afterwards.
    void stop();
    // A raw command exactly as given; returns the first answer frame whole.
    QByteArray send(const QString &command);
    // How long the last send's exchange took on the device's thread, in nanoseconds (for the
    // benchmark: what a call adds beside the exchange).
    qint64 lastExchangeNs() const { return exchangeNs; }
    // The plunger's resolution mode, as the moves read it.
    quint8 resolution();

    // Waits until a status poll made after the call finds the device ready; the future throws
    // the failure. `interruptWait` ends it early (Ctrl-C), then the device can be stopped.
    std::future<void> waitReady(std::optional<std::chrono::milliseconds> limit);
    void interruptWait();

    // Writes the image; the future ends with the update and throws its failure.
    std::future<void> updateFirmware(const QString &path, ProgressSink progress);
    // Fails a running update at its next line.
    void abortUpdate();

    // Whether another program holds the port's lock (read from the lock; the port is not touched).
    static bool isHeld(const PortInfo &port);

private:
    template<typename F> auto onDevice(F f);
    template<typename F> auto later(F f);
    void connectTo(const PortInfo &port, bool home);
    void refreshIdentity();

    std::unique_ptr<DeviceHost> host;
    std::atomic<qint64> exchangeNs { 0 };
    LineSink sink;
    // Written when a connection is made, read by any caller.
    mutable std::mutex identMutex;
    Identity ident;
    // The running update: set on the caller's side, ended on the device's thread, its progress
    // reported from the update's worker.
    std::mutex updateMutex;
    std::shared_ptr<std::promise<void>> update;
    ProgressSink updateProgress;
};
