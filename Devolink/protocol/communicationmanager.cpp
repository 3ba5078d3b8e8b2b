#include "communicationmanager.h"

#include "logging/logger.h"
#include "protocol/updatestep.h"

#include <QDeadlineTimer>

namespace {
const QByteArray endOfAnswer("\x03\r\n", 3);
constexpr int framingBytes = 6; // two leading bytes, status byte, ETX CR LF

// Bounds of one exchange, far above any real answer (a few dozen bytes, well under 100 ms at
// 9600 baud once the device starts answering): only a noisy or runaway line reaches them.
constexpr int answerByteCap = 4096;
constexpr int answerMsBeyondWait = 1000;

const char *const errorTexts[16] = {
    nullptr,
    "Initialization error",
    "Invalid command",
    "Invalid operand",
    "Missing trailing [R]",
    "Mixer not initialized",
    "Mixer overload",
    "Device not initialized",
    "Internal failure (valve)",
    "Plunger overload",
    "Valve overload",
    "Plunger move not allowed",
    "Internal failure (plunger)",
    "Internal failure (mixer)",
    "A/D converter failure",
    "Command overflow",
};
} // namespace

// The rest of an exchange: how long it may still listen and how many bytes it may still take.
struct CommunicationManager::Bounds {
    enum Cut { None, Time, Size };
    explicit Bounds(Timeout timeout) : deadline(timeout + answerMsBeyondWait) { }
    QDeadlineTimer deadline;
    int room = answerByteCap;
    Cut cut = None;
};

const QString CommunicationManager::noAnswerText = QStringLiteral("Unable to retrieve answer from device.");

CommunicationManager::CommunicationManager(QSerialPort *port, const PortInfo &portInfo, QObject *parent)
    : QObject(parent), FSM(UpdateStep::all()), serialPort(port), info(portInfo)
{
    // The firmware worker reaches send() through a queued signal carrying a Timeout.
    qRegisterMetaType<Timeout>("Timeout");
}

QByteArray CommunicationManager::payload(const QByteArray &answer)
{
    if (answer.size() < framingBytes)
        return answer.mid(3);
    return answer.mid(3, answer.size() - framingBytes);
}

QString CommunicationManager::retrieveAnswer(const QByteArray &answer)
{
    if (answer.isEmpty())
        return noAnswerText;
    return QString::fromUtf8(payload(answer));
}

QString CommunicationManager::retrieveAnswer(const std::optional<QByteArray> &answer)
{
    return answer ? retrieveAnswer(*answer) : noAnswerText;
}

QString CommunicationManager::answerStatusText(const QByteArray &answer)
{
    if (answer.size() >= 3) {
        const auto status = static_cast<uchar>(answer.at(2));
        if ((status >= 0x40 && status <= 0x4F) || (status >= 0x60 && status <= 0x6F)) {
            const int code = status & 0x0F;
            if (code != 0)
                return QString::fromLatin1(errorTexts[code]);
            if (answer.size() == framingBytes)
                return QStringLiteral("OK");
            if (answer.size() > framingBytes)
                return QStringLiteral("Answer : ") + retrieveAnswer(answer);
            return QStringLiteral("KO");
        }
    }
    // Not a device frame, above all the bootloader's replies; its acknowledgements stay silent.
    const QString text = QString::fromLatin1(answer.constData(), qstrnlen(answer.constData(), answer.size()));
    if (text.contains(QLatin1String("OK\r\n")))
        return QString();
    return text;
}

std::optional<QByteArray> CommunicationManager::send(
    QString data, Timeout timeout, QString sendLog, bool logAnswer, bool expectSignal, bool oneLineAns)
{
    if (!serialPort || !serialPort->isOpen()) {
        Logger::instance()->log(QStringLiteral("Device on port ") + info.portName
                + QStringLiteral(" has been disconnected. Please reconnect a device."),
            true);
        return std::nullopt;
    }
    serialPort->clear(QSerialPort::AllDirections);
    serialPort->readAll();
    serialPort->write(data.toUtf8() + '\r');

    Bounds bounds(timeout);
    QByteArray answer = read(timeout, bounds);
    if (!oneLineAns) {
        // A raw command may be answered by several frames: gather until two reads stay silent.
        int silentReads = 0;
        while (silentReads < 2 && bounds.cut == Bounds::None) {
            const QByteArray more = read(Short, bounds);
            if (more.isEmpty()) {
                ++silentReads;
            } else {
                answer += more;
                silentReads = 0;
            }
        }
    }
    if (bounds.cut != Bounds::None) {
        const QString limit = bounds.cut == Bounds::Time
            ? QStringLiteral("still arriving after %1 ms").arg(timeout + answerMsBeyondWait)
            : QStringLiteral("longer than %1 bytes").arg(answerByteCap);
        Logger::instance()->log(QStringLiteral("Answer to ") + data + QStringLiteral(" on port ")
                + info.portName + QLatin1Char(' ') + limit + QStringLiteral("; the rest is discarded."),
            true);
    }

    if (!answer.isEmpty()) {
        const QString text = answerStatusText(answer);
        if (!text.isNull())
            Logger::instance()->log(sendLog + QStringLiteral(" -> ") + text, logAnswer);
    }
    emit exchanged(data, answer);
    if (logAnswer)
        emit dataSent(data, sendLog);
    if (expectSignal)
        emit readSignal(answer.isEmpty() ? QByteArray("No anwser received") : answer);
    return answer;
}

QByteArray CommunicationManager::read(Timeout timeout, Bounds &bounds)
{
    QByteArray result;
    while (serialPort && serialPort->isOpen()) {
        const qint64 left = bounds.deadline.remainingTime();
        if (left == 0) {
            bounds.cut = Bounds::Time;
            break;
        }
        const int wait = int(qMin<qint64>(timeout, left));
        if (!serialPort->waitForReadyRead(wait)) {
            // Silence shorter than the wait means the deadline, not the device, ended it.
            if (wait < timeout)
                bounds.cut = Bounds::Time;
            break;
        }
        const QByteArray more = serialPort->read(bounds.room);
        result += more;
        bounds.room -= more.size();
        if (result.endsWith(endOfAnswer))
            break;
        if (bounds.room <= 0) {
            bounds.cut = Bounds::Size;
            break;
        }
    }
    return result;
}
