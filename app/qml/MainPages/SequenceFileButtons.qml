import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "macropage.js" as Logic

// The sequence page's file buttons: "Import", "Export", the restore offer of an earlier run's
// sequences and "Undo" of the last removal.
Column {
    id: fileButtons
    spacing: StyleUI.smallSpacing

    // The sequence page whose sequences these buttons act on.
    property var page

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: StyleUI.bigSpacing

        Button {
            objectName: "importButton"
            text: "Import"
            highlighted: true
            Material.background: fileButtons.page.accent
            onClicked: fileButtons.page.openFileDialog(true)
        }
        Button {
            objectName: "exportButton"
            text: "Export"
            highlighted: true
            Material.background: fileButtons.page.accent
            enabled: fileButtons.page.macroModel.count > 0
            onClicked: fileButtons.page.openFileDialog(false)
        }
    }

    Button {
        objectName: "restoreButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: Logic.restoreLabel(fileButtons.page.previousSequenceCount)
        visible: fileButtons.page.previousSequenceCount > 0
        highlighted: true
        Material.background: fileButtons.page.accent
        onClicked: fileButtons.page.restorePreviousSequences()
    }

    Button {
        objectName: "undoButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Undo"
        visible: fileButtons.page.undoAvailable
        highlighted: true
        Material.background: fileButtons.page.accent
        onClicked: fileButtons.page.undo()

        PageToolTip {
            // Gone with the button, which vanishes under the pointer that pressed it.
            visible: parent.hovered && parent.visible
            delay: 800
            text: "Puts back what was just removed (Ctrl+Z)"
        }
    }
}
