#pragma once

class CommunicationManager;

namespace runcontrol {

// Stops the device's running command and waits, polling, until it reports ready without an error
// (at most 27 polls 100 ms apart). It blocks on purpose: letting an event loop run here would let
// the status monitor's polls interleave with ours on the same line. True when the device
// confirmed the stop by reporting ready.
bool terminate(CommunicationManager &exchange);

} // namespace runcontrol
