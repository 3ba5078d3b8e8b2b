/*
 * Simulates a valve and, on one model, a syringe plunger: text lines go in, framed status answers
 * come out, on a millisecond clock supplied by the caller. handleLine sorts a line into polls,
 * queries, pause, terminate, settings and command sequences; execute parses a sequence and run
 * walks it with a stack of loop frames. A step that takes time becomes the single current
 * activity, and its full effect lands when advance passes its end and lets run go on. Advance to
 * the present before handing in a line, or finished work still counts as running.
 */
#include "pyxsim/device.h"

#include "pyxsim/statuscodes.h"

#include <QtGlobal>

#include <cmath>

namespace pyxsim {

namespace {

constexpr int fineStroke = 24000;
constexpr qint64 maxSpeed = 1048575;
constexpr qint64 valveStepMs = 150;
constexpr qint64 pumpInitMs = 2000;
constexpr qint64 valveInitMs = 1000;
// Commands without duration that run in a row before the device lets time pass; keeps a
// huge loop of zero-length moves from freezing the simulator.
constexpr int instantBudget = 100000;

bool validPortCount(qint64 n)
{
    return n == 4 || n == 6 || n == 8 || n == 10 || n == 12;
}

bool validSyringe(qint64 v)
{
    for (int s : { 25, 50, 100, 250, 500, 1000, 2500, 5000 })
        if (v == s)
            return true;
    return false;
}

QByteArray number(qint64 v)
{
    return QByteArray::number(v);
}

} // namespace

// Empty version and configuration strings fall back to the model's defaults, and a speed of zero
// or less to one that gives a full stroke in about 20 s whatever the reduction ratio. The force is
// clamped to 0..3 because answerQuery uses it as an array index.
Device::Device(const Options &o)
    : model(o.model),
      workingMode(o.workingMode),
      firmwareVersion(o.firmwareVersion.isEmpty() ? defaultFirmwareVersion(o.model) : o.firmwareVersion),
      configuration(o.configuration.isEmpty() ? defaultConfiguration(o.model) : o.configuration),
      pumpId(o.pumpId),
      checksum(o.checksum),
      reductionRatio(o.reductionRatio),
      syringeVolume(o.syringeVolume),
      plungerForce(qBound(0, o.plungerForce, 3)),
      portCount(o.portCount),
      homed(o.homed),
      plungerFine(0),
      resolution(o.resolution == 1 ? 1 : 0),
      speed(o.speed > 0 ? o.speed : int(std::llround(20132.6592 * o.reductionRatio / 100.0))),
      address(o.address),
      rejectedQueries(o.rejectedQueries),
      queryPayloads(o.queryPayloads),
      timeFactor(o.timeFactor),
      pollError(o.faults.pollError & 0x0F)
{
    if (homed) {
        valvePosition = 1;
        // The option counts steps at the chosen resolution, so it is scaled before clamping: 1500
        // at resolution 0 becomes 1500 * 8 = 12000 fine steps.
        plungerFine = qBound(0, o.plungerPosition * fineScale(), fineStroke);
    }
}

QByteArray Device::frame(char status, const QByteArray &payload)
{
    return QByteArray("/0") + status + payload + QByteArray("\x03\r\n");
}

// At ratio 100 and u = 20133, a full stroke of 24000 fine steps takes 6710.8864 * 60000 / 20133,
// rounded to 20000 ms. The qMax keeps a zero speed from dividing by zero.
qint64 Device::plungerMoveMs(int fineSteps, int u, int ratio)
{
    // u is 6.7108864 x R per thousandth of a stroke per minute.
    const double strokes = double(fineSteps) / fineStroke;
    return std::llround(strokes * 6710.8864 * (ratio / 100.0) * 60000.0 / qMax(1, u));
}

char Device::statusByte(int error) const
{
    return char((running ? busyStatus : readyStatus) | (error & 0x0F));
}

QByteArray Device::statusFrame() const
{
    // The poll error replaces the stored error in this frame alone; answers to other lines are
    // built from lastError and don't show it.
    return frame(statusByte(pollError ? pollError : lastError));
}

QByteArray Device::handleLine(const QByteArray &raw, qint64 now)
{
    QByteArray line = raw;
    line.replace('\n', QByteArray());
    if (line.size() < 2 || line.at(0) != '/')
        return {};
    const char to = line.at(1);
    // The address '_' reaches the device whatever its own address is; a line for another address
    // gets no answer at all.
    if (to != '_' && QLatin1Char(to) != address)
        return {};
    const QByteArray body = line.mid(2);
    if (body.isEmpty() || body == "Q")
        return statusFrame();
    switch (body.at(0)) {
    case '?':
        return answerQuery(body, now);
    case 'H':
        pause(now);
        return frame(statusByte(lastError));
    case 'T':
        terminate(now);
        return frame(statusByte(lastError));
    case '!':
        return answerConfig(body);
    case '@':
        return answerAt(body);
    default:
        break;
    }
    // A bare R resumes a paused program, so it has to be caught before execute, which would take
    // it for a new sequence.
    if (body == "R") {
        resume(now);
        return frame(statusByte(lastError));
    }
    return execute(body, now);
}

// Queries work while a program runs and leave lastError alone: a refused one carries
// InvalidCommand in its own frame only. Configured rejections win over forced payloads, and both
// come before the model check, so a forced payload also answers a plunger query on a model without
// a plunger.
QByteArray Device::answerQuery(const QByteArray &body, qint64 now)
{
    if (rejectedQueries.contains(QString::fromLatin1(body)))
        return frame(statusByte(InvalidCommand));
    const auto forced = queryPayloads.constFind(QString::fromLatin1(body));
    if (forced != queryPayloads.cend())
        return frame(statusByte(lastError), *forced);
    const DeviceState s = state(now);
    QByteArray payload;
    bool plungerQuery = true;
    if (body == "?")
        payload = number(s.plungerPosition);
    else if (body == "?28")
        payload = number(resolution);
    else if (body == "?222")
        payload = number(speed);
    else if (body == "?300") {
        static const int low[] = { 150, 100, 50, 25 };
        static const int high[] = { 30, 22, 16, 10 };
        // The column is the plunger force and the row depends on the ratio: force 1 gives 100 at
        // ratio 100, but 22 at ratio 500.
        payload = number(reductionRatio < 500 ? low[plungerForce] : high[plungerForce]);
    } else if (body == "?333")
        payload = number(reductionRatio);
    else if (body == "?600")
        payload = number(syringeVolume);
    else {
        plungerQuery = false;
        if (body == "?6")
            payload = number(s.valvePosition);
        else if (body == "?20")
            payload = checksum.toLatin1();
        else if (body == "?23")
            payload = firmwareVersion.toLatin1();
        else if (body == "?24" || body == "?26")
            payload = QString(address).toLatin1();
        else if (body == "?76")
            payload = configuration.toLatin1();
        else if (body == "?77")
            payload = number(workingMode);
        else if (body == "?801")
            payload = number(portCount);
        else if (body == "?9000")
            payload = pumpId.toLatin1();
        else if (body == "?9010")
            payload = homed ? "1" : "0";
        else
            return frame(statusByte(InvalidCommand));
    }
    if (plungerQuery && !hasPlunger())
        return frame(statusByte(InvalidCommand));
    return frame(statusByte(lastError), payload);
}

QByteArray Device::answerConfig(const QByteArray &body)
{
    // The overflow goes into this answer without being stored, so the running program's error
    // state stays as it was.
    if (running)
        return frame(statusByte(CommandOverflow));
    QByteArray b = body;
    if (b.endsWith('R'))
        b.chop(1);
    bool ok = false;
    // The operand starts after the three-character prefix, so "!8012R" yields 12 once the optional
    // R is gone. Text that isn't a number clears ok and ends as InvalidOperand.
    const qint64 value = b.mid(3).toLongLong(&ok);
    if (b.startsWith("!80")) {
        lastError = ok && validPortCount(value) ? NoError : InvalidOperand;
        if (!lastError) {
            portCount = int(value);
            // A position beyond the new port count no longer exists, so it becomes 0: a valve at
            // port 10 loses its position when the count drops to 6.
            if (valvePosition > portCount)
                valvePosition = 0;
        }
    } else if (b.startsWith("!30") && hasPlunger()) {
        lastError = ok && value >= 0 && value <= 3 ? NoError : InvalidOperand;
        if (!lastError)
            plungerForce = int(value);
    } else {
        lastError = InvalidCommand;
    }
    return frame(statusByte(lastError));
}

QByteArray Device::answerAt(const QByteArray &body)
{
    if (running)
        return frame(statusByte(CommandOverflow));
    static const QByteArray syringe("@SYRINGE=");
    if (!body.startsWith(syringe) || !hasPlunger()) {
        lastError = InvalidCommand;
    } else if (!body.endsWith('R')) {
        lastError = MissingTrailingR;
    } else {
        bool ok = false;
        // The length leaves out both the prefix and the trailing R, so "@SYRINGE=250R" yields
        // "250". With nothing between them the conversion fails and the operand is refused.
        const qint64 value = body.mid(syringe.size(), body.size() - syringe.size() - 1).toLongLong(&ok);
        lastError = ok && validSyringe(value) ? NoError : InvalidOperand;
        if (!lastError)
            syringeVolume = int(value);
    }
    return frame(statusByte(lastError));
}

QByteArray Device::execute(const QByteArray &body, qint64 now)
{
    QByteArray commands = body;
    const bool hasR = commands.endsWith('R');
    if (hasR)
        commands.chop(1);
    const ParsedSequence parsed = parseSequence(commands);
    // A sequence made up of 'c' steps alone changes nothing, so it is answered even during a run
    // and keeps the last error. This test must come before the busy check below.
    bool statusOnly = parsed.error == 0 && hasR;
    for (const Step &s : parsed.steps)
        statusOnly = statusOnly && s.letter == 'c';
    if (statusOnly)
        return frame(statusByte(lastError));
    if (running)
        return frame(statusByte(CommandOverflow));
    if (!hasR) {
        lastError = MissingTrailingR;
        return frame(statusByte(lastError));
    }
    if (parsed.error) {
        lastError = parsed.error;
        return frame(statusByte(lastError));
    }
    lastError = NoError;
    program = parsed.steps;
    stack.clear();
    // The null steps pointer stands for program itself, with one pass to make.
    stack.append({ nullptr, 0, 1 });
    running = true;
    paused = false;
    run(now);
    // run has already gone as far as it can without time passing, so an error in the first step
    // shows in this answer, while one after a timed step is seen in a later answer.
    return frame(statusByte(lastError));
}

// Executes steps from time t until one takes time, one fails, the program ends or the budget is
// used up. The position lives entirely in the stack, so the next call continues where this one
// stopped.
bool Device::run(qint64 t)
{
    int budget = instantBudget;
    while (running) {
        if (stack.isEmpty()) {
            running = false;
            break;
        }
        LoopFrame &f = stack.last();
        const QVector<Step> &steps = f.steps ? *f.steps : program;
        if (f.index >= steps.size()) {
            // A count of 0 is tested first and never decremented, so that loop repeats until
            // stopped. With 3, the passes leave 2, 1 and 0, and the frame is dropped after the
            // third.
            if (f.remaining == 0 || --f.remaining > 0)
                f.index = 0;
            else
                stack.removeLast();
            continue;
        }
        // The index moves on before the step runs, so a loop body that ends returns to the step
        // after it. The append below may move the stack's storage, so f must not be used after it.
        const Step &s = steps.at(f.index++);
        if (s.letter == 'g') {
            // Without anything that takes time inside, one pass leaves the same state as many.
            stack.append({ &s.body, 0, s.timed ? s.value : 1 });
            continue;
        }
        bool timed = false;
        const int error = startStep(s, t, &timed);
        if (error) {
            lastError = error;
            stack.clear();
            activity = Activity::None;
            running = false;
            break;
        }
        if (timed)
            return false;
        if (--budget == 0) {
            // The empty delay is due at once but needs another advance to finish, which hands
            // control back to the caller between two batches.
            startActivity(Activity::Delay, t, 0, 0, 0);
            activityEnd = t;
            return true;
        }
    }
    return false;
}

void Device::startActivity(Activity kind, qint64 t, qint64 nominalMs, int from, int to)
{
    activity = kind;
    activityStart = t;
    // A factor of 0.1 turns 2000 ms into 200 ms; a factor of 0 makes the activity end at t, which
    // startStep treats as taking no time.
    activityEnd = t + std::llround(double(nominalMs) * timeFactor);
    activityFrom = from;
    activityTo = to;
}

// Validates one step against the current state, then either applies a setting directly or starts
// an activity. It returns an error code, and sets *timed only if the activity ends after t.
int Device::startStep(const Step &s, qint64 t, bool *timed)
{
    const qint64 v = s.value;
    switch (s.letter) {
    case 'Z':
    case 'Y': {
        const qint64 force = s.hasValue ? v : plungerForce;
        if (force < 0 || force > 3)
            return InvalidOperand;
        // The force of the initialisation becomes the plunger's force; the program writes its
        // own setting back afterwards.
        plungerForce = int(force);
        // Homing is withdrawn at the start and granted in finishActivity, so an initialisation
        // that is terminated leaves the device not initialised.
        homed = false;
        startActivity(Activity::Init, t, hasPlunger() ? pumpInitMs : valveInitMs, 0, 0);
        break;
    }
    case 'A':
    case 'P':
    case 'D': {
        if (!hasPlunger())
            return PlungerMoveNotAllowed;
        if (!homed)
            return DeviceNotInitialized;
        // Targets are in fine steps, and -1 marks an operand that is refused below. At resolution
        // 0, P with 600 from 20000 gives 20000 + 4800 = 24800, beyond the stroke, so
        // InvalidOperand.
        qint64 target = 0;
        if (s.letter == 'A')
            target = (v >= 0 && v <= fullStroke()) ? v * fineScale() : -1;
        else if (v >= 0)
            target = plungerFine + (s.letter == 'P' ? v : -v) * fineScale();
        else
            target = -1;
        if (target < 0 || target > fineStroke)
            return InvalidOperand;
        startActivity(Activity::Plunger, t,
            plungerMoveMs(int(qAbs(target - plungerFine)), speed, reductionRatio), plungerFine, int(target));
        break;
    }
    case 'I':
    case 'O':
    case 'B': {
        if (!homed)
            return DeviceNotInitialized;
        if (v < 1 || v > portCount)
            return InvalidOperand;
        const int target = int(v);
        const int up = ((target - valvePosition) % portCount + portCount) % portCount;
        const int down = (portCount - up) % portCount;
        if (s.letter == 'I' || (s.letter == 'B' && up <= down)) {
            valveDirection = 1;
            valveTraverse = up;
        } else {
            valveDirection = -1;
            valveTraverse = down;
        }
        startActivity(Activity::Valve, t, valveTraverse * valveStepMs, valvePosition, target);
        break;
    }
    case 'u':
    case 'V':
    case 'U': {
        if (!hasPlunger())
            return InvalidCommand;
        const double r = reductionRatio / 100.0;
        // Both V and U are converted to the unit of u, V being 20 times as coarse as U. At ratio
        // 100, V with 150 gives 20132.66, rounded to 20133.
        const qint64 u = s.letter == 'u' ? v
            : s.letter == 'V'            ? std::llround(v * 134.217728 * r)
                                         : std::llround(v * 6.7108864 * r);
        if (v < 0 || u < 1 || u > maxSpeed)
            return InvalidOperand;
        speed = int(u);
        return NoError;
    }
    case 'N':
        if (!hasPlunger())
            return InvalidCommand;
        if (v != 0 && v != 1)
            return InvalidOperand;
        // plungerFine doesn't depend on the resolution, so the plunger stays put and only its
        // reading changes: 12000 fine steps read as 1500 at resolution 0 and 12000 at 1.
        resolution = int(v);
        return NoError;
    case 'M':
        if (v < 0 || v > 0x7fffffff)
            return InvalidOperand;
        startActivity(Activity::Delay, t, v, 0, 0);
        break;
    case 'c':
        return NoError;
    default:
        return InvalidCommand;
    }
    // Steps that started an activity arrive here; settings returned earlier, as activityEnd still
    // belongs to an older activity then. One that ends at once, such as a move to the current
    // port, is completed here and run carries on.
    if (activityEnd > t) {
        *timed = true;
    } else {
        finishActivity();
    }
    return NoError;
}

void Device::finishActivity()
{
    switch (activity) {
    case Activity::Plunger:
        plungerFine = activityTo;
        break;
    case Activity::Valve:
        valvePosition = activityTo;
        break;
    case Activity::Init:
        homed = true;
        valvePosition = 1;
        plungerFine = 0;
        break;
    case Activity::Delay:
    case Activity::None:
        break;
    }
    activity = Activity::None;
}

void Device::advance(qint64 now)
{
    while (running && !paused && activity != Activity::None && activityEnd <= now) {
        // The next step starts at the time the previous one ended, not at now, so a late call
        // loses nothing: two 100 ms delays from 0 are both over after advance(250).
        const qint64 t = activityEnd;
        finishActivity();
        // Carrying on here would defeat the budget, since the empty delay is already due.
        if (run(t))
            break;
    }
}

qint64 Device::nextEventMs() const
{
    return running && !paused && activity != Activity::None ? activityEnd : -1;
}

// Ignored while something runs. The stack is left empty, so once the delay ends run finds nothing
// to do and clears running.
void Device::makeBusy(int ms, qint64 now)
{
    if (running)
        return;
    program.clear();
    stack.clear();
    running = true;
    paused = false;
    activity = Activity::Delay;
    activityStart = now;
    activityEnd = now + qMax(0, ms);
}

void Device::pause(qint64 now)
{
    if (running && !paused) {
        paused = true;
        pausedAt = now;
    }
}

void Device::resume(qint64 now)
{
    if (!paused)
        return;
    // Moving both ends by the length of the pause keeps the progress: paused at 400 and resumed at
    // 1000, an end at 500 becomes 1100.
    const qint64 shift = now - pausedAt;
    activityStart += shift;
    activityEnd += shift;
    paused = false;
}

double Device::fraction(qint64 now) const
{
    if (activityEnd <= activityStart)
        return 1.0;
    return qBound(0.0, double(now - activityStart) / double(activityEnd - activityStart), 1.0);
}

int Device::interpolatedFine(qint64 now) const
{
    return activityFrom + int(double(activityTo - activityFrom) * fraction(now));
}

// Stops where the device is at this moment, or where it was when paused, and keeps lastError.
void Device::terminate(qint64 now)
{
    if (!running)
        return;
    const qint64 at = paused ? pausedAt : now;
    if (activity == Activity::Plunger) {
        plungerFine = interpolatedFine(at);
    } else if (activity == Activity::Valve && valveTraverse > 0) {
        // The valve stops at the port nearest to where it was.
        const int passed = int(std::lround(fraction(at) * valveTraverse));
        // Ports count from 1, so the modulo works on port - 1. Halfway through 3 ports up from 5
        // of 6, 1.5 rounds to 2 and (4 + 2) % 6 + 1 gives port 1.
        valvePosition
            = ((activityFrom - 1 + valveDirection * passed) % portCount + portCount) % portCount + 1;
    }
    activity = Activity::None;
    stack.clear();
    running = false;
    paused = false;
}

// Reads without advancing. A moving plunger is interpolated, while the valve shows its old port
// until the move is over.
DeviceState Device::state(qint64 now) const
{
    const qint64 at = paused ? pausedAt : now;
    DeviceState s;
    s.busy = running;
    s.paused = paused;
    s.homed = homed;
    s.error = lastError;
    s.valvePosition = valvePosition;
    int fine = plungerFine;
    if (running && activity == Activity::Plunger)
        fine = interpolatedFine(at);
    s.plungerPosition = hasPlunger() ? fine / fineScale() : 0;
    s.resolution = resolution;
    s.speed = speed;
    s.portCount = portCount;
    s.plungerForce = plungerForce;
    s.syringeVolume = syringeVolume;
    return s;
}

} // namespace pyxsim
