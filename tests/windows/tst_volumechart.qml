import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/Views"

// The volume chart panel: what readings draw, what ten minutes keep, what a save writes and says.
TestCase {
    id: testCase
    name: "VolumeChart"
    width: 1366
    height: 768
    visible: true
    when: windowShown

    Component {
        id: panelComponent
        Item {
            width: testCase.width
            height: testCase.height
            property alias panel: panel
            VolumeChart {
                id: panel
                x: 20
                y: 100
            }
        }
    }

    Component {
        id: spyComponent
        SignalSpy {
            signalName: "logMessage"
        }
    }

    property var panel: null
    property var spy: null

    function init() {
        panel = createTemporaryObject(panelComponent, testCase).panel
        panel.syringeVolume = 500
        panel.portCount = 6
        panel.open()
        tryVerify(function () { return panel.opened }, 5000)
        spy = createTemporaryObject(spyComponent, testCase, { target: panel })
    }

    function item(name) { return findChild(panel.contentItem, name) }
    function series(index) { return item("chartView").series(index) }
    function axes() {
        var chart = item("chartView")
        return { time: chart.axisX(series(0)), volume: chart.axisY(series(0)), port: chart.axisY(series(1)) }
    }

    function test_readingsAreDrawn() {
        // Room for ten minutes of readings on the panel's own size.
        var area = item("chartView").plotArea
        verify(area.width >= 450 && area.height >= 280, area)

        panel.addReading(0, 0, 1, "ready")
        panel.addReading(30000, 250, 1, "moving")
        panel.addReading(60000, 250, 3, "ready")
        panel.addReading(90000, 100, 3, "moving")
        // A reading that arrives late is drawn at the last time, not backwards.
        panel.addReading(80000, 120, 3, "ready")

        var volume = series(0)
        var ports = series(1)
        compare(volume.count, 5)
        compare(volume.at(1), Qt.point(0.5, 250))
        compare(volume.at(4), Qt.point(1.5, 120))
        // The turn from 1 to 3 is a step at one minute.
        compare(ports.count, 6)
        compare(ports.at(2), Qt.point(1, 1))
        compare(ports.at(3), Qt.point(1, 3))

        compare(axes().time.min, 0)
        compare(axes().time.max, 2)
        compare(axes().volume.max, 500)
        compare(axes().port.max, 6)
        compare(axes().port.tickCount, 7)
    }

    function test_tenMinutesAreKept() {
        for (var t = 0; t <= 900000; t += 10000)
            panel.addReading(t, t / 3000, t < 450000 ? 2 : 5, "ready")
        // From 5 minutes on, with the one reading before them so the lines start at the edge.
        compare(panel.count, 62)
        compare(panel.readings[0].t, 290000)
        var volume = series(0)
        compare(volume.count, 62)
        compare(volume.at(0).x, 290000 / 60000)
        var ports = series(1)
        compare(ports.at(0).x, 290000 / 60000)
        // 62 readings and the step's extra point.
        compare(ports.count, 63)
        compare(axes().time.min, 5)
        compare(axes().time.max, 15)
        var lines = panel.csvText().split("\n")
        compare(lines.length, 64)
        compare(lines[1], "290.000,96.667,2,ready")
        compare(lines[62], "900.000,300.000,5,ready")
    }

    function test_deviceReadings_data() {
        return [
            { tag: "standard", S: 500, res: 0, steps: 1500, uL: 250 },
            { tag: "high", S: 1000, res: 1, steps: 12000, uL: 500 },
            { tag: "high steps read as standard would overflow", S: 250, res: 1, steps: 24000, uL: 250 }
        ]
    }

    function test_deviceReadings(data) {
        panel.syringeVolume = data.S
        panel.resolution = data.res
        panel.addDeviceReading(data.steps, 4, "moving")
        compare(panel.count, 1)
        compare(panel.readings[0].volume, data.uL)
        compare(panel.readings[0].port, 4)
        compare(panel.readings[0].state, "moving")
        verify(panel.readings[0].t >= 0 && panel.readings[0].t < 600000)
    }

    function readBack(url) {
        var request = new XMLHttpRequest()
        request.open("GET", url, false)
        request.send()
        return request.responseText
    }

    function test_save() {
        verify(!item("saveChartButton").enabled)
        panel.addReading(0, 0, 1, "ready")
        panel.addReading(1500, 12.5, 2, "moving")
        verify(item("saveChartButton").enabled)

        var url = testFolder + "/chart.csv"
        panel.saveTo(url)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "Chart saved to " + url.replace("file://", ""))
        compare(readBack(url), "time_s,volume_uL,port,state\n0.000,0.000,1,ready\n1.500,12.500,2,moving\n")

        // A folder that is not there: the file and the reason on the console, nothing else.
        var missing = testFolder + "/no folder/chart.csv"
        panel.saveTo(missing)
        compare(spy.count, 2)
        var message = spy.signalArguments[1][0]
        var prefix = "Unable to save the chart to " + testFolder.toString().replace("file://", "") + "/no folder/chart.csv: "
        compare(message.slice(0, prefix.length), prefix)
        verify(message.length > prefix.length + 3, message)
    }

    function test_closes() {
        mouseClick(item("closeChartButton"))
        tryVerify(function () { return !panel.visible }, 5000)
        // Readings keep coming while closed, and show when it opens again.
        panel.addReading(0, 100, 2, "ready")
        panel.open()
        tryVerify(function () { return panel.opened }, 5000)
        compare(series(0).count, 1)
    }
}
