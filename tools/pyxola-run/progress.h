#pragma once

#include "sequences/sequenceestimate.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// What the estimate says a run of one sequence, perhaps repeated, will do.
struct RunPlan {
    SequenceEstimate estimate; // one pass
    int passes = 1;

    double totalMs() const { return estimate.durationMs * passes; }
};

namespace progress {
// "m:ss", or "h:mm:ss" from an hour on.
QString clock(double ms);
// The step (1-based) running at `ms` into a pass; the last one once the estimate is passed.
int stepAt(const SequenceEstimate &estimate, double ms);
// The progress line of a run `elapsedMs` after its first pass started, `pass` (0-based) going.
QString line(const RunPlan &plan, int pass, double passElapsedMs, double elapsedMs);
// What a dry run prints: duration, volumes, commands and loops, and the first refusal.
QStringList dryRun(const RunPlan &plan, const QString &name, int syringe);
// The first command the device would refuse, and why; empty when none.
QString refusalLine(const QString &sequence, const SequenceEstimate &estimate);
} // namespace progress

// Shows the progress of a run on standard output while the device works: one line rewritten in
// place on a terminal, plain lines at most once a second otherwise.
class ProgressPrinter : public QObject {
    Q_OBJECT

public:
    // `write` puts text on standard output as it stands (no line end added).
    ProgressPrinter(const RunPlan &plan, bool terminal, std::function<void(const QString &)> write);
    ~ProgressPrinter() override;

    void startPass(int pass);
    // The last line, with the time the run took beside the estimate.
    void finish(bool completed);
    // Around another line of output: the progress line makes way and is drawn again after it.
    void clearLine();
    void redraw();

private:
    void tick();
    QString current() const;

    RunPlan plan;
    bool terminal;
    std::function<void(const QString &)> write;
    QTimer timer;
    QElapsedTimer sinceStart;
    QElapsedTimer sincePass;
    int pass = -1;
    bool shown = false; // a terminal line is on screen without its line end
};
