#pragma once

#include <QByteArray>
#include <QString>

// What the update needs to know about an image file and how its bytes travel to the
// bootloader.
namespace firmware {

constexpr int blockSize = 4096;
constexpr int lineSize = 32;
// A block goes to RAM in one write: lines of 45 bytes, the longest a UU line holds, and a
// checksum after every 20 lines and after the last.
constexpr int dataLineSize = 45;
constexpr int linesPerChecksum = 20;
constexpr int typeTagOffset = 16;
constexpr int versionOffset = 24;

// One UU-encoded line, without line end, with "`" for zero groups as the bootloader expects.
QString uuEncodeLine(const QByteArray &bytes);

// The bootloader's checksum of the data of one write.
int byteSum(const QByteArray &bytes);

// Zero bytes appended until the length is a whole number of copy blocks.
QByteArray padToBlocks(QByteArray image);

// Null when the image's type tag fits the device type (0 Pyxola, 1 TARQE, 2 TARXU, 3 unknown);
// otherwise the text that ends the update. An image too short for a tag is a mismatch.
QString typeTagError(const QByteArray &image, int deviceType);

// The zero-terminated version text at its fixed offset; empty when the image is shorter.
QString imageVersion(const QByteArray &image);

// Whether an update's result text reads as a firmware version of that device type.
bool isFirmwareVersion(const QString &result, int deviceType);

// Thumb code run from RAM after the write: it requests a system reset through the Cortex-M
// AIRCR register and spins until the reset takes it.
QByteArray resetRoutine();

} // namespace firmware
