import QtQuick 2.15
import QtQuick.Controls 2.15
import "remainingtime.js" as RemainingTime

// "Updating firmware": the firmware update's progress and the time it still needs. The main
// window writes the bar's value and the text's firmware size on every progress report.
Dialog {
    id: progressDialog
    objectName: "progressDialog"
    title: "Updating firmware"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    contentWidth: 380
    contentHeight: 160
    closePolicy: Popup.CloseOnEscape

    property alias progressBar: bar
    property alias progressText: message

    // Clears what an earlier update left.
    function start() {
        bar.value = 0
        message.firmwareSize = -1
        bar.firstReport = null
        bar.lastReport = null
        open()
    }

    // Escape only hides the dialog; the update goes on.
    onRejected: console.debug("ProgressDialog modal rejected")

    Column {
        anchors.fill: parent
        spacing: StyleUI.smallSpacing

        Text {
            id: message
            objectName: "progressText"
            width: parent.width
            wrapMode: Text.Wrap

            property int firmwareSize: -1

            text: "Please wait while the firmware finishes updating.\nDo not turn off the device.\n"
                  + (firmwareSize > 0 ? RemainingTime.remainingText(
                                            RemainingTime.secondsToEnd(firmwareSize, bar.value,
                                                                       bar.firstReport,
                                                                       bar.lastReport)) : "")
        }

        Rectangle {
            id: bar
            objectName: "progressBar"
            width: message.width
            height: 20
            radius: 3
            color: StyleUI.trackColour

            property real value: 0
            // When the reports arrived, for the rate the time remaining follows.
            property var firstReport: null
            property var lastReport: null

            onValueChanged: {
                var report = { "time": Date.now(), "value": value }
                if (!firstReport || value < firstReport.value)
                    firstReport = report
                lastReport = report
                if (value >= 100)
                    progressDialog.close()
            }

            Rectangle {
                objectName: "progressFill"
                width: parent.width * Math.min(Math.max(bar.value, 0), 100) / 100
                height: parent.height
                radius: parent.radius
                color: StyleUI.accentColour
            }

            Text {
                objectName: "progressPercent"
                anchors.centerIn: parent
                text: RemainingTime.percentText(bar.value)
            }
        }
    }
}
