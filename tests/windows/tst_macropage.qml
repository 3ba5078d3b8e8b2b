import QtQuick 2.15
import QtTest 1.15
import Qt.labs.settings 1.0
import com.orviklabs.qmlcomponents 1.0

// The sequence recording tab inside the real root and main window, against the stand-in
// controller, driven with the mouse and keys. Each recorder call is checked where it arrives.
TestCase {
    id: testCase
    name: "MacroPage"
    when: windowShown

    property var root: null
    property var controller: null
    property var main: null
    property var page: null

    Settings { id: store }

    function init() {
        var component = Qt.createComponent("qrc:/PyxolaQuick")
        compare(component.status, Component.Ready, component.errorString())
        root = component.createObject(null)
        verify(root)
        controller = root.serialController
        controller.connected("tty.a", "Pyxola")
        main = findChild(root.contentItem, "formLoader").item
        compare(main.objectName, "mainWindow")
        main.state = "AVAILABLE"
        // The offscreen screen is 800 x 600; the page needs the room of a real one.
        root.showNormal()
        root.maximumWidth = 1400
        root.maximumHeight = 1000
        root.width = 1400
        root.height = 1000
        mouseClick(item("sequenceTab"))
        page = item("macroPage")
        tryCompare(page, "visible", true)
        tryCompare(page, "width", 1400 - 40)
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

    function record(texts) {
        for (var i = 0; i < texts.length; ++i)
            controller.addMacroCommands("/_X" + i + "R", texts[i])
        compare(page.cmdModel.count, texts.length)
    }
    function rowTexts() {
        var list = []
        for (var i = 0; i < page.cmdModel.count; ++i)
            list.push(page.cmdModel.get(i).text)
        return list
    }
    function row(index) {
        var found = null
        tryVerify(function () { found = findChild(item("commandList"), "commandRow" + index); return found !== null })
        return found
    }
    // Rows 0 and 1 by clicking the row, the rest by their check box.
    function check(indices) {
        for (var i = 0; i < indices.length; ++i) {
            var r = row(indices[i])
            if (indices[i] < 2)
                mouseClick(r, 30, r.height / 2)
            else
                mouseClick(findChild(r, "rowCheck"))
        }
    }
    function type(field, text) {
        mouseClick(field)
        keySequence(StandardKey.SelectAll)
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }
    function args(name) {
        return controller.callsOf(name)
    }

    function test_selectionEnablesLoopAndRun_data() {
        return [
            { tag: "rows 0, 1 and 3", rows: [0, 1, 3], enabled: false },
            { tag: "rows 1 to 3", rows: [1, 2, 3], enabled: true, bounds: [1, 3] },
            { tag: "one row", rows: [2], enabled: true, bounds: [2, 2] },
            { tag: "none", rows: [], enabled: false }
        ]
    }

    function test_selectionEnablesLoopAndRun(data) {
        record(["c0", "c1", "c2", "c3", "c4"])
        type(item("loopField"), "3")
        check(data.rows)
        var flags = [0, 0, 0, 0, 0]
        data.rows.forEach(function (r) { flags[r] = 1 })
        compare(page.retrieveCheckedIndexes(), flags)
        compare(page.isLoopable(), data.enabled)
        tryCompare(item("loopButton"), "enabled", data.enabled)
        tryCompare(item("runSelectionButton"), "enabled", data.enabled)
        if (!data.enabled)
            return
        compare(page.retrieveCheckedBoundaries(), data.bounds)
        controller.macroResult = "/_X1X2X3R"
        mouseClick(item("runSelectionButton"))
        compare(args("createMacro"), [data.bounds])
        compare(args("sendCommand"), [["/_X1X2X3R", "Running selection"]])
    }

    function test_loopCount_data() {
        return [
            { tag: "1", text: "1", enabled: false },
            { tag: "2", text: "2", enabled: true },
            { tag: "60000", text: "60000", enabled: true },
            { tag: "60001", text: "60001", enabled: false },
            { tag: "empty", text: "", enabled: false },
            { tag: "letters are not typed", text: "1x5", enabled: true, count: 15 }
        ]
    }

    function test_loopCount(data) {
        record(["c0", "c1", "c2"])
        check([1, 2])
        type(item("loopField"), data.text)
        tryCompare(item("loopButton"), "enabled", data.enabled)
        if (!data.enabled)
            return
        controller.loopResult = 0x12AB
        mouseClick(item("loopButton"))
        var count = data.count || Number(data.text)
        compare(args("loopCommands"), [[1, 2, count]])
        var loops = [0, 1, 2].map(function (i) { return page.cmdModel.get(i).loopNumber })
        compare(loops, [0, count, count])
        verify(findChild(row(1), "loopBox").visible)
        verify(!findChild(row(0), "loopBox").visible)
    }

    function test_refusedLoopLeavesTheRows() {
        record(["c0", "c1", "c2"])
        check([0, 1])
        type(item("loopField"), "4")
        controller.loopResult = -1
        tryCompare(item("loopButton"), "enabled", true)
        mouseClick(item("loopButton"))
        compare(args("loopCommands"), [[0, 1, 4]])
        for (var i = 0; i < 3; ++i)
            compare(page.cmdModel.get(i).loopNumber, 0)
    }

    function test_delay_data() {
        return [
            { tag: "0", text: "0", enabled: false },
            { tag: "1", text: "1", enabled: true },
            { tag: "500", text: "500", enabled: true },
            { tag: "past the device's range", text: "2147483648", enabled: false },
            { tag: "empty", text: "", enabled: false }
        ]
    }

    function test_delay(data) {
        type(item("delayField"), data.text)
        compare(item("delayButton").enabled, data.enabled)
        if (!data.enabled)
            return
        mouseClick(item("delayButton"))
        compare(args("addDelay"), [[data.text]])
    }

    // The recorder's list, replayed from the removals it was told, must equal the page's.
    function recorderAfterRemovals(texts) {
        var list = texts.slice()
        args("removeCommand").forEach(function (a) { list.splice(a[0], 1) })
        return list
    }

    function test_clearCheckedRows() {
        var texts = ["c0", "c1", "c2", "c3"]
        record(texts)
        check([1, 3])
        mouseClick(item("clearButton"))
        compare(args("removeCommand"), [[1], [2]])
        compare(rowTexts(), ["c0", "c2"])
        compare(recorderAfterRemovals(texts), rowTexts())
        compare(page.retrieveCheckedIndexes(), [0, 0])
    }

    function test_clearWithNothingChecked_data() {
        return [{ tag: "button", menu: false }, { tag: "menu", menu: true }]
    }

    function test_clearWithNothingChecked(data) {
        var texts = ["c0", "c1", "c2"]
        record(texts)
        if (data.menu) {
            mouseClick(item("commandList"), 50, 10, Qt.RightButton)
            tryCompare(item("commandMenu"), "opened", true)
            mouseClick(item("clearItem"))
        } else {
            mouseClick(item("clearButton"))
        }
        compare(args("removeCommand"), [[0], [0], [0]])
        compare(page.cmdModel.count, 0)
        compare(recorderAfterRemovals(texts), [])
        compare(item("createSequenceButton").enabled, false)
    }

    function rowsAsShown() {
        var list = []
        for (var i = 0; i < page.cmdModel.count; ++i) {
            var r = page.cmdModel.get(i)
            list.push([r.text, r.checked, r.loopNumber, r.color])
        }
        return list
    }

    // "Undo" (the button, or Ctrl+Z outside text fields) puts removed rows back where they were,
    // with their checks and loops, and the recorder's entries at the same places.
    function test_undoRemovals_data() {
        return [
            { tag: "clear checked, button", checked: [1, 3], how: "button", removed: [[1], [2]],
              inserted: [[1, "/_X1R"], [3, "/_X2R"]] },
            { tag: "clear all, keys", checked: [], how: "keys", removed: [[0], [0], [0], [0]],
              inserted: [[0, "/_X0R"], [1, "/_X0R"], [2, "/_X0R"], [3, "/_X0R"]] },
            { tag: "swipe, button", checked: [], swipe: 2, how: "button", removed: [[2]], inserted: [[2, "/_X2R"]] }
        ]
    }

    function test_undoRemovals(data) {
        record(["c0", "c1", "c2", "c3"])
        page.cmdModel.setProperty(2, "loopNumber", 3)
        page.cmdModel.setProperty(2, "color", "#a1b2c3")
        page.cmdModel.setProperty(3, "loopNumber", 3)
        page.cmdModel.setProperty(3, "color", "#a1b2c3")
        if (data.checked.length > 0)
            check(data.checked)
        var before = rowsAsShown()
        verify(!item("undoButton").visible)
        if (data.swipe !== undefined)
            swipe(data.swipe, true)
        else
            mouseClick(item("clearButton"))
        compare(args("removeCommand"), data.removed)
        tryCompare(item("undoButton"), "visible", true)
        if (data.how === "keys")
            keyClick(Qt.Key_Z, Qt.ControlModifier)
        else
            mouseClick(item("undoButton"))
        compare(rowsAsShown(), before)
        var inserted = args("insertCommand").map(function (c) { return [c[0], c[1].data] })
        compare(inserted, data.inserted)
        verify(!item("undoButton").visible)
        // Nothing more to undo.
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        compare(args("insertCommand").length, data.inserted.length)
    }

    function test_undoDeletedSequence() {
        page.macroModel.append({ "text": "wash", "command": "/_X0R" })
        page.macroModel.append({ "text": "rinse", "command": "/_X1R" })
        tryVerify(function () { return findChild(main, "deleteSequence1") !== null })
        mouseClick(item("deleteSequence0"))
        compare(page.macroModel.count, 1)
        mouseClick(item("undoButton"))
        compare([page.macroModel.get(0).text, page.macroModel.get(1).text], ["wash", "rinse"])
        compare(page.macroModel.get(0).command, "/_X0R")
        // The kept copy follows.
        tryVerify(function () {
            var kept = args("keepSequences")
            return kept.length > 0 && kept[kept.length - 1][0].length === 2
        }, 5000)
    }

    function test_undoLeavesTextFieldsTheirOwnUndo() {
        record(["c0"])
        mouseClick(item("clearButton"))
        var field = item("loopField")
        mouseClick(field)
        keyClick("4")
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        compare(field.text, "")
        compare(page.cmdModel.count, 0)
        verify(item("undoButton").visible)
    }

    function test_undoOfferEnds() {
        record(["c0"])
        mouseClick(item("clearButton"))
        verify(item("undoButton").visible)
        tryVerify(function () { return !item("undoButton").visible }, 30000)
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        compare(page.cmdModel.count, 0)
    }

    function test_selectAllAndUnselectAll() {
        record(["c0", "c1", "c2"])
        mouseClick(item("selectAllButton"))
        compare(page.retrieveCheckedIndexes(), [1, 1, 1])
        tryCompare(findChild(row(2), "rowCheck"), "checked", true)
        tryCompare(item("runSelectionButton"), "enabled", true)
        mouseClick(item("unselectAllButton"))
        compare(page.retrieveCheckedIndexes(), [0, 0, 0])
        tryCompare(findChild(row(2), "rowCheck"), "checked", false)
        // The check box follows the row after it was clicked itself.
        mouseClick(findChild(row(2), "rowCheck"))
        mouseClick(item("selectAllButton"))
        mouseClick(item("unselectAllButton"))
        tryCompare(findChild(row(2), "rowCheck"), "checked", false)
    }

    function swipe(index, rightwards) {
        var r = row(index)
        // Rows move up only once a removed row has shrunk away.
        tryCompare(r, "y", index * r.height)
        var y = r.height / 2
        // Pressed beside the check box, which would take the press itself.
        var far = r.width - findChild(r, "rowCheck").width - 20
        var from = rightwards ? 20 : far
        var step = rightwards ? 40 : -40
        mousePress(r, from, y)
        for (var x = from; x >= 20 && x <= far; x += step)
            mouseMove(r, x, y)
        mouseRelease(r, rightwards ? far : 20, y)
        tryCompare(r.swipe, "complete", true)
        verify(!findChild(r, "rowCheck").visible)
        mouseClick(r, r.width / 2, y)
    }

    function test_swipeRemovesTheRowOnBothSides() {
        var texts = ["c0", "c1", "c2", "c3"]
        record(texts)
        swipe(1, true)
        compare(args("removeCommand"), [[1]])
        compare(rowTexts(), ["c0", "c2", "c3"])
        swipe(2, false)
        compare(args("removeCommand"), [[1], [2]])
        compare(rowTexts(), ["c0", "c2"])
        compare(recorderAfterRemovals(texts), rowTexts())
        // A row that is not swiped is only checked by a click.
        mouseClick(row(0), 30, row(0).height / 2)
        compare(args("removeCommand").length, 2)
        compare(page.cmdModel.get(0).checked, true)
    }

    function test_createSequenceAskForAName() {
        record(["c0"])
        mouseClick(item("createSequenceButton"))
        var dialog = item("nameDialog")
        tryCompare(dialog, "opened", true)
        var ok = item("nameOkButton")
        compare(ok.enabled, false)
        type(item("nameField"), "wash")
        compare(ok.enabled, true)
        controller.macroResult = "/_X0R"
        mouseClick(ok)
        tryCompare(dialog, "visible", false)
        compare(args("createMacro"), [[]])
        compare(page.macroModel.count, 1)
        compare(page.macroModel.get(0).text, "wash")
        compare(page.macroModel.get(0).command, "/_X0R")
        // The field keeps its text; Cancel creates nothing.
        mouseClick(item("createSequenceButton"))
        tryCompare(dialog, "opened", true)
        compare(item("nameField").text, "wash")
        mouseClick(item("nameCancelButton"))
        tryCompare(dialog, "visible", false)
        compare(args("createMacro").length, 1)
    }

    function test_namesKeepOffTheFileFormat_data() {
        return [
            { tag: "separator", name: "a\u241Cb", saved: "a b", logged: true },
            { tag: "line break", name: "rinse\nstep", saved: "rinse step", logged: true },
            { tag: "CR LF", name: "x\r\ny", saved: "x  y", logged: true },
            { tag: "plain", name: "Spülen 2", saved: "Spülen 2", logged: false }
        ]
    }

    function test_namesKeepOffTheFileFormat(data) {
        main.macroName = data.name
        main.doMacro("/_ZR")
        compare(page.macroModel.get(0).text, data.saved)
        var logs = args("logMessage")
        compare(logs.length, data.logged ? 1 : 0)
        if (data.logged)
            verify(logs[0][0].indexOf(data.saved) !== -1, logs[0][0])
    }

    function test_sequenceRunAndDelete() {
        controller.fileResult = ["wash\u241C/_gX0G3R", "rinse\u241C/_X1R"]
        page.processFile("file:///tmp/a.pyxs", true, [])
        compare(page.macroModel.count, 2)
        tryVerify(function () { return findChild(main, "runSequence1") !== null })
        mouseClick(item("runSequence1"))
        compare(args("sendCommand"), [["/_X1R", "Running rinse"]])
        mouseClick(item("deleteSequence0"))
        compare(page.macroModel.count, 1)
        compare(page.macroModel.get(0).text, "rinse")
        compare(args("sendCommand").length, 1)
    }

    function openFileDialog(viaMenu, importing) {
        if (viaMenu) {
            mouseClick(item("sequenceList"), 50, 10, Qt.RightButton)
            tryCompare(item("sequenceMenu"), "opened", true)
            mouseClick(item(importing ? "importItem" : "exportItem"))
        } else {
            mouseClick(item(importing ? "importButton" : "exportButton"))
        }
        var dialog = item("sequenceFileDialog")
        tryCompare(dialog, "visible", true)
        compare(dialog.title, "Please select a file")
        compare(dialog.selectExisting, importing)
        compare(dialog.selectMultiple, false)
        compare(dialog.nameFilters, ["Pyxola sequences/macros (*.pyxs *.pyxm)"])
        return dialog
    }

    function test_exportNeedsSequences() {
        compare(item("exportButton").enabled, false)
        mouseClick(item("sequenceList"), 50, 10, Qt.RightButton)
        tryCompare(item("sequenceMenu"), "opened", true)
        compare(item("exportItem").enabled, false)
        item("sequenceMenu").close()
        page.macroModel.append({ "text": "wash", "command": "/_X0R" })
        compare(item("exportButton").enabled, true)
    }

    function test_fileDialog_data() {
        return [
            { tag: "export button", menu: false, importing: false },
            { tag: "export menu", menu: true, importing: false },
            { tag: "import button", menu: false, importing: true },
            { tag: "import menu", menu: true, importing: true }
        ]
    }

    function test_fileDialog(data) {
        page.macroModel.append({ "text": "wash", "command": "/_gX0G3R" })
        page.macroModel.append({ "text": "Spülen", "command": "/_X1R" })
        controller.fileResult = data.importing ? ["in\u241C/_X2R"] : []
        var dialog = openFileDialog(data.menu, data.importing)
        dialog.accepted()
        dialog.close()
        var calls = args("processFile")
        compare(calls.length, 1)
        compare(calls[0][1], data.importing)
        compare(calls[0][2], ["wash\u241C/_gX0G3R", "Spülen\u241C/_X1R"])
        compare(page.macroModel.count, data.importing ? 3 : 2)
    }

    // The dialog opens in the documents folder at first, then where the last file was chosen;
    // an export's name without an extension gets ".pyxs".
    function test_fileDialogFolderAndExtension() {
        store.setValue("sequenceFolder", "")
        store.sync()
        cleanup()
        init()
        page.macroModel.append({ "text": "wash", "command": "/_X0R" })
        var dialog = openFileDialog(false, false)
        compare(String(dialog.folder), String(dialog.shortcuts.documents))
        verify(String(dialog.folder) !== "")
        dialog.close()
        page.fileChosen("file:///tmp/runs/transfer", false)
        compare(args("processFile")[0][0], "file:///tmp/runs/transfer.pyxs")
        // A folder that is there: the program's widget dialog opens nowhere else.
        var other = String(testFolder)
        page.fileChosen(other + "/in.pyxm", true)
        compare(args("processFile")[1][0], other + "/in.pyxm")
        dialog = openFileDialog(false, true)
        compare(String(dialog.folder), other)
        dialog.close()
        // Kept for the next run.
        cleanup()
        init()
        dialog = openFileDialog(false, true)
        compare(String(dialog.folder), other)
        dialog.close()
    }

    function test_importingTwiceListsTwice() {
        controller.fileResult = ["wash\u241C/_gX0G3R", "broken line", "rinse\u241C/_X1R"]
        for (var i = 0; i < 2; ++i) {
            var dialog = openFileDialog(false, true)
            dialog.accepted()
            dialog.close()
        }
        var names = []
        for (var k = 0; k < page.macroModel.count; ++k)
            names.push(page.macroModel.get(k).text)
        compare(names, ["wash", "rinse", "wash", "rinse"])
        compare(args("logMessage"), [["Sequence line without a command ignored: broken line"],
                                     ["Sequence line without a command ignored: broken line"]])
    }

    function test_manyBrokenLinesGiveOneConsoleLine() {
        var lines = []
        for (var i = 0; i < 10000; ++i)
            lines.push(i % 2 ? "s" + i + "\u241C/_X" + i + "R" : "junk " + i)
        main.setMacros(lines, true)
        compare(page.macroModel.count, 5000)
        compare(page.macroModel.get(4999).command, "/_X9999R")
        compare(args("logMessage"), [["5000 sequence lines without a command ignored, the first: junk 0"]])
    }

    function test_disconnectedStopsOnlyRunning_data() {
        return [
            { tag: "DISCONNECTED", state: "DISCONNECTED", run: false },
            { tag: "CONNECTED_BF", state: "CONNECTED_BF", run: false },
            { tag: "CONNECTED_OF", state: "CONNECTED_OF", run: false },
            { tag: "CONNECTED_OEM", state: "CONNECTED_OEM", run: false },
            { tag: "BUSY", state: "BUSY", run: true },
            { tag: "ERROR_NOT_HOMED", state: "ERROR_NOT_HOMED", run: true }
        ]
    }

    function test_disconnectedStopsOnlyRunning(data) {
        main.state = data.state
        record(["c0", "c1", "c2"])
        page.macroModel.append({ "text": "wash", "command": "/_X0R" })
        check([0, 1])
        type(item("loopField"), "2")
        tryCompare(item("loopButton"), "enabled", true)
        compare(item("runSelectionButton").enabled, data.run)
        compare(item("runSequence0").enabled, data.run)
        mouseClick(item("runSequence0"))
        mouseClick(item("runSelectionButton"))
        compare(args("sendCommand").length, data.run ? 2 : 0)
        // Looping, delays, naming and exporting stay usable.
        mouseClick(item("loopButton"))
        compare(args("loopCommands"), [[0, 1, 2]])
        type(item("delayField"), "10")
        mouseClick(item("delayButton"))
        compare(args("addDelay"), [["10"]])
        mouseClick(item("createSequenceButton"))
        tryCompare(item("nameDialog"), "opened", true)
        type(item("nameField"), "p")
        keyClick(Qt.Key_Return)
        compare(args("createMacro").length, data.run ? 2 : 1)
        compare(args("createMacro").pop(), [])
        tryCompare(item("nameDialog"), "visible", false)
        compare(item("exportButton").enabled, true)
        compare(item("importButton").enabled, true)
    }
}
