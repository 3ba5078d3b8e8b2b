import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "macropage.js" as Logic

// The sequence page's command actions: "Create sequence", loops and delays, selecting, running
// the selection and clearing. Each acts through the page's own functions and signals.
Column {
    id: buttonBlock
    spacing: StyleUI.smallSpacing

    // The sequence page whose lists these buttons act on.
    property var page

    Row {
        spacing: StyleUI.smallSpacing
        anchors.horizontalCenter: parent.horizontalCenter

        Button {
            objectName: "createSequenceButton"
            text: "Create sequence"
            height: loopLines.height
            highlighted: true
            Material.background: buttonBlock.page.accent
            enabled: buttonBlock.page.cmdModel.count > 0
            onClicked: buttonBlock.page.askSequenceName()
        }

        Column {
            id: loopLines
            spacing: StyleUI.smallSpacing

            Row {
                spacing: StyleUI.bigSpacing

                Button {
                    id: loopButton
                    objectName: "loopButton"
                    text: "Loop Selection"
                    highlighted: true
                    Material.background: buttonBlock.page.accent
                    enabled: Logic.loopCountAcceptable(loopField.text) && buttonBlock.page.loopable
                    onClicked: {
                        var bounds = buttonBlock.page.retrieveCheckedBoundaries()
                        buttonBlock.page.loopCommands(bounds[0], bounds[1], Number(loopField.text))
                    }
                }
                TextField {
                    id: loopField
                    objectName: "loopField"
                    placeholderText: "Loop numbers"
                    selectByMouse: true
                    Material.accent: buttonBlock.page.accent
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                }
            }

            Row {
                spacing: StyleUI.bigSpacing

                Button {
                    objectName: "delayButton"
                    text: "Add delay"
                    width: loopButton.width
                    highlighted: true
                    Material.background: buttonBlock.page.accent
                    enabled: Logic.delayAcceptable(delayField.text)
                    onClicked: buttonBlock.page.addDelay(delayField.text)
                }
                TextField {
                    id: delayField
                    objectName: "delayField"
                    placeholderText: "milliseconds"
                    selectByMouse: true
                    Material.accent: buttonBlock.page.accent
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,10}/ }
                }
            }
        }
    }

    Row {
        spacing: StyleUI.smallSpacing
        anchors.horizontalCenter: parent.horizontalCenter

        Button {
            objectName: "selectAllButton"
            text: "Select All"
            highlighted: true
            Material.background: buttonBlock.page.accent
            onClicked: buttonBlock.page.selectAllCheckbox()
        }
        Button {
            objectName: "unselectAllButton"
            text: "Unselect All"
            highlighted: true
            Material.background: buttonBlock.page.accent
            onClicked: buttonBlock.page.unselectAllCheckbox()
        }
        Button {
            objectName: "runSelectionButton"
            text: "Run selection"
            highlighted: true
            Material.background: buttonBlock.page.accent
            enabled: buttonBlock.page.loopable && !buttonBlock.page.isDisconnected
            onClicked: {
                var bounds = buttonBlock.page.retrieveCheckedBoundaries()
                buttonBlock.page.runSelection(bounds[0], bounds[1])
            }
        }
        Button {
            objectName: "clearButton"
            text: "Clear"
            highlighted: true
            Material.background: buttonBlock.page.accent
            onClicked: buttonBlock.page.clearCommand()
        }
    }
}
