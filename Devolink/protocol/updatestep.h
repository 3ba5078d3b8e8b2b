#pragma once

#include <QList>

// The step of a firmware update that the exchange's state machine holds, in stepping order.
// Anything but NoUpdate means an update owns the line.
namespace UpdateStep {
enum : int {
    NoUpdate = 1,
    ImageAndStart = 2,
    Synchronisation = 3,
    SynchronisationEcho = 4,
    Clock = 5,
    Prepare = 6,
    Unlock = 7,
    EraseAndWrite = 8,
    Restart = 9,
};

// The state list of a machine that holds them.
inline QList<int> all()
{
    return { NoUpdate, ImageAndStart, Synchronisation, SynchronisationEcho, Clock, Prepare, Unlock,
        EraseAndWrite, Restart };
}
} // namespace UpdateStep
