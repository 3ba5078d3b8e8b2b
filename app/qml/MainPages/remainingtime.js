.pragma library

// The firmware progress dialog's figures. Progress values are percentages, sizes bytes, sample
// times milliseconds; a sample is { "time": ms, "value": percent }.

// Before anything is measured: the bootloader dialogue's own pacing, 195 ms per 32-byte line
// and 255 ms more per 4096-byte block.
function estimatedSecondsToEnd(firmwareSize, value) {
    var duration = firmwareSize / 4096 * (128 * 195 + 255) + 10
    return (100 - value) * duration / 100000
}

// Enough written to trust the rate seen so far.
var measuredAfterBytes = 1024

// The rate between the first and the last progress report, or -1 while too little is written
// to tell.
function measuredSecondsToEnd(firmwareSize, first, last) {
    if (!first || !last || firmwareSize <= 0)
        return -1
    var written = (last.value - first.value) / 100 * firmwareSize
    var elapsed = last.time - first.time
    if (written < measuredAfterBytes || elapsed <= 0)
        return -1
    var percentPerMs = (last.value - first.value) / elapsed
    return (100 - last.value) / percentPerMs / 1000
}

function secondsToEnd(firmwareSize, value, first, last) {
    var measured = measuredSecondsToEnd(firmwareSize, first, last)
    return measured >= 0 ? measured : estimatedSecondsToEnd(firmwareSize, value)
}

function remainingText(seconds) {
    if (seconds < 60)
        return "Time remaining: " + seconds.toFixed(0) + " sec."
    return "Time remaining: " + Math.round(seconds / 60) + " min."
}

// Whole percent, rounded down, so "100%" only shows once the update is done.
function percentText(value) {
    return Math.floor(value) + "%"
}
