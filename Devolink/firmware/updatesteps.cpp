#include "updatesteps.h"

#include "connection/fsm.h"
#include "firmwareimage.h"

#include <QFile>
#include <QUrl>

namespace {

// How an answer appears in messages: its bytes up to the first zero, one character each.
QString answerText(const QByteArray &answer)
{
    const int end = answer.indexOf('\0');
    return QString::fromLatin1(end < 0 ? answer : answer.left(end));
}

} // namespace

void UpdateSteps::send(const QString &data, Timeout timeout, const QString &sendLog, bool expectSignal)
{
    link.sendLine(data, timeout, sendLog, expectSignal);
}

QString UpdateSteps::processData(const QString &url, const QByteArray &answer, FSM &state)
{
    const QString text = answerText(answer);
    switch (state.getState()) {
    case 1:
        state.next();
        return start(url, state);
    case 2:
        return start(url, state);
    case 3:
        if (tries == maxSyncTries)
            return QStringLiteral("Too many synchronization request");
        if (text == QLatin1String("Synchronized\r\n")) {
            send(QStringLiteral("Synchronized"), Timeout::Long, QString(), true);
            link.pause(100);
            state.next();
            return partiallyFinished;
        }
        link.log(QStringLiteral("Requesting synchronization... ( %1 try )").arg(tries), false);
        send(QStringLiteral("?"), Timeout::Long, QStringLiteral("Requesting synchronization..."), true);
        link.pause(100);
        ++tries;
        return partiallyFinished;
    case 4:
        if (!text.contains(QLatin1String("OK\r\n")))
            return QStringLiteral("Wrong answer received from ISP sync: ") + text;
        send(QStringLiteral("12000"), Timeout::Long, QStringLiteral("send 12000"), true);
        link.pause(100);
        state.next();
        return partiallyFinished;
    case 5:
        if (!text.contains(QLatin1String("OK\r\n")))
            return QStringLiteral("Wrong answer received from clock sync: ") + text;
        send(QStringLiteral("A 0"), Timeout::Long, QStringLiteral("send A 0"));
        link.pause(100);
        send(QStringLiteral("P 2 24"), Timeout::Long, QStringLiteral("send P 2 24"), true);
        link.pause(100);
        state.next();
        return partiallyFinished;
    case 6:
        if (!text.startsWith(QLatin1Char('0')))
            return QStringLiteral("Unable to prepare sectors for operations: ") + text;
        send(QStringLiteral("U 23130"), Timeout::Long, QStringLiteral("send U 23130"), true);
        link.pause(100);
        state.next();
        return partiallyFinished;
    case 7:
        if (!text.startsWith(QLatin1Char('0')))
            return QStringLiteral("Unable to unlock command: ") + text;
        send(QStringLiteral("E 2 24"), Timeout::Long, QStringLiteral("send E 2 24"), true);
        link.pause(100);
        state.next();
        return partiallyFinished;
    case 8:
        if (!text.startsWith(QLatin1Char('0')))
            return QStringLiteral("Unable to erase sectors: ") + text;
        return write(state);
    case 9:
        if (!text.startsWith(QLatin1Char('0')))
            link.log(QStringLiteral("Warning: Device might need to be manually restarted"), true);
        if (!link.setBaudRate(9600))
            link.log(QStringLiteral("Unable to set Baud rate to 9600"), false);
        // A refusal judged after the loop's last check must not pass for a written image.
        return link.writeRejected() ? writeFailed : version;
    default:
        return QStringLiteral("Unknown error encountered.");
    }
}

QString UpdateSteps::start(const QString &url, FSM &state)
{
    QFile file(QUrl(url).toLocalFile());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("Unable to open select firmware file");
    image = firmware::padToBlocks(file.readAll());
    file.close();
    const QString mismatch = firmware::typeTagError(image, link.deviceType());
    if (!mismatch.isNull())
        return mismatch;
    version = firmware::imageVersion(image);
    link.log(QStringLiteral("Updating firmware: ") + version, true);
    send(QStringLiteral("/_@FWUPDATER"), Timeout::Long, QStringLiteral("Updating firmware:/_@FWUPDATER"));
    link.pause(600);
    if (!link.setBaudRate(115200))
        link.log(QStringLiteral("Unable to set Baud rate to 115200"), true);
    send(QStringLiteral("?"), Timeout::Long, QStringLiteral("Requesting synchronization (send ?)"), true);
    link.pause(100);
    state.next();
    return partiallyFinished;
}

QString UpdateSteps::write(FSM &state)
{
    const int total = image.size();
    quint32 flash = firstFlashAddress;
    quint32 ram = ramBuffer;
    while (!image.isEmpty()) {
        link.progress(double(total - image.size()) / total * 100.0, total);
        send(QStringLiteral("W %1 32").arg(ram), Timeout::Short, QStringLiteral("send W %1").arg(ram));
        link.pause(70);
        const QByteArray line = image.left(firmware::lineSize);
        image.remove(0, firmware::lineSize);
        send(firmware::uuEncodeLine(line), Timeout::Short, QStringLiteral("send encoded"));
        link.pause(55);
        send(QString::number(firmware::byteSum(line)), Timeout::Short, QStringLiteral("send ckecksum"));
        link.pause(70);
        if (link.interruptionRequested())
            return writeFailed;
        ram += firmware::lineSize;
        if (ram == ramBufferEnd) {
            send(QStringLiteral("P 2 24"), Timeout::Short, QStringLiteral("send P 2 24"));
            link.pause(70);
            const QString copy
                = QStringLiteral("C %1 %2 %3").arg(flash).arg(ramBuffer).arg(firmware::blockSize);
            send(copy, Timeout::Long, QStringLiteral("send ") + copy);
            link.pause(185);
            flash += firmware::blockSize;
            ram = ramBuffer;
        }
    }
    const QByteArray routine = firmware::resetRoutine();
    send(QStringLiteral("W %1 16").arg(resetRoutineAddress), Timeout::Long,
        QStringLiteral("send W %1 16").arg(resetRoutineAddress));
    link.pause(200);
    const QString encoded = firmware::uuEncodeLine(routine);
    send(encoded, Timeout::Long, QStringLiteral("send ") + encoded);
    link.pause(200);
    const QString checksum = QString::number(firmware::byteSum(routine));
    send(checksum, Timeout::Long, QStringLiteral("send ") + checksum);
    link.pause(200);
    send(QStringLiteral("G %1 T").arg(resetRoutineAddress), Timeout::Long,
        QStringLiteral("send G %1 T").arg(resetRoutineAddress), true);
    state.next();
    return partiallyFinished;
}
