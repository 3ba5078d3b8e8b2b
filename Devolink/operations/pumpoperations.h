#pragma once

#include "operations/reply.h"

#include <QString>

class CommunicationManager;

// The device operations of the window's buttons: each checks its arguments (an error is one
// display line and sends nothing), builds one command and its send log and sends it
// synchronously. Without an exchange nothing is sent.
namespace pumpoperations {

Reply initialise(CommunicationManager *exchange);
Reply pause(CommunicationManager *exchange);
Reply resume(CommunicationManager *exchange);
Reply pickup(CommunicationManager *exchange, const QString &volume, int speed, int syringe, double reducer);
Reply dispense(CommunicationManager *exchange, const QString &volume, int speed, int syringe, double reducer);
Reply positionPlunger(CommunicationManager *exchange, int value, int speed, int syringe, double reducer);
Reply setSpeed(CommunicationManager *exchange, int speed, int syringe, double reducer);
Reply setResolution(CommunicationManager *exchange, int resolution);
Reply selectValve(CommunicationManager *exchange, int number, int mode);
// The caller refreshes the device data afterwards.
Reply setValvePortCount(CommunicationManager *exchange, uint portCount);
Reply setSyringeVolume(CommunicationManager *exchange, uint syringeVolume);
// Sent exactly as given, an answer in several frames gathered whole.
Reply sendCommand(CommunicationManager *exchange, const QString &command, const QString &log);

} // namespace pumpoperations
