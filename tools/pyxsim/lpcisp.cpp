/*
 * Plays the device side of a line-based flash-programming dialogue as a state machine: received
 * bytes collect in pending, are cut into lines and handled according to phase, and the reply text
 * is returned. The host has to get through "?", "Synchronized" and a clock value before commands
 * are accepted. Flashing then runs from "W" into RAM, through "P" and "E", to "P" and "C" into
 * flash, with "U" needed before erasing, copying or starting code. "W" and "R" span several lines,
 * so their progress is kept in the transfer fields between calls. Configured faults are mixed in
 * by counting lines, commands, checksums and copies.
 */
#include "lpcisp.h"

#include <QList>

namespace pyxsim {

namespace {

constexpr int linesPerBlock = 20;
constexpr int bytesPerReadLine = 45;

QByteArray code(int value)
{
    return QByteArray::number(value) + "\r\n";
}

// Leaves *value untouched on failure. Parsing in 64 bits first lets 4294967296 be refused instead
// of wrapping to 0.
bool parseNumber(const QByteArray &text, quint32 *value)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 10);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *value = quint32(v);
    return true;
}

// Decodes one UU line; characters missing at the end count as zero bits, so a garbled line
// simply fails the checksum that follows it.
QByteArray uuDecode(const QByteArray &line)
{
    if (line.isEmpty())
        return {};
    // The first character carries the byte count: 'M' (77) gives 45, while a space and '`' both
    // give 0.
    const int length = (line.at(0) - 0x20) & 0x3F;
    QByteArray out;
    out.reserve(length + 2);
    // Each group of four characters yields three bytes, so the result can overshoot by two: a
    // length of 4 decodes two groups into 6 bytes, which the truncation cuts back to 4.
    for (int i = 1; out.size() < length; i += 4) {
        quint32 group = 0;
        for (int k = 0; k < 4; ++k) {
            const int pos = i + k;
            const quint32 v = pos < line.size() ? quint32((line.at(pos) - 0x20) & 0x3F) : 0;
            group = (group << 6) | v;
        }
        out.append(char((group >> 16) & 0xFF));
        out.append(char((group >> 8) & 0xFF));
        out.append(char(group & 0xFF));
    }
    out.truncate(length);
    return out;
}

QByteArray uuEncode(const QByteArray &bytes)
{
    // Zero becomes '`' rather than a space, so an encoded line contains no spaces. The length goes
    // through the same mapping and has to stay below 64.
    auto character = [](quint32 v) { return v == 0 ? '`' : char(v + 0x20); };
    QByteArray out(1, character(quint32(bytes.size())));
    // A short last group is filled up with zero bytes; the length character tells the reader how
    // many count.
    for (int i = 0; i < bytes.size(); i += 3) {
        quint32 group = 0;
        for (int k = 0; k < 3; ++k)
            group = (group << 8) | (i + k < bytes.size() ? quint8(bytes.at(i + k)) : 0u);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.append(character((group >> shift) & 0x3F));
    }
    return out;
}

quint32 byteSum(const QByteArray &bytes)
{
    // The cast to quint8 matters where char is signed: 0xFF would otherwise add -1 instead of 255.
    quint32 sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    return sum;
}

} // namespace

// Flash starts as all 0xFF, the erased state, so "I" finds every sector blank. The prepared list
// is still empty here and gets its entries from reset().
LpcIsp::LpcIsp()
    : flashMemory(int(flashSize), char(0xFF)),
      ramMemory(int(ramSize), '\0'),
      ahbRamMemory(int(ahbRamSize), '\0')
{
    reset();
}

void LpcIsp::reset()
{
    // A half-received line and an unfinished transfer are dropped too, and clearing restarted lets
    // receive() take input again.
    phase = Phase::AwaitQuestion;
    pending.clear();
    echo = true;
    unlocked = false;
    restarted = false;
    // Commands index this list by sector number, so it must hold exactly sectorCount entries.
    prepared = QList<bool>();
    for (int i = 0; i < sectorCount; ++i)
        prepared.append(false);
    block.clear();
    sentBlock.clear();
    transferLeft = 0;
    blockLines = 0;
    syncsIgnored = 0;
}

bool LpcIsp::unplugRequested() const
{
    return faults.unplugAfterLines >= 0 && lines >= faults.unplugAfterLines;
}

// Sectors 0 to 15 have 4 KiB, the later ones 32 KiB: 0x18000 gives 16 + 1 = 17, and the last flash
// byte 0x7FFFF gives 29. Beyond flash the result is -1, which must not be used as an index.
int LpcIsp::sectorOf(quint32 address)
{
    if (address < 0x10000)
        return int(address / 0x1000);
    if (address < flashSize)
        return 16 + int((address - 0x10000) / 0x8000);
    return -1;
}

quint32 LpcIsp::sectorStart(int sector)
{
    return sector < 16 ? quint32(sector) * 0x1000 : 0x10000 + quint32(sector - 16) * 0x8000;
}

quint32 LpcIsp::sectorSize(int sector)
{
    return sector < 16 ? 0x1000 : 0x8000;
}

// The const overload does the lookup; dropping const again is allowed because this one is only
// called on a non-const object.
QByteArray *LpcIsp::region(quint32 address, quint32 length, quint32 *offset)
{
    return const_cast<QByteArray *>(static_cast<const LpcIsp *>(this)->region(address, length, offset));
}

// The whole range has to lie in one memory. If it runs over the end by even one byte, the result
// is nullptr and *offset stays as it was.
const QByteArray *LpcIsp::region(quint32 address, quint32 length, quint32 *offset) const
{
    // In 32 bits, 0xFFFFFFFC + 8 would wrap to 4 and pass for a flash address.
    const quint64 end = quint64(address) + length;
    if (end <= flashSize) {
        *offset = address;
        return &flashMemory;
    }
    if (address >= ramStart && end <= quint64(ramStart) + ramSize) {
        *offset = address - ramStart;
        return &ramMemory;
    }
    if (address >= ahbRamStart && end <= quint64(ahbRamStart) + ahbRamSize) {
        *offset = address - ahbRamStart;
        return &ahbRamMemory;
    }
    return nullptr;
}

bool LpcIsp::isRam(quint32 address, quint32 length) const
{
    quint32 offset = 0;
    const QByteArray *r = region(address, length, &offset);
    return r && r != &flashMemory;
}

bool LpcIsp::isFlash(quint32 address, quint32 length) const
{
    return quint64(address) + length <= flashSize;
}

// Looks at the present flash content, little-endian, so protection begins once such a word is
// written and ends when it is erased.
bool LpcIsp::readProtected() const
{
    const QByteArray word = memory(0x2FC, 4);
    const quint32 value = quint32(quint8(word[0])) | quint32(quint8(word[1])) << 8
        | quint32(quint8(word[2])) << 16 | quint32(quint8(word[3])) << 24;
    return value == 0x12345678u || value == 0x87654321u || value == 0x43218765u;
}

// Returns a copy, or an empty array when the length is negative or the range is not mapped.
QByteArray LpcIsp::memory(quint32 address, int length) const
{
    quint32 offset = 0;
    const QByteArray *r = length >= 0 ? region(address, quint32(length), &offset) : nullptr;
    return r ? r->mid(int(offset), length) : QByteArray();
}

// Bytes that don't fit wholly into one memory are dropped without a sign. Flash is overwritten
// outright here, whereas "C" can only clear bits.
void LpcIsp::setMemory(quint32 address, const QByteArray &bytes)
{
    quint32 offset = 0;
    if (QByteArray *r = region(address, quint32(bytes.size()), &offset))
        r->replace(int(offset), bytes.size(), bytes);
}

// Input may be split anywhere: an unfinished line waits in pending for the next call, and one call
// may carry several lines.
QByteArray LpcIsp::receive(const QByteArray &bytes)
{
    QByteArray out;
    pending.append(bytes);
    while (!pending.isEmpty() && !restarted && !unplugRequested()) {
        const bool silent = faults.silentAfterLines >= 0 && lines >= faults.silentAfterLines;
        if (phase == Phase::AwaitQuestion) {
            // Auto-baud: everything but "?" is noise on a line whose speed is not yet known.
            const int q = pending.indexOf('?');
            if (q < 0) {
                pending.clear();
                break;
            }
            // What follows the "?" is kept; a line end right behind it is skipped later as an
            // empty line.
            pending.remove(0, q + 1);
            ++lines;
            if (silent)
                continue;
            if (syncsIgnored < faults.ignoredSyncs) {
                ++syncsIgnored;
                continue;
            }
            phase = Phase::AwaitSynchronized;
            out += "Synchronized\r\n";
            continue;
        }
        int end = -1;
        for (int i = 0; i < pending.size(); ++i) {
            if (pending.at(i) == '\r' || pending.at(i) == '\n') {
                end = i;
                break;
            }
        }
        if (end < 0)
            break;
        // If "\r" arrives now and "\n" only with the next call, that "\n" forms an empty line and
        // is skipped below.
        int terminator = 1;
        if (pending.at(end) == '\r' && end + 1 < pending.size() && pending.at(end + 1) == '\n')
            terminator = 2;
        const QByteArray line = pending.left(end);
        const QByteArray raw = pending.left(end + terminator);
        pending.remove(0, end + terminator);
        // Extra line ends are ignored, as the bootloader does.
        if (line.isEmpty())
            continue;
        ++lines;
        if (silent)
            continue;
        // Echoing comes before handling, so "A 0" is itself still echoed. While synchronising, the
        // branch below adds the echo itself, and only for the expected word.
        if (echo && phase != Phase::AwaitSynchronized)
            out += raw;
        if (phase == Phase::AwaitSynchronized) {
            if (line == "Synchronized") {
                out += raw + "OK\r\n";
                phase = Phase::AwaitClock;
            } else if (line == "?") {
                out += "Synchronized\r\n";
            } else {
                phase = Phase::AwaitQuestion;
            }
            continue;
        }
        out += handleLine(line);
    }
    // Whatever followed the line that ended the session is discarded, and so is input from later
    // calls, since the loop no longer runs.
    if (restarted || unplugRequested())
        pending.clear();
    return out;
}

QByteArray LpcIsp::handleLine(const QByteArray &line)
{
    switch (phase) {
    case Phase::AwaitClock: {
        quint32 khz = 0;
        // A bad number leaves the phase unchanged, so the host can send the clock again. The value
        // is only checked, not stored.
        if (!parseNumber(line.trimmed(), &khz))
            return code(ParamError);
        phase = Phase::Command;
        return "OK\r\n";
    }
    case Phase::WriteData:
        return writeData(line);
    case Phase::WriteChecksum:
        return writeChecksum(line);
    case Phase::ReadAck:
        return readAck(line);
    // Only Phase::Command gets here; receive() deals with the two synchronising phases itself.
    default:
        return command(line);
    }
}

int LpcIsp::injectedFailure(char letter)
{
    // The mask keeps the index inside the 128 counters.
    const int index = quint8(letter) & 0x7F;
    const int uses = commandUses[index]++;
    // uses is the count before this one: with failAfter at 2, two uses pass and the third and
    // later ones fail.
    if (faults.failCommand != 0 && faults.failCommand == letter && uses >= faults.failAfter)
        return faults.failCode;
    return -1;
}

QByteArray LpcIsp::command(const QByteArray &line)
{
    // A line of blanks becomes a single empty word, which the size check refuses.
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray &name = words.first();
    if (name.size() != 1)
        return code(InvalidCommand);
    const char letter = name.at(0);
    static const QByteArray known = "UAJKNPEIWRCMG";
    if (!known.contains(letter))
        return code(InvalidCommand);
    const int failure = injectedFailure(letter);
    // -1 means carry on, because 0 is already CmdSuccess; a failCode of 0 answers success without
    // running the command.
    if (failure >= 0)
        return code(failure);

    QList<quint32> args;
    for (int i = 1; i < words.size(); ++i) {
        quint32 v = 0;
        // "G" carries its mode letter last; every other argument is decimal.
        if (letter == 'G' && i == 2)
            break;
        if (!parseNumber(words.at(i), &v))
            return code(ParamError);
        args.append(v);
    }
    // By now each word after the letter has become an argument, so a matching count keeps
    // args.at() in range. "G" is the exception and checks both sizes itself.
    auto needs = [&](int count) { return words.size() == count + 1; };

    switch (letter) {
    case 'U':
        if (!needs(1))
            return code(ParamError);
        if (args.at(0) != unlockCode)
            return code(InvalidCode);
        unlocked = true;
        return code(CmdSuccess);
    case 'A':
        if (!needs(1) || args.at(0) > 1)
            return code(ParamError);
        echo = args.at(0) == 1;
        return code(CmdSuccess);
    case 'J':
        return code(CmdSuccess) + QByteArray::number(partId) + "\r\n";
    case 'K':
        // Boot code 4.1, minor byte first.
        return code(CmdSuccess) + "1\r\n4\r\n";
    case 'N':
        return code(CmdSuccess) + "305419896\r\n2271560481\r\n19088743\r\n2882400001\r\n";
    case 'P':
    case 'E':
    case 'I': {
        if (!needs(2))
            return code(ParamError);
        const quint32 first = args.at(0), last = args.at(1);
        if (letter == 'E' && !unlocked)
            return code(CmdLocked);
        if (first > last || last >= quint32(sectorCount))
            return code(InvalidSector);
        if (letter == 'P') {
            for (quint32 s = first; s <= last; ++s)
                prepared[int(s)] = true;
            return code(CmdSuccess);
        }
        if (letter == 'E') {
            // All flags are checked before anything is erased, so a refusal leaves the flash
            // unchanged.
            for (quint32 s = first; s <= last; ++s)
                if (!prepared.at(int(s)))
                    return code(SectorNotPrepared);
            const quint32 start = sectorStart(int(first));
            const quint32 end = sectorStart(int(last)) + sectorSize(int(last));
            flashMemory.replace(int(start), int(end - start), QByteArray(int(end - start), char(0xFF)));
            // Every flag is cleared, also outside the erased range, so each erase or copy needs a
            // new "P".
            for (int s = 0; s < sectorCount; ++s)
                prepared[s] = false;
            return code(CmdSuccess);
        }
        const quint32 start = sectorStart(int(first));
        const quint32 end = sectorStart(int(last)) + sectorSize(int(last));
        for (quint32 a = start; a < end; a += 4) {
            const QByteArray word = flashMemory.mid(int(a), 4);
            if (word != QByteArray(4, char(0xFF))) {
                const quint32 value = quint32(quint8(word[0])) | quint32(quint8(word[1])) << 8
                    | quint32(quint8(word[2])) << 16 | quint32(quint8(word[3])) << 24;
                // The offset counts from the start of the first sector: for "I 1 2", a word at
                // 0x1004 is reported as 4.
                return code(SectorNotBlank) + QByteArray::number(a - start) + "\r\n"
                    + QByteArray::number(value) + "\r\n";
            }
        }
        return code(CmdSuccess);
    }
    case 'W':
    case 'R': {
        if (!needs(2))
            return code(ParamError);
        const quint32 address = args.at(0), count = args.at(1);
        if (address % 4 != 0)
            return code(AddrError);
        if (count == 0 || count % 4 != 0)
            return code(CountError);
        // "W" reaches RAM only; the host changes flash through "E" and "C".
        if (letter == 'W' ? !isRam(address, count) : (!isRam(address, count) && !isFlash(address, count)))
            return code(AddrNotMapped);
        if (letter == 'R' && readProtected())
            return code(CodeReadProtectionEnabled);
        transferAddress = address;
        transferLeft = count;
        block.clear();
        blockLines = 0;
        if (letter == 'W') {
            phase = Phase::WriteData;
            return code(CmdSuccess);
        }
        // The first chunk goes out with the return code, and nextReadChunk() sets the phase that
        // waits for its acknowledgement.
        return code(CmdSuccess) + nextReadChunk();
    }
    case 'C': {
        if (!needs(3))
            return code(ParamError);
        const quint32 dst = args.at(0), src = args.at(1), count = args.at(2);
        if (!unlocked)
            return code(CmdLocked);
        if (src % 4 != 0)
            return code(SrcAddrError);
        if (dst % 256 != 0)
            return code(DstAddrError);
        if (count != 256 && count != 512 && count != 1024 && count != 4096)
            return code(CountError);
        if (!isRam(src, count))
            return code(SrcAddrNotMapped);
        if (!isFlash(dst, count))
            return code(DstAddrNotMapped);
        // A copy can straddle sectors: 4096 bytes to 0xF00 end at 0x1EFF, so sectors 0 and 1 must
        // both be prepared. The isFlash() check above keeps sectorOf() from returning -1.
        for (int s = sectorOf(dst); s <= sectorOf(dst + count - 1); ++s)
            if (!prepared.at(s))
                return code(SectorNotPrepared);
        const QByteArray data = memory(src, int(count));
        // Programming only clears bits; setting them again needs an erase.
        for (quint32 i = 0; i < count; ++i)
            flashMemory[int(dst + i)] = char(quint8(flashMemory.at(int(dst + i))) & quint8(data.at(int(i))));
        // Only copies that passed all checks are counted. The flipped bit is in the middle byte,
        // 128 of 256, and the reply is still success, so the host has to compare or read back to
        // notice.
        if (++copies == faults.corruptCopy)
            flashMemory[int(dst + count / 2)] = char(flashMemory.at(int(dst + count / 2)) ^ 0x10);
        for (int s = 0; s < sectorCount; ++s)
            prepared[s] = false;
        return code(CmdSuccess);
    }
    case 'M': {
        if (!needs(3))
            return code(ParamError);
        const quint32 a = args.at(0), b = args.at(1), count = args.at(2);
        if (a % 4 != 0 || b % 4 != 0)
            return code(AddrError);
        if (count == 0 || count % 4 != 0)
            return code(CountError);
        quint32 offset = 0;
        if (!region(a, count, &offset) || !region(b, count, &offset))
            return code(AddrNotMapped);
        if (readProtected())
            return code(CodeReadProtectionEnabled);
        const QByteArray left = memory(a, int(count)), right = memory(b, int(count));
        for (quint32 i = 0; i < count; ++i)
            if (left.at(int(i)) != right.at(int(i)))
                return code(CompareError) + QByteArray::number(i) + "\r\n";
        return code(CmdSuccess);
    }
    case 'G': {
        if (words.size() != 3 || args.size() != 1)
            return code(ParamError);
        const QByteArray mode = words.at(2);
        if (mode != "T" && mode != "A")
            return code(ParamError);
        if (!unlocked)
            return code(CmdLocked);
        const quint32 address = args.at(0);
        if (address % 4 != 0)
            return code(AddrError);
        quint32 offset = 0;
        if (!region(address, 4, &offset))
            return code(AddrNotMapped);
        // Nothing is executed at the address; the flag stops receive(), and the caller learns of
        // it through hasRestarted().
        restarted = true;
        return code(CmdSuccess);
    }
    }
    return code(InvalidCommand);
}

QByteArray LpcIsp::writeData(const QByteArray &line)
{
    QByteArray data = uuDecode(line);
    // Cutting the excess of the last line keeps the unsigned transferLeft from wrapping below
    // zero.
    if (quint32(data.size()) > transferLeft)
        data.truncate(int(transferLeft));
    block += data;
    transferLeft -= quint32(data.size());
    ++blockLines;
    // A write of 1024 bytes takes 20 lines of 45 bytes (900), a checksum, then lines of 45, 45 and
    // 34 bytes and a second checksum.
    if (blockLines == linesPerBlock || transferLeft == 0)
        phase = Phase::WriteChecksum;
    return {};
}

QByteArray LpcIsp::writeChecksum(const QByteArray &line)
{
    ++checksums;
    quint32 sum = 0;
    const bool right = parseNumber(line.trimmed(), &sum) && sum == byteSum(block);
    // The counter moves on with every checksum line, so an injected "RESEND" hits once and the
    // repeated block can pass.
    if (!right || checksums == faults.resendChecksum) {
        // writeData() subtracted these bytes on arrival, so they are given back before the block
        // is sent again.
        transferLeft += quint32(block.size());
        block.clear();
        blockLines = 0;
        phase = Phase::WriteData;
        return "RESEND\r\n";
    }
    // Only a block with a matching checksum reaches memory.
    setMemory(transferAddress, block);
    transferAddress += quint32(block.size());
    block.clear();
    blockLines = 0;
    phase = transferLeft == 0 ? Phase::Command : Phase::WriteData;
    return "OK\r\n";
}

// Address and remaining count stay as they are until readAck() sees "OK", so calling this again
// repeats the same chunk of at most 900 bytes.
QByteArray LpcIsp::nextReadChunk()
{
    const quint32 length = qMin(transferLeft, quint32(bytesPerReadLine * linesPerBlock));
    sentBlock = memory(transferAddress, int(length));
    QByteArray out;
    for (int i = 0; i < sentBlock.size(); i += bytesPerReadLine)
        out += uuEncode(sentBlock.mid(i, bytesPerReadLine)) + "\r\n";
    out += QByteArray::number(byteSum(sentBlock)) + "\r\n";
    phase = Phase::ReadAck;
    return out;
}

QByteArray LpcIsp::readAck(const QByteArray &line)
{
    if (line == "RESEND") {
        return nextReadChunk();
    }
    if (line != "OK") {
        // Anything but "OK" or "RESEND" abandons the read and is run as a new command.
        phase = Phase::Command;
        return command(line);
    }
    transferAddress += quint32(sentBlock.size());
    transferLeft -= quint32(sentBlock.size());
    // The last "OK" gets no reply beyond its echo.
    if (transferLeft == 0) {
        phase = Phase::Command;
        return {};
    }
    return nextReadChunk();
}

} // namespace pyxsim
