#pragma once

#include <QString>
#include <QVector>

// How long a sequence string takes on the device and what it moves, worked out from the string
// alone: plunger moves at their speeds, valve turns by the ports they pass, initialisations,
// delays, loops. A pure function, so it runs before anything is sent.

// The device as the sequence finds it.
struct SequenceStart {
    int syringeVolume = 0; // microlitres
    double reductionRatio = 1.0; // R, as the device reports it divided by 100
    int resolution = 0; // 0: 3000 steps a stroke, 1: 24000
    int speed = 0; // u; below 1: the device's own speed at power-on, a 20 s stroke
    int plungerPosition = 0; // steps at `resolution`
    int valvePort = 1;
    int portCount = 6;
    bool homed = true;
    bool hasPlunger = true; // false for a valve module
};

// Why the device would stop the sequence with an error part-way (or refuse it whole).
enum class SequenceRefusal {
    None,
    Malformed, // not a command string the device runs: nothing happens
    NotInitialised, // a move before any initialisation
    PastStroke, // a plunger move beyond either end of the stroke
    NoSuchPort, // a valve port beyond the valve's count
    BadOperand, // a speed, resolution, force or delay out of range
    NoPlunger, // a plunger command on a valve module
    TooLong, // too many commands to follow (loops inside loops); the figures are a lower bound
};

struct SequenceEstimate {
    double durationMs = 0; // every pass of every loop, up to a refusal
    double pickedUpUl = 0; // plunger moves up
    double dispensedUl = 0; // plunger moves down, an initialisation's return to zero included
    int commands = 0; // commands written in the string, loop markers not counted
    int loops = 0;
    // A loop without a count runs until stopped: its first pass is counted and what follows it
    // never runs.
    bool endless = false;
    SequenceRefusal refusal = SequenceRefusal::None;
    int refusedAt = -1; // character index in the string of the refused command
    // When each step of the string ends, from its start: a command, or a whole loop, at the
    // string's top level; up to a refusal, or up to the first pass of an endless loop.
    QVector<double> stepEndsMs;
};

SequenceEstimate estimateSequence(const QString &sequence, const SequenceStart &start);
// Why, in words for a console line; empty for None.
QString refusalText(SequenceRefusal refusal);
