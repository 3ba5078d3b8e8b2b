import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import Qt.labs.settings 1.0
import "macropage.js" as Logic
import "files.js" as Files

// "Sequence recording" tab: the recorded commands (row for row with the recorder's list), the
// named sequences, and the requests that turn one into the other. Everything the recorder or
// the files must do leaves as a signal; the page keeps only what it shows.
Page {
    id: macroPage
    objectName: "macroPage"

    property real consoleHeight
    property alias cmdModel: cmdModel
    property alias macroModel: macroModel
    property alias macroName: nameDialog.name
    property bool isDisconnected: false
    // Sequences an earlier run kept and this one has not restored yet.
    property int previousSequenceCount: 0

    // Whether the selection can be looped or run, worked out once per event-loop turn however many
    // rows changed in it: a binding over every row would cost a pass per row added.
    property bool loopable: false

    signal sendCommand(string command, string log)
    signal processFile(string url, bool existing, var macros)
    signal removeCommand(int ourIndex)
    signal createMacro()
    signal loopCommands(int beginIndex, int endIndex, int loopNumber)
    signal addDelay(string delay)
    signal runSelection(int beginIndex, int endIndex)
    // Puts a removed recorder entry back at its place (an undone removal).
    signal insertCommand(int ourIndex, var command)
    // The whole list after every change, so a crash or a power cut loses none of it.
    signal keepSequences(var macros)
    signal restorePreviousSequences()
    // Closing may go ahead: nothing is left unexported, or the user chose so.
    signal closeAccepted()
    signal pausePYX() // run control, sent as the home page's by the main window
    signal resumePYX()
    signal terminatePYX()
    property bool showsResume: false // the run control's button shows "Resume"
    property alias estimates: sequencesGroup.estimates
    property alias runPanel: runPanel

    // Lines known to be in a sequence file (exported or imported); anything else is unsaved work.
    property var filedLines: Logic.withFiled({}, [])
    property var exportingLines: []
    property bool closePending: false

    readonly property color accent: StyleUI.accentColour

    // The height the page needs: a command list of three rows, the buttons and the console
    // panel; the main window scrolls the page when the window is lower.
    readonly property real neededHeight: columns.anchors.topMargin
                                         + Math.max(150 + buttonBlock.height + 2 * rightColumn.spacing + consoleHeight + 20,
                                                    150 + leftColumn.spacing + fileButtons.height
                                                    + (runPanel.visible ? leftColumn.spacing + runPanel.height : 0))

    function retrieveCheckedIndexes() {
        var flags = []
        for (var i = 0; i < cmdModel.count; ++i)
            flags.push(cmdModel.get(i).checked ? 1 : 0)
        return flags
    }

    function retrieveCheckedBoundaries() {
        return Logic.checkedBoundaries(retrieveCheckedIndexes())
    }

    function isLoopable() {
        return Logic.isLoopable(retrieveCheckedIndexes())
    }

    function setAllChecked(checked) {
        for (var i = 0; i < cmdModel.count; ++i) {
            if (cmdModel.get(i).checked !== checked)
                cmdModel.setProperty(i, "checked", checked)
        }
    }

    function selectAllCheckbox() {
        setAllChecked(true)
    }

    function unselectAllCheckbox() {
        setAllChecked(false)
    }

    // What the last removal took away, until it is undone or the offer runs out: the rows with
    // their places in the list before it, and (for commands) the recorder's entries, which arrive
    // as each removal is made (keepRemovedCommand).
    property var undoRecord: null
    readonly property bool undoAvailable: undoRecord !== null
                                          && (undoRecord.sequences || undoRecord.entries.length === undoRecord.rows.length)

    function offerUndo(sequences, rows) {
        undoRecord = { "sequences": sequences, "rows": rows, "entries": [] }
        undoTimer.restart()
    }

    function keepRemovedCommand(command) {
        if (undoRecord === null || undoRecord.sequences)
            return
        var record = undoRecord
        record.entries.push(command)
        // A new object, so what depends on the record is worked out again.
        undoRecord = { "sequences": false, "rows": record.rows, "entries": record.entries }
    }

    function commandRow(index) {
        var row = cmdModel.get(index)
        return { "index": index, "row": { "text": row.text, "checked": row.checked, "loopNumber": row.loopNumber,
                                          "color": row.color } }
    }

    // Rows come back at their former places, lowest first, so each lands where it was.
    function undo() {
        if (!undoAvailable)
            return
        var record = undoRecord
        undoRecord = null
        undoTimer.stop()
        var model = record.sequences ? macroModel : cmdModel
        for (var k = 0; k < record.rows.length; ++k) {
            var at = Math.min(record.rows[k].index, model.count)
            model.insert(at, record.rows[k].row)
            if (!record.sequences)
                insertCommand(at, record.entries[k])
        }
    }

    function removeCommandRow(index) {
        offerUndo(false, [commandRow(index)])
        cmdModel.remove(index)
        removeCommand(index)
    }

    function deleteSequence(index) {
        var row = macroModel.get(index)
        offerUndo(true, [{ "index": index, "row": { "text": row.text, "command": row.command } }])
        macroModel.remove(index)
    }

    // Removes the checked rows, or every row when none is checked, telling the recorder each
    // index as its own list sees it at that moment.
    function clearCommand() {
        var flags = retrieveCheckedIndexes()
        var indices = Logic.removalIndices(flags)
        var removed = []
        for (var r0 = 0; r0 < flags.length; ++r0) {
            if (indices.length === 0 || flags[r0])
                removed.push(commandRow(r0))
        }
        if (removed.length > 0)
            offerUndo(false, removed)
        if (indices.length === 0) {
            var count = cmdModel.count
            for (var i = 0; i < count; ++i)
                removeCommand(0)
            cmdModel.clear()
            return
        }
        var runs = Logic.checkedRuns(flags)
        for (var r = 0; r < runs.length; ++r)
            cmdModel.remove(runs[r][0], runs[r][1])
        for (var k = 0; k < indices.length; ++k)
            removeCommand(indices[k])
    }

    function refreshSelection() {
        loopable = isLoopable()
    }

    function askSequenceName() {
        nameDialog.open()
    }

    function openFileDialog(importing) {
        fileDialog.importing = importing
        fileDialog.selectExisting = importing
        fileDialog.open()
        // After opening: the widget dialog exists only then, and takes no folder given before.
        fileDialog.folder = Files.startFolder(fileFolder.sequenceFolder, fileDialog.shortcuts.documents)
    }

    // The file line of every sequence, row for row, kept up to date as rows come and go: reading
    // 10 000 rows back from the model after each change would hold the interface for long.
    // New rows are read once, at the next use: an import appends row by row.
    property var keptLines: []
    property int firstUnread: 0

    function sequenceLines() {
        for (var i = firstUnread; i < keptLines.length; ++i) {
            if (keptLines[i] === null)
                keptLines[i] = Logic.fileLine(macroModel.get(i))
        }
        firstUnread = keptLines.length
        return keptLines.slice()
    }

    function keepList() {
        keepSequences(sequenceLines())
    }

    function unexportedCount() {
        return Logic.unfiledCount(sequenceLines(), filedLines)
    }

    // True when the program may close now; otherwise asks whether to export first.
    function confirmClose() {
        var unsaved = unexportedCount()
        if (unsaved === 0)
            return true
        closeQuestion.unsaved = unsaved
        closeQuestion.open()
        return false
    }

    // The controller's word on the export just made.
    function exportFinished(ok) {
        var closing = closePending
        closePending = false
        if (!ok)
            return
        filedLines = Logic.withFiled(filedLines, exportingLines)
        // After the file dialog has gone: a window under a modal dialog does not close.
        if (closing)
            Qt.callLater(macroPage.acceptClose)
    }

    function acceptClose() {
        closeAccepted()
    }

    // What the file dialog hands over: its folder is where it opens next time, and an export's
    // name without an extension gets the sequence files' own.
    function fileChosen(url, importing) {
        fileFolder.sequenceFolder = Files.folderOf(url)
        chooseFile(importing ? url : Files.withExtension(url, ".pyxs"), importing)
    }

    function chooseFile(url, importing) {
        var current = sequenceLines()
        var before = macroModel.count
        exportingLines = importing ? [] : current
        processFile(url, importing, current)
        if (!importing)
            return
        filedLines = Logic.withFiled(filedLines, sequenceLines().slice(before))
    }

    Timer {
        id: undoTimer
        objectName: "undoTimer"
        interval: 8000
        onTriggered: macroPage.undoRecord = null
    }

    // Inside a text field Ctrl+Z stays the field's own undo.
    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: macroPage.visible && macroPage.undoAvailable
        onActivated: macroPage.undo()
    }

    ListModel {
        id: cmdModel
        onCountChanged: Qt.callLater(macroPage.refreshSelection)
        onDataChanged: Qt.callLater(macroPage.refreshSelection)
    }

    ListModel {
        id: macroModel
        onRowsInserted: function (parent, first, last) {
            var lines = macroPage.keptLines
            if (first === lines.length && first === last) {
                lines.push(null)
            } else {
                var gap = [first, 0]
                for (var i = first; i <= last; ++i)
                    gap.push(null)
                lines.splice.apply(lines, gap)
            }
            macroPage.firstUnread = Math.min(macroPage.firstUnread, first)
            // Once per event-loop turn, however many sequences an import or a restore appended.
            Qt.callLater(macroPage.keepList)
        }
        onRowsRemoved: function (parent, first, last) {
            macroPage.keptLines.splice(first, last - first + 1)
            macroPage.firstUnread = Math.min(macroPage.firstUnread, first)
            Qt.callLater(macroPage.keepList)
        }
    }

    Row {
        id: columns
        anchors.fill: parent
        anchors.topMargin: 10
        spacing: StyleUI.bigSpacing

        readonly property real share: (width - spacing) / 5

        Column {
            id: leftColumn
            width: 2 * columns.share
            height: parent.height
            spacing: StyleUI.bigSpacing

            SequenceListPanel {
                id: sequencesGroup
                width: parent.width
                height: commandsGroup.height
                page: macroPage
            }

            SequenceFileButtons {
                id: fileButtons
                anchors.horizontalCenter: parent.horizontalCenter
                page: macroPage
            }

            // The run panel takes the logo's place; both stay where they are in the column.
            Item {
                width: parent.width
                height: leftColumn.height - sequencesGroup.height - fileButtons.height - 2 * leftColumn.spacing
                SequenceRunPanel {
                    id: runPanel
                    width: parent.width
                    page: macroPage
                }
                Image {
                    visible: !runPanel.visible
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: parent.height / 2
                    width: parent.width
                    fillMode: Image.PreserveAspectFit
                    opacity: 2 / 3
                    source: StyleUI.logo_big
                }
            }
        }

        Column {
            id: rightColumn
            width: 3 * columns.share
            height: parent.height
            spacing: StyleUI.smallSpacing

            CommandListPanel {
                id: commandsGroup
                width: parent.width
                // The console panel sits below the buttons, 20 above the window's edge.
                height: Math.max(0, rightColumn.height - buttonBlock.height - 2 * rightColumn.spacing
                                 - macroPage.consoleHeight - 20)
                page: macroPage
            }

            CommandActionsPanel {
                id: buttonBlock
                anchors.horizontalCenter: parent.horizontalCenter
                page: macroPage
            }
        }
    }

    SequenceNameDialog {
        id: nameDialog
        page: macroPage
    }

    Settings {
        id: fileFolder
        property string sequenceFolder: ""
    }

    Dialogs.FileDialog {
        id: fileDialog
        objectName: "sequenceFileDialog"
        title: "Please select a file"
        selectMultiple: false
        nameFilters: ["Pyxola sequences/macros (*.pyxs *.pyxm)"]

        property bool importing: true

        onAccepted: macroPage.fileChosen(fileUrl.toString(), importing)
        onRejected: macroPage.closePending = false
    }

    UnsavedSequencesDialog {
        id: closeQuestion
        page: macroPage
    }
}
