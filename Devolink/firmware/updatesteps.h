#pragma once

#include "protocol/timeout.h"

#include <QByteArray>
#include <QString>

#include <optional>

class FSM;

// Everything a step needs from outside: the line to the device, the port speed and the
// reports. The worker thread provides the real one; tests record what happens.
class UpdateLink {
public:
    // What a bootloader line waits for: nothing (a data line with echo off), its reply before
    // the step goes on, or a reply that becomes the next step's answer.
    enum class Reply { None, Await, NextStep };

    virtual ~UpdateLink() = default;
    // A device command through the command exchange, at the device's own speed.
    virtual void sendCommand(const QString &data, Timeout timeout, const QString &sendLog) = 0;
    // A bootloader line. With Reply::Await it returns the reply (empty when none came within
    // timeoutMs); otherwise an empty array at once.
    virtual QByteArray sendLine(const QString &data, Reply reply, int timeoutMs, const QString &sendLog) = 0;
    // From now on, bootloader bytes that come while no reply is awaited stay on the line and
    // lead the next reply, so that a stray or repeated reply cannot pass for an awaited one.
    virtual void holdStrayReplies() = 0;
    // What the bootloader sends within that time without a line sent, held strays first.
    virtual QByteArray listen(int timeoutMs) = 0;
    virtual void pause(int milliseconds) = 0;
    virtual bool setBaudRate(qint32 rate) = 0;
    virtual void progress(double progress, int firmwareSize) = 0;
    virtual bool interruptionRequested() = 0;
    virtual int deviceType() = 0;
    virtual void log(const QString &message, bool display) = 0;
};

// The fixed waits of an update. The device needs the standard ones; tests scale them down.
struct UpdateTimings {
    // The firmware's hand-over to its bootloader gives no sign of its end.
    int handOverMs = 600;
    int replyTimeoutMs = 1000;
    // Erasing 23 sectors takes the part a few seconds.
    int eraseTimeoutMs = 5000;
    // After a compare the line must stay quiet this long: a reply still to come would mean
    // that a stray reply was taken for one of the block's.
    int settleMs = 20;

    UpdateTimings scaled(double factor) const;
    // What the next update takes: the standard waits unless replaced.
    static UpdateTimings current();
    static void setCurrent(const UpdateTimings &timings);
};

// The steps of a firmware update, one per answer: image checks and the hand-over to the
// bootloader, then the ISP dialogue up to the restart. Each line waits for the bootloader's
// reply rather than for a fixed time, each 4096-byte block goes to RAM in one write, and every
// copy to flash is compared with the RAM buffer.
class UpdateSteps {
public:
    static inline const QString writeFailed = QStringLiteral("Unable to write the new firmware");

    static constexpr quint32 ramBuffer = 268436224;
    static constexpr quint32 ramBufferEnd = 268440320;
    static constexpr quint32 firstFlashAddress = 8192;
    // The end of sector 24, the last one prepared and erased.
    static constexpr quint32 flashEnd = 0x58000;
    static constexpr quint32 resetRoutineAddress = 268435456;
    static constexpr int maxSyncTries = 8;

    explicit UpdateSteps(UpdateLink &link, const UpdateTimings &timings = {}) : link(link), timings(timings)
    {
    }

    // Runs the step of the current state with the answer to the previous step's last line.
    // No value while the update goes on; otherwise its final text.
    std::optional<QString> processData(const QString &url, const QByteArray &answer, FSM &state);

    const QByteArray &firmwareImage() const { return image; }
    const QString &imageVersion() const { return version; }
    int syncTries() const { return tries; }

private:
    std::optional<QString> start(const QString &url, FSM &state);
    // Echo off, then the sectors prepared: what follows the clock.
    std::optional<QString> prepare(FSM &state);
    std::optional<QString> write(FSM &state);
    // One block: to RAM in one write, copied to flash at that address and compared.
    bool writeBlock(const QByteArray &block, quint32 flash, int written, int total);
    // Sends a line of the write loop and judges its reply; false (with a display line) when
    // the bootloader refused it.
    bool accepted(const QString &data, const QString &sendLog, const char *expected);
    void nextStep(const QString &data, int timeoutMs, const QString &sendLog);

    UpdateLink &link;
    const UpdateTimings timings;
    QByteArray image;
    QString version;
    int tries = 0;
};
