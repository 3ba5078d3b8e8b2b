import QtQuick 2.15
import QtTest 1.15
import com.orviklabs.qmlcomponents 1.0

// The sequence list's estimate line and the sequence tab's run panel inside the real root and
// main window, against the stand-in controller: the device's reports are its signals.
TestCase {
    id: testCase
    name: "SequenceRun"
    when: windowShown

    property var root: null
    property var controller: null
    property var main: null
    property var page: null
    property var panel: null

    // A minute of work in four steps; long enough that no run here reaches its end by itself.
    readonly property var minute: ({ "durationMs": 60000, "pickedUpUl": 250, "dispensedUl": 125, "commands": 4,
                                     "loops": 1, "endless": false, "refusal": "", "lowerBound": false,
                                     "stepEndsMs": [150, 30000, 45000, 60000] })

    function init() {
        var component = Qt.createComponent("qrc:/PyxolaQuick")
        compare(component.status, Component.Ready, component.errorString())
        root = component.createObject(null)
        verify(root)
        controller = root.serialController
        controller.estimates = { "/_wash": minute }
        controller.connected("tty.a", "Pyxola")
        main = findChild(root.contentItem, "formLoader").item
        compare(main.objectName, "mainWindow")
        main.state = "AVAILABLE"
        root.showNormal()
        root.maximumWidth = 1400
        root.maximumHeight = 1000
        root.width = 1400
        root.height = 1000
        mouseClick(item("sequenceTab"))
        page = item("macroPage")
        tryCompare(page, "visible", true)
        panel = item("sequenceRunPanel")
        controller.fileResult = ["wash\u241C/_wash", "rinse\u241C/_rinse"]
        page.processFile("file:///tmp/a.pyxs", true, [])
        tryVerify(function () { return findChild(main, "runSequence1") !== null })
        waitForRendering(root.contentItem)
        controller.reset()
    }

    function cleanup() {
        root.destroy()
        root = null
        wait(0)
    }

    function item(name) {
        var found = findChild(main, name)
        verify(found, "no " + name)
        return found
    }

    function callCount(name) {
        return controller.callsOf(name).length
    }

    // The panel's clock after its timer has ticked past `ms` more.
    function letTimePass(ms) {
        var from = panel.now
        tryVerify(function () { return panel.now >= from + ms }, 5000)
    }

    function startWash() {
        verify(!panel.visible)
        mouseClick(item("runSequence0"))
        compare(controller.callsOf("sendCommand"), [["/_wash", "Running wash"]])
        verify(panel.visible)
        controller.busy()
    }

    function test_listLineFollowsTheDeviceData() {
        compare(item("sequenceSummary0").text, "About 1 min · 250 μL in · 125 μL out · 4 commands · 1 loop")
        // The default estimate of the stand-in: nothing moves, nothing takes time.
        compare(item("sequenceSummary1").text, "Under 1 s · 0 commands")
        controller.estimates = { "/_wash": minute, "/_rinse": { "durationMs": 300, "pickedUpUl": 0, "dispensedUl": 0,
                                     "commands": 2, "loops": 0, "endless": false, "refusal": "a valve port beyond the valve's count",
                                     "lowerBound": false, "stepEndsMs": [300] } }
        // Until the device's data change, the estimates made stay.
        compare(item("sequenceSummary1").text, "Under 1 s · 0 commands")
        controller.dataReceived(2, 1500, 0, 1000, "1", 2, 6)
        tryCompare(item("sequenceSummary1"), "text",
                   "Would stop with an error: a valve port beyond the valve's count · 2 commands")
        compare(item("sequenceSummary0").text, "About 1 min · 250 μL in · 125 μL out · 4 commands · 1 loop")
    }

    function test_runShowsProgressInTheLogosPlace() {
        startWash()
        compare(item("runHeadline").text, "Running \u201Cwash\u201D")
        compare(item("runStep").text, "Step 1 of 4")
        letTimePass(600)
        verify(panel.elapsed >= 500, panel.elapsed)
        verify(item("runProgress").value > 0)
        verify(!item("runProgress").indeterminate)
        verify(item("runTimes").text.indexOf("left") !== -1, item("runTimes").text)
        // The panel lies where the logo was, below the file buttons, and fits the column.
        var buttons = item("importButton")
        verify(panel.mapToItem(page, 0, 0).y >= buttons.mapToItem(page, 0, buttons.height).y)
        verify(item("runPauseButton").enabled && item("runStopButton").enabled)
    }

    // Pausing on either tab shows "Resume" on both, and elapsed time stands still until resumed.
    function test_pauseAgreesAcrossTabs() {
        startWash()
        mouseClick(item("runPauseButton"))
        compare(callCount("pausePYX"), 1)
        compare(item("runPauseButton").text, "Resume")
        compare(item("pauseButton").text, "Resume")
        compare(item("runHeadline").text, "Paused: \u201Cwash\u201D")
        var frozen = panel.elapsed
        letTimePass(700)
        compare(panel.elapsed, frozen)
        verify(item("runTimes").text.indexOf("Paused") === 0, item("runTimes").text)

        // Resumed on the home tab.
        mouseClick(item("homeTab"))
        tryCompare(item("homePage"), "visible", true)
        mouseClick(item("pauseButton"))
        compare(callCount("resumePYX"), 1)
        mouseClick(item("sequenceTab"))
        tryCompare(page, "visible", true)
        compare(item("runPauseButton").text, "Pause")
        letTimePass(600)
        verify(panel.elapsed > frozen + 400, panel.elapsed + " after " + frozen)

        // Paused on the home tab, resumed here.
        mouseClick(item("homeTab"))
        mouseClick(item("pauseButton"))
        mouseClick(item("sequenceTab"))
        tryCompare(page, "visible", true)
        compare(item("runPauseButton").text, "Resume")
        mouseClick(item("runPauseButton"))
        compare(callCount("pausePYX"), 2)
        compare(callCount("resumePYX"), 2)
        compare(item("pauseButton").text, "Pause")
    }

    // How a run ends, by what the device reports and what the user did.
    function test_runEnds_data() {
        return [
            { tag: "ready again", stop: "", reports: ["available"], text: "Done in 0:0" },
            { tag: "stopped here", stop: "panel", reports: ["available"], text: "Stopped after 0:0" },
            { tag: "stopped with Esc", stop: "escape", reports: ["available"], text: "Stopped after 0:0" },
            { tag: "error while busy", stop: "", reports: ["busyError", "availableError"],
              text: "Ended in an error after 0:0" },
            { tag: "unplugged", stop: "", reports: ["disconnected"], text: "The connection was lost after 0:0" }
        ]
    }

    function test_runEnds(data) {
        startWash()
        letTimePass(300)
        if (data.stop === "panel")
            mouseClick(item("runStopButton"))
        else if (data.stop === "escape")
            keyClick(Qt.Key_Escape)
        compare(callCount("terminatePYX"), data.stop === "" ? 0 : 1)
        for (var i = 0; i < data.reports.length; ++i) {
            if (data.reports[i] === "busyError" || data.reports[i] === "availableError")
                controller[data.reports[i]]("Plunger overload")
            else
                controller[data.reports[i]]()
        }
        verify(!panel.active)
        verify(item("runTimes").text.indexOf(data.text) === 0, item("runTimes").text)
        verify(!item("runPauseButton").visible)
        // The end stays: time no longer counts.
        var ended = panel.elapsed
        wait(300)
        compare(panel.elapsed, ended)
        compare(item("runHeadline").text, "\u201Cwash\u201D")
    }

    // A run the device never reports busy: too short to be seen, or not started at all.
    function test_runNeverSeenBusy_data() {
        return [
            { tag: "short", estimate: { "durationMs": 400, "endless": false }, text: "Done" },
            { tag: "long", estimate: { "durationMs": 60000, "endless": false },
              text: "The pump did not start the sequence; the console says why" }
        ]
    }

    function test_runNeverSeenBusy(data) {
        var e = JSON.parse(JSON.stringify(minute))
        e.durationMs = data.estimate.durationMs
        controller.estimates = { "/_wash": e }
        controller.dataReceived(1, 0, 0, 1000, "1", 2, 6)
        mouseClick(item("runSequence0"))
        tryCompare(panel, "active", false, 6000)
        compare(item("runTimes").text, data.text)
    }

    function test_endlessShowsElapsedOnly() {
        var e = JSON.parse(JSON.stringify(minute))
        e.endless = true
        e.durationMs = 5000
        controller.estimates = { "/_wash": e }
        controller.dataReceived(1, 0, 0, 1000, "1", 2, 6)
        startWash()
        verify(item("runProgress").indeterminate)
        letTimePass(300)
        compare(item("runTimes").text, "Elapsed 0:00 · repeats until stopped")
    }

    // "Run selection" runs the checked rows under the name "Selection"; a new run replaces the
    // end of the last one.
    function test_runSelectionShowsToo() {
        startWash()
        controller.available()
        verify(!panel.active)
        controller.addMacroCommands("/_B2R", "Valve to port 2")
        var row = null
        tryVerify(function () { row = findChild(item("commandList"), "commandRow0"); return row !== null })
        mouseClick(row, 30, row.height / 2)
        controller.macroResult = "/_B2R"
        tryCompare(item("runSelectionButton"), "enabled", true)
        mouseClick(item("runSelectionButton"))
        compare(controller.callsOf("sendCommand").pop(), ["/_B2R", "Running selection"])
        verify(panel.active)
        compare(item("runHeadline").text, "Running \u201CSelection\u201D")
        compare(item("runTimes").text, "Elapsed 0:00 · finishing (estimated 0:00)")
    }
}
