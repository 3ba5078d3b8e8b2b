import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import com.orviklabs.qmlcomponents 1.0
import "qrc:/MainPages/remainingtime.js" as RemainingTime

// The Settings tab: its own rules on the page alone, its requests through the main window and
// the root to the stand-in controller.
TestCase {
    id: testCase
    name: "SettingsPage"
    width: 1400
    height: 900
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        Loader {
            width: testCase.width
            height: testCase.height
            source: "qrc:/MainPages/SettingsPage"
        }
    }

    Component {
        id: mainComponent
        Loader {
            width: testCase.width
            height: testCase.height
            source: "qrc:/MainWindowForm"
        }
    }

    SignalSpy { id: portCountSpy; signalName: "changeValvePortCount" }
    SignalSpy { id: forceSpy; signalName: "changePlungerForce" }
    SignalSpy { id: syringeSpy; signalName: "changeSyringeVolume" }
    SignalSpy { id: updateSpy; signalName: "updateFW" }

    property var page: null
    property var root: null

    function createPage() {
        var loader = createTemporaryObject(pageComponent, testCase)
        verify(loader.item)
        var spies = [portCountSpy, forceSpy, syringeSpy, updateSpy]
        for (var i = 0; i < spies.length; ++i) {
            spies[i].target = loader.item
            spies[i].clear()
        }
        return loader.item
    }

    function init() {
        page = createPage()
        page.state = "AVAILABLE"
    }

    function cleanup() {
        if (root)
            root.destroy()
        root = null
        wait(0)
    }

    function child(name) { return findChild(page, name) }

    // Opens a list box with the mouse and clicks the entry with that name in its pop-up.
    function choose(box, entryName) {
        mouseClick(box)
        tryVerify(function () { return box.popup.opened }, 10000)
        var entry = null
        tryVerify(function () { return (entry = findChild(box.popup.contentItem, entryName)) !== null }, 10000)
        mouseClick(entry)
        tryVerify(function () { return !box.popup.visible }, 10000)
    }

    function test_setValvePortCount_data() {
        return [
            { tag: "6 keeps the two-stage valve", from: 2, count: 6, to: 2 },
            { tag: "6 from a 4-port valve", from: 0, count: 6, to: 1 },
            { tag: "8", from: 2, count: 8, to: 3 },
            { tag: "10", from: 0, count: 10, to: 4 },
            { tag: "12", from: 3, count: 12, to: 5 },
            { tag: "4", from: 5, count: 4, to: 0 },
            { tag: "5 changes nothing", from: 3, count: 5, to: 3 },
            { tag: "0 changes nothing", from: 2, count: 0, to: 2 }
        ]
    }

    function test_setValvePortCount(data) {
        var box = child("valveTypeBox")
        box.currentIndex = data.from
        page.setValvePortCount(data.count)
        compare(box.currentIndex, data.to)
        compare(portCountSpy.count, 0)
    }

    function test_valveParamsCopyTheChosenEntry_data() {
        return [
            { tag: "KA1-4", index: 0, params: { count: 4, hasTwoStages: false, positionOffset: 0, angleOffset: 0 } },
            { tag: "KB2-6", index: 2, params: { count: 6, hasTwoStages: true, positionOffset: 0, angleOffset: 0 } },
            { tag: "KB1-10", index: 4, params: { count: 10, hasTwoStages: false, positionOffset: 0, angleOffset: 12 } },
            { tag: "KB1-12", index: 5, params: { count: 12, hasTwoStages: false, positionOffset: 1, angleOffset: 0 } }
        ]
    }

    function test_valveParamsCopyTheChosenEntry(data) {
        child("valveTypeBox").currentIndex = data.index
        compare(page.valveParams, data.params)
        // A copy: whoever changes it changes nothing here.
        page.valveParams.count = 99
        child("valveTypeBox").currentIndex = (data.index + 1) % 6
        child("valveTypeBox").currentIndex = data.index
        compare(page.valveParams.count, data.params.count)
    }

    function test_valveTypeTexts() {
        var box = child("valveTypeBox")
        var texts = []
        for (var i = 0; i < box.count; ++i)
            texts.push(box.textAt(i))
        compare(texts, ["4 ports 1 stage (KA1-4) ", "6 ports 1 stage (KB1-6) ", "6 ports 2 stages (KB2-6)",
                        "8 ports 1 stage (KB1-8)", "10 ports 1 stage (KB1-10)", "12 ports 1 stage (KB1-12)"])
        // Wide enough for its longest text.
        verify(box.width > 200, box.width)
    }

    function test_choosingAValveTypeAsksForItsPortCount() {
        choose(child("valveTypeBox"), "valveTypeItem_3")
        compare(portCountSpy.count, 1)
        compare(portCountSpy.signalArguments[0][0], 8)
        compare(page.valveParams.count, 8)
    }

    function test_choosingASyringeSetsItsDefaultForce_data() {
        return [
            { tag: "25 μL", index: 0, volume: 25, force: 3, forceText: "Low" },
            { tag: "250 μL", index: 3, volume: 250, force: 2, forceText: "Medium" },
            { tag: "1000 μL", index: 5, volume: 1000, force: 1, forceText: "Normal" }
        ]
    }

    function test_choosingASyringeSetsItsDefaultForce(data) {
        choose(child("syringeBox"), "syringeItem_" + data.index)
        compare(syringeSpy.count, 1)
        compare(syringeSpy.signalArguments[0][0], data.volume)
        compare(page.syringe, data.volume)
        compare(forceSpy.count, 1)
        compare(forceSpy.signalArguments[0][0], data.force)
        compare(page.forceText, data.forceText)
    }

    function test_choosingAForce() {
        choose(child("forceBox"), "forceItem_0")
        compare(forceSpy.count, 1)
        compare(forceSpy.signalArguments[0][0], 0)
        compare(page.forceText, "High")
    }

    function test_selectionsFromOutsideEmitNothing_data() {
        return [
            { tag: "syringe of the list", call: "updateSyringeSize", arg: 2500, syringe: 2500, force: "Medium" },
            { tag: "syringe not in the list", call: "updateSyringeSize", arg: 333, syringe: 25, force: "Medium" },
            { tag: "force code", call: "setPlungerForce", arg: 3, syringe: 500, force: "Low" },
            { tag: "force text of the home page", prop: "forceTextHome", arg: "Normal", syringe: 500, force: "Normal" },
            { tag: "unknown force text", prop: "forceTextHome", arg: "Strong", syringe: 500, force: "High" }
        ]
    }

    function test_selectionsFromOutsideEmitNothing(data) {
        compare(page.syringe, 500)
        compare(page.forceText, "Medium")
        if (data.call)
            page[data.call](data.arg)
        else
            page[data.prop] = data.arg
        compare(page.syringe, data.syringe)
        compare(page.forceText, data.force)
        compare(syringeSpy.count + forceSpy.count + portCountSpy.count, 0)
    }

    function test_invertFollowsThePlungerModeUntilClicked() {
        var invert = child("invertBox")
        verify(!invert.visible)
        verify(child("syringeBox").visible)
        page.noPlungerMode = true
        verify(invert.visible)
        verify(!child("syringeBox").visible)
        verify(!child("forceBox").visible)
        verify(invert.checked)
        verify(page.valveInverted)
        mouseClick(invert)
        verify(!page.valveInverted)
        // The next device type decides again.
        page.noPlungerMode = false
        page.noPlungerMode = true
        verify(page.valveInverted)
    }

    // Relative luminance contrast of two colours, as readability guidelines measure it.
    function contrast(a, b) {
        function lum(c) {
            function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
            return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        }
        var la = lum(a), lb = lum(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // The help tooltips hide the page behind them and keep their text readable.
    function test_helpTooltipsAreOpaque_data() {
        return [{ tag: "valve type", name: "valveTypeHelp" }, { tag: "click and go", name: "clickAndGoHelp" },
                { tag: "checksum", name: "checksumHelp" }]
    }

    function test_helpTooltipsAreOpaque(data) {
        var button = child(data.name)
        mouseMove(button, button.width / 2, button.height / 2)
        var tip = button.tip
        tryVerify(function () { return tip.opened }, 5000)
        compare(tip.opacity, 1)
        compare(tip.background.opacity, 1)
        compare(tip.background.color.a, 1)
        compare(tip.contentItem.opacity, 1)
        verify(contrast(tip.contentItem.color, tip.background.color) >= 7,
               "text " + tip.contentItem.color + " on " + tip.background.color)
        mouseMove(page, 1, 1)
        tryVerify(function () { return !tip.visible }, 5000)
    }

    // The about dialog shows the whole licence, from its title to its last sentence.
    function test_aboutShowsTheLicence() {
        mouseClick(child("aboutButton"))
        var area = findChild(page, "licenseArea")
        tryVerify(function () { return area && area.visible }, 5000)
        var text = area.text
        verify(text.indexOf("This software has been developped with Qt 5.8 and is available under the GNU Lesser "
                            + "General Public License version 3 (LGPL) which is defined below.\n\n\n") === 0)
        verify(text.indexOf("                   GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007\n") > 0)
        verify(text.endsWith("permanent authorization for you to choose that version for the\nLibrary."))
        compare(text.split("\n").length, 3 + 165)
        keyClick(Qt.Key_Escape)
    }

    function test_clickAndGo() {
        var before = page.clickAndMoveOn
        mouseClick(child("clickAndGoBox"))
        compare(page.clickAndMoveOn, !before)
    }

    function shownFields() {
        return ["deviceIdText", "firmwareVersionText", "deviceConfigText", "rscommAddressText"].map(function (n) {
            var text = child(n).text
            return text.substring(text.lastIndexOf(" ") + 1)
        }).concat([findChild(page, "checksumHelp").help.replace("Checksum: ", "")])
    }

    function test_deviceFieldsThroughTheStates() {
        page.state = "CONNECTED"
        page.pump_ID = "PYX-7"
        page.firmware_version = "L1.0.80"
        page.pump_config = "PYXOLA_S"
        page.rscomm_address = "1"
        page.firmware_checksum = "0xBEEF"
        page.serial_number = "SN9"
        var reported = ["PYX-7", "L1.0.80", "PYXOLA_S", "1", "0xBEEF"]
        compare(shownFields(), reported)
        compare(child("deviceIdText").text, "Device ID:\t\t PYX-7")
        compare(child("serialNumberText").text, "Serial Number:\t SN9")

        page.state = "DISCONNECTED"
        compare(shownFields(), ["-", "-", "-", "-", "-"])
        compare(child("serialNumberText").text, "Serial Number:\t SN9")
        page.state = "AVAILABLE"
        compare(shownFields(), reported)

        page.state = "CONNECTED_BF"
        compare(shownFields(), ["?", "?", "?", "?", "?"])
        // What the device reports meanwhile shows once the state is left.
        page.firmware_version = "L1.0.90"
        compare(shownFields(), ["?", "?", "?", "?", "?"])
        page.state = "CONNECTED"
        compare(shownFields(), ["PYX-7", "L1.0.90", "PYXOLA_S", "1", "0xBEEF"])
    }

    function test_partsEnabledPerState_data() {
        var rows = [
            ["CONNECTED", false, true, true], ["AVAILABLE", false, true, true],
            ["ERROR_AVAILABLE", false, true, true], ["ERROR_NOT_HOMED", false, true, true],
            ["VALVE_NOT_INITIALIZED", false, true, true], ["BUSY", false, false, false],
            ["ERROR_BUSY", false, false, false], ["DISCONNECTED", false, false, false],
            ["CONNECTED_BF", false, false, true], ["CONNECTED_OF", false, false, true],
            ["CONNECTED_OEM", false, false, true], ["CONNECTED_OF", true, false, false],
            ["CONNECTED_OEM", true, false, false], ["CONNECTED", true, true, true]
        ]
        return rows.map(function (r) {
            return { tag: r[0] + (r[1] ? " blocked" : ""), state: r[0], blocked: r[1], settings: r[2], update: r[3] }
        })
    }

    function test_partsEnabledPerState(data) {
        page.blockUpdateFirmware = data.blocked
        page.state = data.state
        compare(child("syringeBox").enabled, data.settings)
        compare(child("forceBox").enabled, data.settings)
        compare(child("valveTypeBox").enabled, data.settings)
        compare(child("updateFirmwareButton").enabled, data.update)
        var always = ["portBox", "invertBox", "clickAndGoBox", "aboutButton", "serialNumberText"]
        for (var i = 0; i < always.length; ++i)
            verify(child(always[i]).enabled, always[i])
    }

    function test_remainingTime_data() {
        return [
            { tag: "64 KiB at 0 %", size: 65536, value: 0, text: "Time remaining: 7 min." },
            { tag: "64 KiB at 99 %", size: 65536, value: 99, text: "Time remaining: 4 sec." },
            { tag: "one block at 50 %", size: 4096, value: 50, text: "Time remaining: 13 sec." },
            // 60.5 s: minutes from one minute on.
            { tag: "just over a minute", size: 9748, value: 0, text: "Time remaining: 1 min." },
            { tag: "measured: 1 % per second", size: 65536, value: 20, first: { time: 0, value: 10 },
              last: { time: 10000, value: 20 }, text: "Time remaining: 1 min." },
            { tag: "measured: fast", size: 16384, value: 50, first: { time: 1000, value: 0 },
              last: { time: 3000, value: 50 }, text: "Time remaining: 2 sec." },
            { tag: "too little written to measure", size: 65536, value: 1, first: { time: 0, value: 0 },
              last: { time: 50, value: 1 }, text: "Time remaining: 7 min." },
            { tag: "one report only", size: 65536, value: 0, first: { time: 5, value: 0 },
              last: { time: 5, value: 0 }, text: "Time remaining: 7 min." }
        ]
    }

    function test_remainingTime(data) {
        var seconds = RemainingTime.secondsToEnd(data.size, data.value, data.first, data.last)
        compare(RemainingTime.remainingText(seconds), data.text)
    }

    function test_remainingTimeFormula() {
        fuzzyCompare(RemainingTime.estimatedSecondsToEnd(65536, 0), 403.45, 1e-9)
        fuzzyCompare(RemainingTime.estimatedSecondsToEnd(65536, 99), 4.0345, 1e-9)
    }

    function test_firmwareUpdateOpensTheFileDialogThenTheProgress() {
        mouseClick(child("updateFirmwareButton"))
        var files = findChild(page, "firmwareDialog")
        tryVerify(function () { return files.visible }, 10000)
        compare(files.title, "Please select a firmware")
        compare(files.nameFilters, ["Binary files (*.bin)"])
        verify(files.selectExisting)
        verify(!files.selectMultiple)
        var progress = page.progressDialog
        page.progressBar.value = 40
        files.accepted()
        tryVerify(function () { return progress.opened }, 10000)
        verify(!files.visible)
        compare(progress.title, "Updating firmware")
        verify(progress.modal)
        compare(page.progressBar.value, 0)
        compare(updateSpy.count, 1)
        compare(findChild(progress, "progressText").text,
                "Please wait while the firmware finishes updating.\nDo not turn off the device.\n")
        progress.close()
    }

    function test_progressReportsThroughTheMainWindow() {
        var main = createTemporaryObject(mainComponent, testCase).item
        var settings = findChild(main, "settingsPage")
        var progress = settings.progressDialog
        progress.start()
        tryVerify(function () { return progress.opened }, 10000)
        main.updateProgress(0, 65536)
        verify(findChild(progress, "progressText").text.endsWith("\nTime remaining: 7 min."))
        main.updateProgress(50, 4096)
        compare(findChild(progress, "progressPercent").text, "50%")
        var fill = findChild(progress, "progressFill")
        compare(fill.width, settings.progressBar.width / 2)
        main.updateProgress(99.8, 4096)
        compare(findChild(progress, "progressPercent").text, "99%")
        main.updateProgress(100, 1)
        tryVerify(function () { return !progress.visible }, 10000)

        // The end of a failed update closes it too.
        progress.start()
        tryVerify(function () { return progress.opened }, 10000)
        main.updateProgress(30, 4096)
        main.closeProgressDialog()
        tryVerify(function () { return !progress.visible }, 10000)
    }

    function test_escapeHidesTheProgress() {
        var progress = page.progressDialog
        var rejected = 0
        progress.rejected.connect(function () { ++rejected })
        progress.start()
        tryVerify(function () { return progress.opened }, 10000)
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !progress.visible }, 10000)
        compare(rejected, 1)
    }

    function test_syringeOfTheMainWindowShowsHere() {
        var main = createTemporaryObject(mainComponent, testCase).item
        var settings = findChild(main, "settingsPage")
        main.setSyringeSize(250)
        compare(settings.syringe, 250)
        // Restored at the next start.
        var loader = main.parent
        var gone = false
        loader.Component.destruction.connect(function () { gone = true })
        loader.destroy()
        tryVerify(function () { return gone }, 10000)
        wait(0)
        var next = createTemporaryObject(mainComponent, testCase).item
        compare(findChild(next, "settingsPage").syringe, 250)
        next.syringeSize = 5000
        compare(findChild(next, "settingsPage").syringe, 5000)
    }

    function test_pageRequestsLeaveThroughTheMainWindow() {
        var main = createTemporaryObject(mainComponent, testCase).item
        main.state = "AVAILABLE"
        var settings = findChild(main, "settingsPage")
        var seen = []
        var names = ["setValvePortCount", "logMessage", "setPlungerForce", "setSyringeEEPROM", "updateFW"]
        names.forEach(function (name) {
            main[name].connect(function (value) { seen.push([name, value]) })
        })
        settings.changeValvePortCount(10)
        settings.changePlungerForce(3)
        settings.changeSyringeVolume(100)
        settings.updateFW("file:///tmp/a.bin")
        compare(seen, [["setValvePortCount", 10],
                       ["logMessage", "Initialize the device by clicking the \"INITIALIZATION\" button!"],
                       ["setPlungerForce", 3], ["setSyringeEEPROM", 100], ["updateFW", "file:///tmp/a.bin"]])
        compare(main.syringeSize, 100)
    }

    function test_deviceDataSetsForceAndValveType() {
        var main = createTemporaryObject(mainComponent, testCase).item
        var settings = findChild(main, "settingsPage")
        findChild(settings, "valveTypeBox").currentIndex = 2
        main.updateData(1, 0, 0, 900, "1", 3, 6)
        compare(settings.forceText, "Low")
        compare(settings.valveParams.hasTwoStages, true)
        main.updateData(1, 0, 0, 900, "1", 0, 12)
        compare(settings.forceText, "High")
        compare(settings.valveParams.count, 12)
        main.updateData(1, 0, 0, 900, "1", 0, 5)
        compare(settings.valveParams.count, 12)
    }

    // The root and the stand-in controller: the port box and the old-firmware valve.
    function createRoot() {
        StandinSetup.initialPorts = []
        StandinSetup.initialSerialNumbers = []
        var component = Qt.createComponent("qrc:/PyxolaQuick")
        compare(component.status, Component.Ready, component.errorString())
        root = component.createObject(null)
        verify(root)
        root.serialController.ports = ["tty.a", "tty.b", "tty.c"]
        root.serialController.serialNumbers = ["SN-A", "SN-B", "SN-C"]
        return root.serialController
    }

    function rootSettings() {
        var main = findChild(root.contentItem, "formLoader").item
        waitForRendering(main)
        mouseClick(findChild(main, "settingsTab"))
        compare(findChild(main, "mainTabBar").currentIndex, 2)
        return findChild(main, "settingsPage")
    }

    function test_portBoxAsksForPortsEachTimeItOpens() {
        var controller = createRoot()
        controller.connected("tty.b", "Pyxola")
        var settings = rootSettings()
        var box = findChild(settings, "portBox")
        compare(box.currentText, "tty.b (SN-B)")
        for (var round = 1; round <= 2; ++round) {
            controller.reset()
            mouseClick(box)
            tryVerify(function () { return box.popup.opened }, 10000)
            compare(controller.names(), ["availablePorts", "portsSerialNumber"], "opening " + round)
            compare(box.currentText, "tty.b (SN-B)")
            keyClick(Qt.Key_Escape)
            tryVerify(function () { return !box.popup.visible }, 10000)
        }

        // The connected port again: nothing to do.
        controller.reset()
        choose(box, "portItem_tty.b")
        compare(controller.callsOf("selectPort"), [])
        choose(box, "portItem_tty.c")
        compare(controller.callsOf("selectPort"), [["tty.c"]])

        // A port that failed to open leaves nothing shown as connected.
        controller.failToOpen("tty.c")
        compare(box.currentIndex, -1)
    }

    function test_oldFirmwareValveCannotBeUpdated_data() {
        return [{ tag: "TARXU", type: "TARXU", enabled: false }, { tag: "TARQE", type: "TARQE", enabled: true }]
    }

    function test_oldFirmwareValveCannotBeUpdated(data) {
        var controller = createRoot()
        controller.connectedOF("tty.a", "0.3.10", "0.3.14", data.type)
        var settings = rootSettings()
        compare(findChild(settings, "updateFirmwareButton").enabled, data.enabled)
        verify(findChild(settings, "invertBox").visible)
        verify(!findChild(settings, "syringeBox").visible)
    }
}
