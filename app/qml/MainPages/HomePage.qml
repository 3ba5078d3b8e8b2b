import QtQuick 2.15
import QtQuick.Controls 2.15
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
    property alias statusText: leftBox.statusText
    property real pumpReductionRatio: 1
    property string forceTextSettings
    property var valveParams
    property bool valveInverted
    property bool clickAndMoveOn

    readonly property int syringeVolume: Choices.syringes[Math.max(0, leftBox.settingsRow.syringeBox.currentIndex)].value
    readonly property string forceText: leftBox.settingsRow.forceBox.currentText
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
                + (leftBox.settingsRow.visible ? 15 + leftBox.settingsRow.implicitHeight : 0) + 15 + 75
                + 15 + leftBox.commandRow.implicitHeight + 10 + 100
        var positionGroup = rightBox.positionGroup
        var position = positionGroup.visible ? positionGroup.column.implicitHeight + positionGroup.topPadding
                                               + positionGroup.bottomPadding : 0
        var panelWidth = rightBox.availableWidth - (positionGroup.visible ? positionGroup.implicitWidth + 20 : 0)
        var right = rightBox.topPadding + rightBox.bottomPadding + (rightBox.speedGroup.visible ? 75 + 20 : 0)
                + Math.max(position, rightBox.valvePanel.minimumHeightAt(panelWidth)) + consoleHeight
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
        rightBox.positionGroup.slider.value = plungerPos
        rightBox.speedGroup.slider.value = speed
        speedMoved()
        var settingsRow = leftBox.settingsRow
        for (var field of [rightBox.speedGroup.flowField, settingsRow.vField, settingsRow.uField, settingsRow.fineField,
                           rightBox.positionGroup.field])
            field.font.italic = false
        volumeChart.addDeviceReading(plungerPos, valvePos, "ready")
    }

    // Where plunger and valve are while the device moves. Only the plunger bar (with its volumes
    // and position field) and the valve follow; a speed being typed stays. lastKnown: the device
    // did not say, so the position is shown in italics as still moving.
    function showLive(plungerPos, valvePos, lastKnown) {
        volumeChart.addDeviceReading(plungerPos, valvePos, lastKnown ? "moving, last known" : "moving")
        valvePosition = valvePos
        var positionGroup = rightBox.positionGroup
        if (positionGroup.slider.pressed || positionGroup.field.activeFocus)
            return
        positionGroup.slider.value = plungerPos
        positionGroup.field.font.italic = lastKnown
    }

    function updateSyringeSize(syringeSize) {
        leftBox.settingsRow.syringeBox.currentIndex = Choices.syringeIndex(syringeSize)
    }

    function getSpeed() {
        return Math.round(rightBox.speedGroup.slider.value)
    }

    function getRoundedFlowrate() {
        var v = Speed.sliderValueAt(rightBox.speedGroup.slider.position, rightBox.speedGroup.slider.from, rightBox.speedGroup.slider.to)
        return Speed.flowText(v, syringeVolume, ratio)
    }

    function unselectAll(all) {
        var settingsRow = leftBox.settingsRow
        for (var item of [settingsRow.vField, settingsRow.uField, settingsRow.fineField, rightBox.speedGroup.flowField,
                          leftBox.pickupGroup.field, leftBox.commandGroup.field, rightBox.positionGroup.field, rightBox.speedGroup])
            item.focus = false
        if (all)
            homePage.forceActiveFocus()
        else
            rightBox.positionGroup.forceActiveFocus()
    }

    // Whether "Stop" can be pressed now, and pressing it (Esc does it from any tab).
    readonly property bool stopAvailable: leftBox.runRow.stopButton.enabled

    function stop() {
        terminatePYX()
        leftBox.runRow.showsResume = true
    }

    function resetPause() {
        leftBox.runRow.showsResume = false
    }

    // Pause and resume as the run control's button does them, for the sequence page's run panel.
    readonly property bool showsResume: leftBox.runRow.showsResume

    function pause() {
        pausePYX()
        leftBox.runRow.showsResume = true
    }

    function resume() {
        resumePYX()
        leftBox.runRow.showsResume = false
    }

    function restartRefresh() {
        refreshTimer.restart()
    }

    // While a speed or position is edited or a slider pressed.
    function holdRefresh() {
        refreshTimer.stop()
    }

    // The four speed displays after the slider moved (or was set).
    function speedMoved() {
        var previous = rightBox.speedGroup.flowField.text
        var flow = getRoundedFlowrate()
        rightBox.speedGroup.flowField.speedRounded = !rightBox.speedGroup.slider.pressed && flow !== previous
        rightBox.speedGroup.flowField.text = flow
        rightBox.speedGroup.flowField.speedRounded = false
        var u = Math.round(rightBox.speedGroup.slider.value)
        leftBox.settingsRow.vField.text = Speed.vText(u, ratio)
        leftBox.settingsRow.uField.text = Speed.uText(u, ratio)
        leftBox.settingsRow.fineField.text = String(u)
        if (!rightBox.speedGroup.slider.pressed)
            showSpeedUpright()
    }

    function showSpeedUpright() {
        var settingsRow = leftBox.settingsRow
        for (var field of [rightBox.speedGroup.flowField, settingsRow.vField, settingsRow.uField, settingsRow.fineField])
            field.font.italic = false
    }

    function applyTypedSpeed(kind, field) {
        var typed = Speed.typedSpeed(kind, field.text, syringeVolume, ratio)
        if (typed.error !== undefined) {
            field.tip.hide()
            field.tip.show(typed.error)
            return
        }
        var before = rightBox.speedGroup.slider.value
        rightBox.speedGroup.slider.value = typed.u
        if (rightBox.speedGroup.slider.value === before)
            speedMoved()
        setSpeed(Math.round(rightBox.speedGroup.slider.value), syringeVolume, ratio)
        field.font.italic = false
    }

    function positionFraction() {
        return rightBox.positionGroup.slider.value / positionEnd
    }

    function chooseResolution(mode) {
        var fraction = positionFraction()
        setResolution(mode)
        rightBox.positionGroup.field.text = String(Math.round(fraction * Speed.stroke(mode)))
        resetPause()
    }

    function requestPosition() {
        var target = Math.round(Number(rightBox.positionGroup.field.text))
        if (rightBox.positionGroup.field.text.trim() !== "" && !isNaN(target))
            rightBox.positionGroup.field.text = String(target)
        if (rightBox.positionGroup.field.text.trim() === "" || isNaN(target) || target < 0 || target > positionEnd) {
            rightBox.positionGroup.field.tip.show("Select a valid position. (From 0 to " + positionEnd + ")")
            return
        }
        position(target, getSpeed(), syringeVolume, ratio)
    }

    function movePlunger(isPickup) {
        var refusal = Speed.moveRefusal(isPickup, leftBox.pickupGroup.field.text, syringeVolume, rightBox.positionGroup.slider.value,
                                        positionEnd, volumeDecimals)
        if (refusal !== "") {
            leftBox.pickupGroup.field.tip.show(refusal)
            return
        }
        if (isPickup)
            pickup(leftBox.pickupGroup.field.text, getSpeed(), syringeVolume, ratio)
        else
            dispense(leftBox.pickupGroup.field.text, getSpeed(), syringeVolume, ratio)
        resetPause()
        roundingNotice()
    }

    function roundingNotice() {
        var achievable = Speed.roundedVolume(leftBox.pickupGroup.field.text, syringeVolume, resolution, volumeDecimals)
        if (achievable === "")
            return
        leftBox.pickupGroup.field.text = achievable
        leftBox.pickupGroup.field.tip.show("Your volume has been rounded to the closest available volume")
    }

    function sendCustomCommand() {
        leftBox.commandGroup.send()
    }

    onSyringeVolumeChanged: {
        rightBox.speedGroup.flowField.text = getRoundedFlowrate()
        rightBox.speedGroup.flowField.font.italic = false
    }
    onVolumeDecimalsChanged: {
        if (leftBox.pickupGroup.field.text !== "")
            roundingNotice()
    }
    onForceTextSettingsChanged: leftBox.settingsRow.forceBox.currentIndex = Choices.forceIndexOfText(forceTextSettings)

    Component.onCompleted: {
        rightBox.speedGroup.slider.value = Speed.sliderDefault(ratio)
        rightBox.speedGroup.flowField.text = getRoundedFlowrate()
        remeasure()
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

    HomeLeftColumn {
        id: leftBox
        y: 10
        width: (parent.width - 20) / 2
        height: parent.height - 30
        page: homePage
        statusFont: rightBox.speedGroup.flowField.font
    }

    // In the status group's free end, but not part of the group, which some states disable: the
    // chart stays at hand after the device has gone.
    Button {
        objectName: "chartButton"
        text: "Volume chart"
        x: leftBox.x + leftBox.leftPadding + leftBox.statusRow.x + leftBox.statusRow.width - leftBox.statusRow.rightPadding - width
        y: leftBox.y + leftBox.topPadding + leftBox.statusRow.y + leftBox.statusRow.topPadding
           + (leftBox.statusRow.availableHeight - height) / 2
        highlighted: volumeChart.visible
        onClicked: volumeChart.visible ? volumeChart.close() : volumeChart.open()
    }

    // Over the plunger and valve displays, whose values it charts; run control, status, the
    // custom command and the console stay in view.
    VolumeChart {
        id: volumeChart
        x: rightBox.x
        y: rightBox.speedGroup.visible ? rightBox.y + rightBox.topPadding + rightBox.speedGroup.height + 20 : rightBox.y
        width: rightBox.width
        height: rightBox.y + rightBox.height - y
        syringeVolume: homePage.syringeVolume
        resolution: homePage.resolution
        portCount: valveParams ? valveParams.count : 0
        onLogMessage: homePage.logMessage(message)
    }

    HomeRightColumn {
        id: rightBox
        x: leftBox.width + 20
        y: 10
        width: (parent.width - 20) / 2
        height: parent.height - 30 - consoleHeight
        page: homePage
    }

    FocusReleaseArea {
        id: focusArea
        anchors.fill: parent
        z: 1
        page: homePage
        positionGroup: rightBox.positionGroup
    }

    states: [
        State {
            name: "CONNECTED"
            PropertyChanges { target: leftBox.statusRow.indicator; color: StyleUI.readyColour }
            PropertyChanges { target: refreshTimer; running: true }
        },
        State {
            name: "AVAILABLE"
            extend: "CONNECTED"
        },
        State {
            name: "ERROR_AVAILABLE"
            extend: "CONNECTED"
            PropertyChanges { target: leftBox.statusRow.indicator; color: StyleUI.warningColour }
        },
        State {
            name: "BUSY"
            PropertyChanges { target: leftBox.statusRow.indicator; color: StyleUI.accentColour }
            PropertyChanges { target: leftBox.statusRow.textLabel; font.italic: true }
            PropertyChanges { target: leftBox.runRow.initButton; enabled: false }
            PropertyChanges { target: leftBox.runRow.pauseButton; enabled: true }
            PropertyChanges { target: leftBox.runRow.stopButton; enabled: true }
            PropertyChanges { target: leftBox.settingsRow; enabled: false }
            PropertyChanges { target: leftBox.pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
        },
        State {
            name: "ERROR_BUSY"
            extend: "BUSY"
            PropertyChanges { target: leftBox.statusRow.indicator; color: StyleUI.warningColour }
            // The root's error message follows at once.
            StateChangeScript { script: homePage.statusText = "Error" }
        },
        State {
            name: "VALVE_NOT_INITIALIZED"
            PropertyChanges { target: leftBox.pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
            StateChangeScript { script: homePage.statusText = "Valve not initialized" }
        },
        State {
            name: "ERROR_NOT_HOMED"
            PropertyChanges { target: leftBox.pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
        },
        State {
            name: "CONNECTED_BF"
            PropertyChanges { target: leftBox.runRow; enabled: false }
            PropertyChanges { target: leftBox.settingsRow; enabled: false }
            PropertyChanges { target: leftBox.statusRow; enabled: false }
            PropertyChanges { target: leftBox.pickupGroup; enabled: false }
            PropertyChanges { target: rightBox; enabled: false }
        },
        State {
            name: "CONNECTED_OF"
            extend: "CONNECTED_BF"
        },
        State {
            name: "CONNECTED_OEM"
            extend: "CONNECTED_BF"
            PropertyChanges { target: leftBox.commandGroup; enabled: false }
        },
        State {
            name: "DISCONNECTED"
            extend: "CONNECTED_OEM"
        }
    ]
}
