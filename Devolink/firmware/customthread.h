#pragma once

#include "connection/fsm.h"
#include "firmware/updatesteps.h"
#include "protocol/updatestep.h"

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
class LogTap;
class PYXController;

// The firmware update's worker: it runs the steps one answer at a time until the update ends.
// It never touches the serial port or the exchange itself: bootloader lines go through the
// channel and device commands through its send signal, queued to the exchange, both on the
// port's thread, and the bootloader's replies come back through deliver().
class CustomThread : public QThread, private UpdateLink {
    Q_OBJECT

public:
    CustomThread(PYXController *connection, IspChannel *channel, QString firmwareUrl, QByteArray answer,
        const UpdateTimings &timings = UpdateTimings::current());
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
    // Once ended: the update's final text and whether it is the new firmware's version.
    QString result() const;
    bool succeeded() const { return success; }

signals:
    // A device command, for the exchange on the port's thread.
    void send(
        QString data, Timeout timeout, QString sendLog, bool logAnswer = true, bool expectSignal = false);
    void updateProgress(double progress, int firmwareSize);
    // Once, at the end of the update, whatever its outcome.
    void firmwareUpdatedSignal();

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

    IspChannel *const channel;
    // The creator's own log lines go on from this thread too.
    LogTap *const tap;
    // Follows the steps, so that the rest of the plug-in sees that an update runs.
    const QPointer<CommunicationManager> manager;
    // Taken when the update starts; the connection does not change while it runs.
    const int connectedType;
    const QString firmwareUrl;
    const QByteArray firstAnswer;
    const UpdateTimings timings;
    // The worker's own step state: the exchange may go away, this may not.
    FSM state { UpdateStep::all() };
    UpdateSteps steps { *this, timings };
    mutable QMutex mutex;
    QWaitCondition wake;
    QQueue<QByteArray> answers;
    std::atomic<bool> portLost { false };
    std::atomic<bool> ended { false };
    std::atomic<bool> abandoned { false };
    std::atomic<bool> success { false };
    QString finalText; // under the mutex
};
