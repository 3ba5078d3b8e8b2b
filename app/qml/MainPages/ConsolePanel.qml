import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Qt.labs.settings 1.0
import "files.js" as Files

// "Console output": the log lines as they arrive, following the newest unless the user scrolled
// up to read, with its right-click menu (clear, save, the log folder).
GroupBox {
    id: consolePanel
    objectName: "consolePanel"
    title: "Console output"

    signal saveLog(string url)
    signal openLogFolder()

    function append(line) {
        // The text area would scroll to its cursor; the console decides where it stands itself.
        var kept = consoleFlick.contentY
        consoleFlick.placing = true
        consoleText.append(line)
        consoleFlick.contentY = consoleFlick.followsNewest ? consoleFlick.endY() : kept
        consoleFlick.placing = false
    }

    Flickable {
        id: consoleFlick
        objectName: "consoleFlick"
        // Shows the newest line unless the user scrolled up to read; follows again once back
        // at the end.
        property bool followsNewest: true
        property bool placing: false

        function endY() {
            return Math.max(0, contentHeight - height)
        }
        function keepNewestInView() {
            if (!followsNewest)
                return
            placing = true
            contentY = endY()
            placing = false
        }

        onContentYChanged: {
            if (!placing)
                followsNewest = contentY >= endY() - 2
        }
        onHeightChanged: keepNewestInView()
        onContentHeightChanged: keepNewestInView()
        anchors.fill: parent
        clip: true
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar { objectName: "consoleScrollBar" }

        TextArea.flickable: TextArea {
            id: consoleText
            objectName: "consoleText"
            readOnly: true
            wrapMode: TextArea.Wrap
            verticalAlignment: TextEdit.AlignTop
            // Log lines are shown as they are, even when they look like markup.
            textFormat: TextEdit.PlainText

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: consoleMenu.popup()
            }
        }
    }

    Menu {
        id: consoleMenu
        objectName: "consoleMenu"

        MenuItem {
            objectName: "consoleClearItem"
            text: "Clear"
            onTriggered: {
                consoleText.clear()
                consoleFlick.followsNewest = true
            }
        }
        MenuItem {
            objectName: "consoleSaveItem"
            text: "Save..."
            onTriggered: {
                saveDialog.open()
                // After opening: the widget dialog takes no folder given before it exists.
                saveDialog.folder = Files.startFolder(fileFolder.logFolder, saveDialog.shortcuts.documents)
            }
        }
        MenuItem {
            objectName: "consoleLogFolderItem"
            text: "Open log folder"
            onTriggered: consolePanel.openLogFolder()
        }
    }

    Settings {
        id: fileFolder
        property string logFolder: ""
    }

    FileDialog {
        id: saveDialog
        objectName: "consoleSaveDialog"
        title: "Please choose a file"
        selectExisting: false
        selectMultiple: false
        nameFilters: ["Text files (*.txt)"]
        onAccepted: {
            fileFolder.logFolder = Files.folderOf(fileUrl.toString())
            consolePanel.saveLog(fileUrl.toString())
        }
    }
}
