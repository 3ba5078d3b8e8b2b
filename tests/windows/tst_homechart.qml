import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15

// The volume chart as the main window feeds it: data refreshes and readings while the device
// moves, in the syringe and resolution of the moment, opened from the Home tab.
TestCase {
    id: testCase
    name: "HomeChart"
    width: 1366
    height: 728
    visible: true
    when: windowShown

    Component {
        id: mainComponent
        Loader {
            width: testCase.width
            height: testCase.height
            source: "qrc:/MainWindowForm"
        }
    }

    property var main: null
    property var chart: null

    function init() {
        var loader = createTemporaryObject(mainComponent, testCase)
        verify(loader.item)
        main = loader.item
        chart = findChild(main, "volumeChart")
        verify(chart)
        main.syringeSize = 500
        main.state = "AVAILABLE"
    }

    function last() { return chart.readings[chart.readings.length - 1] }

    function test_readingsReachTheChart() {
        main.updateData(2, 1500, 0, 20133, "1", 2, 6)
        compare(chart.count, 1)
        compare(last().volume, 250)
        compare(last().port, 2)
        compare(last().state, "ready")

        main.showLive(600, 3, false)
        compare(last().volume, 100)
        compare(last().port, 3)
        compare(last().state, "moving")
        main.showLive(600, 3, true)
        compare(last().state, "moving, last known")

        // The resolution of the same report counts for its steps.
        main.updateData(3, 12000, 1, 20133, "1", 2, 6)
        compare(last().volume, 250)
        main.syringeSize = 1000
        main.showLive(12000, 3, false)
        compare(last().volume, 500)
        compare(chart.count, 5)
    }

    Component {
        id: spyComponent
        SignalSpy {
            signalName: "terminatePYX"
        }
    }

    // The chart stays open while the device moves, so it must not swallow the Esc that stops it,
    // whether or not one of its buttons was used.
    function test_escapeStillStops_data() {
        return [{ tag: "opened" }, { tag: "after Save CSV was pressed", save: true }]
    }

    function test_escapeStillStops(data) {
        var shown = main.Window.window
        shown.requestActivate()
        tryVerify(function () { return shown.active }, 5000)
        var stopSpy = createTemporaryObject(spyComponent, testCase, { target: main })
        main.updateData(1, 3000, 0, 20133, "1", 2, 6)
        main.state = "BUSY"
        mouseClick(findChild(main, "chartButton"))
        tryVerify(function () { return chart.opened }, 5000)
        if (data.save) {
            mouseClick(findChild(chart.contentItem, "saveChartButton"))
            var dialog = findChild(chart, "chartFileDialog")
            tryVerify(function () { return dialog.visible }, 5000)
            dialog.close()
            tryVerify(function () { return !dialog.visible }, 5000)
        }
        keyClick(Qt.Key_Escape)
        compare(stopSpy.count, 1)
        verify(chart.opened)
    }

    function test_opensFromTheHomeTab_data() {
        return [{ tag: "connected", state: "AVAILABLE" }, { tag: "device gone", state: "DISCONNECTED" }]
    }

    // A disconnected page still opens it, to save what the device did.
    function test_opensFromTheHomeTab(data) {
        main.updateData(1, 3000, 0, 20133, "1", 2, 6)
        main.state = data.state
        var button = findChild(main, "chartButton")
        verify(button.enabled)
        mouseClick(button)
        tryVerify(function () { return chart.opened }, 5000)
        var view = findChild(chart.contentItem, "chartView")
        compare(view.series(0).count, 1)
        compare(view.series(0).at(0).y, 500)
        // Run control stays free beside it.
        for (var name of ["pauseButton", "stopButton", "statusIndicator", "commandField"]) {
            var control = findChild(main, name)
            var a = control.mapToItem(testCase, 0, 0)
            var b = view.mapToItem(testCase, 0, 0)
            verify(a.x + control.width <= b.x || a.y + control.height <= b.y || b.x + view.width <= a.x
                   || b.y + view.height <= a.y, name)
        }
        mouseClick(button)
        tryVerify(function () { return !chart.visible }, 5000)
    }
}
