#include "plugin/serialcontroller.h"

#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "operations/conversions.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"
#include "sequences/macrorecorder.h"

namespace {
const QString microlitres = QString(QChar(0x03BC)) + QLatin1Char('L');

void logLine(const QString &message)
{
    Logger::instance()->log(message, true);
}

quint8 queryResolution(CommunicationManager &exchange)
{
    const std::optional<QByteArray> answer
        = exchange.send("/_?28", Timeout::Short, "Requesting resolution", false, false, true);
    return conversions::resolutionFromPayload(CommunicationManager::retrieveAnswer(answer));
}

// Pick-up and dispense differ only in the move letter and their texts.
struct Move {
    QChar letter;
    QString refused;
    QString verb;
};

void movePlunger(CommunicationManager *exchange, const Move &move, const QString &volumeText, int speed,
    int syringe, double reducer)
{
    const double volume = conversions::volumeFromText(volumeText);
    if (volume == 0.0 || syringe == 0) {
        logLine(
            move.refused + conversions::volumeErrorText(volume) + " syringe = " + QString::number(syringe));
        return;
    }
    if (!exchange)
        return;
    const quint8 mode = queryResolution(*exchange);
    if (mode > 1) {
        logLine("Wrong resolution requested:" + QString::number(mode));
        return;
    }
    const int steps = conversions::volumeToSteps(volume, syringe, mode);
    const QString command = "/_u" + QString::number(speed) + 'N' + QString::number(mode) + move.letter
        + QString::number(steps) + 'R';
    const QString sendLog = move.verb + conversions::realVolumeText(steps, syringe, mode) + ' ' + microlitres
        + " at " + conversions::flowRateText(speed, syringe, reducer) + ' ' + microlitres + "/min.";
    exchange->send(command, Timeout::Short, sendLog, true, false, true);
}

} // namespace

void SerialController::resetPYX()
{
    if (CommunicationManager *exchange = pyxController->communicationManager())
        exchange->send("/_ZR", Timeout::Long, "Initialization of the device.", true, false, true);
}

void SerialController::pausePYX()
{
    if (CommunicationManager *exchange = pyxController->communicationManager())
        exchange->send("/_H", Timeout::Short, "Pause requested!", true, false, true);
}

void SerialController::resumePYX()
{
    if (CommunicationManager *exchange = pyxController->communicationManager())
        exchange->send("/_R", Timeout::Short, "Resume requested!", true, false, true);
}

void SerialController::terminatePYX()
{
    CommunicationManager *exchange = pyxController->communicationManager();
    if (!exchange)
        return;
    // An unconfirmed stop is on the console already; the data show where the device stands.
    [[maybe_unused]] const runcontrol::StopResult result = runcontrol::terminate(*exchange);
    refreshData();
}

void SerialController::pickup(QString volume, int speed, int syringe, double reducer)
{
    movePlunger(pyxController->communicationManager(), { 'P', "no pickup: volume = ", "Picking up " }, volume,
        speed, syringe, reducer);
}

void SerialController::dispense(QString volume, int speed, int syringe, double reducer)
{
    movePlunger(pyxController->communicationManager(), { 'D', "no dispense: volume = ", "Dispensing " },
        volume, speed, syringe, reducer);
}

void SerialController::addDelay(QString delay)
{
    macroRecorder->registerData("/_M" + delay + 'R', delay + " millisecond(s) delay");
}

void SerialController::sendCommand(QString command, QString log)
{
    if (CommunicationManager *exchange = pyxController->communicationManager())
        runcontrol::sendCommand(*exchange, command, log);
}

void SerialController::positionSyringe(int value, int speed, int syringe, double reducer)
{
    CommunicationManager *exchange = pyxController->communicationManager();
    if (syringe == 0 || !exchange)
        return;
    exchange->send("/_u" + QString::number(speed) + 'A' + QString::number(value) + 'R', Timeout::Short,
        "Positioning plunger to " + QString::number(value) + " steps at "
            + conversions::flowRateText(speed, syringe, reducer) + ' ' + microlitres + "/min.",
        true, false, true);
}

void SerialController::selectValve(int number, int mode)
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
    if (CommunicationManager *exchange = pyxController->communicationManager())
        exchange->send("/_" + QString(letter) + QString::number(number) + 'R', Timeout::Short,
            "Switching valve onto PORT" + QString::number(number) + ". " + modeText, true, false, true);
}

bool SerialController::setResolution(int resolution)
{
    // Unsigned comparison: negative values are refused as well.
    if (uint(resolution) > 1) {
        logLine("Wrong resolution requested:" + QString::number(resolution));
        return false;
    }
    CommunicationManager *exchange = pyxController->communicationManager();
    if (!exchange)
        return false;
    const std::optional<QByteArray> answer
        = exchange->send("/_N" + QString::number(resolution) + 'R', Timeout::Short,
            "Resolution of the plunger set to " + QString(resolution == 0 ? "3000" : "24000") + " steps.",
            true, false, true);
    return answer && !answer->isEmpty() && CommunicationManager::answerStatusText(*answer).contains("OK");
}

void SerialController::setSpeed(int speed, int syringe, double reducer)
{
    if (speed < 1) {
        logLine("Wrong speed requested:" + QString::number(speed));
        return;
    }
    if (CommunicationManager *exchange = pyxController->communicationManager())
        exchange->send("/_u" + QString::number(speed) + 'R', Timeout::Short,
            "Speed of the plunger set to " + conversions::flowRateText(speed, syringe, reducer) + ' '
                + microlitres + "/min.",
            true, false, true);
}

void SerialController::setPlungerForce(uint plungerForce)
{
    pyxController->applyPlungerForce(PlungerForces(qint16(quint16(plungerForce))));
}

void SerialController::setValvePortCount(uint portCount)
{
    static const QList<uint> accepted { 4, 6, 8, 10, 12 };
    if (!accepted.contains(portCount)) {
        logLine("Wrong valve port count requested:" + QString::number(portCount));
        return;
    }
    CommunicationManager *exchange = pyxController->communicationManager();
    if (!exchange)
        return;
    exchange->send(
        "/_!80" + QString::number(portCount), Timeout::Long, "New valve selected.", true, false, true);
    refreshData();
}

void SerialController::setSyringeEEPROM(uint syringeVolume)
{
    static const QList<uint> accepted { 25, 50, 100, 250, 500, 1000, 2500, 5000 };
    if (!accepted.contains(syringeVolume))
        return;
    if (CommunicationManager *exchange = pyxController->communicationManager())
        exchange->send("/_@SYRINGE=" + QString::number(syringeVolume) + 'R', Timeout::Long,
            "Syringe volume updated.", false, false, true);
}

void SerialController::refreshData()
{
    CommunicationManager *exchange = pyxController->communicationManager();
    // A firmware update owns the line while its step state is above 1.
    if (!exchange || exchange->getState() > 1 || pyxController->workingMode() < 2)
        return;
    const PumpData data = exchange->fetchData(pyxController->pumpReductionRatio());
    pyxController->setRscommAddress(data.rscomm_address);
    emit dataReceived(data.valvePosition, data.plungerPosition, data.resolution, data.speed,
        data.rscomm_address, data.plunger_force, data.portCount);
}

void SerialController::refreshInfo()
{
    CommunicationManager *exchange = pyxController->communicationManager();
    if (!exchange)
        return;
    const PumpInfo info = exchange->fetchInfo();
    pyxController->setPumpReductionRatio(info.pump_reduction_ratio);
    emit infoReceived(info.pump_ID, info.pump_config, info.firmware_version, info.firmware_checksum,
        info.pump_reduction_ratio, info.syringe_volume_eeprom);
}
