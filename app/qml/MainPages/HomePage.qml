import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "../Views"
import "speed.js" as Speed
import "settingschoices.js" as Choices

// "Home" tab: run control, plunger settings and speed, absolute positioning, pick-up and
// dispense, the custom command and the valve panel. The page only emits requests; the main
// window forwards them and feeds device data back through updateData.
Page {
    id: homePage
    objectName: "homePage"
    background: null

    property bool isSelected
    property real consoleHeight
    property bool noPlungerMode: false
    property int valvePace: 2000
    property int valvePosition: -1
    property int resolution: 0
    property alias statusText: statusLabel.text
    property real pumpReductionRatio: 1
    property string forceTextSettings
    property var valveParams
    property bool valveInverted
    property bool clickAndMoveOn

    readonly property int syringeVolume: Choices.syringes[Math.max(0, settingsRow.syringeBox.currentIndex)].value
    readonly property string forceText: settingsRow.forceBox.currentText
    readonly property int flowRateDecimals: Speed.flowRateDecimals(syringeVolume)
    readonly property int volumeDecimals: Speed.volumeDecimals(syringeVolume, resolution)


    readonly property real ratio: pumpReductionRatio
    readonly property int positionEnd: Speed.stroke(resolution)
    readonly property bool editable: state !== "DISCONNECTED" && isSelected

    // The height the page needs so that no control leaves its group; the main window scrolls
    // the page when the window is lower. The run row is counted at its tallest, the rows of
    // small groups at their 75. Worked out after the changes that move it have settled, as a
    // binding over the layout's sizes would depend on what it sizes.
    property real neededHeight: 0

    function measureNeeded() {
        var left = leftBox.topPadding + leftBox.bottomPadding + 75
                + (settingsRow.visible ? 15 + settingsRow.implicitHeight : 0) + 15 + 75
                + 15 + commandRow.implicitHeight + 10 + 100
        var position = positionGroup.visible ? positionGroup.column.implicitHeight + positionGroup.topPadding
                                               + positionGroup.bottomPadding : 0
        var panelWidth = rightBox.availableWidth - (positionGroup.visible ? positionGroup.implicitWidth + 20 : 0)
        var right = rightBox.topPadding + rightBox.bottomPadding + (speedGroup.visible ? 75 + 20 : 0)
                + Math.max(position, valvePanel.minimumHeightAt(panelWidth)) + consoleHeight
        neededHeight = 30 + Math.max(left, right)
    }

    function remeasure() {
        Qt.callLater(measureNeeded)
    }

    onWidthChanged: remeasure()
    onNoPlungerModeChanged: remeasure()
    onConsoleHeightChanged: remeasure()
    onClickAndMoveOnChanged: remeasure()
    onValveInvertedChanged: remeasure()

    signal resetPYX()
    signal pausePYX()
    signal resumePYX()
    signal terminatePYX()
    signal sendCommand(string data, string log)
    signal changePlungerForce(int force)
    signal setSpeed(int speed, int syringe, double reducer)
    signal setResolution(int resolution)
    signal pickup(string volume, int speed, int syringe, double reducer)
    signal dispense(string volume, int speed, int syringe, double reducer)
    signal position(int value, int speed, int syringe, double reducer)
    signal selectValve(int number, int mode)
    signal changeSyringeVolume(int syringeVolume)
    // Each firing of the refresh timer; the main window turns it into its own refresh().
    signal refresh()
    signal logMessage(string message)

    function updateData(valvePos, plungerPos, resolution, speed) {
        valvePosition = valvePos
        // The resolution first: the slider's range follows it, and a value set beyond the old
        // range would be clamped.
        homePage.resolution = resolution
        positionGroup.slider.value = plungerPos
        speedGroup.slider.value = speed
        speedMoved()
        for (var field of [speedGroup.flowField, settingsRow.vField, settingsRow.uField, settingsRow.fineField, positionGroup.field])
            field.font.italic = false
        volumeChart.addDeviceReading(plungerPos, valvePos, "ready")
    }

    // Where plunger and valve are while the device moves. Only the plunger bar (with its volumes
    // and position field) and the valve follow; a speed being typed stays. lastKnown: the device
    // did not say, so the position is shown in italics as still moving.
    function showLive(plungerPos, valvePos, lastKnown) {
        volumeChart.addDeviceReading(plungerPos, valvePos, lastKnown ? "moving, last known" : "moving")
        valvePosition = valvePos
        if (positionGroup.slider.pressed || positionGroup.field.activeFocus)
            return
        positionGroup.slider.value = plungerPos
        positionGroup.field.font.italic = lastKnown
    }

    function updateSyringeSize(syringeSize) {
        settingsRow.syringeBox.currentIndex = Choices.syringeIndex(syringeSize)
    }

    function getSpeed() {
        return Math.round(speedGroup.slider.value)
    }

    function getRoundedFlowrate() {
        var v = Speed.sliderValueAt(speedGroup.slider.position, speedGroup.slider.from, speedGroup.slider.to)
        return Speed.flowText(v, syringeVolume, ratio)
    }

    function unselectAll(all) {
        for (var item of [settingsRow.vField, settingsRow.uField, settingsRow.fineField, speedGroup.flowField, pickupGroup.field, commandGroup.field, positionGroup.field,
                          speedGroup])
            item.focus = false
        if (all)
            homePage.forceActiveFocus()
        else
            positionGroup.forceActiveFocus()
    }

    // Whether "Stop" can be pressed now, and pressing it (Esc does it from any tab).
    readonly property bool stopAvailable: runRow.stopButton.enabled

    function stop() {
        terminatePYX()
        runRow.showsResume = true
    }

    function resetPause() {
        runRow.showsResume = false
    }

    function restartRefresh() {
        refreshTimer.restart()
    }

    // The four speed displays after the slider moved (or was set).
    function speedMoved() {
        var previous = speedGroup.flowField.text
        var flow = getRoundedFlowrate()
        speedGroup.flowField.speedRounded = !speedGroup.slider.pressed && flow !== previous
        speedGroup.flowField.text = flow
        speedGroup.flowField.speedRounded = false
        var u = Math.round(speedGroup.slider.value)
        settingsRow.vField.text = Speed.vText(u, ratio)
        settingsRow.uField.text = Speed.uText(u, ratio)
        settingsRow.fineField.text = String(u)
        if (!speedGroup.slider.pressed)
            showSpeedUpright()
    }

    function showSpeedUpright() {
        for (var field of [speedGroup.flowField, settingsRow.vField, settingsRow.uField, settingsRow.fineField])
            field.font.italic = false
    }

    function applyTypedSpeed(kind, field) {
        var typed = Speed.typedSpeed(kind, field.text, syringeVolume, ratio)
        if (typed.error !== undefined) {
            field.tip.hide()
            field.tip.show(typed.error)
            return
        }
        var before = speedGroup.slider.value
        speedGroup.slider.value = typed.u
        if (speedGroup.slider.value === before)
            speedMoved()
        setSpeed(Math.round(speedGroup.slider.value), syringeVolume, ratio)
        field.font.italic = false
    }

    function positionFraction() {
        return positionGroup.slider.value / positionEnd
    }

    function chooseResolution(mode) {
        var fraction = positionFraction()
        setResolution(mode)
        positionGroup.field.text = String(Math.round(fraction * Speed.stroke(mode)))
        resetPause()
    }

    function requestPosition() {
        var target = Math.round(Number(positionGroup.field.text))
        if (positionGroup.field.text.trim() !== "" && !isNaN(target))
            positionGroup.field.text = String(target)
        if (positionGroup.field.text.trim() === "" || isNaN(target) || target < 0 || target > positionEnd) {
            positionGroup.field.tip.show("Select a valid position. (From 0 to " + positionEnd + ")")
            return
        }
        position(target, getSpeed(), syringeVolume, ratio)
    }

    function movePlunger(isPickup) {
        var refusal = Speed.moveRefusal(isPickup, pickupGroup.field.text, syringeVolume, positionGroup.slider.value,
                                        positionEnd, volumeDecimals)
        if (refusal !== "") {
            pickupGroup.field.tip.show(refusal)
            return
        }
        if (isPickup)
            pickup(pickupGroup.field.text, getSpeed(), syringeVolume, ratio)
        else
            dispense(pickupGroup.field.text, getSpeed(), syringeVolume, ratio)
        resetPause()
        roundingNotice()
    }

    function roundingNotice() {
        var achievable = Speed.roundedVolume(pickupGroup.field.text, syringeVolume, resolution, volumeDecimals)
        if (achievable === "")
            return
        pickupGroup.field.text = achievable
        pickupGroup.field.tip.show("Your volume has been rounded to the closest available volume")
    }

    function sendCustomCommand() {
        commandGroup.send()
    }

    onSyringeVolumeChanged: {
        speedGroup.flowField.text = getRoundedFlowrate()
        speedGroup.flowField.font.italic = false
    }
    onVolumeDecimalsChanged: {
        if (pickupGroup.field.text !== "")
            roundingNotice()
    }
    onForceTextSettingsChanged: settingsRow.forceBox.currentIndex = Choices.forceIndexOfText(forceTextSettings)

    Component.onCompleted: {
        speedGroup.slider.value = Speed.sliderDefault(ratio)
        speedGroup.flowField.text = getRoundedFlowrate()
        remeasure()
    }

    Connections {
        target: settingsRow
        function onImplicitHeightChanged() { homePage.remeasure() }
    }
    Connections {
        target: commandRow
        function onImplicitHeightChanged() { homePage.remeasure() }
    }
    Connections {
        target: valvePanel
        function onControlsHeightChanged() { homePage.remeasure() }
    }

    Timer {
        id: refreshTimer
        objectName: "refreshTimer"
        interval: 10000
        repeat: true
        triggeredOnStart: true
        running: false
        onTriggered: homePage.refresh()
    }

    // Left column: run control, settings, status, pick-up/dispense and the custom command.
    GroupBox {
        id: leftBox
        y: 10
        width: (parent.width - 20) / 2
        height: parent.height - 30
        padding: 10

        ColumnLayout {
            anchors.fill: parent
            spacing: 15

            RunControlPanel {
                id: runRow
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(leftBox.height / 8, 75)
                Layout.minimumHeight: Layout.preferredHeight
                onInitialise: homePage.resetPYX()
                onPause: homePage.pausePYX()
                onResume: homePage.resumePYX()
                onStop: homePage.stop()
            }

            PlungerSettingsPanel {
                id: settingsRow
                Layout.fillWidth: true
                visible: !noPlungerMode
                resolution: homePage.resolution
                markable: homePage.editable
                onSyringeChosen: {
                    var entry = Choices.syringes[index]
                    homePage.changeSyringeVolume(entry.value)
                    settingsRow.forceBox.currentIndex = entry.defaultForcesIndex
                    homePage.changePlungerForce(entry.defaultForcesIndex)
                }
                onForceChosen: homePage.changePlungerForce(index)
                onResolutionChosen: chooseResolution(mode)
                onSpeedEditStarted: refreshTimer.stop()
                onSpeedFocusLost: restartRefresh()
                onSpeedEntered: applyTypedSpeed(kind, field)
            }

            SmallGroup {
                id: statusRow
                objectName: "statusRow"
                Layout.fillWidth: true
                title: noPlungerMode ? "Valve status" : "Pump status"

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    // A lit lamp: the colour with a soft highlight.
                    Rectangle {
                        id: indicator
                        objectName: "statusIndicator"
                        width: 26
                        height: 26
                        radius: 13
                        color: StyleUI.stopColour
                        border.color: Qt.darker(color, 1.3)
                        anchors.verticalCenter: parent.verticalCenter

                        Rectangle {
                            x: 6
                            y: 5
                            width: 10
                            height: 8
                            radius: 4
                            color: StyleUI.whiteColour
                            opacity: 0.45
                        }
                    }
                    Label {
                        id: statusLabel
                        objectName: "statusLabel"
                        text: "Status"
                        font.family: speedGroup.flowField.font.family
                        font.pointSize: speedGroup.flowField.font.pointSize
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 10

                RowLayout {
                    id: commandRow
                    Layout.fillWidth: true
                    spacing: 20

                    VolumePanel {
                        id: pickupGroup
                        visible: !noPlungerMode
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        volumeDecimals: homePage.volumeDecimals
                        onMoveRequested: movePlunger(isPickup)
                    }

                    CustomCommandPanel {
                        id: commandGroup
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        onSendCommand: homePage.sendCommand(data, log)
                        onSent: {
                            resetPause()
                            restartRefresh()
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

    // In the status group's free end, but not part of the group, which some states disable: the
    // chart stays at hand after the device has gone.
    Button {
        objectName: "chartButton"
        text: "Volume chart"
        x: leftBox.x + leftBox.leftPadding + statusRow.x + statusRow.width - statusRow.rightPadding - width
        y: leftBox.y + leftBox.topPadding + statusRow.y + statusRow.topPadding + (statusRow.availableHeight - height) / 2
        highlighted: volumeChart.visible
        onClicked: volumeChart.visible ? volumeChart.close() : volumeChart.open()
    }

    // Over the plunger and valve displays, whose values it charts; run control, status, the
    // custom command and the console stay in view.
    VolumeChart {
        id: volumeChart
        x: rightBox.x
        y: speedGroup.visible ? rightBox.y + rightBox.topPadding + speedGroup.height + 20 : rightBox.y
        width: rightBox.width
        height: rightBox.y + rightBox.height - y
        syringeVolume: homePage.syringeVolume
        resolution: homePage.resolution
        portCount: valveParams ? valveParams.count : 0
        onLogMessage: homePage.logMessage(message)
    }

    // Right column: speed, absolute positioning and the valve panel.
    GroupBox {
        id: rightBox
        objectName: "rightColumn"
        x: leftBox.width + 20
        y: 10
        width: (parent.width - 20) / 2
        height: parent.height - 30 - consoleHeight
        padding: 10

        ColumnLayout {
            anchors.fill: parent
            spacing: 20

            SpeedPanel {
                id: speedGroup
                visible: !noPlungerMode
                Layout.fillWidth: true
                from: Speed.sliderStart(ratio)
                to: Speed.sliderEnd(ratio)
                syringeVolume: homePage.syringeVolume
                flowRateDecimals: homePage.flowRateDecimals
                markable: homePage.editable
                onMoved: speedMoved()
                onPressStarted: refreshTimer.stop()
                onReleased: {
                    homePage.setSpeed(Math.round(slider.value), syringeVolume, ratio)
                    showSpeedUpright()
                    resetPause()
                    restartRefresh()
                }
                onFlowEditStarted: refreshTimer.stop()
                onFlowFocusLost: restartRefresh()
                onFlowEntered: applyTypedSpeed("flow", speedGroup.flowField)
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 20

                PositioningPanel {
                    id: positionGroup
                    visible: !noPlungerMode
                    Layout.fillHeight: true
                    positionEnd: homePage.positionEnd
                    syringeVolume: homePage.syringeVolume
                    markable: homePage.editable
                    onPositionRequested: requestPosition()
                    onEditStarted: refreshTimer.stop()
                    onFocusLeft: restartRefresh()
                }

                ValvePanel {
                    id: valvePanel
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    valveParams: homePage.valveParams
                    valveInverted: homePage.valveInverted
                    clickAndMoveOn: homePage.clickAndMoveOn
                    valvePace: homePage.valvePace
                    valvePosition: homePage.valvePosition
                    pageState: homePage.state
                    onSelectValve: homePage.selectValve(number, mode)
                }
            }
        }
    }

    // The control under a point of the page, if any: a press there is the control's own business.
    function controlAt(item, x, y) {
        for (var i = item.children.length - 1; i >= 0; --i) {
            var child = item.children[i]
            if (!child.visible || child === focusArea)
                continue
            var p = item.mapToItem(child, x, y)
            if (p.x < 0 || p.y < 0 || p.x >= child.width || p.y >= child.height)
                continue
            // Controls take the focus on a press by their focus policy, text fields by their flag.
            if ((child.focusPolicy !== undefined && child.focusPolicy !== Qt.NoFocus)
                    || child.activeFocusOnPress === true)
                return child
            var inner = controlAt(child, p.x, p.y)
            if (inner)
                return inner
        }
        return null
    }

    // Presses on backgrounds take the focus from the fields; a press on a field or control leaves
    // the focus alone (it takes it itself when it wants it). Every press still reaches the item
    // under it.
    MouseArea {
        id: focusArea
        objectName: "passThroughArea"
        anchors.fill: parent
        z: 1
        onPressed: {
            mouse.accepted = false
            if (controlAt(homePage, mouse.x, mouse.y))
                return
            var inGroup = positionGroup.visible
                    && positionGroup.contains(mapToItem(positionGroup, mouse.x, mouse.y))
            unselectAll(!inGroup)
        }
    }

    states: [
        State {
            name: "CONNECTED"
            PropertyChanges { target: indicator; color: StyleUI.readyColour }
            PropertyChanges { target: refreshTimer; running: true }
        },
        State {
            name: "AVAILABLE"
            extend: "CONNECTED"
        },
        State {
            name: "ERROR_AVAILABLE"
            extend: "CONNECTED"
            PropertyChanges { target: indicator; color: StyleUI.warningColour }
        },
        State {
            name: "BUSY"
            PropertyChanges { target: indicator; color: StyleUI.accentColour }
            PropertyChanges { target: statusLabel; font.italic: true }
            PropertyChanges { target: runRow.initButton; enabled: false }
            PropertyChanges { target: runRow.pauseButton; enabled: true }
            PropertyChanges { target: runRow.stopButton; enabled: true }
            PropertyChanges { target: settingsRow; enabled: false }
            PropertyChanges { target: pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
        },
        State {
            name: "ERROR_BUSY"
            extend: "BUSY"
            PropertyChanges { target: indicator; color: StyleUI.warningColour }
            // The root's error message follows at once.
            StateChangeScript { script: statusLabel.text = "Error" }
        },
        State {
            name: "VALVE_NOT_INITIALIZED"
            PropertyChanges { target: pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
            StateChangeScript { script: statusLabel.text = "Valve not initialized" }
        },
        State {
            name: "ERROR_NOT_HOMED"
            PropertyChanges { target: pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
        },
        State {
            name: "CONNECTED_BF"
            PropertyChanges { target: runRow; enabled: false }
            PropertyChanges { target: settingsRow; enabled: false }
            PropertyChanges { target: statusRow; enabled: false }
            PropertyChanges { target: pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
        },
        State {
            name: "CONNECTED_OF"
            extend: "CONNECTED_BF"
        },
        State {
            name: "CONNECTED_OEM"
            extend: "CONNECTED_BF"
            PropertyChanges { target: commandGroup; enabled: false }
        },
        State {
            name: "DISCONNECTED"
            extend: "CONNECTED_OEM"
        }
    ]
}
