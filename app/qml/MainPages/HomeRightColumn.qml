import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "speed.js" as Speed

// The home page's right column: speed, absolute positioning and the valve panel. The controls
// act through the page's own functions and signals.
GroupBox {
    id: rightBox
    objectName: "rightColumn"
    padding: StyleUI.smallPadding

    // The home page these controls belong to.
    property var page

    // The page's functions and states reach the panels through these.
    property alias speedGroup: speedGroup
    property alias positionGroup: positionGroup
    property alias valvePanel: valvePanel

    ColumnLayout {
        anchors.fill: parent
        spacing: StyleUI.bigSpacing

        SpeedPanel {
            id: speedGroup
            visible: !rightBox.page.noPlungerMode
            Layout.fillWidth: true
            from: Speed.sliderStart(rightBox.page.ratio)
            to: Speed.sliderEnd(rightBox.page.ratio)
            syringeVolume: rightBox.page.syringeVolume
            flowRateDecimals: rightBox.page.flowRateDecimals
            markable: rightBox.page.editable
            onMoved: rightBox.page.speedMoved()
            onPressStarted: rightBox.page.holdRefresh()
            onReleased: {
                rightBox.page.setSpeed(Math.round(slider.value), syringeVolume, rightBox.page.ratio)
                rightBox.page.showSpeedUpright()
                rightBox.page.resetPause()
                rightBox.page.restartRefresh()
            }
            onFlowEditStarted: rightBox.page.holdRefresh()
            onFlowFocusLost: rightBox.page.restartRefresh()
            onFlowEntered: rightBox.page.applyTypedSpeed("flow", speedGroup.flowField)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: StyleUI.bigSpacing

            PositioningPanel {
                id: positionGroup
                visible: !rightBox.page.noPlungerMode
                Layout.fillHeight: true
                positionEnd: rightBox.page.positionEnd
                syringeVolume: rightBox.page.syringeVolume
                markable: rightBox.page.editable
                onPositionRequested: rightBox.page.requestPosition()
                onEditStarted: rightBox.page.holdRefresh()
                onFocusLeft: rightBox.page.restartRefresh()
            }

            ValvePanel {
                id: valvePanel
                Layout.fillWidth: true
                Layout.fillHeight: true
                valveParams: rightBox.page.valveParams
                valveInverted: rightBox.page.valveInverted
                clickAndMoveOn: rightBox.page.clickAndMoveOn
                valvePace: rightBox.page.valvePace
                valvePosition: rightBox.page.valvePosition
                pageState: rightBox.page.state
                onSelectValve: rightBox.page.selectValve(number, mode)
                onControlsHeightChanged: rightBox.page.remeasure()
            }
        }
    }
}
