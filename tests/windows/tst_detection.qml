import QtQuick 2.15
import QtTest 1.15

// The detection window on its own: tab logic, port polling and the manual port list.
TestCase {
    id: testCase
    name: "Detection"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Component {
        id: detectionComponent
        Loader {
            width: testCase.width
            height: testCase.height
            source: "qrc:/DetectionWindowForm"
        }
    }

    SignalSpy { id: toggleSpy; signalName: "toggleDetection" }
    SignalSpy { id: askSpy; signalName: "askAvailablePorts" }
    SignalSpy { id: selectSpy; signalName: "selectPort" }
    SignalSpy { id: cancelSpy; signalName: "detectionCancelled" }

    property var form: null
    property var events: []

    function init() {
        var loader = createTemporaryObject(detectionComponent, testCase)
        form = loader.item
        verify(form)
        events = []
        form.toggleDetection.connect(function (t) { events.push("toggle " + t) })
        form.askAvailablePorts.connect(function () { events.push("ask") })
        var spies = [toggleSpy, askSpy, selectSpy, cancelSpy]
        for (var i = 0; i < spies.length; ++i) {
            spies[i].target = form
            spies[i].clear()
        }
    }

    function manual() { return findChild(form, "manualSelectionPage") }
    function tabBar() { return findChild(form, "detectionTabBar") }

    function test_opensOnAutoWithoutTouchingDetection() {
        compare(tabBar().currentIndex, 0)
        compare(toggleSpy.count, 0)
        compare(askSpy.count, 0)
        verify(!findChild(form, "portPollTimer").running)
        // The manual page is made on first use, and then kept with its list and choice.
        compare(manual(), null)
        mouseClick(findChild(form, "manualTab"))
        form.updatePorts(["tty.a"], ["SN-A"])
        var page = manual()
        verify(page)
        page.selectedPort = "tty.a"
        mouseClick(findChild(form, "autoTab"))
        compare(manual(), page)
        mouseClick(findChild(form, "manualTab"))
        compare(manual(), page)
        compare(page.portModel.count, 1)
        compare(page.selectedPort, "tty.a")
    }

    function test_firstIsManualSwitchesDetectionOffAndAsks() {
        form.firstIsManual = true
        compare(tabBar().currentIndex, 1)
        compare(events.slice(0, 2), ["toggle false", "ask"])
    }

    function test_everyTabChangeTogglesThenAsks() {
        mouseClick(findChild(form, "manualTab"))
        mouseClick(findChild(form, "autoTab"))
        compare(events, ["toggle false", "ask", "toggle true", "ask"])
    }

    function test_manualTabPollsThePortsUntilLeft() {
        mouseClick(findChild(form, "manualTab"))
        var timer = findChild(form, "portPollTimer")
        verify(timer.running)
        compare(timer.interval, 100)
        tryVerify(function () { return askSpy.count >= 4 }, 10000)
        mouseClick(findChild(form, "autoTab"))
        verify(!timer.running)
    }

    function test_updatePorts_data() {
        return [
            { tag: "fills an empty list", before: [], selected: "", ports: ["tty.a", "tty.b"],
              rows: ["tty.a (SN-tty.a)", "tty.b (SN-tty.b)"], checked: [false, false], after: "" },
            { tag: "same count keeps the old rows", before: ["tty.a"], selected: "tty.a",
              ports: ["tty.z"], rows: ["tty.a (SN-tty.a)"], checked: [false], after: "tty.a" },
            { tag: "selected port still present stays checked", before: ["tty.a"], selected: "tty.a",
              ports: ["tty.b", "tty.a"], rows: ["tty.b (SN-tty.b)", "tty.a (SN-tty.a)"],
              checked: [false, true], after: "tty.a" },
            { tag: "selected port gone clears the choice", before: ["tty.a", "tty.b"],
              selected: "tty.b", ports: ["tty.a"], rows: ["tty.a (SN-tty.a)"], checked: [false],
              after: "" },
            { tag: "all ports gone", before: ["tty.a"], selected: "tty.a", ports: [], rows: [],
              checked: [], after: "" }
        ]
    }

    function test_updatePorts(data) {
        var serials = function (ports) { return ports.map(function (p) { return "SN-" + p }) }
        form.updatePorts(data.before, serials(data.before))
        var page = manual()
        page.selectedPort = data.selected
        form.updatePorts(data.ports, serials(data.ports))
        compare(page.selectedPort, data.after)
        compare(page.portModel.count, data.rows.length)
        for (var i = 0; i < data.rows.length; ++i) {
            var row = page.portModel.get(i)
            compare(row.port + " (" + row.serialNumber + ")", data.rows[i])
            compare(row.isChecked, data.checked[i])
        }
        compare(findChild(form, "selectButton").enabled, data.after !== "")
    }

    function test_selectIsEnabledOnlyWithAChoice() {
        mouseClick(findChild(form, "manualTab"))
        form.updatePorts(["tty.a", "tty.b"], ["SN-A", "SN-B"])
        var select = findChild(form, "selectButton")
        verify(!select.enabled)
        mouseClick(select)
        compare(selectSpy.count, 0)
        tryVerify(function () { return findChild(form, "port_tty.b") !== null }, 10000)
        var entry = findChild(form, "port_tty.b")
        compare(entry.text, "tty.b (SN-B)")
        mouseClick(entry)
        compare(manual().selectedPort, "tty.b")
        verify(select.enabled)
        mouseClick(select)
        compare(selectSpy.count, 1)
        compare(selectSpy.signalArguments[0][0], "tty.b")
    }

    // The mark of a port another program holds follows every poll, also when the count stays.
    function test_portsInUseAreMarked() {
        mouseClick(findChild(form, "manualTab"))
        form.updatePorts(["tty.a", "tty.b"], ["SN-A", "SN-B"], [true, false])
        tryVerify(function () { return findChild(form, "port_tty.b") !== null }, 10000)
        compare(findChild(form, "port_tty.a").text, "tty.a (SN-A) in use")
        compare(findChild(form, "port_tty.b").text, "tty.b (SN-B)")
        form.updatePorts(["tty.a", "tty.b"], ["SN-A", "SN-B"], [false, true])
        compare(findChild(form, "port_tty.a").text, "tty.a (SN-A)")
        compare(findChild(form, "port_tty.b").text, "tty.b (SN-B) in use")
        // Without the marks (an older caller), nothing is in use.
        form.updatePorts(["tty.a", "tty.b"], ["SN-A", "SN-B"])
        compare(findChild(form, "port_tty.b").text, "tty.b (SN-B)")
    }

    function test_cancelLeavesDetection() {
        mouseClick(findChild(form, "cancelButton"))
        compare(cancelSpy.count, 1)
    }
}
