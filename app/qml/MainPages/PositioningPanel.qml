import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "speed.js" as Speed

// "Absolute positioning": the plunger's position as a slider drawn upside down (the liquid
// below the plunger), the position field and "Position", with the volumes taken and left.
GroupBox {
    id: positionGroup
    objectName: "positionGroup"
    title: "Absolute positioning"
    padding: StyleUI.smallPadding
    Keys.onReturnPressed: positionRequested()
    Keys.onEnterPressed: positionRequested()
    onActiveFocusChanged: {
        if (!activeFocus)
            focusLeft()
    }

    property int positionEnd: 3000
    property int syringeVolume: 500
    // Whether a typed position shows in italics until it is sent.
    property bool markable: false
    property alias slider: positionSlider
    property alias field: positionField
    property alias column: positionColumn

    // "Position", or Return / Enter inside the group.
    signal positionRequested()
    // The user started editing or pressed the slider: the page stops its refresh.
    signal editStarted()
    // The focus left the group: the page refreshes again.
    signal focusLeft()

    Row {
        height: parent.height
        spacing: StyleUI.smallSpacing

        // Upside down: position 0, the top of the stroke, is at the top.
        Slider {
            id: positionSlider
            objectName: "positionSlider"
            orientation: Qt.Vertical
            height: parent.height
            from: positionEnd
            to: 0
            stepSize: 1
            snapMode: Slider.SnapOnRelease
            property bool fromField: false
            onPressedChanged: {
                if (pressed)
                    positionGroup.editStarted()
            }
            onValueChanged: {
                if (!fromField)
                    positionField.text = String(Math.round(positionSlider.value / positionEnd * positionEnd))
            }
            background: Item {
                x: positionSlider.leftPadding + (positionSlider.availableWidth - width) / 2
                y: positionSlider.topPadding
                width: 12
                height: positionSlider.availableHeight

                Rectangle {
                    anchors.fill: parent
                    radius: 3
                    color: StyleUI.accentColour
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width + 4
                    height: positionHandle.y - parent.y + positionHandle.height / 2
                    color: StyleUI.whiteColour
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width / 4
                    height: positionHandle.y - parent.y + positionHandle.height / 2
                    color: StyleUI.handleBorderColour
                }
            }
            handle: Rectangle {
                id: positionHandle
                x: positionSlider.leftPadding + (positionSlider.availableWidth - width) / 2
                y: positionSlider.topPadding + positionSlider.visualPosition
                   * (positionSlider.availableHeight - height)
                width: 26
                height: 15
                radius: 13
                color: positionSlider.pressed ? StyleUI.handlePressedColour : StyleUI.handleColour
                border.color: StyleUI.handleBorderColour
            }
        }

        Column {
            id: positionColumn
            anchors.verticalCenter: parent.verticalCenter
            spacing: StyleUI.smallSpacing

            Label {
                objectName: "volumeTook"
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                color: enabled ? StyleUI.accentColour : Material.hintTextColor
                text: "Volume took\n%1 μL".arg(String(Speed.volumeTook(positionSlider.value, positionEnd,
                                                                       syringeVolume)))
            }
            EditField {
                id: positionField
                objectName: "positionField"
                width: 110
                horizontalAlignment: TextInput.AlignHCenter
                placeholderText: "0 - " + positionEnd
                markable: positionGroup.markable
                validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                onTextChanged: {
                    if (!Speed.isInteger(text))
                        return
                    positionSlider.fromField = true
                    positionSlider.value = Number(text)
                    positionSlider.fromField = false
                }
                onFocusedEdit: positionGroup.editStarted()
            }
            Button {
                objectName: "positionButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Position"
                highlighted: true
                Material.background: StyleUI.accentColour
                onClicked: positionGroup.positionRequested()
            }
            Label {
                objectName: "volumeLeft"
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: "Volume left\n%1 μL".arg(String(Speed.volumeLeft(positionSlider.value, positionEnd,
                                                                       syringeVolume)))
            }
        }
    }
}
