#pragma once

#include "connection/fsm.h"
#include "firmware/updatesteps.h"

#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class CommunicationManager;
class IspChannel;
class PYXController;
class SerialController;

// The firmware update's worker: it runs the steps one answer at a time until the update ends.
// It never touches the serial port or the exchange itself: bootloader lines go through the
// channel and device commands through the controller's queued send signal, both on the port's
// thread, and the bootloader's replies come back through deliver().
class CustomThread : public QThread, private UpdateLink {
    Q_OBJECT

public:
    CustomThread(SerialController *controller, PYXController *connection, IspChannel *channel,
        QString firmwareUrl, QByteArray answer, const UpdateTimings &timings = UpdateTimings::current());
    // Waits for the worker to stop; see abandon().
    ~CustomThread() override;

    // A reply of the bootloader. Kept until the worker takes it, so one that arrives while
    // the worker is still busy is never lost.
    void deliver(const QByteArray &answer);
    // The port closed: the update ends as a failed write at its next wait.
    void losePort();
    // Whether the update has reported its end.
    bool hasEnded() const { return ended; }
    // The controller is going away: stop as soon as possible and report nothing.
    void abandon();

protected:
    void run() override;

private:
    void sendCommand(const QString &data, Timeout timeout, const QString &sendLog) override;
    QByteArray sendLine(const QString &data, Reply reply, int timeoutMs, const QString &sendLog) override;
    void holdStrayReplies() override;
    QByteArray listen(int timeoutMs) override;
    void pause(int milliseconds) override;
    bool setBaudRate(qint32 rate) override;
    void progress(double value, int firmwareSize) override;
    bool interruptionRequested() override;
    int deviceType() override;
    void log(const QString &message, bool display) override;

    // The next reply, or none when the update is to stop.
    std::optional<QByteArray> takeAnswer();
    bool stopping() const { return abandoned || portLost; }

    SerialController *const controller;
    IspChannel *const channel;
    // Follows the steps, so that the rest of the plug-in sees that an update runs.
    const QPointer<CommunicationManager> manager;
    // Taken when the update starts; the connection does not change while it runs.
    const int connectedType;
    const QString firmwareUrl;
    const QByteArray firstAnswer;
    const UpdateTimings timings;
    // The worker's own step state: the exchange may go away, this may not.
    FSM state { { 1, 2, 3, 4, 5, 6, 7, 8, 9 } };
    UpdateSteps steps { *this, timings };
    QMutex mutex;
    QWaitCondition wake;
    QQueue<QByteArray> answers;
    std::atomic<bool> portLost { false };
    std::atomic<bool> ended { false };
    std::atomic<bool> abandoned { false };
};
