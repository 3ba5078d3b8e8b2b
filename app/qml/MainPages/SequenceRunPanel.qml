import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "sequencerun.js" as Run
import "stategroups.js" as States

// The running sequence, in the sequence page's logo's place: its step, elapsed and remaining
// time and a bar, with Pause/Resume and "Stop"; after the end, how it ended, until the next run
// or a minute later. The run follows the interface's states: it ends when the device is no
// longer busy.
GroupBox {
    id: runPanel
    objectName: "sequenceRunPanel"
    title: "Sequence run"
    visible: run !== null

    // The sequence page: its signals, its state (the main window's) and its run control's
    // "Resume" (the device is paused).
    property var page
    readonly property string deviceState: page ? page.state : ""
    readonly property bool paused: page ? page.showsResume : false

    property string name: ""
    property var estimate: Run.unknownEstimate()
    // Run.startRun's record; null when nothing is shown.
    property var run: null
    property string phase: ""
    property bool neverBusy: true
    property bool stopRequested: false
    // The clock the texts read, ticking while the run goes on.
    property real now: Date.now()

    readonly property bool active: run !== null && !Run.isEnd(phase)
    readonly property real elapsed: run !== null ? Run.elapsedMs(run, now) : 0

    // Called before the send, so the estimate is made from the device's state before the run.
    function startSequence(sequenceName, command) {
        start(sequenceName, page.estimates.of(command))
    }

    function start(sequenceName, sequenceEstimate) {
        name = sequenceName
        estimate = sequenceEstimate || Run.unknownEstimate()
        phase = "sent"
        neverBusy = true
        stopRequested = false
        now = Date.now()
        run = Run.startRun(now)
        hideTimer.stop()
        graceTimer.restart()
    }

    // A stop was sent (from any tab, or Esc): the run's end counts as stopped.
    function noteStop() {
        if (!active)
            return
        stopRequested = true
        if (phase === "sent")
            finish("stopped")
    }

    function finish(endPhase) {
        now = Date.now()
        run = Run.ended(run, now)
        phase = endPhase
        graceTimer.stop()
        hideTimer.restart()
    }

    function follow() {
        if (!active)
            return
        var next = Run.nextPhase(phase, deviceState, stopRequested)
        if (next === "busy" || next === "busyError")
            neverBusy = false
        if (Run.isEnd(next))
            finish(next)
        else
            phase = next
    }

    onDeviceStateChanged: follow()
    onPausedChanged: {
        if (active) {
            now = Date.now()
            run = Run.withPause(run, paused, now)
        }
    }

    Timer {
        interval: 250
        repeat: true
        running: runPanel.active
        onTriggered: runPanel.now = Date.now()
    }
    Timer {
        id: graceTimer
        interval: Run.startGraceMs
        onTriggered: {
            if (runPanel.phase === "sent")
                runPanel.finish(Run.unstartedPhase(runPanel.estimate))
        }
    }
    Timer {
        id: hideTimer
        interval: 60000
        onTriggered: runPanel.run = null
    }

    Column {
        width: parent.width
        spacing: StyleUI.smallSpacing / 2

        Label {
            objectName: "runHeadline"
            width: parent.width
            elide: Text.ElideRight
            font.pointSize: StyleUI.mediumTextSize
            font.bold: true
            text: Run.headline(runPanel.name, runPanel.phase, runPanel.paused && runPanel.active)
        }
        Label {
            objectName: "runStep"
            width: parent.width
            visible: runPanel.active && text !== ""
            text: Run.stepText(runPanel.estimate, runPanel.elapsed)
        }
        ProgressBar {
            objectName: "runProgress"
            width: parent.width
            indeterminate: runPanel.active && Run.fraction(runPanel.estimate, runPanel.elapsed) < 0
            value: runPanel.phase === "done" ? 1 : Math.max(0, Run.fraction(runPanel.estimate, runPanel.elapsed))
        }
        Label {
            objectName: "runTimes"
            width: parent.width
            wrapMode: Text.Wrap
            text: runPanel.active ? Run.progressText(runPanel.estimate, runPanel.elapsed, runPanel.paused)
                                  : Run.endText(runPanel.phase, runPanel.elapsed, runPanel.estimate, runPanel.neverBusy)
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: StyleUI.bigSpacing
            visible: runPanel.active

            Button {
                objectName: "runPauseButton"
                text: runPanel.paused ? "Resume" : "Pause"
                enabled: States.isBusyLike(runPanel.deviceState)
                highlighted: true
                Material.background: runPanel.paused ? StyleUI.readyColour : StyleUI.warningColour
                onClicked: runPanel.paused ? runPanel.page.resumePYX() : runPanel.page.pausePYX()
            }
            Button {
                objectName: "runStopButton"
                text: "Stop"
                enabled: States.isBusyLike(runPanel.deviceState)
                highlighted: true
                Material.background: StyleUI.stopColour
                onClicked: runPanel.page.terminatePYX()
            }
        }
    }
}
