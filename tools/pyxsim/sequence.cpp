/*
 * Turns a command string into a tree of steps in one pass, without recursion. Loops being read sit
 * on a stack of step lists; a closing "G" pops the innermost list and puts it as one step into the
 * list around it. The first error ends parsing with a status code and leaves the steps empty.
 */
#include "pyxsim/sequence.h"

#include "pyxsim/statuscodes.h"

#include <cstring>

namespace pyxsim {

namespace {

bool needsValue(char letter)
{
    return std::strchr("APDIOBuNMVU", letter) != nullptr;
}

bool isKnown(char letter)
{
    return std::strchr("ZYAPDIOBuNMVUgGc", letter) != nullptr;
}

bool takesTime(char letter)
{
    return std::strchr("ZYAPDIOBM", letter) != nullptr;
}

} // namespace

ParsedSequence parseSequence(const QByteArray &commands)
{
    ParsedSequence result;
    // Open loops; the innermost is last. The outermost level is result.steps.
    QVector<QVector<Step>> open;
    // In "gP100G3", "g" pushes a second list, P100 goes into it, and "G3" folds it into a timed
    // loop step of count 3 in the first list.
    open.append(QVector<Step>());
    int i = 0;
    const int n = commands.size();
    while (i < n) {
        const char letter = commands.at(i++);
        if (!isKnown(letter)) {
            result.error = InvalidCommand;
            return result;
        }
        Step step;
        step.letter = letter;
        int start = i;
        if (i < n && commands.at(i) == '-')
            ++i;
        while (i < n && commands.at(i) >= '0' && commands.at(i) <= '9')
            ++i;
        // A lone "-" also gets here and fails the conversion, as does a number too large for 64
        // bits; both give InvalidOperand.
        if (i > start) {
            bool ok = false;
            step.value = commands.mid(start, i - start).toLongLong(&ok);
            if (!ok) {
                result.error = InvalidOperand;
                return result;
            }
            step.hasValue = true;
        }
        if (needsValue(letter) && !step.hasValue) {
            result.error = InvalidOperand;
            return result;
        }
        if (letter == 'g') {
            // The stack starts with one list, so ten nested loops make eleven and the eleventh "g"
            // is refused.
            if (open.size() > maxLoopDepth) {
                result.error = CommandOverflow;
                return result;
            }
            open.append(QVector<Step>());
            continue;
        }
        if (letter == 'G') {
            // A "G" with no loop open is an invalid command, while a count outside 0 to 65535 is
            // an invalid operand. A bare "G" means count 0.
            if (open.size() < 2 || (step.hasValue && (step.value < 0 || step.value > 65535))) {
                result.error = open.size() < 2 ? InvalidCommand : InvalidOperand;
                return result;
            }
            Step loop;
            loop.letter = 'g';
            loop.value = step.hasValue ? step.value : 0;
            loop.hasValue = true;
            loop.body = open.takeLast();
            // Inner loops are complete by now, so one look at their own flag covers deeper levels.
            for (const Step &inner : loop.body)
                loop.timed = loop.timed || takesTime(inner.letter) || inner.timed;
            open.last().append(loop);
            continue;
        }
        open.last().append(step);
    }
    // More than one list left means a "g" was never closed.
    if (open.size() != 1) {
        result.error = InvalidCommand;
        return result;
    }
    result.steps = open.takeFirst();
    return result;
}

} // namespace pyxsim
