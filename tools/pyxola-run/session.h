#pragma once

#include "connection/portinfo.h"
#include "outcome.h"
#include "protocol/devicetypes.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class PumpDevice;
class PYXController;
struct RunEstimate;
struct WaitResult;

// One connection to one device, driven from a script through the same device core as the
// window, with waits bounded by a deadline and outcomes as exit codes.
class Session : public QObject {
    Q_OBJECT

public:
    // The syringe volume when neither the user nor the device names one: the window's default.
    static constexpr int defaultSyringe = 500;

    explicit Session(QDeadlineTimer deadline);
    ~Session() override;

    // The connection sequence; a device that cannot be driven is an outcome, not a connection.
    // A device that is not homed is initialised only when asked (`initialise`): a script that
    // reads must not move anything.
    Outcome open(const PortInfo &port, bool initialise);
    // True when the connection started the device's initialisation.
    bool homingStarted() const { return homing; }

    // Follows the monitor's status polls until one finds the device ready. With `errorsFail`
    // (after a command of ours) an error code in a poll is the command's failure; before one, a
    // ready device that still shows an earlier command's error counts as ready.
    Outcome waitReady(bool errorsFail);
    // Sends a command exactly as given, as the custom-command box does; an error in its answer
    // is a device error, silence a time-out.
    Outcome send(const QString &command, const QString &log);

    enum class Stop {
        NothingToStop, // no device was connected
        Stopped,
        Unconfirmed, // sent but not confirmed, or the port was lost
    };
    // Stops whatever the device runs (the window's Stop).
    Stop terminate();

    // The sequence's course from the device's present state (its data read afresh), for a
    // syringe of `syringe` μL, or of the volume the device stores when that is 0 (500 when it
    // stores none). Sends only queries.
    RunEstimate estimate(const QString &sequence, int syringe, int *usedSyringe);

    PumpInfo info();
    PumpData data();
    QString portName() const { return port.portName; }
    PYXController &controller() const;

public slots:
    // Ctrl-C: ends the current wait, and every later one, as interrupted.
    void interrupt();

private:
    // Why the port did not open: in use, not ours to open, or the port's own error.
    Outcome openFailure() const;
    Outcome outcomeOf(const WaitResult &wait) const;

    QDeadlineTimer deadline;
    PortInfo port;
    std::unique_ptr<PumpDevice> device;
    bool opened = false;
    bool homing = false;
};
