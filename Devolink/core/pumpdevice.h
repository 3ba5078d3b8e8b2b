#pragma once

#include "connection/portinfo.h"
#include "operations/reply.h"
#include "protocol/devicetypes.h"
#include "protocol/timeout.h"
#include "sequences/sequenceestimate.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class CommunicationManager;
class ConnectionThread;
class FirmwareUpdate;
class LogTap;
class PYXController;
class QTimer;

// How a wait for the device ended (waitUntilReady).
struct WaitResult {
    enum Outcome {
        Ready, // a status poll after the call found the device ready
        DeviceError, // a poll reported an error code (only when errors count)
        TimedOut, // the deadline passed with the device still busy or unreadable
        Silent, // the device stopped answering its status polls
        Lost, // its port went away (unplugged) or it was disconnected
        Interrupted, // interruptWait() was called
    };
    Outcome outcome = Ready;
    QString message; // one line for a person; empty when Ready
    int errorCode = 0; // DeviceError: the error code of the poll's status byte

    bool ok() const { return outcome == Ready; }
};

// Estimated course of a sequence string as the recorder builds it.
struct RunEstimate {
    bool valid = false; // false: the device would refuse or stop it (see `error`)
    double seconds = 0; // up to a refusal
    double pickedUpMicrolitres = 0;
    double dispensedMicrolitres = 0;
    QString error; // which command the device would refuse, and why
    SequenceEstimate detail; // commands, loops, an endless loop, the refusal and where
};

// One connected device: its connection (PYXController), its monitor (ConnectionThread), its
// command exchange and a running firmware update, with every operation the window offers.
//
// Threads: a device and everything it owns live on the thread that creates it, which must run
// an event loop; every member is called on that thread (DeviceHost runs one on its own thread
// for callers elsewhere). Calls block that thread for their exchanges, each bounded by its
// Timeout. Several devices may live side by side, each on its own thread and port; they share
// only the process's Logger and nothing else.
class PumpDevice : public QObject {
    Q_OBJECT

public:
    // Whether connecting starts the device's initialisation when it reports not being homed.
    enum class Homing { IfNeeded, Never };
    Q_ENUM(Homing)

    // What the device last reported, as the window's states name it.
    enum class State {
        Disconnected,
        Connected, // working mode 2 to 4, before its first status report
        ConnectedBrokenFirmware, // no identification, or it stopped answering its polls
        ConnectedOutdatedFirmware,
        ConnectedOEM,
        Busy,
        Available,
        AvailableError,
        BusyError,
        NotHomedError,
        Updating, // a firmware update runs
    };
    Q_ENUM(State)

    // Connection outcomes beside PYXController's statuses and the working modes 1 to 4.
    enum ConnectOutcome : qint16 {
        NotListed = -4, // no usable port of that name: nothing attempted, nothing emitted
        UpdateRunning = -5, // a firmware update owns the port: nothing attempted
    };

    explicit PumpDevice(QObject *parent = nullptr);
    ~PumpDevice() override;

    // --- ports and connection ---
    // The usable ports, in the listing's order.
    QList<PortInfo> usablePorts();
    // Connects to the listed usable port of that name, first disconnecting a connected device.
    // Returns the connection status (1 to 4 a working mode; -1 broken firmware, -2 outdated
    // firmware, -3 not opened; NotListed, UpdateRunning) and reports it by a signal.
    qint16 connectPort(const QString &portName, Homing homing);
    // The same for a port described by the caller (a device path the listing may not show).
    qint16 connectTo(const PortInfo &port, Homing homing);
    void disconnectDevice();
    bool isConnected() const;
    // Automatic detection while disconnected: the monitor connects a port that newly appears.
    // Off, the known ports follow the listing so that switching it on connects no old port.
    void setDetection(bool on);
    bool detection() const;

    State state() const { return current; }
    QString portName() const;
    qint16 workingMode() const;
    DeviceType deviceType() const;
    QString firmwareVersion() const;
    QString minimumFirmwareVersion() const;

    // --- run control ---
    Reply initialise();
    Reply pause();
    Reply resume();
    // Stops the running command and polls until the device reports ready (at most 27 polls
    // 100 ms apart), then refreshes the data. True when the device confirmed the stop.
    bool stop();
    // Runs this thread's event loop until a status poll made after the call finds the device
    // ready. With errorsFail an error code in a poll ends the wait as DeviceError; without it
    // a ready device still showing an earlier error counts as ready.
    WaitResult waitUntilReady(QDeadlineTimer deadline, bool errorsFail = true);
    // Why the connection made last was lost (Silent, or Lost: unplugged or disconnected), if it
    // was; every later wait ends at once with it.
    std::optional<WaitResult> lostConnection() const;
    // Ends the current wait, and every later one until clearInterruption(), as Interrupted.
    void interruptWait();
    void clearInterruption();

    // --- plunger ---
    Reply pickup(const QString &volume, int speed, int syringe, double reducer);
    Reply dispense(const QString &volume, int speed, int syringe, double reducer);
    Reply positionPlunger(int steps, int speed, int syringe, double reducer);
    Reply setSpeed(int speed, int syringe, double reducer);
    Reply setResolution(int resolution);

    // --- valve and settings ---
    // mode: 1 shortest way, 2 clockwise, 3 counter-clockwise (others: shortest way).
    Reply selectValve(int port, int mode);
    Reply setPlungerForce(int force);
    // Refreshes the data afterwards.
    Reply setValvePortCount(uint portCount);
    Reply setSyringeVolume(uint syringeVolume);

    // --- raw commands and sequences ---
    // Sent exactly as given; an answer in several frames is gathered whole.
    Reply sendCommand(const QString &command, const QString &log);
    // A sequence string as the recorder builds it, sent as one command.
    Reply runSequence(const QString &sequence, const QString &log);
    // Duration and volumes of a sequence string for a syringe of that volume, from this
    // device's state as the last refreshData() found it (plunger, valve, speed, resolution,
    // port count) and its reduction ratio. Sends nothing.
    RunEstimate estimate(const QString &sequence, int syringe) const;

    // --- readings ---
    // The device data; none during a firmware update, without a connection or below working
    // mode 2. Emits dataReceived.
    std::optional<PumpData> refreshData();
    // The device identity; none without a connection. Emits infoReceived.
    std::optional<PumpInfo> refreshInfo();
    // Single readings, answered by the device while it moves too.
    std::optional<qint32> plungerPosition();
    std::optional<quint32> valvePort();
    // While the device is busy, reads its plunger position and valve port after each of the
    // monitor's status polls and reports them as liveReading, each query in an event-loop turn
    // of its own so that a command waiting meanwhile goes first. Off unless switched on.
    void setLiveReadings(bool on);
    bool liveReadings() const { return readLive; }

    // --- firmware update ---
    // Starts writing the image that the file URL ("file:///...") names; false, with a display
    // line, when no device is connected or an update already runs. The end is reported by
    // firmwareFinished, after which the device is reconnected on the same port.
    bool updateFirmware(const QString &url);
    bool isUpdating() const;
    // Ends a running update as failed at its next line (a port error does the same).
    void abortFirmwareUpdate();
    // A bootloader reply for the running update's worker (its channel delivers them itself).
    void deliverUpdateAnswer(const QByteArray &answer);
    // Once the worker has ended: takes the update apart, rebuilds the monitor and reconnects
    // to the same port. Done by itself when the worker ends; does nothing at any other time.
    void finishUpdate();

    // A ready-range error of the monitor: availableError once the device has been homed (a
    // device query), else notHomedError.
    void reportReadyError(const QString &error);

    // --- parts, for the window's facade and for tests ---
    PYXController *connection() const { return pyx.get(); }
    ConnectionThread *monitor() const { return watch.get(); }
    CommunicationManager *exchange() const;

signals:
    void stateChanged(PumpDevice::State state, QString detail);
    // The device's own log lines, as they go to the shared Logger.
    void logLine(QString message, bool display);

    // Reports under the names the window's controller forwards.
    void connecting();
    void initialized(bool needToBeHomed);
    void connected(QString portName, QString deviceType);
    void connectedBF(QString portName);
    void connectedOF(QString portName, QString version, QString target, QString deviceType);
    void connectedOEM(QString portName, QString deviceType);
    void failToOpen(QString portName);
    void disconnected();
    void busy();
    void available();
    // Ready with an error: availableError once the device has been homed, else notHomedError.
    void availableError(QString error);
    void notHomedError(QString error);
    void busyError(QString error);
    // A command of this connection sent with a log description, once the connection is set up.
    void dataSent(QString data, QString sendLog);
    void dataReceived(uint valvePosition, int plungerPosition, uchar resolution, uint speed,
        QChar rscomm_address, short plunger_force, uchar portCount);
    void infoReceived(QString pump_ID, QString pump_config, QString firmware_version,
        QString firmware_checksum, ushort pump_reduction_ratio, ushort syringe_volume_eeprom);
    // Where plunger and valve are while the device is busy; none after it reported ready.
    // lastKnown: the device did not say during this reading (it reports only where a move
    // ended), so these are the last values it gave while the move goes on.
    void liveReading(int plungerPosition, uint valvePort, bool lastKnown);

    // Firmware update. `send` carries the update's device commands to the exchange (emitted on
    // the update's worker thread, delivered queued); the worker's end is firmwareUpdatedSignal,
    // emitted on its thread; firmwareFinished follows once the device is being reconnected.
    void send(
        QString data, Timeout timeout, QString sendLog, bool logAnswer = true, bool expectSignal = false);
    void updateProgress(double progress, int firmwareSize);
    void firmwareUpdatedSignal();
    void firmwareFinished(bool succeeded, QString result);

private:
    class Tap;
    class Wait;
    void setState(State state, const QString &detail = QString());
    qint16 connectDescribed(const PortInfo &port, Homing homing);
    void wireMonitor(bool checkHomedOnError);
    void rebuildMonitor();
    // Records why the connection went and ends a running waitUntilReady with it.
    void loseConnection(const WaitResult &why);
    void readLiveStep();

    std::unique_ptr<Tap> tap;
    std::unique_ptr<PYXController> pyx;
    std::unique_ptr<ConnectionThread> watch;
    std::unique_ptr<FirmwareUpdate> firmware;
    State current = State::Disconnected;
    Homing lastHoming = Homing::Never;
    bool wantDetection = false;
    bool homedAtConnection = false;
    bool interrupted = false;
    bool disconnectAsked = false;
    std::optional<WaitResult> loss;
    std::optional<PumpData> lastData;
    Wait *waiting = nullptr;
    // Live readings: the next query of the round a busy poll started, and what is known.
    QTimer *liveTurn = nullptr;
    bool readLive = false;
    int liveStage = 0;
    bool livePositionRead = false;
    std::optional<qint32> knownPosition;
    std::optional<quint32> knownValve;
};

Q_DECLARE_METATYPE(PumpDevice::State)
