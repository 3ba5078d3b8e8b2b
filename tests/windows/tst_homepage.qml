import QtQuick 2.15
import QtTest 1.15

// The home page inside the main window: what a user's clicks and keys make the main window ask
// for, and what device data and states do to the page.
TestCase {
    id: testCase
    name: "HomePage"
    width: 1400
    height: 900
    visible: true
    when: windowShown

    Component {
        id: mainComponent
        Loader {
            width: testCase.width
            height: testCase.height
            source: "qrc:/MainWindowForm"
        }
    }

    property var main: null
    property var home: null
    // [signal, arguments] of every request of the main window, oldest first.
    property var requests: []

    readonly property var requestNames: ["resetPYX", "pausePYX", "resumePYX", "terminatePYX", "pickup",
        "dispense", "sendCommand", "setSpeed", "setPlungerForce", "setResolution", "position",
        "selectValve", "refresh", "logMessage", "setSyringeEEPROM"]

    function init() {
        var loader = createTemporaryObject(mainComponent, testCase)
        verify(loader.item)
        main = loader.item
        home = findChild(main, "homePage")
        requests = []
        requestNames.forEach(function (name) {
            main[name].connect(function () {
                var list = requests
                list.push([name, Array.prototype.slice.call(arguments)])
                requests = list
            })
        })
        main.syringeSize = 500
        main.state = "AVAILABLE"
        main.updateData(1, 0, 0, 20133, "1", 2, 6)
        // Entering a ready state refreshes once at once.
        tryVerify(function () { return sent("refresh").length === 1 }, 5000)
        requests = []
    }

    function item(name) { return findChild(main, name) }
    function sent(name) {
        return requests.filter(function (r) { return r[0] === name }).map(function (r) { return r[1] })
    }
    function names() {
        return requests.map(function (r) { return r[0] }).filter(function (n) { return n !== "refresh" })
    }

    function typeInto(name, text) {
        var field = item(name)
        mouseClick(field)
        verify(field.activeFocus, name)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
        return field
    }

    function expectTip(field, text) {
        tryVerify(function () { return field.tip.visible }, 5000, "no tooltip for " + field.objectName)
        compare(field.tip.text, text)
        compare(field.tip.timeout, 3000)
    }

    function test_startsAtV150() {
        compare(item("vField").text, "150")
        compare(item("uField").text, "3000")
        compare(item("fineField").text, "20133")
        compare(item("flowField").text, "1500")
        compare(home.getSpeed(), 20133)
    }

    function test_pickupAllowsTheWholeSyringeFromTheTop() {
        typeInto("volumeField", "500")
        mouseClick(item("pickupButton"))
        compare(names(), ["logMessage", "pickup"])
        compare(sent("logMessage")[0], ["*** on PORT1 ***"])
        compare(sent("pickup")[0], ["500", 20133, 500, 1])
        verify(!item("volumeField").tip.visible)
    }

    function test_moveRefusals_data() {
        return [
            { tag: "pickup at the end", plunger: 3000, button: "pickupButton", volume: "1",
              tip: "Unable to pickup from this position" },
            { tag: "dispense past the contents", plunger: 1000, button: "dispenseButton", volume: "200",
              tip: "Can only dipense 166.67[μL]." },
            { tag: "dispense at the top", plunger: 0, button: "dispenseButton", volume: "5",
              tip: "Unable to dipense from this position" },
            { tag: "beyond the syringe", plunger: 0, button: "pickupButton", volume: "501",
              tip: "Volume exceeds syringe capacity." },
            { tag: "nothing typed", plunger: 0, button: "pickupButton", volume: "",
              tip: "Unable to parse volume" }
        ]
    }

    function test_moveRefusals(data) {
        main.updateData(2, data.plunger, 0, 20133, "1", 2, 6)
        requests = []
        var field = typeInto("volumeField", data.volume)
        mouseClick(item(data.button))
        expectTip(field, data.tip)
        compare(names(), [])
    }

    function test_roundingNotice() {
        typeInto("volumeField", "0.1")
        mouseClick(item("dispenseButton"))
        // Nothing in the syringe: refused first.
        compare(sent("dispense").length, 0)
        mouseClick(item("pickupButton"))
        compare(sent("pickup")[0], ["0.1", 20133, 500, 1])
        compare(item("volumeField").text, "0.17")
        expectTip(item("volumeField"), "Your volume has been rounded to the closest available volume")
    }

    function test_typedSpeed_data() {
        return [
            { tag: "V beyond range", field: "vField", text: "2000", tip: "Speed is out of bounds (0-1600)" },
            { tag: "U zero", field: "uField", text: "0", tip: "Speed is out of bounds (1-32000)" },
            { tag: "u beyond end", field: "fineField", text: "300000", tip: "Speed is out of bounds (1-214750)" },
            { tag: "flow beyond maximum", field: "flowField", text: "99999", tip: "Speed is out of bounds." },
            { tag: "V 0 is V0.5", field: "vField", text: "0", u: 67 },
            { tag: "U 100", field: "uField", text: "100", u: 671 },
            { tag: "flow, keypad Enter", field: "flowField", text: "750", u: 10066, enter: true },
            { tag: "u unchanged still sends", field: "fineField", text: "20133", u: 20133 }
        ]
    }

    function test_typedSpeed(data) {
        var field = typeInto(data.field, data.text)
        verify(field.font.italic, "an unsent value is shown in italics")
        keyClick(data.enter ? Qt.Key_Enter : Qt.Key_Return)
        if (data.tip) {
            expectTip(field, data.tip)
            compare(sent("setSpeed").length, 0)
            return
        }
        compare(sent("setSpeed"), [[data.u, 500, 1]])
        compare(home.getSpeed(), data.u)
        compare(item("fineField").text, String(data.u))
        verify(!field.font.italic)
    }

    function test_typedFlowIsRounded() {
        var field = typeInto("flowField", "1000.001")
        expectTip(field, "Press Enter key to save your speed selection")
        keyClick(Qt.Key_Return)
        compare(sent("setSpeed"), [[13422, 500, 1]])
        compare(field.text, "1000")
        expectTip(field, "Your speed has been rounded to the closest available speed")
    }

    function test_historyIsOrderedByUse() {
        function send(text) {
            typeInto("commandField", text)
            keyClick(Qt.Key_Return)
        }
        for (var i = 0; i < 3; ++i)
            send("A")
        for (i = 0; i < 3; ++i)
            send("B")
        var history = item("historyModel")
        compare(history.count, 2)
        compare([history.get(0).cmd, history.get(1).cmd], ["A", "B"])
        send("B")
        compare(history.count, 2)
        compare([history.get(0).cmd, history.get(1).cmd], ["B", "A"])
        compare(sent("sendCommand").length, 7)
        compare(sent("sendCommand")[0], ["A", "Sending custom command : A"])

        // Up and Down walk the list and only fill the field.
        var field = item("commandField")
        mouseClick(field)
        keyClick(Qt.Key_Down)
        compare(field.text, "B")
        keyClick(Qt.Key_Down)
        compare(field.text, "A")
        keyClick(Qt.Key_Up)
        compare(field.text, "B")
        compare(sent("sendCommand").length, 7)
        // The keypad Enter does not send here.
        keyClick(Qt.Key_Enter)
        compare(sent("sendCommand").length, 7)
    }

    function test_customCommandResetsPauseAndRefreshes() {
        main.state = "BUSY"
        mouseClick(item("pauseButton"))
        compare(item("pauseButton").text, "Resume")
        requests = []
        mouseClick(item("sendButton"))
        expectTip(item("commandField"), "Unable to parse command")
        compare(names(), [])
        typeInto("commandField", "/_ZR")
        mouseClick(item("sendButton"))
        compare(sent("sendCommand"), [["/_ZR", "Sending custom command : /_ZR"]])
        compare(item("pauseButton").text, "Pause")
        // A restart refreshes at once, even while busy.
        tryVerify(function () { return sent("refresh").length > 0 }, 5000)
        verify(item("refreshTimer").running)
    }

    function test_runControl() {
        main.state = "BUSY"
        var pause = item("pauseButton")
        mouseClick(pause)
        compare(pause.text, "Resume")
        compare(String(pause.colour), "#00a22e")
        mouseClick(pause)
        compare(pause.text, "Pause")
        compare(String(pause.colour), "#d56000")
        mouseClick(item("stopButton"))
        compare(pause.text, "Resume")
        main.state = "AVAILABLE"
        mouseClick(item("initButton"))
        compare(names(), ["pausePYX", "resumePYX", "terminatePYX", "resetPYX"])
        // The text survives state changes.
        compare(pause.text, "Resume")
    }

    function test_stateTable_data() {
        var groups = ["initButton", "pauseButton", "stopButton", "settingsRow", "statusRow", "pickupGroup",
                      "commandGroup", "rightColumn"]
        return [
            { tag: "AVAILABLE", state: "AVAILABLE", colour: "#00a22e", timer: true,
              enabled: [true, false, false, true, true, true, true, true] },
            { tag: "BUSY", state: "BUSY", colour: "#2b47d9", timer: false,
              enabled: [false, true, true, false, true, false, true, false] },
            { tag: "ERROR_AVAILABLE", state: "ERROR_AVAILABLE", colour: "#d56000", timer: true,
              enabled: [true, false, false, true, true, true, true, true] },
            { tag: "ERROR_NOT_HOMED", state: "ERROR_NOT_HOMED", colour: "#d53d00", timer: false,
              enabled: [true, false, false, true, true, false, true, false] },
            { tag: "CONNECTED_OF", state: "CONNECTED_OF", colour: "#d53d00", timer: false,
              enabled: [false, false, false, false, false, false, true, false] },
            { tag: "DISCONNECTED", state: "DISCONNECTED", colour: "#d53d00", timer: false,
              enabled: [false, false, false, false, false, false, false, false] }
        ].map(function (row) { row.groups = groups; return row })
    }

    function test_stateTable(data) {
        // Through BUSY first, so each state also shows that it undoes what BUSY changed.
        main.state = "BUSY"
        main.state = data.state
        compare(String(item("statusIndicator").color), data.colour)
        compare(item("refreshTimer").running, data.timer)
        for (var i = 0; i < data.groups.length; ++i)
            compare(item(data.groups[i]).enabled, data.enabled[i], data.groups[i])
    }

    function test_busyErrorShowsTheRootsMessage() {
        var label = item("statusLabel")
        main.state = "ERROR_BUSY"
        compare(label.text, "Error")
        verify(label.font.italic)
        main.statusMsg = "Plunger overload"
        compare(label.text, "Plunger overload")
        compare(String(item("statusIndicator").color), "#d56000")
        main.state = "AVAILABLE"
        verify(!label.font.italic)
    }

    function test_valvePositionZeroMeansNotInitialized() {
        main.updateData(0, 0, 0, 20133, "1", 2, 6)
        compare(main.state, "VALVE_NOT_INITIALIZED")
        compare(item("statusLabel").text, "Valve not initialized")
        verify(!item("pickupGroup").enabled)
        verify(!item("rightColumn").enabled)
        verify(item("settingsRow").enabled)
    }

    function test_enteringAvailableRefreshesAtOnce() {
        main.state = "BUSY"
        requests = []
        main.state = "AVAILABLE"
        tryVerify(function () { return sent("refresh").length === 1 }, 5000)
    }

    function test_editingStopsTheRefreshAndLeavingRestartsIt() {
        verify(item("refreshTimer").running)
        typeInto("vField", "12")
        verify(!item("refreshTimer").running)
        requests = []
        mouseClick(item("statusRow"))
        verify(!item("vField").activeFocus)
        verify(item("refreshTimer").running)
        tryVerify(function () { return sent("refresh").length === 1 }, 5000)
    }

    // Readings during a move move the bar, its volumes and the valve, and nothing else: a speed
    // being typed stays, and so does a position being typed.
    function test_liveReadingsMoveOnlyBarAndValve() {
        var speed = typeInto("vField", "200")
        main.showLive(1500, 3, false)
        compare(item("positionSlider").value, 1500)
        compare(item("volumeTook").text, "Volume took\n250 μL")
        compare(item("volumeLeft").text, "Volume left\n250 μL")
        compare(home.valvePosition, 3)
        compare(speed.text, "200")
        verify(speed.font.italic)
        verify(!item("positionField").font.italic)
        // A device that tells only where it ends: the last known place, in italics.
        main.showLive(1500, 3, true)
        verify(item("positionField").font.italic)
        var position = typeInto("positionField", "900")
        main.showLive(2400, 4, false)
        compare(position.text, "900")
        compare(item("positionSlider").value, 900)
        compare(home.valvePosition, 4)
        compare(sent("setSpeed").length + sent("position").length + sent("selectValve").length, 0)
    }

    // A press on a field keeps its focus and the value typed into it.
    function test_clickIntoTheEditedFieldKeepsTheValue() {
        var field = typeInto("vField", "200")
        verify(field.font.italic)
        requests = []
        mouseClick(field, field.width / 4, field.height / 2)
        verify(field.activeFocus)
        compare(field.text, "200")
        verify(field.font.italic)
        wait(50)
        compare(sent("refresh").length, 0)
        keyClick(Qt.Key_Return)
        compare(sent("setSpeed"), [[Math.round(200 * 134.217728), 500, 1]])
    }

    // Only the speed, position and volume fields drop commas; a raw command goes as typed.
    function test_commas_data() {
        return [
            { tag: "custom command", field: "commandField", typed: "/_?2,3", shown: "/_?2,3" },
            { tag: "volume", field: "volumeField", typed: "1,5", shown: "15" },
            { tag: "position", field: "positionField", typed: "1,200", shown: "1200" },
            { tag: "V", field: "vField", typed: "1,5", shown: "15" }
        ]
    }

    function test_commas(data) {
        var field = item(data.field)
        mouseClick(field)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < data.typed.length; ++i)
            keyClick(data.typed[i])
        compare(field.text, data.shown)
        if (data.field !== "commandField")
            return
        keyClick(Qt.Key_Return)
        compare(sent("sendCommand"), [["/_?2,3", "Sending custom command : /_?2,3"]])
    }

    function test_noPlungerMode() {
        var full = item("commandGroup").width
        main.noPlungerMode = true
        var hidden = ["settingsRow", "pickupGroup", "speedGroup", "positionGroup"]
        for (var i = 0; i < hidden.length; ++i)
            verify(!item(hidden[i]).visible, hidden[i])
        compare(item("statusRow").title, "Valve status")
        tryVerify(function () { return item("commandGroup").width > 1.8 * full }, 5000)
        main.noPlungerMode = false
        compare(item("statusRow").title, "Pump status")
    }

    function test_syringeChoiceSetsTheDefaultForce() {
        var box = item("syringeBox")
        mouseClick(box)
        tryVerify(function () { return box.popup.opened }, 5000)
        var delegate = box.popup.contentItem.itemAtIndex(0)
        verify(delegate)
        mouseClick(delegate)
        compare(main.syringeSize, 25)
        compare(sent("setSyringeEEPROM"), [[25]])
        compare(sent("setPlungerForce"), [[3]])
        compare(home.forceText, "Low")
        compare(home.volumeDecimals, 3)
        compare(item("flowField").text, "75")
    }

    function test_syringeSizeFromTheDevice_data() {
        return [{ tag: "known", size: 2500, text: "2500 μL" }, { tag: "unknown", size: 300, text: "25 μL" }]
    }

    function test_syringeSizeFromTheDevice(data) {
        main.syringeSize = data.size
        compare(item("syringeBox").currentText, data.text)
        compare(names(), [])
    }

    function test_forceFollowsTheSettingsPageSilently() {
        findChild(item("settingsPage"), "forceBox").currentIndex = 0
        compare(home.forceText, "High")
        // A text the list does not hold changes nothing.
        home.forceTextSettings = "Strong"
        compare(home.forceText, "High")
        compare(names(), [])
    }

    function test_resolutionFollowsTheDevice() {
        main.updateData(1, 1500, 0, 20133, "1", 2, 6)
        var high = item("highResolution")
        mouseClick(high)
        compare(sent("setResolution"), [[1]])
        verify(!high.checked)
        compare(item("positionField").text, "12000")
        main.resolution = 1
        verify(high.checked)
        verify(!item("standardResolution").checked)
    }

    function test_position_data() {
        return [
            { tag: "in range", text: "01200", sent: [[1200, 20133, 500, 1]], field: "1200" },
            { tag: "beyond the end", text: "3001", sent: [], tip: "Select a valid position. (From 0 to 3000)" }
        ]
    }

    function test_position(data) {
        var field = typeInto("positionField", data.text)
        keyClick(Qt.Key_Return)
        compare(sent("position"), data.sent)
        if (data.tip) {
            expectTip(field, data.tip)
            return
        }
        compare(field.text, data.field)
        compare(sent("logMessage"), [["*** on PORT1 ***"]])
    }

    function test_positionVolumes() {
        main.updateData(1, 1000, 0, 20133, "1", 2, 6)
        compare(item("volumeTook").text, "Volume took\n166.66 μL")
        compare(item("volumeLeft").text, "Volume left\n333.33 μL")
        compare(item("positionField").text, "1000")
        verify(!item("positionField").font.italic)
    }

    function test_speedSliderRelease() {
        var slider = item("speedSlider")
        mousePress(slider, slider.width * 0.25, slider.height / 2)
        verify(!item("refreshTimer").running)
        mouseMove(slider, slider.width * 0.5, slider.height / 2)
        verify(item("vField").font.italic, "values shown while dragging are not sent yet")
        mouseRelease(slider, slider.width * 0.5, slider.height / 2)
        var u = home.getSpeed()
        compare(sent("setSpeed"), [[u, 500, 1]])
        compare(item("fineField").text, String(u))
        verify(!item("vField").font.italic)
        verify(item("refreshTimer").running)
    }
}
