#include "serialcontroller.h"

#include "logging/logger.h"

SerialController::SerialController(QObject *parent) : QObject(parent)
{
    connect(Logger::instance(), &Logger::log_received, this, &SerialController::log_received);
}

SerialController::~SerialController() = default;

void SerialController::saveFileTo(QString url)
{
    Logger::instance()->saveFileTo(url);
}

void SerialController::logMessage(QString message)
{
    Logger::instance()->log(message, true);
}
