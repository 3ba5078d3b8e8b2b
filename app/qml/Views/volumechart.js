.pragma library

// Arithmetic of the volume chart: readings are { t (ms since the session started), volume (uL),
// port, state }, oldest first. Pure functions only, so the panel binds to them and the tests
// read them as tables.

var windowMs = 600000 // the chart keeps the last ten minutes

function stroke(resolution) {
    return resolution === 1 ? 24000 : 3000
}

// Plunger steps as the syringe's volume in uL, to the thousandth.
function volumeUl(steps, syringeUl, resolution) {
    return Math.round(steps * syringeUl * 1000 / stroke(resolution)) / 1000
}

// How many of the oldest times (ascending) fall out of the window that ends at nowMs. The last
// time before the window stays, so the lines still start at the chart's left edge.
function dropCount(times, nowMs) {
    var cutoff = nowMs - windowMs
    var before = 0
    while (before < times.length && times[before] < cutoff)
        ++before
    return Math.max(0, before - 1)
}

// Time axis in minutes since the start: from 0 to the next whole minute (at least one) while
// the session is younger than the window, then the ten minutes that end now.
function timeAxis(nowMs) {
    var span = windowMs / 60000
    var now = nowMs / 60000
    if (now <= span)
        return { min: 0, max: Math.max(1, Math.ceil(now)) }
    return { min: now - span, max: now }
}

// Ticks of a time axis of that many minutes: the first of 0.1, 0.2, 0.5 or 1 minute steps that
// makes at most ten of them.
function timeTicks(spanMinutes) {
    var steps = [0.1, 0.2, 0.5, 1]
    for (var i = 0; i < steps.length; ++i) {
        if (spanMinutes / steps[i] <= 10 + 1e-9)
            return Math.round(spanMinutes / steps[i]) + 1
    }
    return 11
}

// Volume axis from 0 to the syringe, or to the largest volume read when that is more (a
// syringe changed in the list after the readings).
function volumeAxisMax(syringeUl, highestVolume) {
    return Math.max(syringeUl, highestVolume, 1)
}

// Port axis from 0 (valve not initialised) to the port count, one tick per port.
function portAxisMax(portCount, highestPort) {
    return Math.max(portCount, highestPort, 1)
}

// Points of the valve line for a new reading: a step, not a slope, when the port changed.
function portPoints(previous, reading) {
    var x = reading.t / 60000
    if (previous && previous.port !== reading.port)
        return [{ x: x, y: previous.port }, { x: x, y: reading.port }]
    return [{ x: x, y: reading.port }]
}

var csvHeader = "time_s,volume_uL,port,state"

function csvField(text) {
    text = String(text)
    return /[",\r\n]/.test(text) ? "\"" + text.replace(/"/g, "\"\"") + "\"" : text
}

function csvLine(reading) {
    return [(reading.t / 1000).toFixed(3), reading.volume.toFixed(3), reading.port, csvField(reading.state)].join(",")
}

function csvText(readings) {
    return [csvHeader].concat(readings.map(csvLine)).join("\n") + "\n"
}
