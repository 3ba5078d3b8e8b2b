import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "macropage.js" as Logic
import "sequencerun.js" as Run

// "Sequences": the named sequences, each with its steps, volumes and estimated time, with "Run"
// and "Delete", and the list's right-click menu (import, export, restore). Each acts through
// the page's own functions and signals.
GroupBox {
    id: sequencesGroup
    title: "Sequences"

    // The sequence page whose list this shows.
    property var page
    property alias estimates: estimates

    SequenceEstimates {
        id: estimates
    }

    ListView {
        id: sequenceList
        objectName: "sequenceList"
        anchors.fill: parent
        clip: true
        model: sequencesGroup.page.macroModel
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: sequenceRow
            width: ListView.view.width
            height: 50

            // Worked out again whenever the device's data or the syringe change.
            readonly property var estimate: estimates.of(model.command, estimates.basis)

            HoverHandler {
                id: rowHover
            }

            Column {
                anchors.left: parent.left
                anchors.right: sequenceButtons.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter

                Label {
                    width: parent.width
                    font.pointSize: 12
                    elide: Text.ElideRight
                    text: model.text
                }
                Label {
                    objectName: "sequenceSummary" + index
                    width: parent.width
                    visible: text !== ""
                    font.pointSize: 9
                    opacity: 0.75
                    elide: Text.ElideRight
                    text: Run.sequenceLine(sequenceRow.estimate)
                }
            }

            PageToolTip {
                objectName: "sequenceTip" + index
                visible: rowHover.hovered && text !== ""
                delay: 600
                width: Math.min(implicitWidth, sequenceRow.width)
                text: Run.sequenceDetails(sequenceRow.estimate)
            }

            Row {
                id: sequenceButtons
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: StyleUI.smallSpacing

                Button {
                    objectName: "runSequence" + index
                    text: "Run"
                    highlighted: true
                    Material.background: sequencesGroup.page.accent
                    enabled: !sequencesGroup.page.isDisconnected
                    onClicked: {
                        sequencesGroup.page.runPanel.startSequence(model.text, model.command)
                        sequencesGroup.page.sendCommand(model.command, "Running" + " " + model.text)
                    }
                }
                Button {
                    objectName: "deleteSequence" + index
                    text: "Delete"
                    highlighted: true
                    Material.background: sequencesGroup.page.accent
                    onClicked: sequencesGroup.page.deleteSequence(index)
                }
            }
        }
    }

    MouseArea {
        objectName: "sequenceListArea"
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        // At the click, which is where the pointer is.
        onClicked: function (mouse) { sequenceMenu.popup(mouse.x, mouse.y) }
    }

    Menu {
        id: sequenceMenu
        objectName: "sequenceMenu"
        // Wide enough for the restore entry's count.
        width: Math.max(implicitWidth, restoreItem.visible ? restoreItem.implicitWidth : 0)

        MenuItem {
            objectName: "importItem"
            text: "Import..."
            onTriggered: sequencesGroup.page.openFileDialog(true)
        }
        MenuItem {
            objectName: "exportItem"
            text: "Export..."
            enabled: sequencesGroup.page.macroModel.count > 0
            onTriggered: sequencesGroup.page.openFileDialog(false)
        }
        MenuItem {
            id: restoreItem
            objectName: "restoreItem"
            text: Logic.restoreLabel(sequencesGroup.page.previousSequenceCount)
            visible: sequencesGroup.page.previousSequenceCount > 0
            // A hidden menu entry would still take its line.
            height: visible ? implicitHeight : 0
            onTriggered: sequencesGroup.page.restorePreviousSequences()
        }
    }
}
