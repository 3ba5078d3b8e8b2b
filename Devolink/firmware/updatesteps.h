#pragma once

#include "protocol/timeout.h"

#include <QByteArray>
#include <QString>

class FSM;

// Everything a step needs from outside: the line to the device, the clock, the port speed and
// the reports. The worker thread provides the real one; tests record what happens.
class UpdateLink {
public:
    virtual ~UpdateLink() = default;
    virtual void sendLine(const QString &data, Timeout timeout, const QString &sendLog, bool expectSignal)
        = 0;
    virtual void pause(int milliseconds) = 0;
    virtual bool setBaudRate(qint32 rate) = 0;
    virtual void progress(double progress, int firmwareSize) = 0;
    virtual bool interruptionRequested() = 0;
    // Whether the bootloader refused any part of the write so far.
    virtual bool writeRejected() = 0;
    virtual int deviceType() = 0;
    virtual void log(const QString &message, bool display) = 0;
};

// The steps of a firmware update, one per call: image checks and the hand-over to the
// bootloader, then the ISP dialogue up to the restart. The step number lives in the exchange's
// state machine so that the rest of the plug-in can see that an update runs.
class UpdateSteps {
public:
    static inline const QString partiallyFinished = QStringLiteral("Partially_finished");
    static inline const QString writeFailed = QStringLiteral("Unable to write the new firmware");

    static constexpr quint32 ramBuffer = 268436224;
    static constexpr quint32 ramBufferEnd = 268440320;
    static constexpr quint32 firstFlashAddress = 8192;
    static constexpr quint32 resetRoutineAddress = 268435456;
    static constexpr int maxSyncTries = 8;

    explicit UpdateSteps(UpdateLink &link) : link(link) { }

    // Runs the step of the current state with the answer to the previous step's last line.
    // Returns "Partially_finished" while the update goes on, else its final text.
    QString processData(const QString &url, const QByteArray &answer, FSM &state);

    const QByteArray &firmwareImage() const { return image; }
    const QString &imageVersion() const { return version; }
    int syncTries() const { return tries; }

private:
    QString start(const QString &url, FSM &state);
    QString write(FSM &state);
    void send(const QString &data, Timeout timeout, const QString &sendLog, bool expectSignal = false);

    UpdateLink &link;
    QByteArray image;
    QString version;
    int tries = 0;
};
