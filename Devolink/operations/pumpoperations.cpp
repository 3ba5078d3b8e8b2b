/*
 * Turns button actions into the pump's text commands, which start with "/_", and reports what
 * became of them as a Reply. Arguments are checked first, then a command and its log line are
 * built together and sent() makes the blocking exchange. Picking up and dispensing take one more
 * step: they ask the device for its resolution, because the step count depends on it. No settings
 * are remembered between calls, so speed, syringe and reducer come in with each move.
 */
#include "pumpoperations.h"

#include "logging/logger.h"
#include "operations/conversions.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"

namespace {
// Written as a code point, so the Greek mu does not depend on the encoding the source is read in.
const QString microlitres = QString(QChar(0x03BC)) + QLatin1Char('L');

void logLine(const QString &message)
{
    Logger::instance()->log(message, true);
}

// A null exchange ends as NoConnection, just like a closed port, because both reach Reply::of() as
// no value.
Reply sent(CommunicationManager *exchange, const QString &command, Timeout timeout, const QString &sendLog,
    bool logAnswer = true, bool oneLineAns = true)
{
    if (!exchange)
        return Reply::of(std::nullopt);
    return Reply::of(exchange->send(command, timeout, sendLog, logAnswer, false, oneLineAns));
}

// Asks the device each time, since nothing here records what setResolution() last sent. The number
// is narrowed to quint8 and can still be above 1, so the caller has to check it.
quint8 queryResolution(CommunicationManager &exchange)
{
    const std::optional<QByteArray> answer
        = exchange.send("/_?28", Timeout::Short, "Requesting resolution", false, false, true);
    return conversions::resolutionFromPayload(CommunicationManager::retrieveAnswer(answer));
}

// Pick-up and dispense differ only in the move letter and their texts.
struct Move {
    QChar letter;
    // Start of the line logged for an unusable volume or syringe; both values are appended to it.
    QString refused;
    QString verb;
};

// For example, 50 microlitres with a 100 microlitre syringe is half a stroke: a pick-up in mode 0
// ends in "N0P1500R", in mode 1 in "N1P12000R".
Reply movePlunger(CommunicationManager *exchange, const Move &move, const QString &volumeText, int speed,
    int syringe, double reducer)
{
    const double volume = conversions::volumeFromText(volumeText);
    // Text that is no number has become 0 by now, so this test covers it together with a typed
    // zero. A zero syringe must stop here because volumeToSteps() divides by it.
    if (volume == 0.0 || syringe == 0) {
        logLine(
            move.refused + conversions::volumeErrorText(volume) + " syringe = " + QString::number(syringe));
        return Reply::refused();
    }
    // Tested after the arguments, so a wrong volume is logged even without a connection, and
    // before the query, which needs a real exchange.
    if (!exchange)
        return Reply::of(std::nullopt);
    const quint8 mode = queryResolution(*exchange);
    if (mode > 1) {
        logLine("Wrong resolution requested:" + QString::number(mode));
        return Reply::refused();
    }
    const int steps = conversions::volumeToSteps(volume, syringe, mode);
    // N repeats the mode in the same command, so the steps run in the resolution they were
    // calculated for.
    const QString command = "/_u" + QString::number(speed) + 'N' + QString::number(mode) + move.letter
        + QString::number(steps) + 'R';
    // The log names the volume that whole steps give, not the one typed: 0.04 microlitres of a 100
    // microlitre syringe in mode 0 is 1.2 steps, sent as 1 and logged as 0.033.
    const QString sendLog = move.verb + conversions::realVolumeText(steps, syringe, mode) + ' ' + microlitres
        + " at " + conversions::flowRateText(speed, syringe, reducer) + ' ' + microlitres + "/min.";
    return sent(exchange, command, Timeout::Short, sendLog);
}

} // namespace

namespace pumpoperations {

Reply initialise(CommunicationManager *exchange)
{
    return sent(exchange, "/_ZR", Timeout::Long, "Initialization of the device.");
}

Reply pause(CommunicationManager *exchange)
{
    return sent(exchange, "/_H", Timeout::Short, "Pause requested!");
}

Reply resume(CommunicationManager *exchange)
{
    return sent(exchange, "/_R", Timeout::Short, "Resume requested!");
}

Reply pickup(CommunicationManager *exchange, const QString &volume, int speed, int syringe, double reducer)
{
    return movePlunger(
        exchange, { 'P', "no pickup: volume = ", "Picking up " }, volume, speed, syringe, reducer);
}

Reply dispense(CommunicationManager *exchange, const QString &volume, int speed, int syringe, double reducer)
{
    return movePlunger(
        exchange, { 'D', "no dispense: volume = ", "Dispensing " }, volume, speed, syringe, reducer);
}

// The value is already in steps, so no conversion or resolution query is needed; syringe and
// reducer serve the log text alone.
Reply positionPlunger(CommunicationManager *exchange, int value, int speed, int syringe, double reducer)
{
    // Without a syringe there is no flow to name: nothing is logged or sent.
    if (syringe == 0)
        return Reply::refused();
    return sent(exchange, "/_u" + QString::number(speed) + 'A' + QString::number(value) + 'R', Timeout::Short,
        "Positioning plunger to " + QString::number(value) + " steps at "
            + conversions::flowRateText(speed, syringe, reducer) + ' ' + microlitres + "/min.");
}

// Any mode other than 2 or 3 means the shortest way. Port 3 with mode 2 gives "/_I3R".
Reply selectValve(CommunicationManager *exchange, int number, int mode)
{
    QChar letter = 'B';
    QString modeText = "(Shortest Way)";
    if (mode == 2) {
        letter = 'I';
        modeText = "(Clockwise)";
    } else if (mode == 3) {
        letter = 'O';
        modeText = "(Counter-Clockwise)";
    }
    return sent(exchange, "/_" + QString(letter) + QString::number(number) + 'R', Timeout::Short,
        "Switching valve onto PORT" + QString::number(number) + ". " + modeText);
}

Reply setResolution(CommunicationManager *exchange, int resolution)
{
    // Unsigned comparison: negative values are refused as well.
    if (uint(resolution) > 1) {
        logLine("Wrong resolution requested:" + QString::number(resolution));
        return Reply::refused();
    }
    return sent(exchange, "/_N" + QString::number(resolution) + 'R', Timeout::Short,
        "Resolution of the plunger set to " + QString(resolution == 0 ? "3000" : "24000") + " steps.");
}

Reply setSpeed(CommunicationManager *exchange, int speed, int syringe, double reducer)
{
    if (speed < 1) {
        logLine("Wrong speed requested:" + QString::number(speed));
        return Reply::refused();
    }
    return sent(exchange, "/_u" + QString::number(speed) + 'R', Timeout::Short,
        "Speed of the plunger set to " + conversions::flowRateText(speed, syringe, reducer) + ' '
            + microlitres + "/min.");
}

// The count follows the setting number directly, so 6 ports give "/_!806", without a closing R.
Reply setValvePortCount(CommunicationManager *exchange, uint portCount)
{
    static const QList<uint> accepted { 4, 6, 8, 10, 12 };
    if (!accepted.contains(portCount)) {
        logLine("Wrong valve port count requested:" + QString::number(portCount));
        return Reply::refused();
    }
    return sent(exchange, "/_!80" + QString::number(portCount), Timeout::Long, "New valve selected.");
}

Reply setSyringeVolume(CommunicationManager *exchange, uint syringeVolume)
{
    static const QList<uint> accepted { 25, 50, 100, 250, 500, 1000, 2500, 5000 };
    // An unlisted volume is ignored silently.
    if (!accepted.contains(syringeVolume))
        return Reply::refused();
    // The final false keeps the device's answer out of the log, unlike for the moves and settings
    // above.
    return sent(exchange, "/_@SYRINGE=" + QString::number(syringeVolume) + 'R', Timeout::Long,
        "Syringe volume updated.", false);
}

Reply sendCommand(CommunicationManager *exchange, const QString &command, const QString &log)
{
    if (!exchange)
        return Reply::of(std::nullopt);
    // It also says on the console when the device stayed silent.
    const runcontrol::CommandAnswer sent = runcontrol::sendCommand(*exchange, command, log);
    switch (sent.result) {
    case runcontrol::CommandResult::PortClosed:
        return { Reply::NoConnection, {} };
    case runcontrol::CommandResult::NoAnswer:
        return { Reply::Silent, {} };
    // Accepted, Refused and Unreadable all count as Answered, since bytes did come back;
    // Reply::errorCode() still tells them apart.
    default:
        return { Reply::Answered, sent.answer };
    }
}

} // namespace pumpoperations
