import QtQuick 2.15

// The estimates of sequence strings, each worked out once for the device's data and syringe of
// the moment: the sequence list's rows and a starting run ask here.
QtObject {
    // Offers estimate(sequence, syringe) (the root's way to the controller); null: no estimates.
    property var source: null
    property int syringeVolume: 0
    // Goes up with every data refresh of the device, on which the estimates depend.
    property int dataRevision: 0
    // Changes whenever any estimate may have; bindings that name it are worked out again.
    readonly property string basis: dataRevision + "/" + syringeVolume + "/" + (source !== null)

    // Never assigned again, only filled: reading it from bindings adds nothing to wake them.
    readonly property var cache: ({ "basis": "", "entries": {} })

    // The controller's estimate map, or null without a source.
    function of(sequence) {
        if (source === null)
            return null
        if (cache.basis !== basis) {
            cache.basis = basis
            cache.entries = {}
        }
        if (!cache.entries.hasOwnProperty(sequence))
            cache.entries[sequence] = source.estimate(sequence, syringeVolume)
        return cache.entries[sequence]
    }
}
