#include "devolink.h"

#include "connection/portwatcher.h"
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "protocol/timeout.h"

#include <QtQml>

void Devolink::registerTypes(const char *uri)
{
    // The program's run starts here, so its record does too.
    Logger::instance()->startRecord(Logger::recordFolder(), QStringLiteral("PyxolaQuick"));
    qmlRegisterType<SerialController>(uri, 1, 0, "SerialController");
    qRegisterMetaType<Timeout>("Timeout");
    // The interface makes its controller a moment later and wants the ports at once.
    PortWatcher::listSystemAhead();
}
