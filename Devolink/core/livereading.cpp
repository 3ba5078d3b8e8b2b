// Plunger and valve read while the device is busy, between the monitor's status polls.
#include "core/pumpdevice.h"

#include <QTimer>

void PumpDevice::setLiveReadings(bool on)
{
    readLive = on;
    if (!on) {
        liveTurn->stop();
        liveStage = 0;
    }
}

void PumpDevice::readLiveStep()
{
    // Only while the last report was a busy one: once ready, the data refresh tells the rest.
    const bool busyNow = current == State::Busy || current == State::BusyError;
    if (!readLive || !busyNow || !isConnected() || isUpdating()) {
        liveStage = 0;
        return;
    }
    if (liveStage == 0) {
        livePositionRead = plungerPosition().has_value();
        // The valve in a later turn: a command queued meanwhile goes out between the two.
        liveStage = 1;
        liveTurn->start();
        return;
    }
    liveStage = 0;
    const bool valveRead = valvePort().has_value();
    if (knownPosition && knownValve)
        emit liveReading(*knownPosition, *knownValve, !(livePositionRead && valveRead));
}
