import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// The home page's run control: "Initialization", Pause/Resume and "Stop". Pause and Resume take
// turns on one button, whose text and colour the page's actions also set.
RowLayout {
    id: runControl
    objectName: "runRow"
    spacing: StyleUI.mediumSpacing

    // The button shows "Resume" (after a pause or a stop) rather than "Pause".
    property alias showsResume: pauseButton.showsResume
    // The states switch the buttons on and off.
    property alias initButton: initButton
    property alias pauseButton: pauseButton
    property alias stopButton: stopButton

    signal initialise()
    signal pause()
    signal resume()
    signal stop()

    component ColouredButton: Button {
        property color colour
        Material.background: colour
        Material.foreground: StyleUI.whiteColour
        Layout.fillWidth: true
        Layout.fillHeight: true
        font.pointSize: StyleUI.mediumTextSize
    }

    ColouredButton {
        id: initButton
        objectName: "initButton"
        text: "Initialization"
        colour: StyleUI.accentColour
        onClicked: runControl.initialise()
    }
    ColouredButton {
        id: pauseButton
        objectName: "pauseButton"
        property bool showsResume: false
        enabled: false
        text: showsResume ? "Resume" : "Pause"
        colour: showsResume ? StyleUI.readyColour : StyleUI.warningColour
        onClicked: {
            if (showsResume) {
                runControl.resume()
                showsResume = false
            } else {
                runControl.pause()
                showsResume = true
            }
        }
    }
    ColouredButton {
        id: stopButton
        objectName: "stopButton"
        text: "Stop"
        enabled: false
        colour: StyleUI.stopColour
        hoverEnabled: true
        onClicked: runControl.stop()

        PageToolTip {
            objectName: "stopTip"
            visible: stopButton.hovered
            text: "Stops the device at once (Esc, from any tab)"
        }
    }
}
