import QtQuick 2.15
import QtTest 1.15
import QtQuick.Window 2.15
import Qt.labs.settings 1.0

// The main window on its own: what the root calls on it and what it asks for.
TestCase {
    id: testCase
    name: "MainWindow"
    width: 1000
    height: 700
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

    SignalSpy { id: logSpy; signalName: "logMessage" }
    SignalSpy { id: askSpy; signalName: "askAvailablePorts" }
    SignalSpy { id: sendSpy; signalName: "sendCommand" }
    SignalSpy { id: eepromSpy; signalName: "setSyringeEEPROM" }
    SignalSpy { id: stopSpy; signalName: "terminatePYX" }
    SignalSpy { id: logFolderSpy; signalName: "openLogFolder" }

    property var main: null

    // The settings store the main window reads at creation.
    Settings { id: store }

    function createMain() {
        var loader = createTemporaryObject(mainComponent, testCase)
        verify(loader.item)
        return loader.item
    }

    function init() {
        main = createMain()
        var spies = [logSpy, askSpy, sendSpy, eepromSpy, stopSpy, logFolderSpy]
        for (var i = 0; i < spies.length; ++i) {
            spies[i].target = main
            spies[i].clear()
        }
    }

    function page(name) { return findChild(main, name) }
    function rows(model) {
        var list = []
        for (var i = 0; i < model.count; ++i)
            list.push(model.get(i))
        return list
    }

    function fillCommands(n) {
        for (var i = 0; i < n; ++i)
            main.addMacroCommands("command " + i)
    }

    function test_addMacroCommandsAppendsAPlainRow() {
        main.addMacroCommands("Pick up 10 μL")
        var row = page("macroPage").cmdModel.get(0)
        compare(row.text, "Pick up 10 μL")
        compare(row.checked, false)
        compare(row.loopNumber, 0)
        compare(row.color, "")
    }

    function test_setLoopText_data() {
        return [
            { tag: "red and green from the code", feedback: 0xA1B2, begin: 1, end: 3, prefix: "#b2a1" },
            { tag: "single row", feedback: 0x00FF, begin: 2, end: 2, prefix: "#ff00" },
            { tag: "code zero", feedback: 0, begin: 0, end: 4, prefix: "#0000" },
            { tag: "higher bits ignored", feedback: 0x10203, begin: 0, end: 1, prefix: "#0302" }
        ]
    }

    function test_setLoopText(data) {
        fillCommands(5)
        main.setLoopText(data.feedback, data.begin, data.end, 12)
        var list = rows(page("macroPage").cmdModel)
        for (var i = 0; i < list.length; ++i) {
            var inLoop = i >= data.begin && i <= data.end
            compare(list[i].loopNumber, inLoop ? 12 : 0, "row " + i)
            if (inLoop) {
                verify(/^#[0-9a-f]{6}$/.test(list[i].color), list[i].color)
                compare(list[i].color.substring(0, 5), data.prefix)
                compare(list[i].color, list[data.begin].color)
            } else {
                compare(list[i].color, "")
            }
        }
    }

    function test_setLoopTextRefusedLeavesRows() {
        fillCommands(3)
        main.setLoopText(-1, 0, 2, 5)
        var list = rows(page("macroPage").cmdModel)
        for (var i = 0; i < list.length; ++i) {
            compare(list[i].loopNumber, 0)
            compare(list[i].color, "")
        }
    }

    function test_setMacros_data() {
        return [
            { tag: "import appends", existing: true, lines: ["Rinse\u241C/_gB2P100G3R", "Empty\u241C/_A0R"],
              expect: [["Rinse", "/_gB2P100G3R"], ["Empty", "/_A0R"]], logs: 0 },
            { tag: "export result adds nothing", existing: false, lines: ["Rinse\u241C/_A0R"], expect: [], logs: 0 },
            { tag: "second separator ends the command", existing: true, lines: ["A\u241C/_A0R\u241Cextra"],
              expect: [["A", "/_A0R"]], logs: 0 },
            { tag: "line without a command is skipped and logged", existing: true,
              lines: ["broken line", "Ok\u241C/_A1R"], expect: [["Ok", "/_A1R"]], logs: 1 }
        ]
    }

    function test_setMacros(data) {
        var macros = page("macroPage").macroModel
        macros.append({ "text": "Before", "command": "/_ZR" })
        main.setMacros(data.lines, data.existing)
        compare(macros.count, 1 + data.expect.length)
        compare(macros.get(0).text, "Before")
        for (var i = 0; i < data.expect.length; ++i) {
            compare(macros.get(i + 1).text, data.expect[i][0])
            compare(macros.get(i + 1).command, data.expect[i][1])
        }
        compare(logSpy.count, data.logs)
    }

    function test_doMacroUsesTheTypedName() {
        page("macroPage").macroName = "Prime"
        main.doMacro("/_A0RA3000R")
        var row = page("macroPage").macroModel.get(0)
        compare(row.text, "Prime")
        compare(row.command, "/_A0RA3000R")
    }

    function test_runSendsTheSelection() {
        main.run("/_A10R")
        compare(sendSpy.count, 1)
        compare(sendSpy.signalArguments[0][0], "/_A10R")
        compare(sendSpy.signalArguments[0][1], "Running selection")
    }

    function test_portCountCheck_data() {
        return [
            { tag: "4", count: 4, logged: false }, { tag: "6", count: 6, logged: false },
            { tag: "8", count: 8, logged: false }, { tag: "10", count: 10, logged: false },
            { tag: "12", count: 12, logged: false }, { tag: "5", count: 5, logged: true },
            { tag: "0", count: 0, logged: true }, { tag: "14", count: 14, logged: true }
        ]
    }

    function test_portCountCheck(data) {
        main.updateData(1, 0, 0, 900, "1", 2, data.count)
        compare(logSpy.count, data.logged ? 1 : 0)
        if (data.logged)
            compare(logSpy.signalArguments[0][0],
                    "Unsupported valve type set in device: " + data.count + " ports")
    }

    function test_valveNotInitialized_data() {
        return [
            { tag: "from connected", from: "CONNECTED", valve: 0, to: "VALVE_NOT_INITIALIZED" },
            { tag: "from available", from: "AVAILABLE", valve: 0, to: "VALVE_NOT_INITIALIZED" },
            { tag: "not while not homed", from: "ERROR_NOT_HOMED", valve: 0, to: "ERROR_NOT_HOMED" },
            { tag: "initialised valve", from: "AVAILABLE", valve: 3, to: "AVAILABLE" }
        ]
    }

    function test_valveNotInitialized(data) {
        main.state = data.from
        var changes = 0
        main.stateChanged.connect(function () { ++changes })
        main.updateData(data.valve, 0, 0, 900, "1", 2, 6)
        compare(main.state, data.to)
        // Already in that state: a further report changes nothing.
        main.updateData(data.valve, 0, 0, 900, "1", 2, 6)
        compare(changes, data.from === data.to ? 0 : 1)
    }

    function test_rscommAddress() {
        main.updateData(1, 0, 0, 900, "A", 2, 6)
        compare(page("settingsPage").rscomm_address, "A")
    }

    function test_updateInformation_data() {
        return [
            { tag: "ratio 1", ratio: 100, syringe: 250, expectRatio: 1, expectSyringe: 250 },
            { tag: "ratio 4.5", ratio: 450, syringe: 1000, expectRatio: 4.5, expectSyringe: 1000 },
            { tag: "no syringe reported", ratio: 100, syringe: 0, expectRatio: 1, expectSyringe: 2500 }
        ]
    }

    function test_updateInformation(data) {
        main.syringeSize = 2500
        main.updateInformation("PYX-0042", "PYXOLA_S", "1.3.34", "0xBEEF", data.ratio, data.syringe)
        var settings = page("settingsPage")
        compare(settings.pump_ID, "PYX-0042")
        compare(settings.pump_config, "PYXOLA_S")
        compare(settings.firmware_version, "1.3.34")
        compare(settings.firmware_checksum, "0xBEEF")
        compare(page("homePage").pumpReductionRatio, data.expectRatio)
        compare(main.syringeSize, data.expectSyringe)
    }

    function test_setSyringeSizeAlsoWritesTheDevice() {
        main.setSyringeSize(50)
        compare(main.syringeSize, 50)
        compare(eepromSpy.count, 1)
        compare(eepromSpy.signalArguments[0][0], 50)
    }

    function test_syringeSizeIsRestoredAtTheNextStart_data() {
        return [{ tag: "250", value: 250 }, { tag: "5000", value: 5000 }]
    }

    function test_syringeSizeIsRestoredAtTheNextStart(data) {
        var first = createMain()
        first.syringeSize = data.value
        var loader = first.parent
        var gone = false
        loader.Component.destruction.connect(function () { gone = true })
        loader.destroy()
        tryVerify(function () { return gone }, 10000)
        wait(0)
        compare(createMain().syringeSize, data.value)
    }

    // Nothing saved and a device that reports no syringe: both pages show the one default size.
    function test_freshInstallShowsOneSyringeSize_data() {
        return [{ tag: "nothing saved", saved: 0, text: "500 μL", size: 500 },
                { tag: "saved 250", saved: 250, text: "250 μL", size: 250 }]
    }

    function test_freshInstallShowsOneSyringeSize(data) {
        store.setValue("syringeVolSettings", data.saved)
        store.sync()
        var fresh = createMain()
        fresh.updateInformation("PYX-0042", "PYXOLA_S", "1.3.34", "0xBEEF", 100, 0)
        var home = findChild(fresh, "homePage")
        compare(findChild(home, "syringeBox").currentText, data.text)
        compare(findChild(findChild(fresh, "settingsPage"), "syringeBox").currentText, data.text)
        compare(home.syringeVolume, data.size)
        compare(home.flowRateDecimals, 3)
    }

    function test_stateResetsTheValveDrawing_data() {
        return [
            { tag: "DISCONNECTED", state: "DISCONNECTED", reset: true },
            { tag: "CONNECTED_BF", state: "CONNECTED_BF", reset: true },
            { tag: "CONNECTED_OEM", state: "CONNECTED_OEM", reset: true },
            { tag: "CONNECTED_OF", state: "CONNECTED_OF", reset: true },
            { tag: "AVAILABLE", state: "AVAILABLE", reset: false },
            { tag: "BUSY", state: "BUSY", reset: false }
        ]
    }

    function test_stateResetsTheValveDrawing(data) {
        main.state = "CONNECTED"
        var home = page("homePage")
        home.valvePosition = 4
        main.state = data.state
        compare(home.valvePosition, data.reset ? -1 : 4)
        compare(home.state, data.state)
        compare(page("settingsPage").state, data.state)
        compare(page("macroPage").state, data.state)
    }

    function test_tabChangeAsksForPortsWhileTheListIsEmpty() {
        mouseClick(findChild(main, "settingsTab"))
        mouseClick(findChild(main, "homeTab"))
        compare(askSpy.count, 2)
        main.updatePorts(["tty.a"], ["SN1"])
        compare(page("settingsPage").portsModel.get(0).text, "tty.a (SN1)")
        mouseClick(findChild(main, "sequenceTab"))
        compare(askSpy.count, 2)
    }

    function test_consoleSizePerTab_data() {
        return [
            { tag: "Home", tab: "homeTab", screen: 1000, height: 200, margin: 10 },
            { tag: "Sequence recording", tab: "sequenceTab", screen: 1000, height: 250,
              margin: 10 + (60 - 1000) / 10 },
            { tag: "Settings", tab: "settingsTab", screen: 1200, height: 400, margin: 10 },
            { tag: "small screen", tab: "homeTab", screen: 600, height: 150, margin: 10 }
        ]
    }

    function test_consoleSizePerTab(data) {
        main.screenHeight = data.screen
        if (data.tab !== "homeTab")
            mouseClick(findChild(main, data.tab))
        var panel = findChild(main, "consolePanel")
        compare(panel.height, data.height)
        compare(page("homePage").consoleHeight, data.height)
        compare(panel.x, main.width / 2 + data.margin)
    }

    function test_consoleAppendsParagraphsAndClears() {
        main.printConsole("first <b>line</b>")
        main.printConsole("second line")
        var text = findChild(main, "consoleText")
        compare(text.text, "first <b>line</b>\nsecond line")
        mouseClick(text, 10, 10, Qt.RightButton)
        var menu = findChild(main, "consoleMenu")
        tryVerify(function () { return menu.opened }, 10000)
        mouseClick(findChild(main, "consoleClearItem"))
        compare(text.text, "")
    }

    // The newest line stays in view as lines arrive and tabs change, unless the user scrolled up.
    function test_consoleFollowsTheNewestLine() {
        main.screenHeight = 1000
        var flick = findChild(main, "consoleFlick")
        function atEnd() { return flick.contentY + flick.height >= flick.contentHeight - 2 }
        for (var i = 0; i < 60; ++i)
            main.printConsole("line " + i)
        verify(flick.contentHeight > 2 * flick.height)
        tryVerify(atEnd, 5000)
        mouseClick(findChild(main, "settingsTab"))
        tryVerify(atEnd, 5000, "a taller panel shows the newest line")
        mouseClick(findChild(main, "homeTab"))
        main.printConsole("line 60")
        tryVerify(atEnd, 5000, "a smaller panel shows the newest line")

        // Scrolled up to read: it stays there while lines arrive.
        mouseWheel(flick, flick.width / 2, flick.height / 2, 0, 2400)
        tryVerify(function () { return flick.contentY === 0 }, 5000)
        main.printConsole("line 61")
        wait(50)
        compare(flick.contentY, 0)
        // Dragged back to the end: it follows again.
        var bar = findChild(main, "consoleScrollBar")
        mouseDrag(bar, bar.width / 2, 5, 0, bar.height + 50)
        tryVerify(atEnd, 5000)
        for (i = 62; i < 70; ++i)
            main.printConsole("line " + i)
        tryVerify(atEnd, 5000)
    }

    // Esc stops a busy device from whichever tab and field the user is in; an open dialog takes
    // Esc for itself, and nothing goes out during a firmware update.
    function test_escapeStops_data() {
        return [
            { tag: "busy, Home", state: "BUSY", tab: "homeTab", stops: 1 },
            { tag: "busy error, Settings", state: "ERROR_BUSY", tab: "settingsTab", stops: 1 },
            { tag: "busy, Sequence recording, in a field", state: "BUSY", tab: "sequenceTab", field: "loopField", stops: 1 },
            { tag: "busy, Home, in the command field", state: "BUSY", tab: "homeTab", field: "commandField", stops: 1 },
            { tag: "ready", state: "AVAILABLE", tab: "homeTab", stops: 0 },
            { tag: "about dialog open", state: "BUSY", tab: "settingsTab", dialog: "aboutButton", stops: 0 },
            { tag: "firmware update", state: "BUSY", tab: "settingsTab", updating: true, stops: 0 }
        ]
    }

    function test_escapeStops(data) {
        // Keys come to the active window, and so do the pop-ups' own Esc.
        var shown = main.Window.window
        shown.requestActivate()
        tryVerify(function () { return shown.active }, 5000)
        main.state = data.state
        mouseClick(findChild(main, data.tab))
        if (data.field) {
            var field = findChild(main, data.field)
            mouseClick(field)
            verify(field.activeFocus)
        }
        if (data.dialog) {
            mouseClick(findChild(main, data.dialog))
            var about = findChild(main, "aboutDialog")
            tryVerify(function () { return about.opened }, 5000)
        }
        if (data.updating)
            page("settingsPage").updateFW("file:///tmp/pyxola.bin")
        keyClick(Qt.Key_Escape)
        compare(stopSpy.count, data.stops)
        if (data.stops === 1)
            compare(findChild(main, "pauseButton").text, "Resume")
        if (data.dialog) {
            tryVerify(function () { return !about.visible }, 5000)
            keyClick(Qt.Key_Escape)
            compare(stopSpy.count, 1, "with the dialog closed Esc stops")
        }
        if (data.updating) {
            main.closeProgressDialog()
            keyClick(Qt.Key_Escape)
            compare(stopSpy.count, 1, "after the update Esc stops again")
        }
    }

    function test_stopButtonNamesItsKey() {
        main.state = "BUSY"
        var stop = findChild(main, "stopButton")
        mouseMove(stop, stop.width / 2, stop.height / 2)
        var tip = findChild(main, "stopTip")
        tryVerify(function () { return tip.visible }, 5000)
        compare(tip.text, "Stops the device at once (Esc, from any tab)")
    }

    function test_consoleOpensTheLogFolder() {
        mouseClick(findChild(main, "consoleText"), 10, 10, Qt.RightButton)
        var menu = findChild(main, "consoleMenu")
        tryVerify(function () { return menu.opened }, 10000)
        var item = findChild(main, "consoleLogFolderItem")
        compare(item.text, "Open log folder")
        mouseClick(item)
        compare(logFolderSpy.count, 1)
    }

    function test_consoleSaveOpensTheFileDialog() {
        mouseClick(findChild(main, "consoleText"), 10, 10, Qt.RightButton)
        var menu = findChild(main, "consoleMenu")
        tryVerify(function () { return menu.opened }, 10000)
        mouseClick(findChild(main, "consoleSaveItem"))
        var dialog = findChild(main, "consoleSaveDialog")
        tryVerify(function () { return dialog.visible }, 10000)
        compare(dialog.title, "Please choose a file")
        compare(dialog.selectExisting, false)
        compare(dialog.nameFilters, ["Text files (*.txt)"])
        dialog.close()
    }
}
