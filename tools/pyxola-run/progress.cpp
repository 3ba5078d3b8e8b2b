/*
 * Turns a sequence estimate into text for a dry run and for a run in progress. The free functions
 * only format, while ProgressPrinter owns the timer and clocks and passes each finished text to a
 * write function given by its creator. startPass begins or moves on the display, ticks refresh it,
 * and finish stops it. Callers that print other lines meanwhile put them between clearLine and
 * redraw.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace {
// A terminal line is rewritten four times a second; plain lines go once a second at most.
constexpr int terminalTickMs = 250;
constexpr int plainTickMs = 1000;
// A return to the first column, then the terminal sequence that erases to the end of the line, so
// a shorter text leaves no remains of a longer one.
const QString clearToEnd = QStringLiteral("\r\x1b[K");

// Whole amounts lose their decimals: 250 gives "250 μL", 12.5 gives "12.50 μL".
QString microlitres(double ul)
{
    return QString::number(ul, 'f', ul == std::floor(ul) ? 0 : 2) + QStringLiteral(" μL");
}
} // namespace

namespace progress {

QString clock(double ms)
{
    // Rounds down, and a negative time becomes 0. 65000 ms gives 1:05 and 3725000 ms gives
    // 1:02:05; callers that want other rounding add to ms first.
    const qint64 seconds = std::max<qint64>(0, qint64(std::floor(ms / 1000)));
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// Steps count from 1. With ends at 1000, 1000 and 3000, a time of 1000 gives step 3, past the step
// without duration; 5000 is held at step 3 too.
int stepAt(const SequenceEstimate &estimate, double ms)
{
    const QVector<double> &ends = estimate.stepEndsMs;
    if (ends.isEmpty())
        return 0;
    // The first step not yet over; steps that take no time are over as they start.
    const auto running = std::upper_bound(ends.cbegin(), ends.cend(), ms);
    return int(std::min<qsizetype>(running - ends.cbegin(), ends.size() - 1)) + 1;
}

// The step follows the time within the current pass, while elapsed, remaining and percentage
// follow the whole run.
QString line(const RunPlan &plan, int pass, double passElapsedMs, double elapsedMs)
{
    const SequenceEstimate &e = plan.estimate;
    QString text;
    if (plan.passes > 1)
        text += QStringLiteral("run %1/%2  ").arg(pass + 1).arg(plan.passes);
    text += QStringLiteral("step %1/%2  elapsed %3")
                .arg(stepAt(e, passElapsedMs))
                .arg(e.stepEndsMs.size())
                .arg(clock(elapsedMs));
    if (e.endless)
        return text + QStringLiteral("  runs until stopped");
    const double total = plan.totalMs();
    // Past the estimate the device still works: never 100 % before it is ready.
    const int percent = total > 0 ? std::min(99, int(std::floor(100 * elapsedMs / total))) : 99;
    // The 999 rounds the remaining time up to a full second. With a total of 10000 and 9500
    // elapsed it shows 0:01 and 95 %.
    return text
        + QStringLiteral("  remaining %1  %2 %")
              .arg(clock(std::max(0.0, total - elapsedMs + 999)))
              .arg(percent);
}

QString refusalLine(const QString &sequence, const SequenceEstimate &estimate)
{
    if (estimate.refusal == SequenceRefusal::None)
        return QString();
    QString at;
    if (estimate.refusedAt >= 0 && estimate.refusedAt < sequence.size()) {
        // The command letter and its operand.
        int end = estimate.refusedAt + 1;
        // For "ZP3000R" refused at 1 this stops before the R, and the message quotes "P3000" at
        // character 1, counted from 0.
        while (end < sequence.size() && (sequence.at(end).isDigit() || sequence.at(end) == QLatin1Char('-')))
            ++end;
        at = QStringLiteral(" \"%1\" at character %2")
                 .arg(sequence.mid(estimate.refusedAt, end - estimate.refusedAt))
                 .arg(estimate.refusedAt);
    }
    return QStringLiteral("the device would refuse%1: %2").arg(at, refusalText(estimate.refusal));
}

QStringList dryRun(const RunPlan &plan, const QString &name, int syringe)
{
    const SequenceEstimate &e = plan.estimate;
    const bool refused = e.refusal != SequenceRefusal::None;
    const QString times = plan.passes > 1 ? QStringLiteral(" (%1 runs)").arg(plan.passes) : QString();
    QStringList lines;
    lines << QStringLiteral("sequence: %1").arg(name);
    lines << QStringLiteral("commands: %1, loops: %2, steps: %3")
                 .arg(e.commands)
                 .arg(e.loops)
                 .arg(e.stepEndsMs.size());
    // Adding 500 rounds to the nearest second: 1600 ms shows as 0:02 beside the exact 1.6 s.
    lines << QStringLiteral("duration: %1 (%2 s)%3%4")
                 .arg(clock(plan.totalMs() + 500))
                 .arg(QString::number(plan.totalMs() / 1000, 'f', 1), times,
                     refused         ? QStringLiteral(", up to the refusal")
                         : e.endless ? QStringLiteral(", then until stopped (a loop without end)")
                                     : QString());
    // Volumes are multiplied by the passes, whereas the counts of commands, loops and steps above
    // are for one pass.
    lines << QStringLiteral("picked up: %1").arg(microlitres(e.pickedUpUl * plan.passes));
    lines << QStringLiteral("dispensed: %1").arg(microlitres(e.dispensedUl * plan.passes));
    lines << QStringLiteral("syringe: %1 μL").arg(syringe);
    return lines;
}

} // namespace progress

ProgressPrinter::ProgressPrinter(
    const RunPlan &plan, bool terminal, std::function<void(const QString &)> write)
    : plan(plan), terminal(terminal), write(std::move(write))
{
    timer.setInterval(terminal ? terminalTickMs : plainTickMs);
    connect(&timer, &QTimer::timeout, this, &ProgressPrinter::tick);
}

ProgressPrinter::~ProgressPrinter()
{
    clearLine();
}

void ProgressPrinter::startPass(int index)
{
    // The run's clock starts with the first pass alone; the pass clock restarts each time.
    if (pass < 0)
        sinceStart.start();
    pass = index;
    sincePass.start();
    if (!timer.isActive())
        timer.start();
    // Plain output waits for the first tick, so a run shorter than a second prints no progress
    // line.
    if (terminal)
        redraw();
}

QString ProgressPrinter::current() const
{
    return progress::line(plan, pass, double(sincePass.elapsed()), double(sinceStart.elapsed()));
}

void ProgressPrinter::tick()
{
    if (terminal)
        redraw();
    else
        write(current() + QLatin1Char('\n'));
}

void ProgressPrinter::clearLine()
{
    // shown is set only in redraw on a terminal, so plain output receives no escape sequences.
    if (shown)
        write(clearToEnd);
    shown = false;
}

void ProgressPrinter::redraw()
{
    // The timer check keeps the line from coming back after finish has stopped it.
    if (!terminal || pass < 0 || !timer.isActive())
        return;
    write(clearToEnd + current());
    shown = true;
}

void ProgressPrinter::finish(bool completed)
{
    if (pass < 0)
        return;
    timer.stop();
    clearLine();
    const double took = double(sinceStart.elapsed());
    if (completed)
        write(QStringLiteral("done in %1 s, estimated %2 s\n")
                  .arg(QString::number(took / 1000, 'f', 1), QString::number(plan.totalMs() / 1000, 'f', 1)));
    // Makes a second finish do nothing, and lets a later startPass restart the run's clock.
    pass = -1;
}
