#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace pyxsim {

// The serial ISP bootloader of an NXP LPC1768 as bytes in, bytes out: no I/O, no threads, no
// timing. The caller feeds whatever arrived on the line and sends back what receive() returns.
class LpcIsp {
public:
    enum ReturnCode {
        CmdSuccess = 0,
        InvalidCommand = 1,
        SrcAddrError = 2,
        DstAddrError = 3,
        SrcAddrNotMapped = 4,
        DstAddrNotMapped = 5,
        CountError = 6,
        InvalidSector = 7,
        SectorNotBlank = 8,
        SectorNotPrepared = 9,
        CompareError = 10,
        Busy = 11,
        ParamError = 12,
        AddrError = 13,
        AddrNotMapped = 14,
        CmdLocked = 15,
        InvalidCode = 16,
        InvalidBaudRate = 17,
        InvalidStopBit = 18,
        CodeReadProtectionEnabled = 19,
    };

    static constexpr quint32 partId = 637615927;
    static constexpr quint32 flashSize = 512 * 1024;
    static constexpr int sectorCount = 30;
    static constexpr quint32 ramStart = 0x10000000;
    static constexpr quint32 ramSize = 32 * 1024;
    static constexpr quint32 ahbRamStart = 0x2007C000;
    static constexpr quint32 ahbRamSize = 32 * 1024;
    static constexpr quint32 unlockCode = 23130;

    struct Faults {
        // 1-based number of the checksum line (counted since the last reset) answered "RESEND"
        // although it is right; 0 for none.
        int resendChecksum = 0;
        // Command letter that fails with failCode once failAfter of its uses have succeeded.
        char failCommand = 0;
        int failCode = 0;
        int failAfter = 0;
        // Number of "?" that get no answer before synchronisation works.
        int ignoredSyncs = 0;
        // After this many received lines the bootloader stays silent; -1 never.
        int silentAfterLines = -1;
        // After this many received lines the device wants to be unplugged; -1 never.
        int unplugAfterLines = -1;
        // 1-based number of the copy to flash (counted since power-up) that gets one byte
        // wrong, as a worn flash cell would; 0 for none.
        int corruptCopy = 0;
        // Timing of the replies on the line (applied by the line, not here): every
        // replyDelayEvery-th reply goes out replyDelayMs late, and each in replyPieces pieces
        // replyGapMs apart; every reply goes out up to replyJitterMs later still, at random.
        int replyDelayMs = 0;
        int replyDelayEvery = 1;
        int replyPieces = 1;
        int replyGapMs = 0;
        int replyJitterMs = 0;
        // Every duplicateEvery-th reply goes out a second time, duplicateGapMs after the first;
        // 0 for none.
        int duplicateEvery = 0;
        int duplicateGapMs = 0;
    };

    LpcIsp();

    QByteArray receive(const QByteArray &bytes);

    // Power-on: back to waiting for "?", echo on, commands locked, nothing prepared. Memory
    // and the fault counters' settings survive.
    void reset();

    // True once "G" was accepted: the device has left the bootloader and ignores further input
    // until reset().
    bool hasRestarted() const { return restarted; }
    bool unplugRequested() const;

    bool isSynchronized() const { return phase != Phase::AwaitQuestion && phase != Phase::AwaitSynchronized; }
    bool echoOn() const { return echo; }
    bool isUnlocked() const { return unlocked; }
    int receivedLines() const { return lines; }

    const QByteArray &flash() const { return flashMemory; }
    QByteArray memory(quint32 address, int length) const;
    // Loads bytes straight into flash or RAM, as a test fixture or an image already on the part.
    void setMemory(quint32 address, const QByteArray &bytes);

    void setFaults(const Faults &f) { faults = f; }
    const Faults &currentFaults() const { return faults; }

    static int sectorOf(quint32 address);
    static quint32 sectorStart(int sector);
    static quint32 sectorSize(int sector);

private:
    enum class Phase {
        AwaitQuestion,
        AwaitSynchronized,
        AwaitClock,
        Command,
        WriteData,
        WriteChecksum,
        ReadAck
    };

    QByteArray handleLine(const QByteArray &line);
    QByteArray command(const QByteArray &line);
    QByteArray writeData(const QByteArray &line);
    QByteArray writeChecksum(const QByteArray &line);
    QByteArray readAck(const QByteArray &line);
    QByteArray nextReadChunk();
    int injectedFailure(char letter);

    QByteArray *region(quint32 address, quint32 length, quint32 *offset);
    const QByteArray *region(quint32 address, quint32 length, quint32 *offset) const;
    bool isRam(quint32 address, quint32 length) const;
    bool isFlash(quint32 address, quint32 length) const;
    bool readProtected() const;

    QByteArray flashMemory;
    QByteArray ramMemory;
    QByteArray ahbRamMemory;

    Phase phase = Phase::AwaitQuestion;
    QByteArray pending;
    bool echo = true;
    bool unlocked = false;
    bool restarted = false;
    QList<bool> prepared;

    // Transfer in progress for "W" and "R".
    quint32 transferAddress = 0;
    quint32 transferLeft = 0;
    QByteArray block;
    int blockLines = 0;
    QByteArray sentBlock;

    Faults faults;
    int lines = 0;
    int syncsIgnored = 0;
    int checksums = 0;
    int copies = 0;
    int commandUses[128] = {};
};

} // namespace pyxsim
