.pragma library

// Angle and port arithmetic of the drawn valve. Angles are in degrees, clockwise on screen, 0
// pointing up; s is +1, or -1 for the mirrored drawing. Ports are 1-based.

// Rotation codes shared with the device commands.
var shortestWay = 1
var clockwise = 2
var counterClockwise = 3

// A remainder that is never negative.
function trueModulo(v, m) {
    return ((v % m) + m) % m
}

// The valve record with every field present; a missing or unusable port count falls back to
// the 6-port valve, so that no angle is ever divided by zero.
function params(record) {
    var r = record || {}
    var count = Number(r.count)
    return {
        count: count >= 1 ? Math.floor(count) : 6,
        hasTwoStages: r.hasTwoStages === true,
        positionOffset: Number(r.positionOffset) || 0,
        angleOffset: Number(r.angleOffset) || 0
    }
}

function sense(inverted) {
    return inverted ? -1 : 1
}

function pitch(count) {
    return 360 / count
}

// An even number close to a tenth of the size.
function labelInset(size) {
    return 2 * Math.floor((size / 10 + 1) / 2)
}

function viewSide(size) {
    return size + 6 * labelInset(size)
}

function channelWidth(size) {
    return 2 * Math.floor(size / 40) + 1
}

// The whole drawing's turn: half a pitch, so no port sits straight up, plus the valve's own offset.
function viewTurn(p, inverted) {
    return sense(inverted) * (pitch(p.count) / 2 + p.angleOffset)
}

// Where the label of index i sits on its circle, before the drawing's turn.
function labelAngle(i, p, inverted) {
    return sense(inverted) * i * pitch(p.count)
}

function labelText(i, p) {
    var n = p.count
    if (p.hasTwoStages)
        return (i + 2 * (i % 2)) % n + 1
    return ((i + n - p.positionOffset) % n) + 1
}

// The rotor's angle for a port; for a two-stage valve the rotor's first channel, so an even port
// is reached by the second-stage channel, two pitches behind.
function portAngle(port, p, inverted) {
    var n = p.count
    var k = port - 1 + p.positionOffset
    return trueModulo(pitch(n) * (inverted ? n - k : k), 360)
}

function secondStageAngle(rotorAngle, p, inverted) {
    return rotorAngle - sense(inverted) * 2 * pitch(p.count)
}

function reachedBySecondStage(port, p) {
    return p.hasTwoStages && port % 2 === 0
}

// The angle at which the channel that reaches the port is drawn.
function aimAngle(port, p, inverted) {
    var a = portAngle(port, p, inverted)
    return reachedBySecondStage(port, p) ? secondStageAngle(a, p, inverted) : a
}

// Port under the point (x, y) of the drawing's own, turned coordinates around (cx, cy).
function portAt(x, y, cx, cy, p, inverted) {
    if (x === cx && y === cy)
        return 1
    var n = p.count
    var angle = trueModulo(Math.atan2(y - cy, x - cx) * 180 / Math.PI + 450, 360)
    if (inverted)
        angle = 360 - angle
    var port = trueModulo(Math.round(angle / 360 * n - p.positionOffset), n) + 1
    if (p.hasTwoStages && port % 2 === 0)
        port = (port + 1) % n + 1
    return port
}

// The rotor move from angle `from` to `port`: the angle to animate to, its duration in ms, whether
// it must go clockwise on the drawing whatever the mode (a half turn or a full turn taken the
// shortest way), and whether the rotor is already there.
function rotorMove(from, port, p, inverted, direction, pace) {
    var to = portAngle(port, p, inverted)
    var extra = 0
    var same = from === to
    var special = false
    var degrees
    if (direction === clockwise) {
        degrees = from < to ? to - from : 360 + to - from
        if (same)
            extra = 360
    } else if (direction === counterClockwise) {
        degrees = from > to ? from - to : 360 + from - to
        if (same)
            extra = -360
    } else {
        if (trueModulo(from, 360) === to) {
            extra = inverted ? -360 : 360
            special = true
        }
        if (Math.abs(from - to) === 180)
            special = true
        degrees = Math.min(Math.abs(from - to + extra), Math.abs(360 - from + to), Math.abs(360 + from - to))
    }
    return {
        angle: to + extra,
        duration: degrees * pace / 360,
        special: special,
        same: same
    }
}

// A rotor angle back in [0, 360) after a move that went past a full turn.
function settledAngle(angle) {
    return angle < 0 || angle >= 360 ? trueModulo(angle, 360) : angle
}

// Valve panel: the odd diameter that leaves room for the labels and the controls below.
function panelViewSize(columnWidth, columnHeight, padding) {
    var fit = Math.max(100, Math.min((columnHeight - padding) / 2, 10 / 16 * (columnWidth - padding)))
    return 2 * Math.floor(fit / 2) + 1
}

// The drawn size of the panel's view: the panel's own size while its drawing fits the room left
// beside the panel's other controls, else the largest odd size whose drawing does, at least 101.
var smallestViewSize = 101

function fittedViewSize(size, room) {
    var fitted = size
    while (fitted > smallestViewSize && viewSide(fitted) > room)
        fitted -= 2
    return Math.max(smallestViewSize, fitted)
}

// Columns of the rotation-mode grid: 1 to 3, as many as three times its width holds of the
// three buttons' summed width.
function gridColumns(gridWidth, buttonsWidth) {
    if (!(buttonsWidth > 0))
        return 3
    return Math.max(1, Math.min(3, Math.floor(3 * gridWidth / buttonsWidth)))
}

// The code sent to the device for the mode chosen on the drawing; a mirrored drawing turns the
// other way on the device.
function deviceMode(mode, inverted) {
    if (!inverted)
        return mode
    if (mode === clockwise)
        return counterClockwise
    if (mode === counterClockwise)
        return clockwise
    return mode
}

function validMode(mode) {
    return mode === shortestWay || mode === clockwise || mode === counterClockwise
}
