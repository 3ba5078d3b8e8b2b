// The detection window as the user first sees it, drawn without any of the program's logic.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Window 2.15

ApplicationWindow {
    visible: true
    Material.accent: "#2b47d9"
    Material.background: "#FFFFFF"
    width: Screen.width / 2.5
    height: Screen.height / 2.5

    Page {
        anchors.fill: parent
        header: TabBar {
            TabButton { text: "Auto" }
            TabButton { text: "Manual" }
        }
        Image {
            anchors.centerIn: parent
            width: parent.width
            height: parent.height * 0.75
            fillMode: Image.PreserveAspectFit
            opacity: 1 / 3
            source: "qrc:/images/logo_orvik_1200.png"
            asynchronous: true
            sourceSize.height: Screen.height * 0.3
        }
        Column {
            anchors.centerIn: parent
            padding: 10
            spacing: 40
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                font.italic: true
                font.pointSize: 16
                text: "Detection of the device. \nPlease turn it off and on again"
            }
            BusyIndicator {
                id: busy
                anchors.horizontalCenter: parent.horizontalCenter
                contentItem: Item {
                    id: dots
                    implicitWidth: 48
                    implicitHeight: 48
                    property int lit: 0
                    Timer {
                        interval: 125
                        repeat: true
                        running: busy.running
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
                            opacity: Math.max(0.2, 1 - 0.2 * ((dots.lit - index + 8) % 8))
                        }
                    }
                }
            }
            Button {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Cancel"
                highlighted: true
                Material.background: "#2b47d9"
            }
        }
    }
}
