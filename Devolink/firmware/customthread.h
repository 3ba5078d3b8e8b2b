#pragma once

#include "firmware/updatesteps.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>

class CommunicationManager;
class PYXController;
class SerialController;

// The firmware update's worker: each run performs one step and ends; the exchange's answer to
// the step's last line starts it again. It never touches the serial port itself: lines go out
// through the controller's queued send signal and speed changes are made on the port's thread.
class CustomThread : public QThread, private UpdateLink {
    Q_OBJECT

public:
    CustomThread(
        SerialController *controller, PYXController *connection, QString firmwareUrl, QByteArray answer);
    // Waits for a run in progress to stop; see abandon().
    ~CustomThread() override;

    void setAnswer(const QByteArray &data) { answer = data; }
    // The port closed while the update waits: the next run ends it as a failed write.
    void losePort();
    bool hasLostPort() const { return portLost; }
    // The bootloader refused part of the write: the loop stops at its next check.
    void rejectWrite();
    // Whether the update has reported its end.
    bool hasEnded() const { return ended; }
    // The controller is going away: stop as soon as possible and report nothing.
    void abandon();

protected:
    void run() override;

private:
    void sendLine(const QString &data, Timeout timeout, const QString &sendLog, bool expectSignal) override;
    void pause(int milliseconds) override;
    bool setBaudRate(qint32 rate) override;
    void progress(double value, int firmwareSize) override;
    bool interruptionRequested() override;
    bool writeRejected() override { return rejected; }
    int deviceType() override;
    void log(const QString &message, bool display) override;

    SerialController *const controller;
    PYXController *const connection;
    CommunicationManager *const manager;
    // Taken when the update starts; the connection does not change while it runs.
    const int connectedType;
    const QString firmwareUrl;
    QByteArray answer;
    UpdateSteps steps { *this };
    std::atomic<bool> portLost { false };
    std::atomic<bool> rejected { false };
    std::atomic<bool> ended { false };
    std::atomic<bool> abandoned { false };
};
