#pragma once

#include "pyxsim/device.h"
#include "pyxsim/options.h"
#include "pyxsim/transcript.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace pyxsim {

class Link;

// A simulated device on a virtual serial port. The line is served on the simulator's own thread,
// so a client that blocks its thread waiting for an answer still gets one. The members are
// called from the thread that created the simulator; signals arrive there too.
class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(const Options &options = {}, QObject *parent = nullptr);
    ~Simulator() override;

    // Opens a fresh pty and announces it in the registry; false with errorString() on failure.
    bool plug();
    // Closes the pty, as pulling the USB cable does, and removes the registry entry. The
    // device keeps its state.
    void unplug();
    bool isPlugged() const;
    QString portName() const;
    QString systemLocation() const; // the pty slave; empty while unplugged
    QString errorString() const { return lastError; }
    const Options &options() const { return initial; }

    Faults faults() const;
    void setFaults(const Faults &faults);
    void setSilent(bool on);
    void setSplitAnswers(int pieces, int gapMs);
    void setExtraFrames(int count, int gapMs);
    void setGarbage(int bytes);
    void setPollError(int code);
    void setAnswerLimit(int lines); // -1 lifts the limit
    // Pulls the cable when a line arrives after this many more; replugs replugMs later unless -1.
    void setUnplugAfter(int lines, int replugMs = -1);
    // Sends half the answer to the line after this many more, then pulls the cable once the
    // client has read it; replugs replugMs later unless -1.
    void setCutAfter(int lines, int replugMs = -1);

    void setTimeFactor(double factor);
    void setPace(bool on);
    void injectError(int code);
    // See Options::queryPayloads; a null payload restores the device's own answer.
    void setQueryPayload(const QString &body, const QByteArray &payload);
    void makeBusy(int ms);
    DeviceState deviceState() const;
    // Whether answers (or pieces, extra frames, a cut) are still on their way out.
    bool isSending() const;

    // The serial bootloader that "/_@FWUPDATER" starts.
    void setIspFaults(const LpcIsp::Faults &faults);
    QByteArray ispFlash() const;
    bool inBootloader() const;
    bool hasBrokenFirmware() const;
    // Switched off and on with the cable in: the device starts from what its flash holds, with
    // broken firmware when that is no image; a bootloader dialogue under way is forgotten.
    void powerCycle();

    QVector<TranscriptEntry> transcript() const { return log->entries(); }
    void clearTranscript() { log->clear(); }
    bool setTranscriptFile(const QString &path, QString *error = nullptr)
    {
        return log->setFile(path, error);
    }
    bool saveTranscript(const QString &path, QString *error = nullptr) const
    {
        return log->save(path, error);
    }

signals:
    void lineReceived(const QByteArray &line);
    void bytesSent(const QByteArray &bytes);
    void busyChanged(bool busy);
    // Also when a fault pulls or plugs the cable.
    void pluggedChanged(bool plugged);

private:
    template<typename F> auto onLine(F f) const;
    template<typename F> void editFaults(F edit);

    Options initial;
    std::unique_ptr<Transcript> log;
    std::unique_ptr<QThread> thread;
    std::unique_ptr<Link> link;
    QString lastError;
};

} // namespace pyxsim
