import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "StartupPages"

// First window: wait for a device to be switched on, or pick its port by hand.
Page {
    id: detectionWindow
    objectName: "detectionWindow"
    anchors.fill: parent
    visible: true

    property bool firstIsManual: false

    signal detectionCancelled()
    signal toggleDetection(bool toggle)
    signal askAvailablePorts()
    signal selectPort(string port)

    function updatePorts(ports, serialNumbers) {
        manualPage.updatePorts(ports, serialNumbers)
    }

    // Index changes made while the document is still being created reach no one.
    property bool completed: false
    Component.onCompleted: completed = true

    header: TabBar {
        id: tabBar
        objectName: "detectionTabBar"
        currentIndex: detectionWindow.firstIsManual ? 1 : 0

        TabButton {
            objectName: "autoTab"
            text: "Auto"
        }
        TabButton {
            objectName: "manualTab"
            text: "Manual"
        }
    }

    StackLayout {
        id: stack
        anchors.fill: parent
        currentIndex: tabBar.currentIndex

        // Opening "Manual" switches detection off and fills the list; "Auto" switches it on.
        onCurrentIndexChanged: {
            if (!detectionWindow.completed)
                return
            detectionWindow.toggleDetection(currentIndex === 0)
            detectionWindow.askAvailablePorts()
        }

        AutoDetectionPage {
            id: autoPage
            onCancelPressed: detectionWindow.detectionCancelled()
        }

        ManualSelectionPage {
            id: manualPage
            onSelectClicked: detectionWindow.selectPort(selectedPort)
        }
    }

    Timer {
        objectName: "portPollTimer"
        interval: 100
        repeat: true
        running: stack.currentIndex === 1
        onTriggered: detectionWindow.askAvailablePorts()
    }
}
