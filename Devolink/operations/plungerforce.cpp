#include "connection/pyxcontroller.h"

#include "logging/logger.h"
#include "protocol/communicationmanager.h"

// The controller applies the force so that its own bookkeeping (the force restored after an
// initialisation) always sees what the user chose.
std::optional<QByteArray> PYXController::applyPlungerForce(PlungerForces force, bool *refused)
{
    if (refused)
        *refused = false;
    // The low 16 bits arrive signed: a negative value has no name either and is refused too.
    if (force > 3 || force < 0) {
        Logger::instance()->log("Wrong initialization force selected: " + QString::number(force), true);
        if (refused)
            *refused = true;
        return std::nullopt;
    }
    static const char *const names[] = { "High", "Normal", "Medium", "Low" };
    const QString sendLog = QStringLiteral("Plunger force set to ") + QLatin1String(names[force]);
    setPlungerForce(force);
    if (CommunicationManager *exchange = communicationManager())
        return exchange->send("/_!30" + QString::number(force), Timeout::Long, sendLog, true, false, true);
    return std::nullopt;
}
