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
            anchors.horizontalCenter: parent.horizontalCenter
        }

        Button {
            objectName: "cancelButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Cancel"
            highlighted: true
            Material.background: "#2b47d9"
            onClicked: autoPage.cancelPressed()
        }
    }
}
