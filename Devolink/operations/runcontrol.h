#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class CommunicationManager;

namespace runcontrol {

// How a stop ended.
enum class StopResult {
    Stopped, // the device answered ready, without an error
    Unconfirmed, // no such answer within the polls: still busy, in error, silent or gone
};

// The line that says so when a stop was not confirmed.
extern const QString unconfirmedStopText;

// Stops the device's running command and waits, polling, until it reports ready without an error
// (at most 27 polls 100 ms apart). It blocks on purpose: letting an event loop run here would let
// the status monitor's polls interleave with ours on the same line. An unconfirmed stop is said
// on the console.
[[nodiscard]] StopResult terminate(CommunicationManager &exchange);

// How the device took a command typed by the user.
enum class CommandResult {
    Accepted, // a device frame without an error code
    Refused, // a device frame with an error code
    Unreadable, // bytes that are no device frame
    NoAnswer, // the device stayed silent
    PortClosed, // nothing was sent
};

struct CommandAnswer {
    CommandResult result = CommandResult::PortClosed;
    QByteArray answer;
};

// The text shown after a command's log when the device did not answer it.
extern const QString noAnswerText;

// Sends a typed command exactly as given, gathering an answer in several pieces, and logs the
// device's verdict on the console, its silence included.
CommandAnswer sendCommand(CommunicationManager &exchange, const QString &command, const QString &log);

// The status byte of a device frame: 0x40 to 0x4F busy, 0x60 to 0x6F ready, the low four bits
// the error code. Anything else, a frame without its end included, is not an answer we can read:
// noise on the line must not pass for a ready or failed device. Several frames are judged by the
// first.
std::optional<uchar> statusByte(const QByteArray &answer);
inline bool isReady(uchar status)
{
    return status & 0x20;
}
inline int errorCode(uchar status)
{
    return status & 0x0F;
}

} // namespace runcontrol
