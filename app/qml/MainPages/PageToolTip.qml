import QtQuick 2.15
import QtQuick.Controls 2.15

// The pages' tooltips: opaque, dark text on white, so neither the page behind nor the pictures'
// blue port numbers are lost in them.
ToolTip {
    id: tip
    // Esc is kept for stopping the device; a tooltip goes with its time-out or a press elsewhere.
    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        // Tells the main window that this pop-up is only a tooltip.
        objectName: "pageToolTipText"
        text: tip.text
        font: tip.font
        wrapMode: Text.Wrap
        color: StyleUI.tipTextColour
    }

    background: Rectangle {
        color: StyleUI.whiteColour
        border.color: StyleUI.handleBorderColour
        radius: 2
    }
}
