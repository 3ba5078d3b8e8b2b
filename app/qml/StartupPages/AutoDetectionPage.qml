import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtQuick.Controls.Material 2.15

// Waits for the monitor to find a device that is switched on.
Item {
    id: autoPage
    objectName: "autoDetectionPage"

    signal cancelPressed()

    Image {
        anchors.centerIn: parent
        width: parent.width
        height: parent.height * 0.75
        fillMode: Image.PreserveAspectFit
        opacity: 1 / 3
        source: StyleUI.logo_big
        // Decoded once, near the size shown and off the interface thread: the picture is large,
        // and every frame of the busy indicator composes the part behind it again.
        asynchronous: true
        sourceSize.height: Screen.height * 0.3
    }

    Column {
        anchors.centerIn: parent
        padding: 10
        spacing: Math.min(75, 2 * StyleUI.bigSpacing)

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            font.italic: true
            font.pointSize: StyleUI.bigTextSize
            text: "Detection of the device. \nPlease turn it off and on again"
        }

        BusyIndicator {
            id: busy
            objectName: "detectionBusy"
            anchors.horizontalCenter: parent.horizontalCenter

            // Eight dots that step eight times a second. A smoothly turning arc redraws the
            // window sixty times a second, which cost an idle laptop on this page more than all
            // the rest of the program together.
            contentItem: Item {
                id: dots
                objectName: "detectionDots"
                implicitWidth: 48
                implicitHeight: 48
                property int lit: 0

                Timer {
                    interval: 125
                    repeat: true
                    running: busy.running && busy.visible
                    onTriggered: dots.lit = (dots.lit + 1) % 8
                }

                Repeater {
                    model: 8

                    Rectangle {
                        readonly property real angle: index * Math.PI / 4
                        width: 8
                        height: 8
                        radius: 4
                        x: dots.width / 2 - width / 2 + 18 * Math.sin(angle)
                        y: dots.height / 2 - height / 2 - 18 * Math.cos(angle)
                        color: busy.Material.accentColor
                        // The lit dot leads, the ones behind it fade.
                        opacity: Math.max(0.2, 1 - 0.2 * ((dots.lit - index + 8) % 8))
                    }
                }
            }
        }

        Button {
            objectName: "cancelButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Cancel"
            highlighted: true
            Material.background: StyleUI.accentColour
            onClicked: autoPage.cancelPressed()
        }
    }
}
