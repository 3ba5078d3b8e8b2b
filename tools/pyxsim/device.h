#pragma once

#include "pyxsim/options.h"
#include "pyxsim/sequence.h"

#include <QByteArray>
#include <QVector>

namespace pyxsim {

// What a test may want to look at inside the device.
struct DeviceState {
    bool busy = false;
    bool paused = false;
    bool homed = false;
    int error = 0;
    int valvePosition = 0; // 0: not initialised
    int plungerPosition = 0; // steps at the current resolution
    int resolution = 0;
    int speed = 0;
    int portCount = 0;
    int plungerForce = 0;
    int syringeVolume = 0;
};

// The device's command handling, without any I/O: lines go in with the time they arrived and
// answer frames come out. Time is a millisecond count chosen by the caller, which calls advance()
// at nextEventMs() so that running commands finish.
class Device {
public:
    explicit Device(const Options &options);

    // The answer frame for one received line (without its carriage return); empty when the
    // device does not answer it (another address, not a command). The caller advances the
    // device to the present first.
    QByteArray handleLine(const QByteArray &line, qint64 now);
    void advance(qint64 now);
    qint64 nextEventMs() const; // -1 when nothing is running
    bool isBusy() const { return running; }

    DeviceState state(qint64 now) const;
    // A status frame with an empty payload, as the status poll gets it.
    QByteArray statusFrame() const;

    void setTimeFactor(double factor) { timeFactor = factor; }
    void setPollError(int code) { pollError = code & 0x0F; }
    // Reports the error until the next command is accepted, as a fault of the device would.
    void injectError(int code) { lastError = code & 0x0F; }
    // Answers the query body with this payload from now on; a null payload restores the device's own.
    void setQueryPayload(const QString &body, const QByteArray &payload)
    {
        if (payload.isNull())
            queryPayloads.remove(body);
        else
            queryPayloads.insert(body, payload);
    }
    // Busy for ms, whatever the time factor, as if a command were running.
    void makeBusy(int ms, qint64 now);

    static QByteArray frame(char status, const QByteArray &payload = {});
    static qint64 plungerMoveMs(int fineSteps, int speed, int reductionRatio);

private:
    enum class Activity { None, Plunger, Valve, Init, Delay };
    struct LoopFrame {
        // A loop's body inside the program's shared data, which copies and moves keep; null for
        // the program itself, so a copied device runs its own.
        const QVector<Step> *steps;
        int index;
        qint64 remaining; // passes left including the current one; 0: until stopped
    };

    char statusByte(int error) const;
    QByteArray answerQuery(const QByteArray &body, qint64 now);
    QByteArray answerConfig(const QByteArray &body);
    QByteArray answerAt(const QByteArray &body);
    QByteArray execute(const QByteArray &commands, qint64 now);
    void pause(qint64 now);
    void resume(qint64 now);
    void terminate(qint64 now);

    bool run(qint64 t); // true when it stopped to let time pass before going on
    int startStep(const Step &step, qint64 t, bool *timed);
    void finishActivity();
    void startActivity(Activity kind, qint64 t, qint64 nominalMs, int from, int to);
    double fraction(qint64 now) const;
    int interpolatedFine(qint64 now) const;
    int fullStroke() const { return resolution == 0 ? 3000 : 24000; }
    int fineScale() const { return resolution == 0 ? 8 : 1; }
    bool hasPlunger() const { return model == Model::Pyxola; }

    Model model;
    int workingMode;
    QString firmwareVersion, configuration, pumpId, checksum;
    int reductionRatio;
    int syringeVolume;
    int plungerForce;
    int portCount;
    bool homed;
    int plungerFine; // position in 1/24000 of the stroke
    int resolution;
    int speed;
    QChar address;
    QStringList rejectedQueries;
    QMap<QString, QByteArray> queryPayloads;
    double timeFactor;

    int lastError = 0;
    int pollError = 0;

    bool running = false;
    bool paused = false;
    qint64 pausedAt = 0;
    QVector<Step> program;
    QVector<LoopFrame> stack;
    Activity activity = Activity::None;
    qint64 activityStart = 0, activityEnd = 0;
    int activityFrom = 0, activityTo = 0; // fine steps, or valve ports
    int valvePosition = 0;
    int valveTraverse = 0; // ports passed by the running valve move
    int valveDirection = 0; // +1 or -1
};

} // namespace pyxsim
