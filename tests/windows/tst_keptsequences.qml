import QtQuick 2.15
import QtTest 1.15
import com.orviklabs.qmlcomponents 1.0

// The kept copy of the sequence list, seen from the documents: every change hands the whole list
// to the controller, an earlier run's sequences are offered until restored, and closing asks
// about sequences that are in no file. The real root and main window, the stand-in controller.
TestCase {
    id: testCase
    name: "KeptSequences"
    when: windowShown

    property var root: null
    property var controller: null
    property var main: null
    property var page: null

    readonly property string sep: "\u241C"

    // Starts the program's documents with the sequences an earlier run kept.
    function start(previous) {
        StandinSetup.initialPreviousSequences = previous
        var component = Qt.createComponent("qrc:/PyxolaQuick")
        compare(component.status, Component.Ready, component.errorString())
        root = component.createObject(null)
        verify(root)
        controller = root.serialController
        controller.connected("tty.a", "Pyxola")
        main = findChild(root.contentItem, "formLoader").item
        main.state = "AVAILABLE"
        root.showNormal()
        root.maximumWidth = 1400
        root.maximumHeight = 1000
        root.width = 1400
        root.height = 1000
        mouseClick(item("sequenceTab"))
        page = item("macroPage")
        tryCompare(page, "visible", true)
        waitForRendering(root.contentItem)
        controller.reset()
    }

    function cleanup() {
        StandinSetup.initialPreviousSequences = []
        if (root)
            root.destroy()
        root = null
        wait(0)
    }

    function item(name) {
        var found = findChild(main, name)
        verify(found, "no " + name)
        return found
    }

    function kept() {
        return controller.callsOf("keepSequences").map(function (c) { return c[0] })
    }

    function listed() {
        var lines = []
        for (var i = 0; i < page.macroModel.count; ++i)
            lines.push(page.macroModel.get(i).text + sep + page.macroModel.get(i).command)
        return lines
    }

    // Through the name dialog, as a user makes one.
    function create(name, command) {
        controller.addMacroCommands(command, "row")
        controller.macroResult = command
        mouseClick(item("createSequenceButton"))
        var field = item("nameField")
        tryCompare(field, "visible", true)
        mouseClick(field)
        keySequence(StandardKey.SelectAll)
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < name.length; ++i)
            keyClick(name[i])
        mouseClick(item("nameOkButton"))
        tryCompare(field, "visible", false)
    }

    function importLines(lines) {
        controller.fileResult = lines
        page.chooseFile("file:///tmp/in.pyxs", true)
    }

    function exportList(written) {
        controller.exportWritten = written
        page.chooseFile("file:///tmp/out.pyxs", false)
    }

    function openMenu() {
        mouseClick(item("sequenceList"), 50, 10, Qt.RightButton)
        tryCompare(item("sequenceMenu"), "opened", true)
    }

    function test_everyChangeKeepsTheWholeList() {
        start([])
        wait(50)
        // The start writes nothing: an empty copy would push out the earlier run's.
        compare(kept(), [])

        create("wash", "/_M5R")
        tryVerify(function () { return kept().length === 1 })
        compare(kept(), [["wash" + sep + "/_M5R"]])

        var many = []
        for (var i = 0; i < 500; ++i)
            many.push("s" + i + sep + "/_M" + (i + 1) + "R")
        importLines(many)
        // One list for the whole import, not one per sequence.
        tryVerify(function () { return kept().length === 2 })
        compare(kept()[1], ["wash" + sep + "/_M5R"].concat(many))

        tryVerify(function () { return findChild(main, "deleteSequence0") !== null })
        mouseClick(item("deleteSequence0"))
        tryVerify(function () { return kept().length === 3 })
        compare(kept()[2], many)

        // The list is mirrored row for row, wherever rows come and go.
        page.macroModel.insert(1, { "text": "inserted", "command": "/_ZR" })
        page.macroModel.remove(3, 2)
        tryVerify(function () { return kept().length === 4 })
        compare(kept()[3], [many[0], "inserted" + sep + "/_ZR", many[1]].concat(many.slice(4)))
        compare(kept()[3], listed())

        page.macroModel.clear()
        tryVerify(function () { return kept().length === 5 })
        // Emptied is kept too, or the next start would offer what the user deleted.
        compare(kept()[4], [])
        wait(50)
        compare(controller.callsOf("keepSequences").length, 5)
    }

    function test_restoreEntry_data() {
        return [
            { tag: "offered at start", atStart: true, viaMenu: false },
            { tag: "offered at start, from the menu", atStart: true, viaMenu: true },
            { tag: "offered later", atStart: false, viaMenu: false }
        ]
    }

    function test_restoreEntry(data) {
        var previous = ["Spülen" + sep + "/_gM5G2R", "broken line", "rinse" + sep + "/_ZR"]
        start(data.atStart ? previous : [])
        if (!data.atStart) {
            compare(item("restoreButton").visible, false)
            controller.previousSequences = previous
            controller.previousSequenceCountChanged()
        }
        // What the user built before restoring stays first.
        create("mine", "/_M1R")
        var button = item("restoreButton")
        compare(button.visible, true)
        compare(button.text, "Restore previous sequences (3)")
        openMenu()
        var entry = item("restoreItem")
        compare(entry.visible, true)
        compare(entry.text, "Restore previous sequences (3)")
        verify(entry.height > 0)
        if (data.viaMenu) {
            mouseClick(entry)
        } else {
            item("sequenceMenu").close()
            tryCompare(item("sequenceMenu"), "visible", false)
            mouseClick(button)
        }
        compare(controller.callsOf("restorePreviousSequences").length, 1)
        // Appended as an import appends, the broken line named the same way.
        compare(listed(), ["mine" + sep + "/_M1R", "Spülen" + sep + "/_gM5G2R", "rinse" + sep + "/_ZR"])
        compare(controller.callsOf("logMessage"), [["Sequence line without a command ignored: broken line"]])
        tryCompare(button, "visible", false)
        tryVerify(function () { return kept().length === 2 })
        compare(kept()[1], listed())
        if (item("sequenceMenu").visible) {
            item("sequenceMenu").close()
            tryCompare(item("sequenceMenu"), "visible", false)
        }
        openMenu()
        compare(item("restoreItem").visible, false)
        compare(item("restoreItem").height, 0)
    }

    function test_noRestoreEntryWithoutEarlierSequences() {
        start([])
        compare(item("restoreButton").visible, false)
        openMenu()
        compare(item("restoreItem").visible, false)
    }

    // Asking to close: what was done before, and whether the question appears.
    function test_closeAsksOnlyAboutUnexported_data() {
        return [
            { tag: "nothing made", steps: [], asks: false },
            { tag: "created", steps: ["create"], asks: true },
            { tag: "created, exported", steps: ["create", "export"], asks: false },
            { tag: "created, export failed", steps: ["create", "failedExport"], asks: true },
            { tag: "exported, then created", steps: ["create", "export", "create"], asks: true },
            { tag: "imported", steps: ["import"], asks: false },
            { tag: "imported, then created", steps: ["import", "create"], asks: true },
            { tag: "restored", steps: ["restore"], asks: true },
            { tag: "created, then deleted", steps: ["create", "delete"], asks: false },
            { tag: "exported, then deleted one", steps: ["create", "create", "export", "delete"], asks: false }
        ]
    }

    function test_closeAsksOnlyAboutUnexported(data) {
        start(["old" + sep + "/_ZR"])
        var made = 0
        data.steps.forEach(function (step) {
            if (step === "create")
                create("s" + made, "/_M" + (++made) + "R")
            else if (step === "export")
                exportList(true)
            else if (step === "failedExport")
                exportList(false)
            else if (step === "import")
                importLines(["a" + sep + "/_ZR", "b" + sep + "/_YR"])
            else if (step === "restore")
                mouseClick(item("restoreButton"))
            else if (step === "delete")
                page.macroModel.remove(0)
        })
        var count = page.macroModel.count
        root.close()
        var question = item("closeQuestion")
        if (!data.asks) {
            compare(question.visible, false)
            compare(root.visible, false)
            return
        }
        tryCompare(question, "opened", true)
        compare(root.visible, true)
        verify(item("closeQuestionText").text.indexOf(" sequence(s) have not been exported") > 0)
        compare(page.macroModel.count, count)
    }

    function askToClose() {
        create("wash", "/_M5R")
        create("rinse", "/_M6R")
        root.close()
        tryCompare(item("closeQuestion"), "opened", true)
        compare(item("closeQuestionText").text.indexOf("2 sequence(s) have not been exported"), 0)
    }

    function answer(button) {
        mouseClick(item(button))
        tryCompare(item("closeQuestion"), "visible", false)
    }

    function test_closeAnywayCloses() {
        start([])
        askToClose()
        answer("closeAnywayButton")
        tryCompare(root, "visible", false)
        compare(controller.callsOf("processFile").length, 0)
    }

    function test_cancelKeepsTheProgramOpen() {
        start([])
        askToClose()
        answer("closeCancelButton")
        wait(50)
        compare(root.visible, true)
        compare(page.macroModel.count, 2)
        // The next attempt asks again.
        root.close()
        tryCompare(item("closeQuestion"), "opened", true)
        answer("closeCancelButton")
        compare(root.visible, true)
    }

    function test_exportThenClose_data() {
        return [
            { tag: "written", dialog: "accept", written: true, closes: true },
            { tag: "not written", dialog: "accept", written: false, closes: false },
            { tag: "file dialog cancelled", dialog: "reject", written: true, closes: false }
        ]
    }

    function test_exportThenClose(data) {
        start([])
        askToClose()
        answer("closeExportButton")
        var dialog = item("sequenceFileDialog")
        tryCompare(dialog, "visible", true)
        compare(dialog.selectExisting, false)
        controller.exportWritten = data.written
        if (data.dialog === "accept")
            dialog.accepted()
        else
            dialog.rejected()
        dialog.close()
        compare(controller.callsOf("processFile").length, data.dialog === "accept" ? 1 : 0)
        if (data.closes) {
            compare(controller.callsOf("processFile")[0][2], ["wash" + sep + "/_M5R", "rinse" + sep + "/_M6R"])
            tryCompare(root, "visible", false)
            return
        }
        wait(50)
        compare(root.visible, true)
        // An export made later for its own sake does not close the program.
        exportList(true)
        wait(50)
        compare(root.visible, true)
    }
}
