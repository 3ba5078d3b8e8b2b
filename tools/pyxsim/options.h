#pragma once

#include "pyxsim/lpcisp.h"

#include <QByteArray>
#include <QChar>
#include <QMap>
#include <QString>
#include <QStringList>

namespace pyxsim {

enum class Model { Pyxola, Tarqe, Tarxu };

// Misbehaviour of the line, each switchable at start and while running.
struct Faults {
    bool silent = false; // hears nothing, answers nothing
    int splitPieces = 1; // each answer goes out in this many pieces ...
    int splitGapMs = 0; // ... this far apart
    int extraFrames = 0; // status frames sent after each answer ...
    int extraFrameGapMs = 0; // ... this far apart
    int garbageBytes = 0; // above 0: every answer is replaced by that many random bytes
    int pollError = 0; // error code (1-15) reported by every status poll
    int answerLimit = -1; // stop answering after this many more command lines; -1 never
    int unplugAfterLines = -1; // pull the cable when a line arrives after this many more; -1 never
    int replugAfterMs = -1; // after that, plug in again (a fresh pty) this much later; -1 stay out
    // The answer to the line after this many more goes out half, and the cable is pulled once
    // the client has read that half; replugAfterMs applies too. -1 never.
    int cutAfterLines = -1;
};

struct Options {
    Model model = Model::Pyxola;
    int workingMode = 3;
    QString firmwareVersion; // empty: the model's default
    QString configuration; // empty: the model's default
    QString pumpId = QStringLiteral("PYX-000142");
    QString checksum = QStringLiteral("0x5A3C91E0");
    int reductionRatio = 100; // times 100
    int syringeVolume = 500; // microlitres stored in the device's memory
    int plungerForce = 2; // force code 0 (high) to 3 (low)
    int portCount = 6;
    bool homed = false;
    int plungerPosition = 0; // steps at the resolution below
    int resolution = 0; // 0: 3000 steps per stroke, 1: 24000
    int speed = 0; // u; 0: the u of V150 at the reduction ratio
    QChar address = QLatin1Char('1');
    QStringList rejectedQueries; // query bodies ("?26") answered as invalid commands, like older firmware
    QMap<QString, QByteArray> queryPayloads; // query bodies ("?28") answered with this payload instead
    bool bootloader = false; // starts in the serial bootloader, as after "/_@FWUPDATER"
    bool brokenFirmware = false; // answers nothing but "/_@FWUPDATER"
    LpcIsp::Faults ispFaults; // misbehaviour of the bootloader

    double timeFactor = 1.0; // scales how long moves, delays and initialisation take
    bool pace = false; // both ways at the line's baud rate, 10 bits a byte, full duplex
    Faults faults;

    QString portName; // empty: the first free "tty.pyxsim-<n>"
    quint16 vendorId = 0x0403;
    quint16 productId = 0x6015;
    QString serialNumber = QStringLiteral("PXS00001");
    QString description = QStringLiteral("Pyxola simulator");
    QString manufacturer = QStringLiteral("Orvik");
    QString transcriptFile; // empty: the transcript stays in memory only
};

QString modelName(Model model);
QString defaultFirmwareVersion(Model model);
QString defaultConfiguration(Model model);

} // namespace pyxsim
