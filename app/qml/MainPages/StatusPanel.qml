import QtQuick 2.15
import QtQuick.Controls 2.15

// "Pump status" (or "Valve status"): a lit round lamp in the state's colour and the status text.
SmallGroup {
    id: statusPanel
    objectName: "statusRow"

    // The states colour the lamp and slant the text.
    property alias indicator: indicator
    property alias textLabel: statusLabel
    property alias statusText: statusLabel.text
    property string fontFamily
    property real fontPointSize

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        // A lit lamp: the colour with a soft highlight.
        Rectangle {
            id: indicator
            objectName: "statusIndicator"
            width: 26
            height: 26
            radius: 13
            color: StyleUI.stopColour
            border.color: Qt.darker(color, 1.3)
            anchors.verticalCenter: parent.verticalCenter

            Rectangle {
                x: 6
                y: 5
                width: 10
                height: 8
                radius: 4
                color: StyleUI.whiteColour
                opacity: 0.45
            }
        }
        Label {
            id: statusLabel
            objectName: "statusLabel"
            text: "Status"
            font.family: statusPanel.fontFamily
            font.pointSize: statusPanel.fontPointSize
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
