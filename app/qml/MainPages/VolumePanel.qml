import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// "Pickup/Dispense Volume [μL]": the volume to move and the two buttons; the page checks the
// volume and sends the move.
GroupBox {
    id: volumePanel
    objectName: "pickupGroup"
    title: "Pickup/Dispense Volume [μL]"
    padding: StyleUI.smallPadding

    // Decimals the field accepts.
    property int volumeDecimals: 3
    property alias field: volumeField

    signal moveRequested(bool isPickup)

    ColumnLayout {
        anchors.fill: parent
        spacing: StyleUI.smallSpacing

        EditField {
            id: volumeField
            objectName: "volumeField"
            Layout.fillWidth: true
            placeholderText: "Volume [μL]"
            validator: RegularExpressionValidator {
                regularExpression: new RegExp("[0-9]*\\.?[0-9]{0," + volumePanel.volumeDecimals + "}")
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: StyleUI.smallSpacing
            Button {
                objectName: "pickupButton"
                text: "Pickup"
                highlighted: true
                Material.background: StyleUI.accentColour
                Layout.fillWidth: true
                onClicked: volumePanel.moveRequested(true)
            }
            Button {
                objectName: "dispenseButton"
                text: "Dispense"
                highlighted: true
                Material.background: StyleUI.accentColour
                Layout.fillWidth: true
                onClicked: volumePanel.moveRequested(false)
            }
        }
    }
}
