#include "connection/pyxcontroller.h"

#include "logging/logger.h"
#include "protocol/communicationmanager.h"

// The controller applies the force so that its own bookkeeping (the force restored after an
// initialisation) always sees what the user chose.
void PYXController::applyPlungerForce(PlungerForces force)
{
    // The low 16 bits arrive signed: a negative value has no name either and is refused too.
    if (force > 3 || force < 0) {
        Logger::instance()->log("Wrong initialization force selected: " + QString::number(force), true);
        return;
    }
    static const char *const names[] = { "High", "Normal", "Medium", "Low" };
    const QString sendLog = QStringLiteral("Plunger force set to ") + QLatin1String(names[force]);
    setPlungerForce(force);
    if (CommunicationManager *exchange = communicationManager())
        exchange->send("/_!30" + QString::number(force), Timeout::Long, sendLog, true, false, true);
}
