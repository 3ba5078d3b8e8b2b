.pragma library

// The interface's states in the groups the documents treat alike, named once here.

// No usable device: nothing is run, the valve is drawn as not initialised.
var disconnectedLike = ["DISCONNECTED", "CONNECTED_BF", "CONNECTED_OF", "CONNECTED_OEM"]
// The device is moving (or failed while moving): only pause, resume, stop and raw commands.
var busyLike = ["BUSY", "ERROR_BUSY"]
// Connected, but the plunger or the valve needs initialising first.
var notHomedLike = ["VALVE_NOT_INITIALIZED", "ERROR_NOT_HOMED"]

function isIn(group, state) {
    return group.indexOf(state) !== -1
}

function isDisconnectedLike(state) {
    return isIn(disconnectedLike, state)
}

function isBusyLike(state) {
    return isIn(busyLike, state)
}

function isNotHomedLike(state) {
    return isIn(notHomedLike, state)
}

// Whether the device may be moved or set from the pages.
function isReadyLike(state) {
    return !isBusyLike(state) && !isNotHomedLike(state) && !isDisconnectedLike(state)
}
