#pragma once

#include <QByteArray>
#include <QVector>

namespace pyxsim {

// One command of a device command string; a loop ("g" ... "G<n>") holds its body.
struct Step {
    char letter = 0;
    bool hasValue = false;
    qint64 value = 0;
    QVector<Step> body; // for letter 'g': the repeated commands, value = count (0 = until stopped)
    bool timed = false; // for letter 'g': the body contains something that takes time
};

struct ParsedSequence {
    QVector<Step> steps;
    int error = 0; // status error code; 0 when the string is well formed
};

// Parses the commands between the address and the execute letter. Operand ranges are checked
// when a command runs, against the device's state.
ParsedSequence parseSequence(const QByteArray &commands);

constexpr int maxLoopDepth = 10;

} // namespace pyxsim
