import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtCharts 2.3
import PyxolaQuick.Files 1.0
import "volumechart.js" as Chart

// Syringe volume and valve port over the last ten minutes. It opens over the page on demand and
// takes readings while closed too. It is not modal and leaves Esc alone, so Pause, Stop and the
// Esc that stops the device stay usable while it shows.
Popup {
    id: volumeChart
    objectName: "volumeChart"
    modal: false
    closePolicy: Popup.NoAutoClose
    padding: 10
    width: 660
    height: 520

    property int syringeVolume: 500
    property int resolution: 0
    property int portCount: 6
    property double sessionStart: Date.now()
    // Oldest first, within the last ten minutes (and the one reading before them).
    property var readings: []
    readonly property int count: readingCount
    property int readingCount: 0
    property double lastTime: 0
    property real highestVolume: 0
    property int highestPort: 0
    // Times of the valve line's points, which are more than the readings where the port changed.
    property var portTimes: []

    readonly property color accent: "#2b47d9"
    readonly property color valveColor: "#d56000"

    signal logMessage(string message)

    function addReading(msSinceStart, volumeUl, port, state) {
        // Late readings would draw the line backwards.
        var reading = { t: Math.max(msSinceStart, lastTime), volume: volumeUl, port: port, state: state }
        var previous = readings.length > 0 ? readings[readings.length - 1] : null
        readings.push(reading)
        volumeSeries.append(reading.t / 60000, volumeUl)
        for (var point of Chart.portPoints(previous, reading)) {
            portSeries.append(point.x, point.y)
            portTimes.push(reading.t)
        }
        lastTime = reading.t
        highestVolume = Math.max(highestVolume, volumeUl)
        highestPort = Math.max(highestPort, port)

        var drop = Chart.dropCount(readings.map(function (r) { return r.t }), lastTime)
        if (drop > 0) {
            readings.splice(0, drop)
            volumeSeries.removePoints(0, drop)
        }
        var dropPorts = Chart.dropCount(portTimes, lastTime)
        if (dropPorts > 0) {
            portTimes.splice(0, dropPorts)
            portSeries.removePoints(0, dropPorts)
        }
        readingCount = readings.length
    }

    // A reading as the device gives it: plunger position in steps and valve port, timed now.
    function addDeviceReading(plungerPosition, valvePort, state) {
        addReading(Date.now() - sessionStart, Chart.volumeUl(plungerPosition, syringeVolume, resolution), valvePort, state)
    }

    function csvText() {
        return Chart.csvText(readings)
    }

    function saveTo(url) {
        var path = decodeURIComponent(String(url).replace(/^file:\/\//, ""))
        var error = writer.write(url, csvText())
        if (error !== "")
            logMessage("Unable to save the chart to " + path + ": " + error)
        else
            logMessage("Chart saved to " + path)
    }

    TextFileWriter {
        id: writer
    }

    // Drawn by every renderer (the style's shadowed one is not drawn by the software renderer).
    background: Rectangle {
        color: "#ffffff"
        border.color: "#bdbebf"
        radius: 2
    }

    contentItem: ColumnLayout {
        objectName: "volumeChartContent"
        spacing: 5

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Label {
                text: "Volume and valve port, last 10 minutes"
                font.pointSize: 12
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Button {
                objectName: "saveChartButton"
                text: "Save CSV..."
                // The keys stay with the page.
                focusPolicy: Qt.NoFocus
                enabled: volumeChart.readingCount > 0
                onClicked: fileDialog.open()
            }
            Button {
                objectName: "closeChartButton"
                text: "Close"
                focusPolicy: Qt.NoFocus
                highlighted: true
                Material.background: volumeChart.accent
                onClicked: volumeChart.close()
            }
        }

        ChartView {
            id: chartView
            objectName: "chartView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            antialiasing: true
            legend.alignment: Qt.AlignBottom
            margins { left: 0; right: 0; top: 0; bottom: 0 }

            ValueAxis {
                id: timeAxis
                objectName: "timeAxis"
                titleText: "Session time [min]"
                min: Chart.timeAxis(volumeChart.lastTime).min
                max: Chart.timeAxis(volumeChart.lastTime).max
                tickCount: Chart.timeTicks(max - min)
                labelFormat: "%.1f"
            }
            ValueAxis {
                id: volumeAxis
                objectName: "volumeAxis"
                titleText: "Volume [μL]"
                min: 0
                max: Chart.volumeAxisMax(volumeChart.syringeVolume, volumeChart.highestVolume)
                tickCount: 6
                labelFormat: "%g"
            }
            ValueAxis {
                id: portAxis
                objectName: "portAxis"
                titleText: "Valve port"
                min: 0
                max: Chart.portAxisMax(volumeChart.portCount, volumeChart.highestPort)
                tickCount: max + 1
                labelFormat: "%d"
            }
            LineSeries {
                id: volumeSeries
                objectName: "volumeSeries"
                name: "Volume [μL]"
                axisX: timeAxis
                axisY: volumeAxis
                color: volumeChart.accent
                width: 2
            }
            LineSeries {
                id: portSeries
                objectName: "portSeries"
                name: "Valve port"
                axisX: timeAxis
                axisYRight: portAxis
                color: volumeChart.valveColor
                width: 2
            }

            Label {
                anchors.centerIn: parent
                visible: volumeChart.readingCount === 0
                text: "No readings yet"
                color: "#808080"
            }
        }
    }

    Dialogs.FileDialog {
        id: fileDialog
        objectName: "chartFileDialog"
        title: "Please choose a file"
        selectExisting: false
        selectMultiple: false
        nameFilters: ["CSV files (*.csv)"]
        defaultSuffix: "csv"
        onAccepted: volumeChart.saveTo(fileUrl)
    }
}
