/*
 * Estimates the running time and moved volumes of a device command string by simulating it. The
 * string is first parsed into a tree in which a loop holds its own body, and one that does not
 * parse is reported without any simulation. A single Run then walks the top-level steps in order,
 * carrying plunger, valve, speed and resolution from step to step and adding to running totals. A
 * step that cannot be done ends the walk, and the totals keep what came before it. Loops watch for
 * a device state already met, so a high count need not be walked pass by pass.
 */
#include "sequenceestimate.h"

#include <QHash>
#include <QVector>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Plunger positions are kept in 1/24000 of the stroke, so both resolutions are exact.
constexpr int fineStroke = 24000;
constexpr double pumpInitMs = 2000;
constexpr double valveInitMs = 1000;
constexpr double msPerPort = 150;
constexpr qint64 maxLoopCount = 65535;
// Commands followed before giving up; far more than any list the recorder builds.
constexpr qint64 commandBudget = 5000000;

// A node of the parsed string: a plain command, or a loop whose body holds further nodes, so
// nested loops form a tree. The closing "G" gets no node of its own; its count ends up in the
// loop's value.
struct Command {
    char letter = 0;
    bool hasValue = false;
    qint64 value = 0;
    int at = 0; // index in the string
    QVector<Command> body; // for 'g': the loop's body; value is its count (0: until stopped)
};

// After an error, errorAt is the index of the offending character, commands stays empty and the
// two counts cover only what was read before it.
struct Parsed {
    QVector<Command> commands;
    int commandCount = 0;
    int loopCount = 0;
    int errorAt = -1;
};

bool needsValue(char letter)
{
    return std::strchr("APDIOBuVUNM", letter) != nullptr;
}

bool isCommand(char letter)
{
    // strchr also finds the terminating NUL, so letter 0, which parse uses for a character outside
    // ASCII, has to be ruled out first.
    return letter != 0 && std::strchr("ZYAPDIOBuVUNMc", letter) != nullptr;
}

// The body between the address and the closing "R".
Parsed parse(const QString &text, int from, int to)
{
    Parsed result;
    // A stack of command lists: the first is the string's top level, each further one the body of
    // a loop not yet closed, so openedAt holds one entry fewer. In "gP5G3", "g" pushes a list,
    // "P5" goes into it, and "G3" pops it and appends it to the list below as one loop node.
    QVector<QVector<Command>> open(1);
    QVector<int> openedAt;
    int i = from;
    while (i < to) {
        const int at = i;
        const QChar c = text.at(i++);
        const char letter = c.unicode() < 128 ? char(c.unicode()) : 0;
        Command command;
        command.letter = letter;
        command.at = at;
        const int digits = i;
        if (i < to && text.at(i) == QLatin1Char('-'))
            ++i;
        while (i < to && text.at(i).isDigit() && text.at(i).unicode() < 128)
            ++i;
        // A lone "-" or a number beyond 64 bits gets this far but fails the conversion, which
        // makes the string malformed.
        if (i > digits) {
            bool ok = false;
            command.value = text.mid(digits, i - digits).toLongLong(&ok);
            if (!ok) {
                result.errorAt = at;
                return result;
            }
            command.hasValue = true;
        }
        if (letter == 'g' && !command.hasValue) {
            open.append(QVector<Command>());
            openedAt.append(at);
            continue;
        }
        if (letter == 'G') {
            // Fewer than two lists means that no loop is open here. A "G" without a number passes
            // with value 0, the mark of a loop that runs until stopped.
            if (open.size() < 2 || command.value < 0 || command.value > maxLoopCount) {
                result.errorAt = at;
                return result;
            }
            Command loop;
            loop.letter = 'g';
            loop.at = openedAt.takeLast();
            loop.value = command.value;
            loop.body = open.takeLast();
            open.last().append(loop);
            ++result.loopCount;
            continue;
        }
        if (!isCommand(letter) || (needsValue(letter) && !command.hasValue)) {
            result.errorAt = at;
            return result;
        }
        ++result.commandCount;
        open.last().append(command);
    }
    // Some "g" was not closed; the error points at the innermost one.
    if (open.size() != 1) {
        result.errorAt = openedAt.last();
        return result;
    }
    result.commands = open.first();
    return result;
}

struct DeviceState {
    int fine; // plunger position in 1/24000 of the stroke
    int port;
    qint64 speed; // u
    int resolution;
    bool homed;

    // Has to compare every field that step both changes and reads back. Run::loop takes equal
    // states as proof that the next pass repeats an earlier one, so a field left out would let it
    // skip passes that differ.
    bool operator==(const DeviceState &o) const
    {
        return fine == o.fine && port == o.port && speed == o.speed && resolution == o.resolution
            && homed == o.homed;
    }
};

uint qHash(const DeviceState &s, uint seed = 0)
{
    return ::qHash(qint64(s.fine) * 7919 + s.port * 104729 + s.resolution * 31 + (s.homed ? 1 : 0), seed)
        ^ ::qHash(s.speed, seed);
}

struct Totals {
    double ms = 0;
    double fineUp = 0;
    double fineDown = 0;

    Totals &operator+=(const Totals &o)
    {
        ms += o.ms;
        fineUp += o.fineUp;
        fineDown += o.fineDown;
        return *this;
    }
    Totals minus(const Totals &o) const { return { ms - o.ms, fineUp - o.fineUp, fineDown - o.fineDown }; }
    Totals times(double n) const { return { ms * n, fineUp * n, fineDown * n }; }
};

class Run {
public:
    Run(const SequenceStart &start) : start(start)
    {
        const int scale = start.resolution == 1 ? 1 : 8;
        // Position 1500 at resolution 0 becomes 12000 fine steps, half the stroke. A position
        // outside the stroke is clamped to its nearer end.
        state.fine = qBound(0, start.plungerPosition * scale, fineStroke);
        state.port = start.valvePort;
        state.resolution = start.resolution == 1 ? 1 : 0;
        state.homed = start.homed;
        // V150 at the pump's ratio.
        state.speed = start.speed > 0 ? start.speed : std::llround(150 * 134.217728 * start.reductionRatio);
    }

    // False once the device would stop: refused, endless or out of budget.
    bool run(const QVector<Command> &commands)
    {
        for (const Command &command : commands) {
            if (!(command.letter == 'g' ? loop(command) : step(command)))
                return false;
        }
        return true;
    }

    DeviceState state {};
    Totals totals;
    SequenceRefusal refusal = SequenceRefusal::None;
    int refusedAt = -1;
    bool endless = false;

private:
    bool refuse(SequenceRefusal why, int at)
    {
        refusal = why;
        refusedAt = at;
        return false;
    }

    bool loop(const Command &loop)
    {
        // The result is false even after a good pass, since nothing behind such a loop is reached.
        if (loop.value == 0) {
            // Until stopped: one pass is all an estimate can say.
            endless = run(loop.body);
            return false;
        }
        // A pass that starts from a state seen before repeats what followed it, so the passes
        // from there on go in whole periods.
        QHash<DeviceState, qint64> seen;
        // Totals at the start of each pass, indexed by pass number; filled together with seen, so
        // a pass number found there is a valid index here.
        QVector<Totals> before;
        qint64 done = 0;
        bool skipped = false;
        while (done < loop.value) {
            if (!skipped) {
                const auto earlier = seen.constFind(state);
                if (earlier != seen.cend()) {
                    // Take "A3000A0" looped 1000 times from mid-stroke. Pass 0 starts at 12000,
                    // passes 1 and 2 both at 0, so at done = 2 the period is 1 and the cost of
                    // pass 1 is added 998 times, which brings done to 1000. Passes that do not
                    // fill a whole period are run normally.
                    const qint64 period = done - *earlier;
                    const qint64 periods = (loop.value - done) / period;
                    totals += totals.minus(before.at(int(*earlier))).times(double(periods));
                    done += periods * period;
                    skipped = true;
                    continue;
                }
                seen.insert(state, done);
                before.append(totals);
            }
            if (!run(loop.body))
                return false;
            ++done;
        }
        return true;
    }

    bool step(const Command &c)
    {
        // Counts commands actually simulated, over the whole string; passes that loop skips cost
        // nothing.
        if (++followed > commandBudget)
            return refuse(SequenceRefusal::TooLong, c.at);
        const qint64 v = c.value;
        switch (c.letter) {
        case 'Z':
        case 'Y':
            if (c.hasValue && (v < 0 || v > 3))
                return refuse(SequenceRefusal::BadOperand, c.at);
            // The plunger goes home, emptying the syringe, and the valve to port 1.
            totals.ms += start.hasPlunger ? pumpInitMs : valveInitMs;
            // Has to come before the position is cleared, or the volume pushed out on the way home
            // would be lost.
            totals.fineDown += state.fine;
            state.fine = 0;
            state.port = 1;
            state.homed = true;
            return true;
        case 'A':
        case 'P':
        case 'D': {
            if (!start.hasPlunger)
                return refuse(SequenceRefusal::NoPlunger, c.at);
            if (!state.homed)
                return refuse(SequenceRefusal::NotInitialised, c.at);
            const qint64 scale = state.resolution == 1 ? 1 : 8;
            // Bounding the operand before it is scaled keeps the arithmetic below from
            // overflowing. It also refuses negative operands, so "P-5" does not act as "D5".
            if (v < 0 || v > fineStroke / scale)
                return refuse(SequenceRefusal::PastStroke, c.at);
            const qint64 target
                = c.letter == 'A' ? v * scale : state.fine + (c.letter == 'P' ? v : -v) * scale;
            if (target < 0 || target > fineStroke)
                return refuse(SequenceRefusal::PastStroke, c.at);
            // The sign gives the direction, the size gives the time: from 0, "A1500" at resolution
            // 0 moves 12000 fine steps, which at ratio 1 and speed 20133 takes about 10000 ms.
            const qint64 moved = target - state.fine;
            // A full stroke takes 6.7108864 x R x 60000 / u seconds.
            totals.ms += double(std::llabs(moved)) / fineStroke * 6710.8864 * start.reductionRatio * 60000.0
                / double(state.speed);
            (moved > 0 ? totals.fineUp : totals.fineDown) += double(std::llabs(moved));
            state.fine = int(target);
            return true;
        }
        case 'I':
        case 'O':
        case 'B': {
            if (!state.homed)
                return refuse(SequenceRefusal::NotInitialised, c.at);
            const int n = start.portCount;
            // Also keeps the modulo below from dividing by zero.
            if (n < 1 || v < 1 || v > n)
                return refuse(SequenceRefusal::NoSuchPort, c.at);
            // Port numbers go up clockwise.
            const int up = int(((v - state.port) % n + n) % n);
            // From port 5 to port 1 of 6, up is 2 and down is 4, so "I1" and "B1" take 300 ms and
            // "O1" 600 ms. The modulo makes a turn to the current port cost nothing instead of a
            // full circle.
            const int down = (n - up) % n;
            const int passed = c.letter == 'I' ? up : c.letter == 'O' ? down : std::min(up, down);
            totals.ms += passed * msPerPort;
            state.port = int(v);
            return true;
        }
        case 'u':
        case 'V':
        case 'U': {
            if (!start.hasPlunger)
                return refuse(SequenceRefusal::NoPlunger, c.at);
            const double r = start.reductionRatio;
            const qint64 u = c.letter == 'u' ? v
                : c.letter == 'V'            ? std::llround(double(v) * 134.217728 * r)
                                             : std::llround(double(v) * 6.7108864 * r);
            // A speed that rounds to 0 is refused because plunger moves divide by it.
            if (v < 0 || u < 1)
                return refuse(SequenceRefusal::BadOperand, c.at);
            state.speed = u;
            return true;
        }
        case 'N':
            if (!start.hasPlunger)
                return refuse(SequenceRefusal::NoPlunger, c.at);
            if (v != 0 && v != 1)
                return refuse(SequenceRefusal::BadOperand, c.at);
            // The position needs no conversion, being kept in fine steps; only later operands
            // change scale, so "P8" after "N1" moves as far as "P1" after "N0".
            state.resolution = int(v);
            return true;
        case 'M':
            if (v < 0 || v > 0x7fffffff)
                return refuse(SequenceRefusal::BadOperand, c.at);
            totals.ms += double(v);
            return true;
        default: // 'c': status only
            return true;
        }
    }

    const SequenceStart start;
    qint64 followed = 0;
};

} // namespace

SequenceEstimate estimateSequence(const QString &sequence, const SequenceStart &start)
{
    SequenceEstimate estimate;
    // "/" and the address, then the commands and the execute letter.
    const int from = sequence.startsWith(QLatin1Char('/')) ? 2 : 0;
    // The size test catches "/R", where the "R" stands in the address place. "/1R" passes as a
    // sequence without commands.
    if (sequence.size() <= from || !sequence.endsWith(QLatin1Char('R'))) {
        estimate.refusal = SequenceRefusal::Malformed;
        estimate.refusedAt = sequence.size();
        return estimate;
    }
    const Parsed parsed = parse(sequence, from, sequence.size() - 1);
    estimate.commands = parsed.commandCount;
    estimate.loops = parsed.loopCount;
    if (parsed.errorAt >= 0) {
        estimate.refusal = SequenceRefusal::Malformed;
        estimate.refusedAt = parsed.errorAt;
        return estimate;
    }
    Run run(start);
    for (const Command &command : parsed.commands) {
        // Steps are handed over one at a time so that the running total can be noted after each.
        // With a plunger, ratio 1 and the default speed, "/1ZA3000R" gives about 2000 and 22000
        // ms.
        if (!run.run({ command })) {
            // A loop until stopped: its first pass is the step that never ends.
            if (run.endless)
                estimate.stepEndsMs.append(run.totals.ms);
            break;
        }
        estimate.stepEndsMs.append(run.totals.ms);
    }
    estimate.durationMs = run.totals.ms;
    // 12000 fine steps of a 1000 microlitre syringe make 500 microlitres.
    estimate.pickedUpUl = run.totals.fineUp * start.syringeVolume / fineStroke;
    estimate.dispensedUl = run.totals.fineDown * start.syringeVolume / fineStroke;
    estimate.endless = run.endless;
    estimate.refusal = run.refusal;
    estimate.refusedAt = run.refusedAt;
    return estimate;
}

QString refusalText(SequenceRefusal refusal)
{
    switch (refusal) {
    case SequenceRefusal::None:
        break;
    case SequenceRefusal::Malformed:
        return QStringLiteral("not a command string the device runs");
    case SequenceRefusal::NotInitialised:
        return QStringLiteral("a move before any initialisation");
    case SequenceRefusal::PastStroke:
        return QStringLiteral("a plunger move beyond the stroke");
    case SequenceRefusal::NoSuchPort:
        return QStringLiteral("a valve port beyond the valve's count");
    case SequenceRefusal::BadOperand:
        return QStringLiteral("an operand out of range");
    case SequenceRefusal::NoPlunger:
        return QStringLiteral("a plunger command on a valve module");
    case SequenceRefusal::TooLong:
        return QStringLiteral("too many commands to follow");
    }
    return QString();
}
