import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// "Speed selection": the plunger speed as a slider in u steps and as a flow rate; the page keeps
// the four speed displays in step and sends the speed.
SmallGroup {
    id: speedGroup
    objectName: "speedGroup"
    title: "Speed selection"

    property alias from: speedSlider.from
    property alias to: speedSlider.to
    property int syringeVolume: 500
    property int flowRateDecimals: 3
    // Whether a typed flow shows in italics until it is sent.
    property bool markable: false
    property alias slider: speedSlider
    property alias flowField: flowField

    // The slider's position changed (by the user or set).
    signal moved()
    signal pressStarted()
    signal released()
    // A focused edit of the flow field (its tooltip is shown here), its focus lost, Return.
    signal flowEditStarted()
    signal flowFocusLost()
    signal flowEntered()

    RowLayout {
        anchors.fill: parent
        spacing: StyleUI.smallSpacing

        Slider {
            id: speedSlider
            objectName: "speedSlider"
            Layout.fillWidth: true
            Layout.fillHeight: true
            stepSize: 1
            snapMode: Slider.SnapAlways
            onPositionChanged: speedGroup.moved()
            onPressedChanged: {
                if (pressed)
                    speedGroup.pressStarted()
                else
                    speedGroup.released()
            }
            handle: Rectangle {
                x: speedSlider.leftPadding + speedSlider.visualPosition * (speedSlider.availableWidth - width)
                y: speedSlider.topPadding + (speedSlider.availableHeight - height) / 2
                width: 26
                height: 26
                radius: 13
                color: speedSlider.pressed ? StyleUI.handlePressedColour : StyleUI.handleColour
                border.color: StyleUI.handleBorderColour
            }
        }
        EditField {
            id: flowField
            objectName: "flowField"
            property bool speedRounded: false
            Layout.preferredWidth: 90 + speedGroup.syringeVolume / 250
            // 50 high where the group has the room, never beyond it.
            Layout.fillHeight: true
            Layout.maximumHeight: 50
            font.bold: true
            font.pointSize: StyleUI.mediumTextSize
            horizontalAlignment: TextInput.AlignHCenter
            markable: speedGroup.markable
            validator: RegularExpressionValidator {
                regularExpression: new RegExp("[0-9]*\\.?[0-9]{0," + speedGroup.flowRateDecimals + "}")
            }
            onFocusedEdit: {
                speedGroup.flowEditStarted()
                if (speedSlider.pressed)
                    return
                tip.show(speedRounded ? "Your speed has been rounded to the closest available speed"
                                      : "Press Enter key to save your speed selection")
            }
            onFocusLost: speedGroup.flowFocusLost()
            Keys.onReturnPressed: speedGroup.flowEntered()
            Keys.onEnterPressed: speedGroup.flowEntered()
        }
        Label {
            text: "μL/min"
            font: flowField.font
        }
    }
}
