import QtQuick 2.15
import QtTest 1.15
import "qrc:/Views/valvegeometry.js" as Geo

// The drawn valve's arithmetic: where labels and channels go, which port a point names, and how
// the rotor turns.
TestCase {
    name: "ValveGeometry"

    // The valve types the settings page offers.
    readonly property var valveTypes: [
        { type: "KA1-4", count: 4, hasTwoStages: false, positionOffset: 0, angleOffset: 0 },
        { type: "KB1-6", count: 6, hasTwoStages: false, positionOffset: 0, angleOffset: 0 },
        { type: "KB2-6", count: 6, hasTwoStages: true, positionOffset: 0, angleOffset: 0 },
        { type: "KB1-8", count: 8, hasTwoStages: false, positionOffset: 0, angleOffset: 0 },
        { type: "KB1-10", count: 10, hasTwoStages: false, positionOffset: 0, angleOffset: 12 },
        { type: "KB1-12", count: 12, hasTwoStages: false, positionOffset: 1, angleOffset: 0 }
    ]

    function valve(type) {
        return Geo.params(valveTypes.filter(function (v) { return v.type === type })[0])
    }

    function labels(p) {
        var texts = []
        for (var i = 0; i < p.count; ++i)
            texts.push(Geo.labelText(i, p))
        return texts
    }

    function indexOfPort(p, port) {
        return labels(p).indexOf(port)
    }

    // A point on the label circle at a drawing angle (0 up, clockwise), around (100, 100).
    function pointAt(angle, radius) {
        var r = angle * Math.PI / 180
        return { x: 100 + radius * Math.sin(r), y: 100 - radius * Math.cos(r) }
    }

    function test_labelsOfTheValveTypes_data() {
        return [
            { tag: "KA1-4", texts: [1, 2, 3, 4], turn: 45 },
            { tag: "KB1-6", texts: [1, 2, 3, 4, 5, 6], turn: 30 },
            { tag: "KB2-6", texts: [1, 4, 3, 6, 5, 2], turn: 30 },
            { tag: "KB1-8", texts: [1, 2, 3, 4, 5, 6, 7, 8], turn: 22.5 },
            { tag: "KB1-10", texts: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], turn: 18 + 12 },
            { tag: "KB1-12", texts: [12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], turn: 15 }
        ]
    }

    function test_labelsOfTheValveTypes(data) {
        var p = valve(data.tag)
        compare(labels(p), data.texts)
        compare(Geo.viewTurn(p, false), data.turn)
        compare(Geo.viewTurn(p, true), -data.turn)
    }

    function test_sixPortsAtPortOne() {
        var p = valve("KB1-6")
        var i = indexOfPort(p, 1)
        // Label "1" half a pitch clockwise from the top, on screen.
        compare(Geo.viewTurn(p, false) + Geo.labelAngle(i, p, false), 30)
        // The rotor turns with the drawing, so it points at the label's own angle.
        compare(Geo.portAngle(1, p, false), Geo.labelAngle(i, p, false))
    }

    // For every valve type, mirrored or not, and every port: the label of the port, the channel
    // that reaches it and the port named by a point on that label agree.
    function test_labelsChannelsAndPointerAgree_data() {
        var rows = []
        for (var t = 0; t < valveTypes.length; ++t) {
            rows.push({ tag: valveTypes[t].type, type: valveTypes[t].type, inverted: false })
            rows.push({ tag: valveTypes[t].type + " inverted", type: valveTypes[t].type, inverted: true })
        }
        return rows
    }

    function test_labelsChannelsAndPointerAgree(data) {
        var p = valve(data.type)
        var seen = labels(p).slice().sort(function (a, b) { return a - b })
        for (var n = 1; n <= p.count; ++n)
            compare(seen[n - 1], n, "every port has one label")
        for (var port = 1; port <= p.count; ++port) {
            var i = indexOfPort(p, port)
            var labelAngle = Geo.labelAngle(i, p, data.inverted)
            compare(Geo.trueModulo(Geo.aimAngle(port, p, data.inverted), 360), Geo.trueModulo(labelAngle, 360),
                    "channel to port " + port)
            // On the label, and a little off it to either side.
            var offsets = [0, -0.4, 0.4]
            for (var k = 0; k < offsets.length; ++k) {
                var pt = pointAt(labelAngle + offsets[k] * Geo.pitch(p.count), 60)
                compare(Geo.portAt(pt.x, pt.y, 100, 100, p, data.inverted), port,
                        "point near port " + port + " offset " + offsets[k])
            }
        }
    }

    function test_twoStageEvenPortsUseTheSecondChannel() {
        var p = valve("KB2-6")
        var i = indexOfPort(p, 4)
        compare(i, 1)
        var pt = pointAt(Geo.labelAngle(i, p, false), 60)
        compare(Geo.portAt(pt.x, pt.y, 100, 100, p, false), 4)
        verify(Geo.reachedBySecondStage(4, p))
        verify(!Geo.reachedBySecondStage(3, p))
        // The rotor stands at port 4's plain angle; its second channel points at the label.
        compare(Geo.portAngle(4, p, false), 180)
        compare(Geo.secondStageAngle(180, p, false), 60)
        compare(Geo.secondStageAngle(180, p, true), 300)
    }

    function test_pointerAtTheCentreGivesPortOne() {
        compare(Geo.portAt(100, 100, 100, 100, valve("KB1-12"), false), 1)
        compare(Geo.portAt(100, 100, 100, 100, valve("KB2-6"), true), 1)
    }

    function test_invertedNumberingRunsCounterClockwise() {
        var p = valve("KB1-6")
        // 60 degrees counter-clockwise from the top.
        var pt = pointAt(-60, 60)
        compare(Geo.portAt(pt.x, pt.y, 100, 100, p, true), 2)
        compare(Geo.portAt(pt.x, pt.y, 100, 100, p, false), 6)
        compare(Geo.portAngle(2, p, true), 300)
    }

    function test_rotorMoves_data() {
        return [
            { tag: "clockwise 1 to 6", type: "KB1-6", from: 0, port: 6, mode: Geo.clockwise,
              angle: 300, duration: 300 / 360 * 3600, special: false, same: false },
            { tag: "shortest 1 to 6", type: "KB1-6", from: 0, port: 6, mode: Geo.shortestWay,
              angle: 300, duration: 60 / 360 * 3600, special: false, same: false },
            { tag: "counter-clockwise 1 to 6", type: "KB1-6", from: 0, port: 6, mode: Geo.counterClockwise,
              angle: 300, duration: 60 / 360 * 3600, special: false, same: false },
            { tag: "clockwise 6 to 1 passes the top", type: "KB1-6", from: 300, port: 1, mode: Geo.clockwise,
              angle: 0, duration: 600, special: false, same: false },
            { tag: "counter-clockwise 2 to 3 the long way", type: "KB1-6", from: 60, port: 3,
              mode: Geo.counterClockwise, angle: 120, duration: 3000, special: false, same: false },
            { tag: "clockwise to the same port", type: "KB1-6", from: 120, port: 3, mode: Geo.clockwise,
              angle: 480, duration: 3600, special: false, same: true },
            { tag: "counter-clockwise to the same port", type: "KB1-6", from: 120, port: 3,
              mode: Geo.counterClockwise, angle: -240, duration: 3600, special: false, same: true },
            { tag: "shortest to the same port", type: "KB1-6", from: 120, port: 3, mode: Geo.shortestWay,
              angle: 480, duration: 3600, special: true, same: true },
            { tag: "shortest to the same port, inverted", type: "KB1-6", inverted: true, from: 240, port: 3,
              mode: Geo.shortestWay, angle: -120, duration: 3600, special: true, same: true },
            { tag: "shortest half turn", type: "KB1-6", from: 0, port: 4, mode: Geo.shortestWay,
              angle: 180, duration: 1800, special: true, same: false },
            { tag: "shortest on 12 ports with offset", type: "KB1-12", from: 0, port: 2, mode: Geo.shortestWay,
              angle: 60, duration: 600, special: false, same: false },
            { tag: "two-stage even port", type: "KB2-6", from: 0, port: 4, mode: Geo.clockwise,
              angle: 180, duration: 1800, special: false, same: false }
        ]
    }

    function test_rotorMoves(data) {
        var move = Geo.rotorMove(data.from, data.port, valve(data.type), data.inverted === true, data.mode, 3600)
        compare(move.angle, data.angle)
        fuzzyCompare(move.duration, data.duration, 1e-9)
        compare(move.special, data.special)
        compare(move.same, data.same)
    }

    function test_settledAngle_data() {
        return [
            { tag: "full turn", angle: 360, settled: 0 },
            { tag: "past a full turn", angle: 480, settled: 120 },
            { tag: "below zero", angle: -240, settled: 120 },
            { tag: "inside", angle: 359.5, settled: 359.5 },
            { tag: "zero", angle: 0, settled: 0 }
        ]
    }

    function test_settledAngle(data) {
        compare(Geo.settledAngle(data.angle), data.settled)
    }

    function test_sizes_data() {
        return [
            { tag: "size 200", size: 200, inset: 20, side: 320, channel: 11 },
            { tag: "size 101", size: 101, inset: 10, side: 161, channel: 5 },
            { tag: "size 155", size: 155, inset: 16, side: 251, channel: 7 },
            { tag: "size 301", size: 301, inset: 30, side: 481, channel: 15 }
        ]
    }

    function test_sizes(data) {
        compare(Geo.labelInset(data.size), data.inset)
        compare(Geo.viewSide(data.size), data.side)
        compare(Geo.channelWidth(data.size), data.channel)
    }

    function test_panelViewSize_data() {
        return [
            { tag: "wide and short: height decides", width: 1000, height: 410, size: 201 },
            { tag: "narrow and tall: width decides", width: 330, height: 1000, size: 201 },
            { tag: "even result made odd", width: 1000, height: 310, size: 151 },
            { tag: "tiny: at least 101", width: 50, height: 50, size: 101 }
        ]
    }

    function test_panelViewSize(data) {
        compare(Geo.panelViewSize(data.width, data.height, 10), data.size)
    }

    // The formula's size while its drawing fits, else the largest odd size that fits.
    function test_fittedViewSize_data() {
        return [
            { tag: "room enough", size: 201, room: 400, fitted: 201 },
            { tag: "exactly the drawing", size: 201, room: 201 + 6 * 20, fitted: 201 },
            { tag: "one pixel short", size: 201, room: 201 + 6 * 20 - 1, fitted: 199 },
            { tag: "shrinks a lot", size: 401, room: 200, fitted: 127 },
            { tag: "never below 101", size: 201, room: 50, fitted: 101 }
        ]
    }

    function test_fittedViewSize(data) {
        var fitted = Geo.fittedViewSize(data.size, data.room)
        compare(fitted, data.fitted)
        compare(fitted % 2, 1)
        if (fitted > 101)
            verify(Geo.viewSide(fitted) <= data.room)
    }

    function test_gridColumns_data() {
        return [
            { tag: "all fit", width: 400, buttons: 390, columns: 3 },
            { tag: "two thirds", width: 270, buttons: 390, columns: 2 },
            { tag: "one third", width: 140, buttons: 390, columns: 1 },
            { tag: "never none", width: 10, buttons: 390, columns: 1 },
            { tag: "never more than three", width: 2000, buttons: 390, columns: 3 }
        ]
    }

    function test_gridColumns(data) {
        compare(Geo.gridColumns(data.width, data.buttons), data.columns)
    }

    function test_params() {
        compare(Geo.params(undefined), { count: 6, hasTwoStages: false, positionOffset: 0, angleOffset: 0 })
        // Fields not given are 0.
        compare(Geo.params({ count: 10, angleOffset: 12 }),
                { count: 10, hasTwoStages: false, positionOffset: 0, angleOffset: 12 })
        compare(Geo.params({ count: 0 }).count, 6)
    }

    function test_deviceModeOfAMirroredValve() {
        compare([1, 2, 3].map(function (m) { return Geo.deviceMode(m, true) }), [1, 3, 2])
        compare([1, 2, 3].map(function (m) { return Geo.deviceMode(m, false) }), [1, 2, 3])
    }
}
