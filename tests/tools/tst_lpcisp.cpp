/*
 * Drives the simulated bootloader through receive() alone: host bytes go in and the device's
 * answer is the return value, so the tests need no port or event loop. Most tests call
 * synchronise() to reach command mode with echo off, then use talk() to send command lines and
 * compare the last answer. setMemory() and memory() bypass the protocol to plant data and inspect
 * the effect. Unlocking, prepared sectors and half-finished transfers are state of the LpcIsp
 * object and carry over from line to line, so each test or fault case builds its own.
 */
#include "pyxsim/lpcisp.h"

#include <QtTest>

using pyxsim::LpcIsp;

namespace {

// The address lies 768 bytes above 268435456. The command strings spell it out in decimal, so
// changing it here means changing them too.
constexpr quint32 ramBuffer = 268436224;

// A bootloader that has been synchronised at 12000 kHz, with echo switched off.
void synchronise(LpcIsp &isp)
{
    // The order matters: question mark, confirming word, clock, and only then commands. The
    // answers are dropped, so a failed handshake shows up only in the comparisons that follow.
    isp.receive("?");
    isp.receive("Synchronized\r\n");
    isp.receive("12000\r\n");
    isp.receive("A 0\r\n");
}

// Sends each line and returns what the last one was answered.
QByteArray talk(LpcIsp &isp, const QList<QByteArray> &lines)
{
    // Earlier answers are overwritten, so a set-up command that fails is noticed only through its
    // effect on the last answer. An empty list gives an empty array.
    QByteArray answer;
    for (const QByteArray &line : lines)
        answer = isp.receive(line + "\r\n");
    return answer;
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // As 7 is odd, the values repeat only after 256 bytes. With seed 3 they start 3, 10, 17, and
    // index 37 gives 262, which the mask wraps to 6.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

} // namespace

class TestLpcIsp : public QObject {
    Q_OBJECT

private slots:
    void synchronisationEchoesUntilEchoIsOff();
    void ignoresNoiseBeforeTheQuestionMark();
    void lineEndsMayBeCrOnly();
    void returnCodes_data();
    void returnCodes();
    void writeToRamWithChecksum();
    void wrongChecksumAsksForResend();
    void checksumComesEveryTwentyLines();
    void prepareIsConsumedByCopy();
    void copyOnlyClearsBits();
    void eraseSetsSectorsBlank();
    void readSendsEncodedLinesAndChecksum();
    void faults();
    void goRestartsAndIgnoresFurtherInput();
};

void TestLpcIsp::synchronisationEchoesUntilEchoIsOff()
{
    LpcIsp isp;
    QVERIFY(!isp.isSynchronized());
    QCOMPARE(isp.receive("?"), QByteArray("Synchronized\r\n"));
    QCOMPARE(isp.receive("Synchronized\r\n"), QByteArray("Synchronized\r\nOK\r\n"));
    QCOMPARE(isp.receive("12000\r\n"), QByteArray("12000\r\nOK\r\n"));
    QVERIFY(isp.isSynchronized());
    QCOMPARE(isp.receive("J\r\n"), QByteArray("J\r\n0\r\n637615927\r\n"));
    // The line that switches echo off is still echoed, because echo is on while it arrives. For
    // the same reason "A 1" below comes back without its echo.
    QCOMPARE(isp.receive("A 0\r\n"), QByteArray("A 0\r\n0\r\n"));
    QVERIFY(!isp.echoOn());
    QCOMPARE(isp.receive("J\r\n"), QByteArray("0\r\n637615927\r\n"));
    QCOMPARE(isp.receive("A 1\r\n"), QByteArray("0\r\n"));
    QCOMPARE(isp.receive("K\r\n"), QByteArray("K\r\n0\r\n1\r\n4\r\n"));
}

void TestLpcIsp::ignoresNoiseBeforeTheQuestionMark()
{
    LpcIsp isp;
    QCOMPARE(isp.receive("/_@FWUPDATER\r"), QByteArray());
    QCOMPARE(isp.receive("xx?"), QByteArray("Synchronized\r\n"));
    // A host that is not sure it was heard asks again; a wrong line starts over.
    QCOMPARE(isp.receive("?\r\n"), QByteArray("Synchronized\r\n"));
    // One wrong letter drops the handshake. The correct word right after it is then ignored too,
    // since the device waits for a new question mark.
    QCOMPARE(isp.receive("Synchronised\r\n"), QByteArray());
    QCOMPARE(isp.receive("Synchronized\r\n"), QByteArray());
    QVERIFY(!isp.isSynchronized());
}

void TestLpcIsp::lineEndsMayBeCrOnly()
{
    // The update sends every line with a carriage return only, the "?" included.
    LpcIsp isp;
    QCOMPARE(isp.receive("?\r"), QByteArray("Synchronized\r\n"));
    // The echo keeps the line end that was received, a lone carriage return, while the device's
    // own answers still end with both characters.
    QCOMPARE(isp.receive("Synchronized\r"), QByteArray("Synchronized\rOK\r\n"));
    QCOMPARE(isp.receive("12000\r"), QByteArray("12000\rOK\r\n"));
    QCOMPARE(isp.receive("A 0\r"), QByteArray("A 0\r0\r\n"));
    // A line may also arrive in pieces; nothing is answered before its end.
    QCOMPARE(isp.receive("P 2 "), QByteArray());
    QCOMPARE(isp.receive("24\r"), QByteArray("0\r\n"));
}

void TestLpcIsp::returnCodes_data()
{
    // The column names must match the QFETCH names in returnCodes(). Only the last line's answer
    // is compared, so the lines before it are preparation.
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("answer");

    auto row = [](const char *name, QList<QByteArray> lines, const char *answer) {
        QTest::newRow(name) << lines << QByteArray(answer);
    };
    row("unknown command", { "X 1" }, "1\r\n");
    row("lower case", { "u 23130" }, "1\r\n");
    row("wrong unlock code", { "U 1234" }, "16\r\n");
    row("unlock without code", { "U" }, "12\r\n");
    row("unlock", { "U 23130" }, "0\r\n");
    row("echo value out of range", { "A 2" }, "12\r\n");
    row("prepare", { "P 2 24" }, "0\r\n");
    row("prepare reversed", { "P 3 2" }, "7\r\n");
    row("prepare beyond sector 29", { "P 0 30" }, "7\r\n");
    row("prepare not a number", { "P a 2" }, "12\r\n");
    // Preparing works on a locked device but erasing does not, so this answers 15 rather than 0.
    row("erase locked", { "P 2 24", "E 2 24" }, "15\r\n");
    row("erase unprepared", { "U 23130", "E 2 24" }, "9\r\n");
    // The prepared sectors must cover the whole range to erase; here 11 to 24 are missing.
    row("erase partly prepared", { "U 23130", "P 2 10", "E 2 24" }, "9\r\n");
    row("erase", { "U 23130", "P 2 24", "E 2 24" }, "0\r\n");
    row("write misaligned", { "W 268436226 4" }, "13\r\n");
    row("write count not a multiple of 4", { "W 268436224 6" }, "6\r\n");
    row("write into flash", { "W 8192 32" }, "14\r\n");
    // The write starts 32764 bytes above 268435456, so its 8 bytes run 4 past the 32768 byte
    // boundary. The start address alone would be valid.
    row("write past the end of RAM", { "W 268468220 8" }, "14\r\n");
    row("write", { "W 268436224 32" }, "0\r\n");
    row("copy locked", { "P 2 2", "C 8192 268436224 4096" }, "15\r\n");
    row("copy unprepared", { "U 23130", "C 8192 268436224 4096" }, "9\r\n");
    // 8320 is 8192 + 128, which is a multiple of 4 but not of 256. The source two bytes off in the
    // next row breaks the looser rule for RAM addresses.
    row("copy destination misaligned", { "U 23130", "P 2 2", "C 8320 268436224 256" }, "3\r\n");
    row("copy source misaligned", { "U 23130", "P 2 2", "C 8192 268436226 256" }, "2\r\n");
    // Being a multiple of 256 is not enough: 2048 is refused, while 256 and 4096 are accepted
    // elsewhere in these tests.
    row("copy odd count", { "U 23130", "P 2 2", "C 8192 268436224 2048" }, "6\r\n");
    row("copy from flash", { "U 23130", "P 2 2", "C 8192 4096 256" }, "4\r\n");
    row("copy beyond flash", { "U 23130", "P 29 29", "C 524288 268436224 256" }, "5\r\n");
    row("copy", { "U 23130", "P 2 2", "C 8192 268436224 4096" }, "0\r\n");
    // The 512 bytes from 12032 end at 12544 and so cross into sector 3, which starts at 12288.
    // Only sector 2 is prepared, hence 9.
    row("copy across sectors", { "U 23130", "P 2 2", "C 12032 268436224 512" }, "9\r\n");
    row("go locked", { "G 268435456 T" }, "15\r\n");
    row("go bad mode", { "U 23130", "G 268435456 X" }, "12\r\n");
    row("go misaligned", { "U 23130", "G 268435458 T" }, "13\r\n");
    row("go unmapped", { "U 23130", "G 4026531840 T" }, "14\r\n");
    row("read misaligned", { "R 2 4" }, "13\r\n");
    row("read unmapped", { "R 536870912 4" }, "14\r\n");
    // Both ranges are blank flash, all 0xFF, so they match. In the next row RAM still holds zeros,
    // so the difference is found at offset 0, the second line of the answer.
    row("compare equal", { "M 8192 12288 8" }, "0\r\n");
    row("compare different", { "M 8192 268436224 8" }, "10\r\n0\r\n");
    row("blank check", { "I 2 24" }, "0\r\n");
    row("blank check invalid", { "I 30 30" }, "7\r\n");
    row("part id", { "J" }, "0\r\n637615927\r\n");
}

void TestLpcIsp::returnCodes()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, answer);
    LpcIsp isp;
    synchronise(isp);
    QCOMPARE(talk(isp, lines), answer);
}

void TestLpcIsp::writeToRamWithChecksum()
{
    LpcIsp isp;
    synchronise(isp);
    QCOMPARE(talk(isp, { "W 268436224 4" }), QByteArray("0\r\n"));
    // The first character carries the length: "$" is 36, less 32 gives 4 bytes. The rest decodes
    // to "abcd", whose bytes 97 + 98 + 99 + 100 sum to the checksum 394. Data lines get no answer
    // of their own.
    QCOMPARE(talk(isp, { "$86)C9```" }), QByteArray());
    QCOMPARE(talk(isp, { "394" }), QByteArray("OK\r\n"));
    QCOMPARE(isp.memory(ramBuffer, 4), QByteArray("abcd"));
    // Back in command mode afterwards; the write never reached flash.
    QCOMPARE(talk(isp, { "J" }), QByteArray("0\r\n637615927\r\n"));
    QCOMPARE(isp.memory(8192, 4), QByteArray(4, char(0xFF)));

    // With echo on, data and checksum lines come back before the answer.
    isp.receive("A 1\r\n");
    QCOMPARE(isp.receive("W 268436228 32\r\n"), QByteArray("W 268436228 32\r\n0\r\n"));
    // "@" is 64, less 32 gives 32 bytes, here the values 0 to 31, which sum to 496. Zero bits are
    // written as a backquote rather than a space.
    const QByteArray line = "@``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\`";
    QCOMPARE(isp.receive(line + "\r\n"), line + "\r\n");
    QCOMPARE(isp.receive("496\r\n"), QByteArray("496\r\nOK\r\n"));
    QByteArray counting;
    for (int i = 0; i < 32; ++i)
        counting.append(char(i));
    QCOMPARE(isp.memory(ramBuffer + 4, 32), counting);
}

void TestLpcIsp::wrongChecksumAsksForResend()
{
    LpcIsp isp;
    synchronise(isp);
    talk(isp, { "W 268436224 4", "$86)C9```" });
    QCOMPARE(talk(isp, { "395" }), QByteArray("RESEND\r\n"));
    // The bytes reach RAM only once their checksum is accepted, so a refused block leaves the old
    // contents.
    QCOMPARE(isp.memory(ramBuffer, 4), QByteArray(4, '\0'));
    // A garbled line fails its checksum too; the resent block is taken.
    talk(isp, { "$86)" });
    QCOMPARE(talk(isp, { "394" }), QByteArray("RESEND\r\n"));
    talk(isp, { "$86)C9```" });
    QCOMPARE(talk(isp, { "394" }), QByteArray("OK\r\n"));
    QCOMPARE(isp.memory(ramBuffer, 4), QByteArray("abcd"));
}

void TestLpcIsp::checksumComesEveryTwentyLines()
{
    // 21 lines of 4 bytes: the checksum is due after line 20 and after the last one.
    LpcIsp isp;
    synchronise(isp);
    QCOMPARE(talk(isp, { "W 268436224 84" }), QByteArray("0\r\n"));
    for (int i = 0; i < 20; ++i)
        QCOMPARE(talk(isp, { "$86)C9```" }), QByteArray());
    // The sum covers one block only: 20 * 394 = 7880 here, then 394 again for the last line rather
    // than a running total of 8274.
    QCOMPARE(talk(isp, { QByteArray::number(20 * 394) }), QByteArray("OK\r\n"));
    talk(isp, { "$86)C9```" });
    QCOMPARE(talk(isp, { "394" }), QByteArray("OK\r\n"));
    QCOMPARE(isp.memory(ramBuffer + 80, 4), QByteArray("abcd"));
    QCOMPARE(talk(isp, { "J" }), QByteArray("0\r\n637615927\r\n"));
}

void TestLpcIsp::prepareIsConsumedByCopy()
{
    LpcIsp isp;
    synchronise(isp);
    const QByteArray data = pattern(4096, 3);
    isp.setMemory(ramBuffer, data);
    QCOMPARE(talk(isp, { "U 23130", "P 2 3", "C 8192 268436224 4096" }), QByteArray("0\r\n"));
    QCOMPARE(isp.memory(8192, 4096), data);
    // Sector 3 was prepared along with sector 2 but not written to. The successful copy still used
    // up the whole preparation, so writing to 12288 needs a new "P".
    QCOMPARE(talk(isp, { "C 12288 268436224 4096" }), QByteArray("9\r\n"));
    QCOMPARE(talk(isp, { "P 2 24", "E 2 24" }), QByteArray("0\r\n"));
    QCOMPARE(talk(isp, { "E 2 24" }), QByteArray("9\r\n"));
}

void TestLpcIsp::copyOnlyClearsBits()
{
    LpcIsp isp;
    synchronise(isp);
    isp.setMemory(ramBuffer, QByteArray(256, char(0x0F)));
    talk(isp, { "U 23130", "P 2 2", "C 8192 268436224 256" });
    isp.setMemory(ramBuffer, QByteArray(256, char(0x3C)));
    talk(isp, { "P 2 2", "C 8192 268436224 256" });
    // Programming can turn ones into zeros but not back, so the second copy yields 0x0F & 0x3C =
    // 0x0C. Getting 0x3C would take an erase in between.
    QCOMPARE(isp.memory(8192, 256), QByteArray(256, char(0x0C)));
}

void TestLpcIsp::eraseSetsSectorsBlank()
{
    LpcIsp isp;
    synchronise(isp);
    isp.setMemory(0x1000, QByteArray(4, 'x'));
    isp.setMemory(0x2000 + 8, QByteArray("\x01\x02\x03\x04", 4));
    isp.setMemory(0x10000, QByteArray(4, 'y'));
    // The answer is the code 8, the offset of the first word that is not blank, and that word. The
    // offset counts from 0x2000, the start of sector 2, and the bytes 1, 2, 3, 4 read with the
    // lowest first are 0x04030201, or 67305985.
    QCOMPARE(talk(isp, { "I 2 24" }), QByteArray("8\r\n8\r\n67305985\r\n"));
    QCOMPARE(talk(isp, { "U 23130", "P 2 24", "E 2 24" }), QByteArray("0\r\n"));
    QCOMPARE(talk(isp, { "I 2 24" }), QByteArray("0\r\n"));
    // Sector 1 lies outside the range and keeps its contents.
    QCOMPARE(isp.memory(0x1000, 4), QByteArray(4, 'x'));
    QCOMPARE(isp.memory(0x10000, 4), QByteArray(4, char(0xFF)));
}

void TestLpcIsp::readSendsEncodedLinesAndChecksum()
{
    LpcIsp isp;
    synchronise(isp);
    isp.setMemory(8192, "abcd");
    QCOMPARE(talk(isp, { "R 8192 4" }), QByteArray("0\r\n$86)C9```\r\n394\r\n"));
    // The repeat holds the data and checksum without the return code. The device stays in the
    // transfer until the host answers OK, and only then takes commands again.
    QCOMPARE(talk(isp, { "RESEND" }), QByteArray("$86)C9```\r\n394\r\n"));
    QCOMPARE(talk(isp, { "OK" }), QByteArray());
    QCOMPARE(talk(isp, { "J" }), QByteArray("0\r\n637615927\r\n"));

    // Code read protection in the image shuts reading out.
    isp.setMemory(0x2FC, QByteArray("\x78\x56\x34\x12", 4));
    QCOMPARE(talk(isp, { "R 8192 4" }), QByteArray("19\r\n"));
}

void TestLpcIsp::faults()
{
    {
        LpcIsp isp;
        LpcIsp::Faults f;
        f.ignoredSyncs = 2;
        isp.setFaults(f);
        QCOMPARE(isp.receive("?"), QByteArray());
        QCOMPARE(isp.receive("?"), QByteArray());
        QCOMPARE(isp.receive("?"), QByteArray("Synchronized\r\n"));
    }
    {
        LpcIsp isp;
        LpcIsp::Faults f;
        f.resendChecksum = 2;
        isp.setFaults(f);
        synchronise(isp);
        // The fault counts checksum lines. The first passes, the second is refused although it is
        // right, and the same block sent again goes through.
        QCOMPARE(talk(isp, { "W 268436224 4", "$86)C9```", "394" }), QByteArray("OK\r\n"));
        QCOMPARE(talk(isp, { "W 268436224 4", "$86)C9```", "394" }), QByteArray("RESEND\r\n"));
        QCOMPARE(talk(isp, { "$86)C9```", "394" }), QByteArray("OK\r\n"));
    }
    {
        LpcIsp isp;
        LpcIsp::Faults f;
        f.failCommand = 'C';
        f.failCode = LpcIsp::SectorNotPrepared;
        f.failAfter = 1;
        isp.setFaults(f);
        synchronise(isp);
        QCOMPARE(talk(isp, { "U 23130", "P 2 2", "C 8192 268436224 256" }), QByteArray("0\r\n"));
        QCOMPARE(talk(isp, { "P 2 2", "C 8192 268436224 256" }), QByteArray("9\r\n"));
        // The failed copy did not use up the preparation made just before it, so the erase
        // succeeds without another "P".
        QCOMPARE(talk(isp, { "E 2 2" }), QByteArray("0\r\n"));
    }
    {
        // The second copy gets one byte wrong, which the compare finds.
        LpcIsp isp;
        LpcIsp::Faults f;
        f.corruptCopy = 2;
        isp.setFaults(f);
        synchronise(isp);
        isp.setMemory(ramBuffer, pattern(4096, 3));
        // Each copy consumes the preparation, so "P" is repeated in the loop. The damaged byte
        // sits at offset 2048, the middle of the second copy, and the copy itself still reports
        // success.
        for (const char *flash : { "8192", "12288" }) {
            const QByteArray copy = QByteArray(" ") + flash + " 268436224 4096";
            QCOMPARE(talk(isp, { "U 23130", "P 2 3", "C" + copy }), QByteArray("0\r\n"));
        }
        QCOMPARE(talk(isp, { "M 8192 268436224 4096" }), QByteArray("0\r\n"));
        QCOMPARE(talk(isp, { "M 12288 268436224 4096" }), QByteArray("10\r\n2048\r\n"));
    }
    {
        LpcIsp isp;
        LpcIsp::Faults f;
        f.silentAfterLines = 5;
        f.unplugAfterLines = 7;
        isp.setFaults(f);
        synchronise(isp);
        QCOMPARE(isp.receivedLines(), 4);
        QCOMPARE(talk(isp, { "J" }), QByteArray("0\r\n637615927\r\n"));
        QCOMPARE(talk(isp, { "J" }), QByteArray());
        QVERIFY(!isp.unplugRequested());
        talk(isp, { "J" });
        QVERIFY(isp.unplugRequested());
    }
}

void TestLpcIsp::goRestartsAndIgnoresFurtherInput()
{
    LpcIsp isp;
    synchronise(isp);
    QCOMPARE(talk(isp, { "U 23130", "G 268435456 T" }), QByteArray("0\r\n"));
    QVERIFY(isp.hasRestarted());
    // Once the program has been started, not even a question mark brings the bootloader back. Only
    // reset() does, and it also locks the device and turns echo on again.
    QCOMPARE(isp.receive("J\r\n?"), QByteArray());
    isp.reset();
    QVERIFY(!isp.hasRestarted());
    QVERIFY(!isp.isUnlocked());
    QVERIFY(isp.echoOn());
    QCOMPARE(isp.receive("?"), QByteArray("Synchronized\r\n"));
}

QTEST_GUILESS_MAIN(TestLpcIsp)
#include "tst_lpcisp.moc"
