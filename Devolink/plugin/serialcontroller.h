#pragma once

#include "protocol/timeout.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class MacroRecorder;
class PumpDevice;
class PYXController;
class SequenceKeeper;

// The one object the user interface sees: every device report arrives through its signals and
// every user action goes through its invokables. The device itself is a PumpDevice on the
// interface's thread; this adds the recorder and the kept sequence list.
class SerialController : public QObject {
    Q_OBJECT

public:
    explicit SerialController(QObject *parent = nullptr);
    ~SerialController() override;

    // --- connection, ports and recorder ---
    Q_INVOKABLE void removeCommand(int commandIndex);
    // A recorded command as {data, sentLog, color, loopNumber} (empty when there is none), and
    // the same put back at an index, so the sequence page can undo a removal.
    Q_INVOKABLE QVariantMap recordedCommand(int commandIndex) const;
    Q_INVOKABLE bool insertCommand(int commandIndex, QVariantMap command);
    Q_INVOKABLE int loopCommands(int beginIndex, int endIndex, int loopNumber);
    Q_INVOKABLE QString createMacro(int beginIndex = 0, int endIndex = -1);
    Q_INVOKABLE void toggleDetection(bool toggle);
    Q_INVOKABLE QList<QString> availablePorts();
    Q_INVOKABLE QList<QString> portsSerialNumber();
    Q_INVOKABLE void selectPort(QString port);
    // For the same ports as availablePorts: whether another program (another window, a script)
    // holds it. Reads the ports' lock files only, never the ports.
    Q_INVOKABLE QList<bool> portsInUse();
    // Why the last connection attempt could not open its port; empty when nothing more is known.
    Q_INVOKABLE QString openFailureText() const;

    // The device and its connection controller, for device-side code and tests.
    PumpDevice *pumpDevice() const { return device.get(); }
    PYXController *connectionController() const;

    // --- pump operations ---
    // Each checks its arguments (an argument error is one log line and sends nothing), builds one
    // device command and its log text, and sends it through the current connection.
    Q_INVOKABLE void resetPYX();
    Q_INVOKABLE void pausePYX();
    Q_INVOKABLE void resumePYX();
    Q_INVOKABLE void terminatePYX();
    Q_INVOKABLE void pickup(QString volume, int speed, int syringe, double reducer);
    Q_INVOKABLE void dispense(QString volume, int speed, int syringe, double reducer);
    Q_INVOKABLE void addDelay(QString delay);
    Q_INVOKABLE void sendCommand(QString command, QString log);
    Q_INVOKABLE void positionSyringe(int value, int speed, int syringe, double reducer);
    Q_INVOKABLE void selectValve(int number, int mode);
    Q_INVOKABLE bool setResolution(int resolution);
    Q_INVOKABLE void setSpeed(int speed, int syringe, double reducer);
    Q_INVOKABLE void setPlungerForce(uint plungerForce);
    Q_INVOKABLE void setValvePortCount(uint portCount);
    Q_INVOKABLE void setSyringeEEPROM(uint syringeVolume);
    Q_INVOKABLE void refreshData();
    Q_INVOKABLE void refreshInfo();
    // What a sequence string would take for a syringe of that volume, from the device's last
    // data (PumpDevice::estimate): durationMs, pickedUpUl, dispensedUl, commands, loops,
    // endless, refusal (why the device would stop it; empty when it would not), lowerBound (too
    // long to follow: the figures are at least these), stepEndsMs.
    Q_INVOKABLE QVariantMap estimateSequence(QString sequence, int syringe) const;

    // --- sequence files ---
    // Import (existing true): the file's non-empty lines. Export: writes `macros`, one per line,
    // and returns an empty list. A file that cannot be read or written is named in the log.
    Q_INVOKABLE QList<QString> processFile(QString url, bool existing, QList<QString> macros);
    // The kept copy of the sequence list: every change hands over the whole list, written off
    // the interface thread. Sequences kept by an earlier run are offered until restored.
    Q_INVOKABLE void keepSequences(QList<QString> macros);
    Q_INVOKABLE int previousSequenceCount();
    Q_INVOKABLE QList<QString> restorePreviousSequences();
    SequenceKeeper *sequenceKeeper();

    // --- firmware update ---
    // Writes the image that the file URL names through the device's serial bootloader.
    Q_INVOKABLE void updateFirmware(QString url);

    // --- log forwards ---
    Q_INVOKABLE void saveFileTo(QString url);
    // The "file:" URL of the run records' folder, made if missing.
    Q_INVOKABLE QString logFolder() const;
    Q_INVOKABLE void logMessage(QString message);

signals:
    // --- connection and monitor ---
    void busy();
    void available();
    void availableError(QString error);
    void notHomedError(QString error);
    void busyError(QString error);
    void connected(QString portName, QString deviceType);
    void connectedBF(QString portName);
    void connectedOF(QString portName, QString version, QString target, QString deviceType);
    void connectedOEM(QString portName, QString deviceType);
    void failToOpen(QString portName);
    void disconnected();
    void addMacroCommands(QString data, QString logSent);

    // --- pump operations ---
    void dataReceived(uint valvePosition, int plungerPosition, uchar resolution, uint speed,
        QChar rscomm_address, short plunger_force, uchar portCount);
    // Plunger and valve while the device is busy (PumpDevice::liveReading).
    void liveReading(int plungerPosition, uint valvePort, bool lastKnown);
    void infoReceived(QString pump_ID, QString pump_config, QString firmware_version,
        QString firmware_checksum, ushort pump_reduction_ratio, ushort syringe_volume_eeprom);

    // --- firmware update ---
    void send(
        QString data, Timeout timeout, QString sendLog, bool logAnswer = true, bool expectSignal = false);
    void updateProgress(double progress, int firmwareSize);
    void firmwareUpdatedSignal();

    void log_received(QString log);
    void previousSequenceCountChanged();
    // After every export: whether the whole file was written, so the interface knows which
    // sequences are safe in a file.
    void sequencesExported(bool ok);

public slots:
    // --- connection ---
    void controllerInitialized(bool needToBeHomed);
    void controllerConnecting();
    void handleAvailableError(QString errorMsg);

    // --- firmware update ---
    void launchThread(QByteArray data);
    void firmwareUpdated();
    void updateFirmwareFailed();

private:
    std::unique_ptr<MacroRecorder> macroRecorder;
    std::unique_ptr<PumpDevice> device;
    std::unique_ptr<SequenceKeeper> keeper;
    // Present while every connection is followed at once by the ready report.
    QMetaObject::Connection connectedIsAvailable;
};
