import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// The settings page's "?" button: its help shows beside it while the pointer is over it.
Button {
    id: helpButton
    property string help
    width: 20
    height: 32
    implicitWidth: 20
    implicitHeight: 32
    padding: 0
    leftInset: 0
    rightInset: 0
    text: "?"
    highlighted: true
    Material.background: StyleUI.accentColour
    // The help shows only while the pointer is over the button, on every platform.
    hoverEnabled: true

    readonly property ToolTip tip: helpTip

    PageToolTip {
        id: helpTip
        visible: helpButton.hovered
        timeout: 3000
        text: helpButton.help
        // Rich text with pictures would otherwise be laid out as one long line.
        width: Math.min(implicitWidth, 700 + leftPadding + rightPadding)
        // Beside the button, so the pointer never ends up over the help itself.
        x: helpButton.width + 5
        y: 0
    }
}
