#pragma once

#include "pyxsim/device.h"
#include "pyxsim/lpcisp.h"
#include "pyxsim/options.h"
#include "pyxsim/pty.h"
#include "pyxsim/transcript.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <memory>

namespace pyxsim {

// The simulator's line: owns the pty, the registry entry and the device, and lives on the
// simulator's own thread. Everything here runs on that thread.
class Link : public QObject {
    Q_OBJECT
public:
    Link(const Options &options, Transcript *transcript, QElapsedTimer clock);
    ~Link() override;

    bool plug(QString *error);
    void unplug();
    bool isPlugged() const { return pty.isOpen(); }
    QString portName() const { return name; }
    QString systemLocation() const { return pty.slavePath(); }

    void setFaults(const Faults &faults);
    Faults faults() const { return currentFaults; }
    // Counts from now on, even when the limit is the same as before.
    void setAnswerLimit(int lines)
    {
        currentFaults.answerLimit = lines;
        answerCredit = lines;
    }
    void setTimeFactor(double factor);
    void setPace(bool on) { pace = on; }
    void injectError(int code);
    void setQueryPayload(const QString &body, const QByteArray &payload)
    {
        device.setQueryPayload(body, payload);
    }
    void makeBusy(int ms);
    DeviceState deviceState() const { return device.state(now()); }
    bool isSending() const { return !output.empty() || hangUpTimer.isActive(); }

    void setIspFaults(const LpcIsp::Faults &faults) { isp.setFaults(faults); }
    QByteArray ispFlash() const { return isp.flash(); }
    bool inBootloader() const { return mode == Mode::Bootloader; }
    bool hasBrokenFirmware() const { return mode == Mode::Broken; }
    void powerCycle();

signals:
    void lineReceived(const QByteArray &line);
    void bytesSent(const QByteArray &bytes);
    void busyChanged(bool busy);
    void pluggedChanged(bool plugged);

private:
    struct Chunk {
        QByteArray bytes;
        qint64 gapBefore = 0; // ms
        qint64 dueNs = -1; // when its first byte may leave
        int sent = 0;
        bool hangUp = false; // the cable is pulled once the client has read this chunk
        bool echo = false; // echoes a received line
        qint64 startNs = -1; // paced: when its first byte leaves, the line being free
    };
    // Paced input: bytes that have reached the pty but not yet crossed the wire.
    struct Arrival {
        QByteArray bytes;
        qint64 startNs; // when its first byte began to arrive
        qint64 endNs; // when its last byte has arrived
    };
    // What the line carries is handled according to the device's mode; a mode with another
    // protocol hooks in here.
    enum class Mode { Commands, Bootloader, Broken };

    // The device counts whole milliseconds. Commands start at the next one and finish at the
    // last one passed, so nothing ends before its time.
    qint64 now() const { return clock.elapsed(); }
    qint64 startTime() const { return (clock.nsecsElapsed() + 999999) / 1000000; }
    void onReadable();
    // Paced: hands on what has crossed the wire by now, and waits for the rest.
    void deliverArrivals();
    void receive(const QByteArray &bytes);
    void handleLine(const QByteArray &line);
    QByteArray respond(const QByteArray &line);
    // Pulls the cable as a fault does: replugs later when the faults ask for it.
    void pullCable();
    void hangUpWhenRead();
    bool isUpdaterCommand(const QByteArray &line) const;
    void enterBootloader();
    void receiveInBootloader(const QByteArray &bytes);
    void restartFromFlash();
    // A cut answer goes out half, and the cable is pulled after it.
    void queueAnswer(const QByteArray &answer, bool cut = false);
    // Queues bytes in that many pieces, the first delayMs late, the others gapMs apart.
    void queuePieces(const QByteArray &bytes, int pieces, int delayMs, int gapMs);
    void pumpOutput();
    void scheduleDevice();
    void onDeviceTimer();
    void note(const QByteArray &text);

    Options options;
    Transcript *transcript;
    QElapsedTimer clock;
    Pty pty;
    std::unique_ptr<QSocketNotifier> notifier;
    Device device;
    QTimer deviceTimer;
    QTimer outputTimer;
    QTimer replugTimer;
    QTimer hangUpTimer;
    QTimer inputTimer;
    std::deque<Arrival> arrivals;
    qint64 inputFreeNs = 0; // paced: when the input line has carried everything so far
    qint64 outputFreeNs = 0; // paced: when the output line has carried everything so far
    qint64 arrivalStartNs = -1; // paced: when the bytes being handled began to arrive
    QByteArray ispPending; // what of the current bootloader line has been handled, for its echo
    QElapsedTimer hangUpWait;
    QByteArray lineBuffer;
    std::deque<Chunk> output;
    Faults currentFaults;
    bool pace;
    bool wasBusy = false;
    int answerCredit = -1; // lines still to be answered under an answer limit; -1 no limit
    int unplugCredit = -1; // lines still to be handled before the cable is pulled; -1 never
    int cutCredit = -1; // lines still to be answered before one answer is cut; -1 never
    Mode mode = Mode::Commands;
    LpcIsp isp;
    QByteArray ispLine; // what of the current bootloader line has arrived, for the transcript
    int ispReplies = 0;
    QString name;
    QRandomGenerator random { 0x5eed };
};

} // namespace pyxsim
