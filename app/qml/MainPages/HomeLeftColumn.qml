import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "settingschoices.js" as Choices

// The home page's left column: run control, plunger settings, status, pick-up/dispense and the
// custom command, above the logo. The controls act through the page's own functions and signals.
GroupBox {
    id: leftBox
    padding: StyleUI.smallPadding

    // The home page these controls belong to.
    property var page
    // The status text's font: the flow field's.
    property font statusFont

    // The page's functions and states reach the panels through these.
    property alias runRow: runRow
    property alias settingsRow: settingsRow
    property alias statusRow: statusRow
    property alias commandRow: commandRow
    property alias pickupGroup: pickupGroup
    property alias commandGroup: commandGroup
    property alias statusText: statusRow.statusText

    ColumnLayout {
        anchors.fill: parent
        spacing: StyleUI.mediumSpacing

        RunControlPanel {
            id: runRow
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(leftBox.height / 8, 75)
            Layout.minimumHeight: Layout.preferredHeight
            onInitialise: leftBox.page.resetPYX()
            onPause: leftBox.page.pausePYX()
            onResume: leftBox.page.resumePYX()
            onStop: leftBox.page.stop()
        }

        PlungerSettingsPanel {
            id: settingsRow
            Layout.fillWidth: true
            visible: !leftBox.page.noPlungerMode
            resolution: leftBox.page.resolution
            markable: leftBox.page.editable
            onSyringeChosen: {
                var entry = Choices.syringes[index]
                leftBox.page.changeSyringeVolume(entry.value)
                settingsRow.forceBox.currentIndex = entry.defaultForcesIndex
                leftBox.page.changePlungerForce(entry.defaultForcesIndex)
            }
            onForceChosen: leftBox.page.changePlungerForce(index)
            onResolutionChosen: leftBox.page.chooseResolution(mode)
            onSpeedEditStarted: leftBox.page.holdRefresh()
            onSpeedFocusLost: leftBox.page.restartRefresh()
            onSpeedEntered: leftBox.page.applyTypedSpeed(kind, field)
            onImplicitHeightChanged: leftBox.page.remeasure()
        }

        StatusPanel {
            id: statusRow
            Layout.fillWidth: true
            title: leftBox.page.noPlungerMode ? "Valve status" : "Pump status"
            fontFamily: leftBox.statusFont.family
            fontPointSize: leftBox.statusFont.pointSize
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: StyleUI.smallSpacing

            RowLayout {
                id: commandRow
                Layout.fillWidth: true
                spacing: StyleUI.bigSpacing
                onImplicitHeightChanged: leftBox.page.remeasure()

                VolumePanel {
                    id: pickupGroup
                    visible: !leftBox.page.noPlungerMode
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    volumeDecimals: leftBox.page.volumeDecimals
                    onMoveRequested: leftBox.page.movePlunger(isPickup)
                }

                CustomCommandPanel {
                    id: commandGroup
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onSendCommand: leftBox.page.sendCommand(data, log)
                    onSent: {
                        leftBox.page.resetPause()
                        leftBox.page.restartRefresh()
                    }
                }
            }

            Image {
                objectName: "pageLogo"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 100
                Layout.maximumHeight: 250
                fillMode: Image.PreserveAspectFit
                opacity: 2 / 3
                source: StyleUI.logo_big
                sourceSize.height: 250
            }
        }
    }
}
