import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import com.orviklabs.qmlcomponents 1.0

// The root window against the stand-in controller: controller reports become states and
// texts, window requests become controller calls.
TestCase {
    id: testCase
    name: "Root"

    property var root: null
    property var controller: null

    function createRoot(ports, serialNumbers) {
        StandinSetup.initialPorts = ports || []
        StandinSetup.initialSerialNumbers = serialNumbers || []
        var component = Qt.createComponent("qrc:/PyxolaQuick")
        compare(component.status, Component.Ready, component.errorString())
        root = component.createObject(null)
        verify(root)
        controller = root.serialController
        controller.ports = ["tty.a", "tty.b", "tty.c"]
        controller.serialNumbers = ["SN-A", "SN-B", "SN-C"]
    }

    function cleanup() {
        if (root)
            root.destroy()
        root = null
        controller = null
        wait(0)
    }

    function findLoaded() {
        var loader = findChild(root.contentItem, "formLoader")
        return loader ? loader.item : null
    }
    function emitAll(steps) {
        for (var i = 0; i < steps.length; ++i)
            controller[steps[i][0]].apply(null, steps[i][1])
    }
    function interesting(names) {
        return controller.names().filter(function (n) {
            return n === "refreshInfo" || n === "refreshData" || n === "logMessage"
        })
    }

    readonly property string bfLine: "Broken firmware (error during previous update) has been detected on this device. Make sure the connected device is an Orvik Product and Go to \"Settings > Update Firmware\"."
    readonly property string ofGoTo: "OLD FIRMWARE detected:\nMinimum version: 1.3.0\nCurrent version: 1.1.0\nGo to \"Settings > Update Firmware\"."
    readonly property string ofContact: "OLD FIRMWARE detected:\nMinimum version: 1.3.0\nCurrent version: 1.1.0\nPlease contact Orvik in order to update your product."
    readonly property string oemLine: "OEM devices cannot have access to the PyxolaQuick application."
    readonly property string failLine: "Failed to open port tty.c. Device is either already connected to another interface or is not an Orvik product."

    function test_controllerSignals_data() {
        var pyx = ["connected", ["tty.a", "Pyxola"]]
        return [
            { tag: "connected Pyxola", steps: [pyx], state: "CONNECTED", status: "Connected",
              pace: 2000, noPlunger: false, port: "tty.a", serial: "SN-A",
              calls: ["refreshInfo", "refreshData"], logs: [] },
            { tag: "connected TARXU", steps: [["connected", ["tty.b", "TARXU"]]], state: "CONNECTED",
              status: "Connected", pace: 3000, noPlunger: true, port: "tty.b", serial: "SN-B",
              calls: ["refreshInfo", "refreshData"], logs: [] },
            { tag: "connected TARQE", steps: [["connected", ["tty.a", "TARQE"]]], state: "CONNECTED",
              status: "Connected", pace: 2000, noPlunger: true, port: "tty.a", serial: "SN-A",
              calls: ["refreshInfo", "refreshData"], logs: [] },
            { tag: "unknown type keeps the plunger mode",
              steps: [["connected", ["tty.b", "TARXU"]], ["connected", ["tty.a", "Gizmo"]]],
              state: "CONNECTED", status: "Connected", pace: 2000, noPlunger: true, port: "tty.a",
              serial: "SN-A", calls: ["refreshInfo", "refreshData", "refreshInfo", "refreshData"],
              logs: [] },
            { tag: "broken firmware", steps: [["connectedBF", ["tty.b"]]], state: "CONNECTED_BF",
              status: "Broken firmware", pace: 2000, noPlunger: false, port: "tty.b", serial: "SN-B",
              calls: ["logMessage"], logs: [bfLine] },
            { tag: "broken firmware without a port keeps the port",
              steps: [["connected", ["tty.c", "TARQE"]], ["connectedBF", [""]]],
              state: "CONNECTED_BF", status: "Broken firmware", pace: 2000, noPlunger: true,
              port: "tty.c", serial: "SN-C", calls: ["refreshInfo", "refreshData", "logMessage"],
              logs: [bfLine] },
            { tag: "old firmware Pyxola",
              steps: [["connectedOF", ["tty.a", "1.1.0", "1.3.0", "Pyxola"]]], state: "CONNECTED_OF",
              status: "Old firmware", pace: 2000, noPlunger: false, port: "tty.a", serial: "SN-A",
              calls: ["refreshInfo", "logMessage"], logs: [ofGoTo], block: false },
            { tag: "old firmware TARQE",
              steps: [["connectedOF", ["tty.a", "1.1.0", "1.3.0", "TARQE"]]], state: "CONNECTED_OF",
              status: "Old firmware", pace: 2000, noPlunger: true, port: "tty.a", serial: "SN-A",
              calls: ["refreshInfo", "logMessage"], logs: [ofGoTo], block: false },
            { tag: "old firmware TARXU",
              steps: [["connectedOF", ["tty.b", "1.1.0", "1.3.0", "TARXU"]]], state: "CONNECTED_OF",
              status: "Old firmware", pace: 3000, noPlunger: true, port: "tty.b", serial: "SN-B",
              calls: ["refreshInfo", "logMessage"], logs: [ofContact], block: true },
            { tag: "OEM TARXU", steps: [["connectedOEM", ["tty.a", "TARXU"]]], state: "CONNECTED_OEM",
              status: "OEM device", pace: 3000, noPlunger: true, port: "tty.a", serial: "SN-A",
              calls: ["refreshInfo", "logMessage"], logs: [oemLine] },
            { tag: "disconnected", steps: [pyx, ["disconnected", []]], state: "DISCONNECTED",
              status: "Disconnected", pace: 2000, noPlunger: false, port: "", serial: "-",
              calls: ["refreshInfo", "refreshData"], logs: [] },
            { tag: "fail to open", steps: [["failToOpen", ["tty.c"]]], state: "DISCONNECTED",
              status: "Status", pace: 2000, noPlunger: false, port: "", serial: "-",
              calls: ["logMessage"], logs: [failLine] },
            { tag: "available", steps: [pyx, ["available", []]], state: "AVAILABLE", status: "Ready",
              pace: 2000, noPlunger: false, port: "tty.a", serial: "SN-A",
              calls: ["refreshInfo", "refreshData", "refreshData"], logs: [] },
            { tag: "busy", steps: [pyx, ["busy", []]], state: "BUSY", status: "Busy", pace: 2000,
              noPlunger: false, port: "tty.a", serial: "SN-A", calls: ["refreshInfo", "refreshData"],
              logs: [] },
            { tag: "error while ready, twice",
              steps: [pyx, ["availableError", ["Invalid command"]], ["availableError", ["Overload"]]],
              state: "ERROR_AVAILABLE", status: "Overload", pace: 2000, noPlunger: false,
              port: "tty.a", serial: "SN-A", calls: ["refreshInfo", "refreshData", "refreshData"],
              logs: [] },
            { tag: "not homed", steps: [pyx, ["notHomedError", ["Device not initialized"]]],
              state: "ERROR_NOT_HOMED", status: "Device not initialized", pace: 2000,
              noPlunger: false, port: "tty.a", serial: "SN-A", calls: ["refreshInfo", "refreshData"],
              logs: [] },
            { tag: "error while busy", steps: [pyx, ["busyError", ["Plunger overload"]]],
              state: "ERROR_BUSY", status: "Plunger overload", pace: 2000, noPlunger: false,
              port: "tty.a", serial: "SN-A", calls: ["refreshInfo", "refreshData"], logs: [] }
        ]
    }

    function test_controllerSignals(data) {
        createRoot()
        emitAll(data.steps)
        var m = findLoaded()
        compare(m.objectName, "mainWindow")
        compare(m.state, data.state)
        compare(m.statusMsg, data.status)
        compare(m.valvePace, data.pace)
        compare(m.noPlungerMode, data.noPlunger)
        compare(root.selectedPort, data.port)
        compare(m.selectedPort, data.port)
        compare(m.serialNumber, data.serial)
        compare(interesting(), data.calls)
        compare(controller.callsOf("logMessage").map(function (a) { return a[0] }), data.logs)
        if (data.block !== undefined)
            compare(m.blockUpdateFirmware, data.block)
    }

    // The pages react to the state, so it must be in place before the text that goes with it.
    function test_stateIsSetBeforeStatus_data() {
        return [
            { tag: "available", signal: "available", args: [], state: "AVAILABLE", status: "Ready" },
            { tag: "busy", signal: "busy", args: [], state: "BUSY", status: "Busy" },
            { tag: "availableError", signal: "availableError", args: ["E"], state: "ERROR_AVAILABLE", status: "E" },
            { tag: "notHomedError", signal: "notHomedError", args: ["E"], state: "ERROR_NOT_HOMED", status: "E" },
            // The home page follows the state at once and shows "Error" until the root's message comes.
            { tag: "busyError", signal: "busyError", args: ["E"], state: "ERROR_BUSY", status: "E",
              before: ["status Error"] },
            { tag: "disconnected", signal: "disconnected", args: [], state: "DISCONNECTED", status: "Disconnected" },
            { tag: "connected again", signal: "connected", args: ["tty.a", "Pyxola"], state: "CONNECTED", status: "Connected" }
        ]
    }

    function test_stateIsSetBeforeStatus(data) {
        createRoot()
        controller.connectedBF("tty.a")
        var m = findLoaded()
        var events = []
        m.stateChanged.connect(function () { events.push("state " + m.state) })
        m.statusMsgChanged.connect(function () { events.push("status " + m.statusMsg) })
        controller[data.signal].apply(null, data.args)
        compare(events, (data.before || []).concat(["state " + data.state, "status " + data.status]))
    }

    function test_detectionWindowOpensOnManualWithOnePort_data() {
        return [
            { tag: "no port", ports: [], index: 0, toggles: [] },
            { tag: "one port", ports: ["tty.a"], index: 1, toggles: [[false]] },
            { tag: "two ports", ports: ["tty.a", "tty.b"], index: 0, toggles: [] }
        ]
    }

    function test_detectionWindowOpensOnManualWithOnePort(data) {
        createRoot(data.ports, data.ports.map(function (p) { return "SN-" + p }))
        var detection = findLoaded()
        compare(detection.objectName, "detectionWindow")
        compare(detection.firstIsManual, data.ports.length === 1)
        compare(findChild(detection, "detectionTabBar").currentIndex, data.index)
        compare(controller.callsOf("toggleDetection"), data.toggles)
        // Opening on "Manual" fills the list at once; on "Auto" the manual page is not made yet.
        var manual = findChild(detection, "manualSelectionPage")
        if (data.index === 1)
            compare(manual.portModel.count, 1)
        else
            compare(manual, null)
    }

    function test_detectionWindowHasAFixedSize() {
        createRoot()
        var width = Screen.width / 2.5
        var height = Screen.height / 2.5
        compare([root.minimumWidth, root.maximumWidth, root.width], [width, width, width])
        compare([root.minimumHeight, root.maximumHeight, root.height], [height, height, height])
    }

    function test_detectionRequests() {
        createRoot()
        var detection = findLoaded()
        detection.toggleDetection(false)
        detection.selectPort("tty.b")
        compare(controller.callsOf("toggleDetection"), [[false]])
        compare(controller.callsOf("selectPort"), [["tty.b"]])
        controller.ports = ["tty.a", "tty.b"]
        detection.askAvailablePorts()
        compare(findChild(detection, "manualSelectionPage").portModel.count, 2)
        compare(detection.objectName, "detectionWindow")
    }

    function test_cancelledDetectionOpensTheMainWindowDisconnected() {
        createRoot()
        findLoaded().detectionCancelled()
        var m = findLoaded()
        compare(m.objectName, "mainWindow")
        compare(m.state, "DISCONNECTED")
        compare(m.serialNumber, "-")
        compare(root.selectedPort, "")
    }

    function test_switchToMainHappensOnce() {
        createRoot()
        controller.connected("tty.a", "Pyxola")
        var first = findLoaded()
        compare(root.visibility, Window.Maximized)
        compare(root.maximumWidth, Screen.width)
        compare(root.minimumWidth, Screen.width * 0.5)
        verify(root.flags & Qt.CustomizeWindowHint)
        compare(first.screenHeight, Screen.height)
        // The user makes the window smaller; a later connection must leave that alone.
        root.showNormal()
        root.width = Screen.width * 0.6
        var width = root.width
        controller.connected("tty.b", "TARQE")
        compare(findLoaded(), first)
        compare(root.visibility, Window.Windowed)
        compare(root.width, width)
        compare(first.serialNumber, "SN-B")
        // A port that is no longer listed leaves the shown serial number as it was.
        controller.connected("tty.gone", "TARQE")
        compare(first.serialNumber, "SN-B")
        compare(first.selectedPort, "tty.gone")
    }

    function test_consoleShowsOnlyLinesLoggedAfterTheSwitch() {
        createRoot()
        controller.log_received("early line")
        controller.connected("tty.a", "Pyxola")
        controller.log_received("late line")
        var text = findChild(findLoaded(), "consoleText").text
        verify(text.indexOf("late line") !== -1, text)
        verify(text.indexOf("early line") === -1, text)
    }

    function test_recordedCommandsShowTheirLogText() {
        createRoot()
        controller.connected("tty.a", "Pyxola")
        controller.addMacroCommands("/_A100R", "Move to 100")
        var rows = findChild(findLoaded(), "macroPage").cmdModel
        compare(rows.count, 1)
        compare(rows.get(0).text, "Move to 100")
    }

    function test_mainWindowRequests_data() {
        return [
            { tag: "reset", signal: "resetPYX", args: [], call: "resetPYX", callArgs: [] },
            { tag: "pause", signal: "pausePYX", args: [], call: "pausePYX", callArgs: [] },
            { tag: "resume", signal: "resumePYX", args: [], call: "resumePYX", callArgs: [] },
            { tag: "terminate", signal: "terminatePYX", args: [], call: "terminatePYX", callArgs: [] },
            { tag: "pickup", signal: "pickup", args: ["12.5", 2000, 500, 4.5], call: "pickup", callArgs: ["12.5", 2000, 500, 4.5] },
            { tag: "dispense", signal: "dispense", args: ["1", 30, 25, 1], call: "dispense", callArgs: ["1", 30, 25, 1] },
            { tag: "command", signal: "sendCommand", args: ["/_ZR", "Init"], call: "sendCommand", callArgs: ["/_ZR", "Init"] },
            { tag: "position", signal: "position", args: [1500, 100, 500, 1], call: "positionSyringe", callArgs: [1500, 100, 500, 1] },
            { tag: "valve", signal: "selectValve", args: [3, 2], call: "selectValve", callArgs: [3, 2] },
            { tag: "speed", signal: "setSpeed", args: [900, 250, 1], call: "setSpeed", callArgs: [900, 250, 1] },
            { tag: "force", signal: "setPlungerForce", args: [2], call: "setPlungerForce", callArgs: [2] },
            { tag: "port count", signal: "setValvePortCount", args: [8], call: "setValvePortCount", callArgs: [8] },
            { tag: "syringe", signal: "setSyringeEEPROM", args: [250], call: "setSyringeEEPROM", callArgs: [250] },
            { tag: "refresh", signal: "refresh", args: [], call: "refreshData", callArgs: [] },
            { tag: "log", signal: "logMessage", args: ["hello"], call: "logMessage", callArgs: ["hello"] },
            { tag: "delay", signal: "addDelay", args: ["500"], call: "addDelay", callArgs: ["500"] },
            { tag: "remove", signal: "removeCommand", args: [4], call: "removeCommand", callArgs: [4] },
            { tag: "save log", signal: "saveLog", args: ["file:///tmp/a.txt"], call: "saveFileTo", callArgs: ["file:///tmp/a.txt"] },
            { tag: "log folder", signal: "openLogFolder", args: [], call: "logFolder", callArgs: [] },
            { tag: "firmware", signal: "updateFW", args: ["file:///tmp/f.bin"], call: "updateFirmware", callArgs: ["file:///tmp/f.bin"] },
            { tag: "port", signal: "selectPort", args: ["tty.b"], call: "selectPort", callArgs: ["tty.b"] }
        ]
    }

    function test_mainWindowRequests(data) {
        createRoot()
        findLoaded().detectionCancelled()
        controller.reset()
        var m = findLoaded()
        m[data.signal].apply(null, data.args)
        compare(controller.callsOf(data.call), [data.callArgs])
    }

    function test_resolution_data() {
        return [{ tag: "accepted", accepted: true, shown: 1 }, { tag: "refused", accepted: false, shown: 0 }]
    }

    function test_resolution(data) {
        createRoot()
        controller.connected("tty.a", "Pyxola")
        controller.reset()
        controller.resolutionAccepted = data.accepted
        var m = findLoaded()
        m.setResolution(1)
        compare(controller.names(), ["setResolution", "refreshData"])
        compare(m.resolution, data.shown)
    }

    function test_sequenceRequestsUseTheControllerResults() {
        createRoot()
        controller.connected("tty.a", "Pyxola")
        var m = findLoaded()
        var macroPage = findChild(m, "macroPage")
        for (var i = 0; i < 4; ++i)
            controller.addMacroCommands("/_A" + i + "R", "row " + i)

        controller.loopResult = 0x0201
        m.loopCommands(1, 2, 7)
        compare(controller.callsOf("loopCommands"), [[1, 2, 7]])
        compare(macroPage.cmdModel.get(1).loopNumber, 7)
        compare(macroPage.cmdModel.get(2).color.substring(0, 5), "#0102")

        controller.macroResult = "/_gA0RA1RG7R"
        macroPage.macroName = "Rinse"
        m.createMacro()
        compare(macroPage.macroModel.get(0).text, "Rinse")
        compare(macroPage.macroModel.get(0).command, "/_gA0RA1RG7R")

        controller.reset()
        controller.macroResult = "/_A1RA2R"
        m.runSelection(1, 2)
        compare(controller.calls, [["createMacro", [1, 2]], ["sendCommand", ["/_A1RA2R", "Running selection"]]])

        controller.fileResult = ["Prime\u241C/_A0R", "Wash\u241C/_A3R"]
        m.processFile("file:///tmp/s.pyxs", true, [])
        compare(macroPage.macroModel.count, 3)
        compare(macroPage.macroModel.get(2).text, "Wash")
        compare(macroPage.macroModel.get(2).command, "/_A3R")
        m.processFile("file:///tmp/s.pyxs", false, ["x\u241Cy"])
        compare(controller.callsOf("processFile")[1], ["file:///tmp/s.pyxs", false, ["x\u241Cy"]])
        compare(macroPage.macroModel.count, 3)
    }

    function test_mainWindowPortRequestFillsTheSettingsList() {
        createRoot()
        controller.connected("tty.a", "Pyxola")
        var m = findLoaded()
        m.askAvailablePorts()
        var rows = findChild(m, "settingsPage").portsModel
        compare(rows.count, 3)
        compare(rows.get(1).text, "tty.b (SN-B)")
    }

    // A port that joined after the list was last read still shows as the connected one.
    function test_everyConnectionRereadsThePortList() {
        createRoot()
        controller.ports = ["tty.a"]
        controller.serialNumbers = ["SN-A"]
        controller.connected("tty.a", "Pyxola")
        var m = findLoaded()
        m.askAvailablePorts()
        var box = findChild(findChild(m, "settingsPage"), "portBox")
        compare(box.displayText, "tty.a (SN-A)")
        controller.disconnected()
        controller.ports = ["tty.d"]
        controller.serialNumbers = ["SN-D"]
        controller.connected("tty.d", "Pyxola")
        compare(box.displayText, "tty.d (SN-D)")
        compare(m.serialNumber, "SN-D")
    }
}
