import QtQuick 2.15
import QtQuick.Controls 2.15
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

    function updatePorts(ports, serialNumbers, inUse) {
        manualPage().updatePorts(ports, serialNumbers, inUse)
    }

    // Why the port named at start did not open; shown below both tabs while not empty.
    property string failureText: ""

    // Made only when there is something to say: a window that opens without a failure makes no
    // label, nor looks up a font for it.
    footer: Loader {
        active: detectionWindow.failureText !== ""
        sourceComponent: Label {
            objectName: "startFailureLine"
            text: detectionWindow.failureText
            padding: 8
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: StyleUI.failureTextColour
        }
    }

    // The manual page is made the first time it is shown or given ports, so a window that opens
    // on "Auto" shows sooner; once made it stays, with its list and choice.
    property bool manualWanted: false

    function manualPage() {
        manualWanted = true
        return manualLoader.item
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

    // Shows the page of the current tab. A plain item rather than a stack layout keeps the
    // layouts module out of start-up.
    Item {
        id: stack
        anchors.fill: parent
        readonly property int currentIndex: tabBar.currentIndex

        // Opening "Manual" switches detection off and fills the list; "Auto" switches it on.
        onCurrentIndexChanged: {
            if (!detectionWindow.completed)
                return
            detectionWindow.toggleDetection(currentIndex === 0)
            detectionWindow.askAvailablePorts()
        }

        AutoDetectionPage {
            id: autoPage
            anchors.fill: parent
            visible: stack.currentIndex === 0
            onCancelPressed: detectionWindow.detectionCancelled()
        }

        Loader {
            id: manualLoader
            anchors.fill: parent
            visible: stack.currentIndex === 1
            active: detectionWindow.manualWanted || stack.currentIndex === 1
            onLoaded: detectionWindow.manualWanted = true

            // By its address: a document named inline here would be loaded with this one, with
            // the style's controls only it uses (compiled from their sources when the cache is
            // fresh), before the window first shows.
            source: "qrc:/StartupPages/ManualSelectionPage"
        }

        Connections {
            target: manualLoader.item
            function onSelectClicked() { detectionWindow.selectPort(manualLoader.item.selectedPort) }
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
