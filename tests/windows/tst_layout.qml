import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15

// Every page at the screen sizes users have, maximised and at the smallest size the program
// allows (half the screen): each usable button, field, list box and check box lies inside its
// group and the window, and is what a click at its centre reaches. Where a page does not fit, it
// scrolls, so a control is checked once scrolled into view.
TestCase {
    id: testCase
    name: "Layout"
    when: windowShown

    Component {
        id: windowComponent
        ApplicationWindow {
            property alias main: loader.item
            visible: true
            Loader {
                id: loader
                anchors.fill: parent
                source: "qrc:/MainWindowForm"
            }
        }
    }

    Component {
        id: detectionComponent
        ApplicationWindow {
            property alias form: detectionLoader.item
            visible: true
            Loader {
                id: detectionLoader
                anchors.fill: parent
                source: "qrc:/DetectionWindowForm"
            }
        }
    }

    readonly property var screens: [[1280, 720], [1366, 768], [1920, 1080]]
    readonly property var pages: [
        { name: "Home", tab: "homeTab", page: "homePage", valveOnly: false },
        { name: "Home, valve only", tab: "homeTab", page: "homePage", valveOnly: true },
        { name: "Sequence recording", tab: "sequenceTab", page: "macroPage", valveOnly: false },
        { name: "Sequence recording, a run shown", tab: "sequenceTab", page: "macroPage", valveOnly: false, running: true },
        { name: "Settings", tab: "settingsTab", page: "settingsPage", valveOnly: false },
        { name: "Settings, valve only", tab: "settingsTab", page: "settingsPage", valveOnly: true }
    ]

    function isButton(item) { return typeof item.autoRepeat === "boolean" && typeof item.checkable === "boolean" }
    function isField(item) { return typeof item.echoMode === "number" && typeof item.placeholderText === "string" }
    function isListBox(item) { return typeof item.displayText === "string" && typeof item.currentIndex === "number" }
    function isControl(item) { return isButton(item) || isField(item) || isListBox(item) }
    function isGroup(item) {
        return typeof item.label !== "undefined" && typeof item.title === "string" && typeof item.header === "undefined"
    }
    function isList(item) { return typeof item.contentY === "number" && typeof item.currentIndex === "number" }

    // What takes a press at a point: controls, text, panes, and mouse areas that take the left
    // button (the home page's focus area passes every press on).
    function takesPress(item) {
        if (typeof item.focusPolicy === "number" || typeof item.activeFocusOnPress === "boolean")
            return true
        return typeof item.acceptedButtons === "number" && (item.acceptedButtons & Qt.LeftButton)
                && item.enabled && item.objectName !== "passThroughArea"
    }

    // The item a press at (x, y) of item reaches: the topmost, deepest one that takes it.
    function pressedAt(item, x, y) {
        var children = []
        for (var n = 0; n < item.children.length; ++n)
            children.push({ c: item.children[n], i: n })
        children.sort(function (a, b) { return a.c.z !== b.c.z ? b.c.z - a.c.z : b.i - a.i })
        for (var k = 0; k < children.length; ++k) {
            var child = children[k].c
            if (!child.visible || child.opacity === 0)
                continue
            var p = item.mapToItem(child, x, y)
            var inside = p.x >= 0 && p.y >= 0 && p.x < child.width && p.y < child.height
            if (child.clip && !inside)
                continue
            var deeper = pressedAt(child, p.x, p.y)
            if (deeper)
                return deeper
            if (inside && takesPress(child))
                return child
        }
        return null
    }

    function usableControls(item, found) {
        for (var i = 0; i < item.children.length; ++i) {
            var child = item.children[i]
            if (!child.visible || child.width <= 0 || child.height <= 0)
                continue
            if (isControl(child)) {
                if (child.enabled)
                    found.push(child)
                continue
            }
            usableControls(child, found)
        }
        return found
    }

    function ancestor(item, test) {
        for (var a = item.parent; a; a = a.parent) {
            if (test(a))
                return a
        }
        return null
    }

    function within(item, outer, slack) {
        var r = item.mapToItem(outer, 0, 0, item.width, item.height)
        return r.x >= -slack && r.y >= -slack && r.x + r.width <= outer.width + slack
                && r.y + r.height <= outer.height + slack
    }

    // Scrolls the page so that the item is in the middle of the view as far as the page allows,
    // as a user would with the scroll bars.
    function scrollTo(flick, item) {
        if (!flick)
            return
        var r = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        function clamp(v, high) { return Math.max(0, Math.min(v, high)) }
        flick.contentX = clamp(r.x + r.width / 2 - flick.width / 2, flick.contentWidth - flick.width)
        flick.contentY = clamp(r.y + r.height / 2 - flick.height / 2, flick.contentHeight - flick.height)
    }

    function describe(item) { return (item.objectName || String(item)) + (item.text ? " \"" + item.text + "\"" : "") }

    function checkControls(root, page, flick) {
        var controls = usableControls(page, [])
        var problems = []
        for (var i = 0; i < controls.length; ++i) {
            var control = controls[i]
            var list = ancestor(control, isList)
            if (list && !within(control, list, 0))
                continue // scrolled out of its own list, which scrolls
            var group = ancestor(control, isGroup)
            if (group && !within(control, group, 1))
                problems.push(describe(control) + " leaves its group " + group.title)
            scrollTo(flick, control)
            if (!within(control, root, 1)) {
                problems.push(describe(control) + " lies outside the window")
                continue
            }
            var centre = control.mapToItem(root, control.width / 2, control.height / 2)
            var hit = pressedAt(root, centre.x, centre.y)
            var reached = hit === control || (hit !== null && ancestor(hit, function (a) { return a === control }) !== null)
            if (!reached)
                problems.push(describe(control) + " is covered by " + (hit ? describe(hit) : "nothing"))
        }
        return { count: controls.length, problems: problems }
    }

    // The detection window has 40 % of the screen, whatever the screen.
    function test_detectionWindowFits_data() {
        var rows = []
        screens.forEach(function (s) {
            ["autoTab", "manualTab"].forEach(function (tab) {
                rows.push({ tag: s[0] + "x" + s[1] + ", " + tab, width: s[0] / 2.5, height: s[1] / 2.5, tab: tab })
            })
        })
        return rows
    }

    function test_detectionWindowFits(data) {
        var win = createTemporaryObject(detectionComponent, testCase, { width: data.width, height: data.height })
        verify(win && win.form)
        win.form.updatePorts(["tty.a", "tty.b"], ["SN-A", "SN-B"])
        waitForRendering(win.contentItem)
        mouseClick(findChild(win.form, data.tab))
        waitForRendering(win.contentItem)
        if (data.tab === "manualTab")
            mouseClick(findChild(win.form, "port_tty.a"))
        var result = checkControls(win.contentItem, win.form, null)
        verify(result.count >= 3, "only " + result.count + " controls found")
        compare(result.problems, [])
    }

    function test_controlsInsideAndUncovered_data() {
        var rows = []
        screens.forEach(function (s) {
            [{ how: "maximised", w: s[0], h: s[1] }, { how: "smallest", w: s[0] / 2, h: s[1] / 2 }].forEach(function (size) {
                pages.forEach(function (p) {
                    rows.push({ tag: s[0] + "x" + s[1] + " " + size.how + ", " + p.name, width: size.w,
                                height: size.h, screenHeight: s[1], page: p })
                })
            })
        })
        return rows
    }

    function test_controlsInsideAndUncovered(data) {
        var win = createTemporaryObject(windowComponent, testCase, { width: data.width, height: data.height })
        verify(win && win.main)
        var main = win.main
        main.screenHeight = data.screenHeight
        main.noPlungerMode = data.page.valveOnly
        main.state = "AVAILABLE"
        main.updateData(1, 0, 0, 20133, "1", 2, 6)
        findChild(main, "clickAndGoBox").checked = false
        for (var c = 0; c < 3; ++c)
            main.addMacroCommands("Pick up " + (c + 1) + "0 μL")
        var macroPage = findChild(main, "macroPage")
        macroPage.macroModel.append({ "text": "wash", "command": "/_ZR" })
        macroPage.macroModel.append({ "text": "rinse", "command": "/_B2R" })
        if (data.page.running) {
            macroPage.runPanel.start("a sequence with a long name that the panel must elide", {
                "durationMs": 60000, "pickedUpUl": 250, "dispensedUl": 250, "commands": 4, "loops": 1,
                "endless": false, "refusal": "", "lowerBound": false, "stepEndsMs": [150, 30000, 45000, 60000] })
            main.state = "BUSY"
        }
        waitForRendering(win.contentItem)
        mouseClick(findChild(main, data.page.tab))
        var page = findChild(main, data.page.page)
        tryCompare(page, "visible", true)
        waitForRendering(win.contentItem)
        if (data.page.running)
            verify(findChild(main, "sequenceRunPanel").visible)

        var result = checkControls(win.contentItem, page, findChild(main, "pageFlick"))
        verify(result.count >= 5, "only " + result.count + " controls found")
        compare(result.problems, [])
    }
}
