/*
 * Stops the device and sends typed commands, judging both by the status byte at index 2 of the
 * answer. Calls block the calling thread until the exchange returns, and terminate() also sleeps
 * between its polls.
 */
#include "runcontrol.h"

#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QThread>

namespace runcontrol {

const QString unconfirmedStopText = QStringLiteral("the device did not confirm the stop");
const QString noAnswerText = QStringLiteral("No answer from the device");

StopResult terminate(CommunicationManager &exchange)
{
    // The reply to the stop itself is not looked at; the polls below decide the result.
    exchange.send("/_T", Timeout::Short, "Command interrupted!", true, false, true);
    QThread::msleep(10);
    constexpr int maxPolls = 27;
    for (int poll = 1; poll <= maxPolls; ++poll) {
        const std::optional<QByteArray> answer
            = exchange.send("/_c0R", Timeout::Short, "Dummy command", false, false, true);
        // The backquote is 0x60: ready, error code 0. The size test keeps at(2) in range.
        if (answer && answer->size() >= 3 && answer->at(2) == '`')
            return StopResult::Stopped;
        // A closed port will not open again under us.
        if (!answer)
            break;
        if (poll < maxPolls)
            QThread::msleep(100);
    }
    Logger::instance()->log(unconfirmedStopText, true);
    return StopResult::Unconfirmed;
}

CommandAnswer sendCommand(CommunicationManager &exchange, const QString &command, const QString &log)
{
    const std::optional<QByteArray> answer = exchange.send(command, Timeout::Long, log, true, false, false);
    if (!answer)
        return {};
    if (answer->isEmpty()) {
        // The exchange logs answers only; silence must show too, or a mistyped command vanishes.
        Logger::instance()->log(log + QStringLiteral(" -> ") + noAnswerText, true);
        return { CommandResult::NoAnswer, {} };
    }
    const std::optional<uchar> status = statusByte(*answer);
    if (!status)
        return { CommandResult::Unreadable, *answer };
    return { errorCode(*status) != 0 ? CommandResult::Refused : CommandResult::Accepted, *answer };
}

std::optional<uchar> statusByte(const QByteArray &answer)
{
    static const QByteArray endOfAnswer("\x03\r\n", 3);
    // Six bytes are the minimum: two leading bytes, the status and the three end bytes.
    if (answer.size() < 6 || !answer.endsWith(endOfAnswer))
        return std::nullopt;
    const auto status = static_cast<uchar>(answer.at(2));
    // The high half gives the state: 0x63 passes as ready with error code 3, while 0x33 is
    // rejected.
    const uchar half = status & 0xF0;
    if (half != 0x40 && half != 0x60)
        return std::nullopt;
    return status;
}

} // namespace runcontrol
