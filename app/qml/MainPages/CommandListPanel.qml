import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// "Command listing": the recorded commands, row for row with the recorder, with their loops and
// checks; a swipe uncovers "Remove", a right click offers "Clear". Each change goes through the
// page's own functions and signals.
GroupBox {
    id: commandsGroup
    title: "Command listing"

    // The sequence page whose command rows this shows.
    property var page

    ListView {
        id: commandList
        objectName: "commandList"
        anchors.fill: parent
        clip: true
        model: commandsGroup.page.cmdModel
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: SwipeDelegate {
            id: row
            objectName: "commandRow" + index
            width: ListView.view.width
            leftPadding: 70
            rightPadding: rowCheck.width + 10
            text: model.text
            font.pointSize: StyleUI.smallTextSize

            readonly property bool swiped: swipe.position !== 0

            // A complete swipe turns the next click into the removal.
            onClicked: {
                // A click in the list leaves the fields, as on a button, so Ctrl+Z
                // then undoes in the list.
                commandList.forceActiveFocus()
                if (swipe.complete) {
                    commandsGroup.page.removeCommandRow(index)
                } else {
                    commandsGroup.page.cmdModel.setProperty(index, "checked", !model.checked)
                }
            }

            Rectangle {
                objectName: "loopBox"
                visible: model.loopNumber !== 0 && !row.swiped
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.margins: 4
                width: 60
                radius: 2
                color: model.color === "" ? "transparent" : model.color

                Text {
                    anchors.centerIn: parent
                    color: "white"
                    font.pointSize: StyleUI.smallTextSize
                    font.bold: true
                    text: model.loopNumber
                }
            }

            CheckBox {
                id: rowCheck
                objectName: "rowCheck"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !row.swiped
                checked: model.checked
                Material.accent: commandsGroup.page.accent
                onClicked: {
                    commandsGroup.page.cmdModel.setProperty(index, "checked", checked)
                    checked = Qt.binding(function () { return model.checked })
                }
            }

            swipe.behind: Rectangle {
                width: row.width
                height: row.height
                color: row.swipe.complete && row.pressed ? "darkred" : "red"

                Label {
                    anchors.centerIn: parent
                    text: "Remove"
                    color: "white"
                    font.pointSize: 12
                }
            }

            ListView.onRemove: SequentialAnimation {
                PropertyAction { target: row; property: "ListView.delayRemove"; value: true }
                NumberAnimation {
                    target: row
                    property: "height"
                    to: 0
                    duration: 250
                    easing.type: Easing.InOutQuad
                }
                PropertyAction { target: row; property: "ListView.delayRemove"; value: false }
            }
        }
    }

    MouseArea {
        objectName: "commandListArea"
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: commandMenu.popup()
    }

    Menu {
        id: commandMenu
        objectName: "commandMenu"

        MenuItem {
            objectName: "clearItem"
            text: "Clear"
            onTriggered: commandsGroup.page.clearCommand()
        }
    }
}
