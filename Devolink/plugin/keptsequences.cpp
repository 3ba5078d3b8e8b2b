// The controller's side of the kept sequence list.
#include "sequences/sequencekeeper.h"
#include "serialcontroller.h"

SequenceKeeper *SerialController::sequenceKeeper()
{
    // Made on first use, which the sequence page makes at start: the earlier run's copy is set
    // aside before this run writes its own.
    if (!keeper) {
        keeper = std::make_unique<SequenceKeeper>();
        connect(keeper.get(), &SequenceKeeper::previousCountChanged, this,
            &SerialController::previousSequenceCountChanged);
    }
    return keeper.get();
}

void SerialController::keepSequences(QList<QString> macros)
{
    sequenceKeeper()->keep(macros);
}

int SerialController::previousSequenceCount()
{
    return sequenceKeeper()->previousCount();
}

QList<QString> SerialController::restorePreviousSequences()
{
    return sequenceKeeper()->takePrevious();
}
