.pragma library

// Plunger speed and volume arithmetic of the home page. u is the device's fine speed unit in
// which every speed is sent; V and U are the standard and slow speed commands' units. R is the
// pump's reduction ratio, S the syringe volume in microlitres. Pure functions only, so the page
// binds to them and the tests read them as tables.

var uPerV = 134.217728
var uPerU = 6.7108864
var uCap = 1048575 // highest speed the stepper driver accepts
var standardStroke = 3000
var highStroke = 24000

function vMax(R) {
    return R < 4.5 ? 1600 : 400
}

function uUnitMax(R) {
    return 20 * vMax(R)
}

function sliderStart(R) {
    return Math.floor(R)
}

// 214750 stands for V1600 without reduction (not the exact 214748).
function sliderEnd(R) {
    return R < 4.5 ? Math.floor(214750 * R) : Math.round(400 * uPerV * R)
}

function sliderDefault(R) {
    return Math.round(20132.6592 * R)
}

// Ultra-low speeds are not offered with a reducer, so R is not part of this bound.
function flowMin(S) {
    return Math.round(S / uPerU) / 1000
}

function flowMax(S, R) {
    return Math.round(sliderEnd(R) * S / (uPerU * R)) / 1000
}

function uFromV(V, R) {
    return Math.round(V * uPerV * R)
}

function uFromU(U, R) {
    return Math.round(U * uPerU * R)
}

function uFromFlow(flow, S, R) {
    return Math.round(flow * 6710.8864 * R / S)
}

// The half added before rounding down lets V -> u -> V come back to the same V.
function vText(u, R) {
    var v = (u + 0.5) / (uPerV * R)
    return v < 0.5 ? "N/A" : String(Math.floor(v))
}

function wholeU(u, R) {
    return Math.floor((u + 0.5) / (uPerU * R))
}

function uText(u, R) {
    var U = wholeU(u, R)
    return U === 0 ? "N/A" : String(U)
}

function flowRateDecimals(S) {
    return S <= 50 ? 4 : (S <= 500 ? 3 : 2)
}

function stroke(resolution) {
    return resolution === 1 ? highStroke : standardStroke
}

function volumeDecimals(S, resolution) {
    var q = S / stroke(resolution)
    return q < 0.1 ? 3 : (q < 1 ? 2 : 1)
}

// Flow text of slider value v: whole U speeds show their exact flow rate.
function flowText(v, S, R) {
    var U = wholeU(v, R)
    if (v === uFromU(U, R))
        return String(U * S / 1000)
    return (v * S / (uPerU * R * 1000)).toFixed(flowRateDecimals(S))
}

// The slider value its handle shows at a fraction of the track.
function sliderValueAt(fraction, start, end) {
    return Math.round(fraction * (end - start) + start)
}

function isInteger(text) {
    return /^[0-9]+$/.test(text)
}

// A typed speed: { u } to apply, or { error } with the tooltip text. field is "V", "U", "u" or
// "flow".
function typedSpeed(field, text, S, R) {
    var n = Number(text)
    if (field === "V") {
        if (!isInteger(text) || n > vMax(R))
            return { error: "Speed is out of bounds (0-" + vMax(R) + ")" }
        return { u: Math.min(uFromV(n === 0 ? 0.5 : n, R), uCap) }
    }
    if (field === "U") {
        if (!isInteger(text) || n < 1 || n > uUnitMax(R))
            return { error: "Speed is out of bounds (1-" + uUnitMax(R) + ")" }
        return { u: Math.min(uFromU(n, R), uCap) }
    }
    if (field === "u") {
        if (!isInteger(text) || n < sliderStart(R) || n > sliderEnd(R))
            return { error: "Speed is out of bounds (" + sliderStart(R) + "-" + sliderEnd(R) + ")" }
        return { u: n }
    }
    var decimals = new RegExp("^[0-9]*(\\.[0-9]{0," + flowRateDecimals(S) + "})?$")
    if (text === "" || text === "." || !decimals.test(text) || n < flowMin(S) || n > flowMax(S, R))
        return { error: "Speed is out of bounds." }
    return { u: uFromFlow(n, S, R) }
}

// Volumes shown beside the position slider, in microlitres.
function volumeTook(value, end, S) {
    return Math.floor(100 * value * S / end) / 100
}

function volumeLeft(value, end, S) {
    return Math.floor(100 * (S - value * S / end)) / 100
}

function isNumeric(text) {
    return text.trim() !== "" && !isNaN(Number(text))
}

// Checks of a pick-up or dispense of the volume typed as text with the plunger at value of end:
// "" when the move can be sent, else the tooltip text.
function moveRefusal(pickup, text, S, value, end, decimals) {
    if (!isNumeric(text))
        return "Unable to parse volume"
    var vol = Number(text)
    if (vol > S)
        return "Volume exceeds syringe capacity."
    var room = pickup ? Math.round(1000 * (1 - value / end) * S) / 1000
                      : Math.floor(1000 * value / end * S) / 1000
    if (room < vol) {
        if (room === 0)
            return pickup ? "Unable to pickup from this position" : "Unable to dipense from this position"
        return (pickup ? "Can only pickup " : "Can only dipense ") + room.toFixed(decimals) + "[μL]."
    }
    return ""
}

// The volume the plunger's steps can reach, as text, when it differs from the typed one; else "".
function roundedVolume(text, S, resolution, decimals) {
    if (!isNumeric(text))
        return ""
    var vol = Number(text)
    var full = stroke(resolution)
    var achievable = (Math.round(vol * full / S) * S / full).toFixed(decimals)
    return vol.toFixed(decimals) === achievable ? "" : achievable
}

// Where a history row goes once its count has grown: above every row with a strictly lower
// count, below rows of equal count. counts holds the counts after the increment.
function historyPlace(counts, index) {
    var place = index
    while (place > 0 && counts[index] > counts[place - 1])
        --place
    return place
}
