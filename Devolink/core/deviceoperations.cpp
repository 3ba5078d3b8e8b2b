// The device's operations: each goes to the current connection's exchange.
#include "core/pumpdevice.h"

#include "connection/pyxcontroller.h"
#include "operations/pumpoperations.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"
#include "protocol/updatestep.h"

namespace {
// Reduces an exchange's outcome to a number, so that callers test one thing: no answer, an empty
// answer and text that is not a whole decimal number all give nullopt. The value stays 64 bits
// wide here, and each caller narrows it to the type it keeps.
std::optional<qint64> numberAnswer(const std::optional<QByteArray> &answer)
{
    if (!answer || answer->isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = CommunicationManager::retrieveAnswer(*answer).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}
} // namespace

// --- run control ---

Reply PumpDevice::initialise()
{
    return pumpoperations::initialise(exchange());
}

Reply PumpDevice::pause()
{
    return pumpoperations::pause(exchange());
}

Reply PumpDevice::resume()
{
    return pumpoperations::resume(exchange());
}

bool PumpDevice::stop()
{
    CommunicationManager *manager = exchange();
    // The stop below dereferences the exchange, so a missing connection has to end here, with
    // nothing stopped and no data fetched.
    if (!manager)
        return false;
    // An unconfirmed stop is on the console already; the data show where the device stands.
    const bool confirmed = runcontrol::terminate(*manager) == runcontrol::StopResult::Stopped;
    refreshData();
    return confirmed;
}

// --- plunger, valve and settings ---

Reply PumpDevice::pickup(const QString &volume, int speed, int syringe, double reducer)
{
    return pumpoperations::pickup(exchange(), volume, speed, syringe, reducer);
}

Reply PumpDevice::dispense(const QString &volume, int speed, int syringe, double reducer)
{
    return pumpoperations::dispense(exchange(), volume, speed, syringe, reducer);
}

Reply PumpDevice::positionPlunger(int steps, int speed, int syringe, double reducer)
{
    return pumpoperations::positionPlunger(exchange(), steps, speed, syringe, reducer);
}

Reply PumpDevice::setSpeed(int speed, int syringe, double reducer)
{
    return pumpoperations::setSpeed(exchange(), speed, syringe, reducer);
}

Reply PumpDevice::setResolution(int resolution)
{
    return pumpoperations::setResolution(exchange(), resolution);
}

Reply PumpDevice::selectValve(int port, int mode)
{
    return pumpoperations::selectValve(exchange(), port, mode);
}

// Wraps a force beyond 16 bits rather than rejecting it: 40000 is passed on as -25536 and 70000 as
// 4464. A refusal comes back beside the answer, not in it, so the flag is checked before the
// optional becomes a reply.
Reply PumpDevice::setPlungerForce(int force)
{
    bool refused = false;
    // The low 16 bits, signed, as the controller keeps a force.
    const std::optional<QByteArray> sent
        = pyx->applyPlungerForce(PlungerForces(qint16(quint16(force))), &refused);
    return refused ? Reply::refused() : Reply::of(sent);
}

Reply PumpDevice::setValvePortCount(uint portCount)
{
    CommunicationManager *manager = exchange();
    const Reply reply = pumpoperations::setValvePortCount(manager, portCount);
    // Each outcome but a refusal is followed by a refresh, so that lastData, from which estimate()
    // takes the port count, can pick up the new one.
    if (manager && reply.outcome != Reply::Refused)
        refreshData();
    return reply;
}

Reply PumpDevice::setSyringeVolume(uint syringeVolume)
{
    return pumpoperations::setSyringeVolume(exchange(), syringeVolume);
}

Reply PumpDevice::sendCommand(const QString &command, const QString &log)
{
    return pumpoperations::sendCommand(exchange(), command, log);
}

Reply PumpDevice::runSequence(const QString &sequence, const QString &log)
{
    return pumpoperations::sendCommand(exchange(), sequence, log);
}

// Builds the start state in layers: the defaults of SequenceStart, then the syringe and the
// connection's settings, then the last data read. Connecting clears lastData, so until the first
// refreshData() the defaults stand for speed, resolution, plunger and valve.
RunEstimate PumpDevice::estimate(const QString &sequence, int syringe) const
{
    SequenceStart start;
    start.syringeVolume = syringe;
    // The ratio is kept in hundredths, so 250 becomes 2.5; a ratio of 0 leaves the default in
    // place.
    if (pyx->pumpReductionRatio() > 0)
        start.reductionRatio = pyx->pumpReductionRatio() / 100.0;
    start.hasPlunger = pyx->deviceType() != TARQE && pyx->deviceType() != TARXU;
    if (lastData) {
        start.resolution = lastData->resolution;
        start.speed = int(lastData->speed);
        start.plungerPosition = lastData->plungerPosition;
        start.valvePort = int(lastData->valvePosition);
        // A count of 0 is not taken over; the default port count stays.
        if (lastData->portCount > 0)
            start.portCount = lastData->portCount;
    }
    RunEstimate run;
    run.detail = estimateSequence(sequence, start);
    // The refusal alone decides validity. The figures are copied either way, so a refused sequence
    // still shows what it had reached, with 1500 ms given as 1.5 seconds.
    run.valid = run.detail.refusal == SequenceRefusal::None;
    run.seconds = run.detail.durationMs / 1000.0;
    run.pickedUpMicrolitres = run.detail.pickedUpUl;
    run.dispensedMicrolitres = run.detail.dispensedUl;
    if (!run.valid)
        run.error = refusalText(run.detail.refusal)
            + (run.detail.refusal == SequenceRefusal::TooLong
                    ? QStringLiteral("; the figures are a lower bound")
                    : QString())
            + QStringLiteral(" (at character %1)").arg(run.detail.refusedAt);
    return run;
}

// --- readings ---

std::optional<PumpData> PumpDevice::refreshData()
{
    CommunicationManager *manager = exchange();
    // A firmware update owns the line while its step is set.
    if (!manager || manager->getState() != UpdateStep::NoUpdate || pyx->workingMode() < PremiumOEM)
        return std::nullopt;
    // The fetch is handed the reduction ratio held by the connection, which refreshInfo() updates.
    const PumpData data = manager->fetchData(pyx->pumpReductionRatio());
    pyx->setRscommAddress(data.rscomm_address);
    // The caches are filled before the signal goes out, so a slot that calls estimate() already
    // works from the new data. Live readings fall back on knownPosition and knownValve when a
    // query brings nothing.
    lastData = data;
    knownPosition = data.plungerPosition;
    knownValve = data.valvePosition;
    emit dataReceived(data.valvePosition, data.plungerPosition, data.resolution, data.speed,
        data.rscomm_address, data.plunger_force, data.portCount);
    return data;
}

std::optional<PumpInfo> PumpDevice::refreshInfo()
{
    CommunicationManager *manager = exchange();
    if (!manager)
        return std::nullopt;
    const PumpInfo info = manager->fetchInfo();
    // Stored before the signal, since refreshData() and estimate() read the ratio from the
    // connection.
    pyx->setPumpReductionRatio(info.pump_reduction_ratio);
    emit infoReceived(info.pump_ID, info.pump_config, info.firmware_version, info.firmware_checksum,
        info.pump_reduction_ratio, info.syringe_volume_eeprom);
    return info;
}

// A failed query returns nullopt but leaves knownPosition alone; readLiveStep() can then report
// that older value, marked as last known.
std::optional<qint32> PumpDevice::plungerPosition()
{
    CommunicationManager *manager = exchange();
    if (!manager || manager->getState() != UpdateStep::NoUpdate)
        return std::nullopt;
    const std::optional<qint64> value = numberAnswer(
        manager->send(QStringLiteral("/_?"), Short, QStringLiteral("Retrieving plunger position."), false));
    if (!value)
        return std::nullopt;
    knownPosition = qint32(*value);
    return knownPosition;
}

std::optional<quint32> PumpDevice::valvePort()
{
    CommunicationManager *manager = exchange();
    if (!manager || manager->getState() != UpdateStep::NoUpdate)
        return std::nullopt;
    const std::optional<qint64> value = numberAnswer(
        manager->send(QStringLiteral("/_?6"), Short, QStringLiteral("Retrieving valve position."), false));
    // The port is kept unsigned, so a negative number has to be dropped first: -1 would turn into
    // port 4294967295.
    if (!value || *value < 0)
        return std::nullopt;
    knownValve = quint32(*value);
    return knownValve;
}
