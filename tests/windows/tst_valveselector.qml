import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15

// The drawn valve and the valve panel, driven with the mouse as a user drives them.
TestCase {
    id: testCase
    name: "ValveSelector"
    width: 900
    height: 800
    visible: true
    when: windowShown

    // The valve types the settings page offers, with the screen angle of label "1" (0 up,
    // clockwise).
    readonly property var valveTypes: [
        { type: "KA1-4", count: 4, hasTwoStages: false, positionOffset: 0, angleOffset: 0, firstLabel: 45 },
        { type: "KB1-6", count: 6, hasTwoStages: false, positionOffset: 0, angleOffset: 0, firstLabel: 30 },
        { type: "KB2-6", count: 6, hasTwoStages: true, positionOffset: 0, angleOffset: 0, firstLabel: 30 },
        { type: "KB1-8", count: 8, hasTwoStages: false, positionOffset: 0, angleOffset: 0, firstLabel: 22.5 },
        { type: "KB1-10", count: 10, hasTwoStages: false, positionOffset: 0, angleOffset: 12, firstLabel: 30 },
        { type: "KB1-12", count: 12, hasTwoStages: false, positionOffset: 1, angleOffset: 0, firstLabel: 45 }
    ]
    readonly property color accent: "#2b47d9"

    // On white, as the page shows it.
    Component {
        id: viewComponent
        Rectangle {
            x: 20
            y: 20
            width: loader.width
            height: loader.height
            color: "white"
            property alias item: loader.item
            Loader {
                id: loader
                source: "qrc:/Views/ValveSelector"
            }
        }
    }

    // The panel inside a text field's page, so focus can be checked.
    Component {
        id: panelComponent
        Item {
            width: 500
            height: 600
            property alias panel: loader.item
            property alias field: field
            TextField {
                id: field
                objectName: "pageField"
                width: 100
            }
            Loader {
                id: loader
                y: 50
                width: parent.width
                height: parent.height - 50
                source: "qrc:/MainPages/ValvePanel"
            }
        }
    }

    SignalSpy { id: clickedSpy; signalName: "clicked" }
    SignalSpy { id: selectSpy; signalName: "selectValve" }

    function args(i) {
        return [selectSpy.signalArguments[i][0], selectSpy.signalArguments[i][1]]
    }

    // Pixels of an item's picture, read back through a canvas.
    Canvas {
        id: pixels
        width: 600
        height: 600
        visible: false
    }

    function picture(item, file) {
        var url = ""
        verify(item.grabToImage(function (result) {
            if (file)
                verify(result.saveToFile(file))
            url = result.url
            pixels.loadImage(url)
        }))
        tryVerify(function () { return url !== "" && pixels.isImageLoaded(url) }, 10000)
        var context = pixels.getContext("2d")
        context.clearRect(0, 0, pixels.width, pixels.height)
        context.drawImage(url, 0, 0)
        pixels.unloadImage(url)
        return context
    }

    function isAccent(context, x, y) {
        var d = context.getImageData(Math.round(x), Math.round(y), 1, 1).data
        return Math.abs(d[0] - 0x2b) < 3 && Math.abs(d[1] - 0x47) < 3 && Math.abs(d[2] - 0xd9) < 3
    }

    function typeRecord(type) {
        return valveTypes.filter(function (v) { return v.type === type })[0]
    }

    function createView(properties) {
        var loader = createTemporaryObject(viewComponent, testCase)
        verify(loader.item)
        var view = loader.item
        for (var key in properties)
            view[key] = properties[key]
        clickedSpy.target = view
        clickedSpy.clear()
        return view
    }

    function createPanel(properties) {
        var page = createTemporaryObject(panelComponent, testCase)
        verify(page.panel)
        var panel = page.panel
        panel.chooseMode(1)
        for (var key in properties)
            panel[key] = properties[key]
        selectSpy.target = panel
        selectSpy.clear()
        return page
    }

    function child(item, name) {
        var found = findChild(item, name)
        verify(found, name)
        return found
    }

    // The label item that shows a port's number.
    function labelOf(view, port) {
        for (var i = 0; i < view.params.count; ++i) {
            var label = child(view, "portLabel" + i)
            if (child(view, "portText" + i).text === String(port))
                return label
        }
        fail("no label for port " + port)
    }

    function screenAngle(view, item, x, y) {
        var p = item.mapToItem(view, x, y)
        var a = Math.atan2(p.x - view.width / 2, view.height / 2 - p.y) * 180 / Math.PI
        return (a + 360) % 360
    }

    // Halfway between a label and the disc's edge, in the label's own coordinates.
    function nearLabel(view, label) {
        var c = label.mapToItem(view, label.width / 2, label.height / 2)
        var inward = { x: view.width / 2 + (c.x - view.width / 2) * 0.9,
                       y: view.height / 2 + (c.y - view.height / 2) * 0.9 }
        return view.mapToItem(label, inward.x, inward.y)
    }

    function clickPort(view, port) {
        var label = labelOf(view, port)
        var p = nearLabel(view, label)
        mouseClick(label, p.x, p.y)
    }

    function test_clickNearALabelAimsAtItsPort_data() {
        var rows = []
        for (var i = 0; i < valveTypes.length; ++i) {
            rows.push({ tag: valveTypes[i].type, type: valveTypes[i].type, inverted: false })
            rows.push({ tag: valveTypes[i].type + " inverted", type: valveTypes[i].type, inverted: true })
        }
        return rows
    }

    function test_clickNearALabelAimsAtItsPort(data) {
        var record = typeRecord(data.type)
        var view = createView({ valveParams: record, inverted: data.inverted, position: 1 })
        var ports = [2, record.count, Math.floor(record.count / 2) + 1, 1]
        for (var i = 0; i < ports.length; ++i) {
            clickPort(view, ports[i])
            compare(view.position_aim, ports[i], "aimed at port " + ports[i])
            compare(clickedSpy.count, i + 1)
            verify(view.hasBeenClicked)
        }
        // Without click-and-move the rotor stays where the device is.
        compare(view.position, 1)
        verify(!view.rotorMoving)
    }

    function test_labelsAndRotorOnScreen_data() {
        return valveTypes.map(function (v) { return { tag: v.type, type: v.type } })
    }

    // Label "1" sits where it should on screen, stays upright, and the rotor points at it.
    function test_labelsAndRotorOnScreen(data) {
        var record = typeRecord(data.type)
        var view = createView({ valveParams: record, position: 1 })
        var label = labelOf(view, 1)
        fuzzyCompare(screenAngle(view, label, label.width / 2, label.height / 2), record.firstLabel, 0.01)
        var top = label.mapToItem(view, 0, 0)
        var bottom = label.mapToItem(view, 0, label.height)
        fuzzyCompare(bottom.x - top.x, 0, 0.01)
        var rotor = child(view, "rotorChannel")
        fuzzyCompare(screenAngle(view, rotor, rotor.width / 2, 0), record.firstLabel, 0.01)
        compare(child(view, "secondRotorChannel").visible, record.hasTwoStages)
    }

    function test_twoStageEvenPortTakesTheSecondChannel() {
        var view = createView({ valveParams: typeRecord("KB2-6"), position: 4 })
        var label = labelOf(view, 4)
        var second = child(view, "secondRotorChannel")
        var first = child(view, "rotorChannel")
        verify(second.visible)
        fuzzyCompare(screenAngle(view, second, second.width / 2, 0),
                     screenAngle(view, label, label.width / 2, label.height / 2), 0.01)
        verify(Qt.colorEqual(second.color, accent))
        verify(second.z > first.z)
        view.position = 3
        verify(Qt.colorEqual(first.color, accent))
        verify(first.z > second.z)
        clickPort(view, 6)
        compare(view.position_aim, 6)
        var aim = child(view, "aimChannel")
        verify(aim.visible)
        fuzzyCompare(screenAngle(view, aim, aim.width / 2, 0),
                     screenAngle(view, labelOf(view, 6), 20.5, 20.5), 0.01)
    }

    function test_hoverHighlightFollowsThePointer() {
        var view = createView({ valveParams: typeRecord("KB1-8"), position: 1 })
        var aim = child(view, "aimChannel")
        verify(!aim.visible)
        var ports = [3, 7, 8]
        for (var i = 0; i < ports.length; ++i) {
            var label = labelOf(view, ports[i])
            var p = nearLabel(view, label)
            mouseMove(label, p.x, p.y)
            compare(view.position_highlight, ports[i])
            for (var k = 0; k < 8; ++k)
                compare(child(view, "portHighlight" + k).visible,
                        child(view, "portText" + k).text === String(ports[i]), "highlight " + k)
            verify(aim.visible)
        }
        // Hovering aims nowhere.
        compare(view.position_aim, 1)
        mouseMove(testCase, testCase.width - 5, testCase.height - 5)
        for (k = 0; k < 8; ++k)
            verify(!child(view, "portHighlight" + k).visible)
        verify(!aim.visible)
    }

    function test_dragAimsAndHighlights() {
        var view = createView({ valveParams: typeRecord("KB1-6"), position: 1 })
        var from = labelOf(view, 2)
        var p = nearLabel(view, from)
        mousePress(from, p.x, p.y)
        compare(view.position_aim, 2)
        var to = labelOf(view, 5)
        var q = nearLabel(view, to)
        mouseMove(to, q.x, q.y, -1, Qt.LeftButton)
        compare(view.position_aim, 5)
        compare(view.position_highlight, 5)
        mouseRelease(to, q.x, q.y)
        compare(view.position_aim, 5)
    }

    function test_positionNotInitialisedHidesRotorAimAndDot_data() {
        return [
            { tag: "0", position: 0, shown: false },
            { tag: "-1", position: -1, shown: false },
            { tag: "2", position: 2, shown: true }
        ]
    }

    function test_positionNotInitialisedHidesRotorAimAndDot(data) {
        var view = createView({ valveParams: typeRecord("KB2-6"), position: data.position })
        clickPort(view, 3)
        verify(view.hasBeenClicked)
        compare(view.isInitialized, data.shown)
        var names = ["rotorChannel", "secondRotorChannel", "aimChannel", "centreDot"]
        for (var i = 0; i < names.length; ++i)
            compare(child(view, names[i]).visible, data.shown, names[i])
        // Nothing blue at the centre of a valve that is not initialised.
        mouseMove(testCase, testCase.width - 5, testCase.height - 5)
        var c = Math.floor(view.width / 2)
        compare(isAccent(picture(view), c, c), data.shown)
    }

    // One picture per valve type, at port 2, for the documentation; the blue of the rotor shows.
    function test_pictures_data() {
        return valveTypes.map(function (v) { return { tag: v.type, type: v.type } })
    }

    function test_pictures(data) {
        var view = createView({ valveParams: typeRecord(data.type), position: 2 })
        mouseMove(testCase, testCase.width - 5, testCase.height - 5)
        var channel = child(view, "portChannel" + labelOf(view, 2).objectName.substring(9))
        // After the channel's fade.
        tryVerify(function () { return Qt.colorEqual(channel.color, accent) }, 5000)
        // The white frame around the view, which sits at its top left.
        var image = picture(view.parent.parent, "valve-" + data.type + ".png")
        var rotor = child(view, "rotorChannel")
        var mid = rotor.mapToItem(view, rotor.width / 2, rotor.height / 2)
        compare(isAccent(image, mid.x, mid.y), data.type !== "KB2-6")
        var end = channel.mapToItem(view, channel.width / 2, channel.height / 4)
        verify(isAccent(image, end.x, end.y))
    }

    function test_clickAndMoveTurnsToTheAimedPort() {
        var view = createView({ valveParams: typeRecord("KB1-6"), position: 1, clickAndMove: true,
                                direction: 2, valvePace: 600 })
        var channel4 = child(view, "portChannel" + labelOf(view, 4).objectName.substring(9))
        clickPort(view, 4)
        verify(view.rotorMoving)
        verify(view.waitForPositionUpdate)
        compare(view.position, 1)
        verify(!Qt.colorEqual(channel4.color, accent))
        // Taken as done at the end of the animation, without waiting for the device.
        tryCompare(view, "position", 4, 10000)
        verify(!view.rotorMoving)
        verify(!view.waitForPositionUpdate)
        compare(view.rotorAngle, 180)
        tryVerify(function () { return Qt.colorEqual(channel4.color, accent) }, 5000)
    }

    function test_moveToTheSamePortTurnsAFullTurn_data() {
        return [
            { tag: "clockwise", direction: 2, inverted: false, extreme: 480 },
            { tag: "counter-clockwise", direction: 3, inverted: false, extreme: -240 },
            { tag: "shortest way", direction: 1, inverted: false, extreme: 480 },
            { tag: "shortest way, inverted", direction: 1, inverted: true, extreme: -120 }
        ]
    }

    function test_moveToTheSamePortTurnsAFullTurn(data) {
        var view = createView({ valveParams: typeRecord("KB1-6"), position: 3, inverted: data.inverted,
                                direction: data.direction, valvePace: 400 })
        var start = view.rotorAngle
        var angles = []
        view.rotorAngleChanged.connect(function () { angles.push(view.rotorAngle) })
        view.moveValve()
        verify(!view.waitForPositionUpdate)
        tryVerify(function () { return !view.rotorMoving }, 10000)
        var extreme = data.extreme > start ? Math.max.apply(null, angles) : Math.min.apply(null, angles)
        compare(extreme, data.extreme)
        // Back in 0 to 360 once it is over.
        compare(view.rotorAngle, start)
    }

    function test_shortestHalfTurnGoesClockwise_data() {
        return [
            { tag: "plain", inverted: false, clockwise: true },
            { tag: "inverted", inverted: true, clockwise: false }
        ]
    }

    function test_shortestHalfTurnGoesClockwise(data) {
        var view = createView({ valveParams: typeRecord("KB1-6"), position: 1, inverted: data.inverted,
                                direction: 1, valvePace: 400 })
        var angles = []
        view.rotorAngleChanged.connect(function () { angles.push(view.rotorAngle) })
        view.position_aim = 4
        view.moveValve()
        tryVerify(function () { return !view.rotorMoving }, 10000)
        compare(view.rotorAngle, 180)
        // Clockwise on screen runs from 0 up through 90, counter-clockwise from 360 down through 270.
        var between = angles.filter(function (a) { return a > 0 && a < 180 })
        compare(between.length > 0, data.clockwise)
    }

    function test_newPositionJumpsWithoutAnimation() {
        var view = createView({ valveParams: typeRecord("KB1-6"), position: 1, direction: 2, valvePace: 100000 })
        view.position_aim = 3
        view.moveValve()
        verify(view.rotorMoving)
        verify(view.waitForPositionUpdate)
        // The device reports another port than the one aimed at.
        view.position = 5
        verify(!view.rotorMoving)
        compare(view.rotorAngle, 240)
        compare(view.position_aim, 5)
        verify(!view.waitForPositionUpdate)
    }

    function test_invertingMirrorsAndRedraws() {
        var view = createView({ valveParams: typeRecord("KB1-6"), position: 2 })
        compare(view.rotorAngle, 60)
        var label2 = labelOf(view, 2)
        var plain = screenAngle(view, label2, 20.5, 20.5)
        fuzzyCompare(plain, 90, 0.01)
        view.inverted = true
        verify(!view.rotorMoving)
        compare(view.rotorAngle, 300)
        compare(view.position_aim, 2)
        label2 = labelOf(view, 2)
        fuzzyCompare(screenAngle(view, label2, 20.5, 20.5), 270, 0.01)
        var rotor = child(view, "rotorChannel")
        fuzzyCompare(screenAngle(view, rotor, rotor.width / 2, 0), 270, 0.01)
    }

    // Panel

    function test_clickAndGoOffSendsNothingUntilMove() {
        var page = createPanel({ pageState: "AVAILABLE", valvePosition: 1, clickAndMoveOn: false })
        var panel = page.panel
        var view = child(panel, "valveSelector")
        var move = child(panel, "moveButton")
        verify(move.visible)
        mouseClick(child(panel, "clockwiseButton"))
        clickPort(view, 4)
        clickPort(view, 5)
        compare(selectSpy.count, 0)
        verify(!view.rotorMoving)
        mouseClick(move)
        compare(selectSpy.count, 1)
        compare(args(0), [5, 2])
        verify(view.rotorMoving)
    }

    function test_clickAndGoSendsOnClick() {
        var page = createPanel({ pageState: "AVAILABLE", valvePosition: 2, clickAndMoveOn: true })
        var panel = page.panel
        var view = child(panel, "valveSelector")
        verify(!child(panel, "moveButton").visible)
        clickPort(view, 6)
        compare(selectSpy.count, 1)
        compare(args(0), [6, 1])
        verify(view.rotorMoving)
    }

    function test_modeSent_data() {
        return [
            { tag: "clockwise", button: "clockwiseButton", inverted: false, mode: 2 },
            { tag: "clockwise, inverted", button: "clockwiseButton", inverted: true, mode: 3 },
            { tag: "counter-clockwise", button: "counterClockwiseButton", inverted: false, mode: 3 },
            { tag: "counter-clockwise, inverted", button: "counterClockwiseButton", inverted: true, mode: 2 },
            { tag: "shortest way", button: "shortestWayButton", inverted: false, mode: 1 },
            { tag: "shortest way, inverted", button: "shortestWayButton", inverted: true, mode: 1 }
        ]
    }

    function test_modeSent(data) {
        var page = createPanel({ pageState: "AVAILABLE", valvePosition: 1, clickAndMoveOn: true,
                                 valveInverted: data.inverted })
        var panel = page.panel
        compare(panel.title, data.inverted ? "Valve selection (Inverted)" : "Valve selection")
        // Away from the chosen one first, so the click really changes the choice.
        mouseClick(child(panel, data.button === "shortestWayButton" ? "clockwiseButton" : "shortestWayButton"))
        mouseClick(child(panel, data.button))
        verify(child(panel, data.button).checked)
        clickPort(child(panel, "valveSelector"), 3)
        compare(selectSpy.count, 1)
        compare(args(0), [3, data.mode])
    }

    function test_disabledStates_data() {
        var usable = ["CONNECTED", "AVAILABLE", "ERROR_AVAILABLE"]
        var disabled = ["BUSY", "ERROR_BUSY", "VALVE_NOT_INITIALIZED", "ERROR_NOT_HOMED", "CONNECTED_BF",
                        "CONNECTED_OF", "CONNECTED_OEM", "DISCONNECTED"]
        return usable.map(function (s) { return { tag: s, state: s, enabled: true } })
            .concat(disabled.map(function (s) { return { tag: s, state: s, enabled: false } }))
    }

    function test_disabledStates(data) {
        var page = createPanel({ pageState: data.state, valvePosition: 1, clickAndMoveOn: true })
        var panel = page.panel
        compare(panel.enabled, data.enabled)
        var view = child(panel, "valveSelector")
        verify(Qt.colorEqual(child(view, "portText0").color, data.enabled ? "black" : "grey"))
        clickPort(view, 4)
        compare(selectSpy.count, data.enabled ? 1 : 0)
    }

    function test_availableClearsTheHoverHighlight() {
        var page = createPanel({ pageState: "CONNECTED", valvePosition: 1 })
        var view = child(page.panel, "valveSelector")
        var label = labelOf(view, 3)
        var p = nearLabel(view, label)
        mouseMove(label, p.x, p.y)
        compare(view.position_highlight, 3)
        page.panel.pageState = "BUSY"
        page.panel.pageState = "AVAILABLE"
        compare(view.position_highlight, -1)
    }

    function test_reportedPositionReachesTheView() {
        var page = createPanel({ pageState: "AVAILABLE", valvePosition: 3, clickAndMoveOn: true,
                                 valvePace: 300 })
        var panel = page.panel
        var view = child(panel, "valveSelector")
        compare(view.position, 3)
        // The view takes its own move as done; later reports still reach it.
        clickPort(view, 5)
        tryCompare(view, "position", 5, 10000)
        panel.valvePosition = 5
        panel.valvePosition = 2
        compare(view.position, 2)
        compare(view.rotorAngle, 60)
        panel.valvePosition = -1
        verify(!child(view, "rotorChannel").visible)
    }

    function test_layoutFollowsTheWidth_data() {
        return [
            { tag: "wide", width: 700, height: 700, long: true, rows: 1 },
            { tag: "just below 390", width: 409, height: 700, long: false, rows: 1 },
            { tag: "narrow", width: 150, height: 700, long: false }
        ]
    }

    function test_layoutFollowsTheWidth(data) {
        var page = createPanel({})
        page.width = data.width
        page.height = data.height
        var panel = page.panel
        var cw = child(panel, "clockwiseButton")
        var ccw = child(panel, "counterClockwiseButton")
        var sw = child(panel, "shortestWayButton")
        compare([cw.text, ccw.text, sw.text],
                data.long ? ["Clockwise", "Counter-Clockwise", "Shortest Way"] : ["CW", "C-CW", "S W"])
        var grid = child(panel, "rotationModes")
        var sum = cw.implicitWidth + ccw.implicitWidth + sw.implicitWidth
        var columns = Math.max(1, Math.min(3, Math.floor(3 * Math.min(500, panel.availableWidth) / sum)))
        compare(grid.columns, columns)
        compare(grid.rows, 4 - columns)
        if (data.rows !== undefined)
            compare(grid.rows, data.rows)
        // Buttons of one row share their top.
        compare(cw.y === sw.y, columns === 3)
        var view = child(panel, "valveSelector")
        verify(view.size >= 101)
        compare(view.size % 2, 1)
        verify(view.width <= Math.max(panel.availableWidth, 161))
        // Centred in the panel.
        fuzzyCompare(view.x + view.width / 2, panel.availableWidth / 2, 1)
    }

    function test_backgroundClickTakesTheFocus() {
        var page = createPanel({ pageState: "AVAILABLE", valvePosition: 1 })
        page.field.forceActiveFocus()
        verify(page.field.activeFocus)
        mouseClick(page.panel, 5, page.panel.height - 5)
        verify(!page.field.activeFocus)
    }
}
