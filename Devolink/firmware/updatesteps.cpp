/*
 * Drives the update as a state machine in which each call judges the answer to the line sent
 * before and sends the next one. Checks on the file come first, then synchronisation, clock, echo
 * off, prepare, unlock and erase, each a step of its own. The write is a single long step that
 * waits for its replies itself, and the restart step closes the update. A returned text ends the
 * update, as the version or an error; no text means that a reply is still to come.
 */
#include "updatesteps.h"

#include "connection/fsm.h"
#include "firmwareimage.h"
#include "protocol/updatestep.h"

#include <QFile>
#include <QUrl>

#include <algorithm>

namespace {

using Reply = UpdateLink::Reply;

// How an answer appears in messages: its bytes up to the first zero, one character each.
QString answerText(const QByteArray &answer)
{
    // This text has no "OK" and does not begin with "0", so a time-out fails the checks of the
    // steps like a wrong answer.
    if (answer.isEmpty())
        return QStringLiteral("No anwser received");
    const int end = answer.indexOf('\0');
    return QString::fromLatin1(end < 0 ? answer : answer.left(end));
}

// A return code alone, as the bootloader's command handler answers with echo off.
bool isBareReturnCode(const QByteArray &answer)
{
    // "0\r\n" is the shortest match. The size test keeps out a bare "\r\n", whose empty code would
    // pass the digit test.
    if (!answer.endsWith("\r\n") || answer.size() < 3)
        return false;
    const QByteArray code = answer.left(answer.size() - 2);
    return std::all_of(code.cbegin(), code.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

UpdateTimings &currentTimings()
{
    static UpdateTimings timings;
    return timings;
}

} // namespace

UpdateTimings UpdateTimings::scaled(double factor) const
{
    // At least 1 ms, so that a small factor cannot round a wait down to nothing.
    const auto scale = [factor](int ms) { return qMax(1, qRound(ms * factor)); };
    return { scale(handOverMs), scale(replyTimeoutMs), scale(eraseTimeoutMs), scale(settleMs) };
}

UpdateTimings UpdateTimings::current()
{
    return currentTimings();
}

void UpdateTimings::setCurrent(const UpdateTimings &timings)
{
    // No lock guards this. A worker holds its own copy, so a change reaches only updates created
    // later.
    currentTimings() = timings;
}

void UpdateSteps::nextStep(const QString &data, int timeoutMs, const QString &sendLog)
{
    // Returns without waiting: the reply arrives as the answer of the next processData() call.
    link.sendLine(data, Reply::NextStep, timeoutMs, sendLog);
}

std::optional<QString> UpdateSteps::processData(const QString &url, const QByteArray &answer, FSM &state)
{
    const QString text = answerText(answer);
    switch (state.getState()) {
    case UpdateStep::NoUpdate:
        // The first answer only sets the machine going; its content is not looked at.
        state.next();
        return start(url, state);
    case UpdateStep::ImageAndStart:
        return start(url, state);
    case UpdateStep::Synchronisation:
        if (tries == maxSyncTries)
            return QStringLiteral("Too many synchronization request");
        if (text == QLatin1String("Synchronized\r\n")) {
            state.next();
            nextStep(QStringLiteral("Synchronized"), timings.replyTimeoutMs, QString());
            return std::nullopt;
        }
        if (isBareReturnCode(answer)) {
            // An earlier update that failed left the bootloader in its command handler with echo
            // off: it takes "?" for a command, and is synchronised and clocked already.
            link.log(QStringLiteral("The bootloader is synchronized already"), false);
            // Twice, past the echo step to the clock step, where prepare() is entered on the
            // normal path too.
            state.next();
            state.next();
            return prepare(state);
        }
        link.log(QStringLiteral("Requesting synchronization... ( %1 try )").arg(tries), false);
        ++tries;
        nextStep(
            QStringLiteral("?"), timings.replyTimeoutMs, QStringLiteral("Requesting synchronization..."));
        return std::nullopt;
    case UpdateStep::SynchronisationEcho:
        // Searched for rather than compared, because the line's own echo may stand before the
        // "OK".
        if (!text.contains(QLatin1String("OK\r\n")))
            return QStringLiteral("Wrong answer received from ISP sync: ") + text;
        state.next();
        nextStep(QStringLiteral("12000"), timings.replyTimeoutMs, QStringLiteral("send 12000"));
        return std::nullopt;
    case UpdateStep::Clock:
        if (!text.contains(QLatin1String("OK\r\n")))
            return QStringLiteral("Wrong answer received from clock sync: ") + text;
        return prepare(state);
    case UpdateStep::Prepare:
        // Echo is off by now, so the return code comes first in the answer.
        if (!text.startsWith(QLatin1Char('0')))
            return QStringLiteral("Unable to prepare sectors for operations: ") + text;
        state.next();
        nextStep(QStringLiteral("U 23130"), timings.replyTimeoutMs, QStringLiteral("send U 23130"));
        return std::nullopt;
    case UpdateStep::Unlock:
        if (!text.startsWith(QLatin1Char('0')))
            return QStringLiteral("Unable to unlock command: ") + text;
        state.next();
        // The erase has a time-out of its own, apart from that of the other commands.
        nextStep(QStringLiteral("E 2 24"), timings.eraseTimeoutMs, QStringLiteral("send E 2 24"));
        return std::nullopt;
    case UpdateStep::EraseAndWrite:
        if (!text.startsWith(QLatin1Char('0')))
            return QStringLiteral("Unable to erase sectors: ") + text;
        // Returns only when the whole image is written and compared, or at the first failure.
        return write(state);
    case UpdateStep::Restart:
        // The image has passed its comparison by now, so a bad answer warns but leaves the update
        // a success.
        if (!text.startsWith(QLatin1Char('0')))
            link.log(QStringLiteral("Warning: Device might need to be manually restarted"), true);
        if (!link.setBaudRate(9600))
            link.log(QStringLiteral("Unable to set Baud rate to 9600"), false);
        return version;
    default:
        return QStringLiteral("Unknown error encountered.");
    }
}

std::optional<QString> UpdateSteps::prepare(FSM &state)
{
    // Echo off is judged by the next answer, which must then be a bare return code.
    link.sendLine(QStringLiteral("A 0"), Reply::Await, timings.replyTimeoutMs, QStringLiteral("send A 0"));
    state.next();
    nextStep(QStringLiteral("P 2 24"), timings.replyTimeoutMs, QStringLiteral("send P 2 24"));
    return std::nullopt;
}

std::optional<QString> UpdateSteps::start(const QString &url, FSM &state)
{
    // A URL that is not a local file gives an empty name and ends like a file that cannot be
    // opened.
    QFile file(QUrl(url).toLocalFile());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("Unable to open select firmware file");
    image = firmware::padToBlocks(file.readAll());
    file.close();
    // Also refuses an empty file, which has no tag; write() can therefore divide by the image
    // size.
    const QString mismatch = firmware::typeTagError(image, link.deviceType());
    if (!mismatch.isNull())
        return mismatch;
    // Found out before anything is erased: the bootloader would refuse a copy half-way.
    constexpr quint32 capacity = flashEnd - firstFlashAddress;
    if (quint32(image.size()) > capacity) {
        link.log(QStringLiteral("The firmware image (%1 bytes) does not fit the flash (%2 bytes)")
                     .arg(image.size())
                     .arg(capacity),
            true);
        return writeFailed;
    }
    // Kept until the restart step returns it, because write() uses up the image.
    version = firmware::imageVersion(image);
    link.log(QStringLiteral("Updating firmware: ") + version, true);
    link.sendCommand(
        QStringLiteral("/_@FWUPDATER"), Timeout::Long, QStringLiteral("Updating firmware:/_@FWUPDATER"));
    // The command has to leave at the old speed, so the switch comes after this pause. Changing
    // the speed sooner could garble it.
    link.pause(timings.handOverMs);
    // A failure is only logged; the synchronisation that follows shows whether the two sides
    // understand each other.
    if (!link.setBaudRate(115200))
        link.log(QStringLiteral("Unable to set Baud rate to 115200"), true);
    state.next();
    nextStep(
        QStringLiteral("?"), timings.replyTimeoutMs, QStringLiteral("Requesting synchronization (send ?)"));
    return std::nullopt;
}

bool UpdateSteps::accepted(const QString &data, const QString &sendLog, const char *expected)
{
    // Waits for one reply and compares it whole: with "0" expected, "0\r\n" passes, while
    // "0\r\nOK\r\n" and an empty time-out reply do not.
    const QByteArray reply = link.sendLine(data, Reply::Await, timings.replyTimeoutMs, sendLog);
    // With echo off a reply is its line alone: anything more is another line's.
    if (reply == QByteArray(expected) + "\r\n")
        return true;
    const QString what = data.startsWith(QLatin1String("M "))
        ? QStringLiteral("Flash differs from the image: ")
        : QStringLiteral("Bootloader refused the firmware write: ");
    link.log(what + data + QStringLiteral(" -> ") + answerText(reply), true);
    return false;
}

bool UpdateSteps::writeBlock(const QByteArray &block, quint32 flash, int written, int total)
{
    // One block goes to RAM in groups, each closed by a checksum, and is then copied to flash and
    // compared there. The first refusal stops it.
    const QString write = QStringLiteral("W %1 %2").arg(ramBuffer).arg(block.size());
    if (!accepted(write, QStringLiteral("send W %1").arg(ramBuffer), "0"))
        return false;
    // 45 times 20 is 900 bytes, so a block of 4096 makes four full groups and one of 496: eleven
    // full lines and one of a single byte.
    constexpr int groupSize = firmware::dataLineSize * firmware::linesPerChecksum;
    for (int group = 0; group < block.size(); group += groupSize) {
        // Counts the bytes before this group: in an image of 8192, the second block's second group
        // reports 4996 bytes, about 61 percent.
        link.progress(double(written + group) / total * 100.0, total);
        const QByteArray data = block.mid(group, groupSize);
        for (int at = 0; at < data.size(); at += firmware::dataLineSize) {
            // Data lines get no reply of their own, so the time-out of 0 is not used.
            link.sendLine(firmware::uuEncodeLine(data.mid(at, firmware::dataLineSize)), Reply::None, 0,
                QStringLiteral("send encoded"));
            // Asked after each line, since these lines do not wait and would otherwise run on to
            // the checksum.
            if (link.interruptionRequested())
                return false;
        }
        // The sum starts afresh with each group and covers the raw bytes, not the encoded
        // characters.
        if (!accepted(QString::number(firmware::byteSum(data)), QStringLiteral("send ckecksum"), "OK"))
            return false;
    }
    const QString copy = QStringLiteral("C %1 %2 %3").arg(flash).arg(ramBuffer).arg(block.size());
    const QString compare = QStringLiteral("M %1 %2 %3").arg(flash).arg(ramBuffer).arg(block.size());
    // The sectors are prepared again before each copy. The order matters: a refused prepare stops
    // the copy, and a refused copy stops the comparison.
    if (!accepted(QStringLiteral("P 2 24"), QStringLiteral("send P 2 24"), "0")
        || !accepted(copy, QStringLiteral("send ") + copy, "0")
        || !accepted(compare, QStringLiteral("send ") + compare, "0"))
        return false;
    // A further reply means that the ones accepted above may belong to earlier lines. Silence is
    // the good case, so each good block costs the full settling time.
    const QByteArray late = link.listen(timings.settleMs);
    if (late.isEmpty())
        return true;
    link.log(QStringLiteral("Bootloader replies out of step: ") + compare + QStringLiteral(" -> 0\r\n, then ")
            + answerText(late),
        true);
    return false;
}

std::optional<QString> UpdateSteps::write(FSM &state)
{
    // Taken first, because the loop cuts blocks off the image until none is left.
    const int total = image.size();
    // Queued ahead of the first write command, so that from here a late reply leads the next one
    // and fails its check instead of being cleared away.
    link.holdStrayReplies();
    for (int written = 0; !image.isEmpty(); written += firmware::blockSize) {
        const QByteArray block = image.left(firmware::blockSize);
        image.remove(0, firmware::blockSize);
        // The count of bytes written is also the flash offset: the second block goes 4096 bytes
        // above the first.
        if (!writeBlock(block, firstFlashAddress + quint32(written), written, total)
            || link.interruptionRequested())
            return writeFailed;
    }
    // The restart routine's own answers are not judged: the image is in flash and verified,
    // and a failed restart only means the device must be restarted by hand.
    const QByteArray routine = firmware::resetRoutine();
    // The 16 is the length of the routine and has to change with it.
    const QString writeRoutine = QStringLiteral("W %1 16").arg(resetRoutineAddress);
    link.sendLine(writeRoutine, Reply::Await, timings.replyTimeoutMs, QStringLiteral("send ") + writeRoutine);
    // 16 bytes fit one line, so a single checksum follows; for this routine it is 1462.
    const QString encoded = firmware::uuEncodeLine(routine);
    link.sendLine(encoded, Reply::None, 0, QStringLiteral("send ") + encoded);
    const QString checksum = QString::number(firmware::byteSum(routine));
    link.sendLine(checksum, Reply::Await, timings.replyTimeoutMs, QStringLiteral("send ") + checksum);
    // Moved on before the start command goes out, so that its answer, or its time-out, is judged
    // by the restart step.
    state.next();
    nextStep(QStringLiteral("G %1 T").arg(resetRoutineAddress), timings.replyTimeoutMs,
        QStringLiteral("send G %1 T").arg(resetRoutineAddress));
    return std::nullopt;
}
