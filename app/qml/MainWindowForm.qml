import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.settings 1.0
import "MainPages"
import "MainPages/macropage.js" as MacroLogic
import "MainPages/stategroups.js" as States

// Tabs, console and interface state. The root sets properties and calls functions here; the
// pages' requests leave through the signals below.
Page {
    id: mainWindow
    objectName: "mainWindow"
    anchors.fill: parent
    state: "DISCONNECTED"

    property string selectedPort
    property string serialNumber
    property real screenHeight
    property bool noPlungerMode: false
    property int valvePace: 2000
    property int syringeSize: 0
    property alias resolution: homePage.resolution
    property alias blockUpdateFirmware: settingsPage.blockUpdateFirmware
    property alias statusMsg: homePage.statusText
    property alias macroName: macroPage.macroName
    property alias previousSequenceCount: macroPage.previousSequenceCount

    // Offers estimate(sequence, syringe) for the sequence page, set by the root; null: none.
    property var estimator: null
    // Goes up with every data refresh and identity read, on which the estimates depend.
    property int dataRevision: 0

    // From the start of a firmware update to its end: Esc sends nothing to the bootloader.
    property bool firmwareUpdating: false

    // Console proportions follow the current tab.
    property real consoleRatio: 5
    property real consoleMargin: 10

    signal resetPYX()
    signal pausePYX()
    signal resumePYX()
    signal terminatePYX()
    signal pickup(string volume, int speed, int syringe, double reducer)
    signal dispense(string volume, int speed, int syringe, double reducer)
    signal sendCommand(string command, string log)
    signal setSpeed(int speed, int syringe, double reducer)
    signal setPlungerForce(int force)
    signal setValvePortCount(int portCount)
    signal setSyringeEEPROM(int syringeVolume)
    signal setResolution(int resolution)
    signal position(int value, int speed, int syringe, double reducer)
    signal selectValve(int number, int mode)
    signal refresh()
    signal logMessage(string message)
    signal addDelay(string delay)
    signal removeCommand(int ourIndex)
    signal insertCommand(int ourIndex, var command)
    signal loopCommands(int beginIndex, int endIndex, int loopNumber)
    signal createMacro()
    signal saveLog(string url)
    signal openLogFolder()
    signal processFile(string url, bool existing, var macros)
    signal updateFW(string FW)
    signal runSelection(int beginIndex, int endIndex)
    signal askAvailablePorts()
    signal selectPort(string port)
    signal keepSequences(var macros)
    signal restorePreviousSequences()
    signal closeAccepted()

    readonly property var supportedPortCounts: [4, 6, 8, 10, 12]

    function updateData(valvePos, plungerPos, resolution, speed, rscomm_address, plunger_force,
                        portCount) {
        settingsPage.rscomm_address = rscomm_address
        settingsPage.setPlungerForce(plunger_force)
        if (supportedPortCounts.indexOf(Number(portCount)) === -1)
            logMessage("Unsupported valve type set in device: " + portCount + " ports")
        else
            settingsPage.setValvePortCount(portCount)
        homePage.updateData(valvePos, plungerPos, resolution, speed)
        ++dataRevision
        if (Number(valvePos) === 0 && !States.isNotHomedLike(state))
            state = "VALVE_NOT_INITIALIZED"
    }

    function showLive(plungerPos, valvePos, lastKnown) {
        homePage.showLive(plungerPos, valvePos, lastKnown)
    }

    function updateInformation(pump_ID, pump_config, firmware_version, firmware_checksum,
                               pump_reduction_ratio, syringe_volume_eeprom) {
        settingsPage.pump_ID = pump_ID
        settingsPage.pump_config = pump_config
        settingsPage.firmware_version = firmware_version
        settingsPage.firmware_checksum = firmware_checksum
        // The device reports the ratio times 100.
        homePage.pumpReductionRatio = pump_reduction_ratio / 100
        if (Number(syringe_volume_eeprom) !== 0)
            syringeSize = syringe_volume_eeprom
        ++dataRevision
    }

    function updatePorts(ports, serialNumbers) {
        settingsPage.portsModel.clear()
        for (var i = 0; i < ports.length; ++i) {
            var serial = i < serialNumbers.length ? serialNumbers[i] : ""
            settingsPage.portsModel.append({
                                               "port": ports[i],
                                               "serialNumber": serial,
                                               "text": ports[i] + " (" + serial + ")"
                                           })
        }
    }

    function updateProgress(progress, firmwareSize) {
        if (progress >= 100)
            firmwareUpdating = false
        settingsPage.progressBar.value = progress
        settingsPage.progressText.firmwareSize = firmwareSize
    }

    function closeProgressDialog() {
        firmwareUpdating = false
        settingsPage.progressDialog.close()
    }

    function printConsole(s) {
        consolePanel.append(s)
    }

    // The recorder's entry a removal took, kept for undoing it.
    function commandRemoved(command) {
        macroPage.keepRemovedCommand(command)
    }

    function addMacroCommands(command) {
        macroPage.cmdModel.append({
                                      "text": command,
                                      "checked": false,
                                      "loopNumber": 0,
                                      "color": ""
                                  })
    }

    // feedback is the recorder's group code; its low bytes give the loop's red and green.
    function setLoopText(feedback, beginIndex, endIndex, loopNumber) {
        if (feedback === -1) {
            console.debug("unable to set loop text")
            return
        }
        var loopColor = Qt.rgba((feedback & 0xFF) / 255, ((feedback & 0xFF00) >> 8) / 255,
                                Math.random(), 1).toString()
        for (var i = beginIndex; i <= endIndex; ++i) {
            macroPage.cmdModel.setProperty(i, "loopNumber", loopNumber)
            macroPage.cmdModel.setProperty(i, "color", loopColor)
        }
    }

    // A name must fit on its file line and before the separator, so it is cleaned, and said so.
    function doMacro(macro) {
        var name = MacroLogic.cleanName(macroName)
        if (name !== macroName)
            logMessage("The sequence name may hold neither line breaks nor \u241C; saved as \"" + name + "\".")
        macroPage.macroModel.append({ "text": name, "command": macro })
    }

    // Lines read from a sequence file: name, U+241C, command. Broken lines are named in one
    // console line, so a damaged file of thousands of lines does not flood the console.
    function setMacros(macros, existing) {
        if (!existing)
            return
        var ignored = []
        for (var i = 0; i < macros.length; ++i) {
            var parts = macros[i].split("\u241C")
            if (parts.length < 2) {
                ignored.push(macros[i])
                continue
            }
            macroPage.macroModel.append({ "text": parts[0], "command": parts[1] })
        }
        if (ignored.length === 1)
            logMessage("Sequence line without a command ignored: " + ignored[0])
        else if (ignored.length > 1)
            logMessage(ignored.length + " sequence lines without a command ignored, the first: " + ignored[0])
    }

    // Whether the program may close now; if not, the sequence page asks first.
    function confirmClose() {
        return macroPage.confirmClose()
    }

    function sequencesExported(ok) {
        macroPage.exportFinished(ok)
    }

    function run(macro) {
        macroPage.runPanel.startSequence("Selection", macro)
        homePage.resetPause()
        sendCommand(macro, "Running selection")
    }

    function setSyringeSize(syringeVolume) {
        syringeSize = syringeVolume
        setSyringeEEPROM(syringeVolume)
    }

    // Whether a pop-up, menu, list or dialog is open (tool tips and the volume chart, which stays
    // open while the device moves, do not count).
    function popupOpen() {
        var shown = Overlay.overlay ? Overlay.overlay.children : []
        for (var i = 0; i < shown.length; ++i) {
            var content = shown[i].contentItem
            if (shown[i].visible && !(content && ["pageToolTipText", "volumeChartContent"].indexOf(content.objectName) !== -1))
                return true
        }
        return false
    }

    // Esc stops a busy device from any tab. An open pop-up or dialog takes Esc for itself, so
    // there it only closes.
    Keys.onEscapePressed: function (event) {
        if (!firmwareUpdating && homePage.stopAvailable && !popupOpen())
            homePage.stop()
        else
            event.accepted = false
    }

    onStateChanged: {
        console.debug("State: " + state)
        // A lost port ends an update too.
        if (state === "DISCONNECTED")
            firmwareUpdating = false
        if (States.isDisconnectedLike(state))
            homePage.valvePosition = -1
    }

    Settings {
        property alias syringeVolSettings: mainWindow.syringeSize
    }

    header: TabBar {
        id: tabBar
        objectName: "mainTabBar"

        TabButton {
            objectName: "homeTab"
            text: "Home"
        }
        TabButton {
            objectName: "sequenceTab"
            text: "Sequence recording"
        }
        TabButton {
            objectName: "settingsTab"
            text: "Settings"
        }

        onCurrentIndexChanged: {
            if (settingsPage.portsModel.count === 0)
                mainWindow.askAvailablePorts()
            if (currentIndex === 1) {
                consoleRatio = 4
                consoleMargin = Qt.binding(function () { return 10 + (60 - mainWindow.width) / 10 })
            } else {
                consoleRatio = currentIndex === 0 ? 5 : 3
                consoleMargin = 10
            }
        }
    }

    // Below this width, and below the height the current page needs, the pages and the console
    // scroll together rather than let controls overlap or leave their groups.
    readonly property real minimumContentWidth: 1000

    Flickable {
        id: pageFlick
        objectName: "pageFlick"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: Math.max(width, mainWindow.minimumContentWidth)
        contentHeight: Math.max(height, [homePage, macroPage, settingsPage][tabBar.currentIndex].neededHeight)
        interactive: contentWidth > width || contentHeight > height
        ScrollBar.vertical: ScrollBar {
            policy: pageFlick.contentHeight > pageFlick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ScrollBar.horizontal: ScrollBar {
            policy: pageFlick.contentWidth > pageFlick.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

    StackLayout {
        id: pages
        x: 20
        width: parent.width - 40
        height: parent.height
        currentIndex: tabBar.currentIndex

        HomePage {
            id: homePage
            isSelected: tabBar.currentIndex === 0
            consoleHeight: consolePanel.height
            state: mainWindow.state
            noPlungerMode: mainWindow.noPlungerMode
            valvePace: mainWindow.valvePace
            forceTextSettings: settingsPage.forceText
            valveParams: settingsPage.valveParams
            valveInverted: settingsPage.valveInverted
            clickAndMoveOn: settingsPage.clickAndMoveOn

            function logPort() {
                mainWindow.logMessage("*** on PORT" + valvePosition + " ***")
            }

            onResetPYX: mainWindow.resetPYX()
            onPausePYX: mainWindow.pausePYX()
            onResumePYX: mainWindow.resumePYX()
            // Whichever tab or key stopped it, a sequence's run ends as stopped.
            onTerminatePYX: {
                macroPage.runPanel.noteStop()
                mainWindow.terminatePYX()
            }
            onSendCommand: mainWindow.sendCommand(data, log)
            onChangePlungerForce: mainWindow.setPlungerForce(force)
            onSetSpeed: mainWindow.setSpeed(speed, syringe, reducer)
            onSetResolution: mainWindow.setResolution(resolution)
            onSelectValve: mainWindow.selectValve(number, mode)
            onPickup: {
                logPort()
                mainWindow.pickup(volume, speed, syringe, reducer)
            }
            onDispense: {
                logPort()
                mainWindow.dispense(volume, speed, syringe, reducer)
            }
            onPosition: {
                logPort()
                mainWindow.position(value, speed, syringe, reducer)
            }
            onChangeSyringeVolume: mainWindow.setSyringeSize(syringeVolume)
            onRefresh: mainWindow.refresh()
            onLogMessage: mainWindow.logMessage(message)

            // The saved size may be restored before or after this page completes; 0 is no size,
            // and the page keeps its default.
            Component.onCompleted: {
                if (mainWindow.syringeSize !== 0)
                    updateSyringeSize(mainWindow.syringeSize)
            }
            Connections {
                target: mainWindow
                function onSyringeSizeChanged() { homePage.updateSyringeSize(mainWindow.syringeSize) }
            }
        }

        MacroPage {
            id: macroPage
            consoleHeight: consolePanel.height
            state: mainWindow.state
            isDisconnected: MacroLogic.runBlocked(mainWindow.state)
            showsResume: homePage.showsResume
            estimates.source: mainWindow.estimator
            estimates.syringeVolume: homePage.syringeVolume
            estimates.dataRevision: mainWindow.dataRevision

            // A sequence's "Run": the run control shows "Pause" again, as after any move.
            onSendCommand: {
                homePage.resetPause()
                mainWindow.sendCommand(command, log)
            }
            onProcessFile: mainWindow.processFile(url, existing, macros)
            onRemoveCommand: mainWindow.removeCommand(ourIndex)
            onInsertCommand: mainWindow.insertCommand(ourIndex, command)
            onCreateMacro: mainWindow.createMacro()
            onLoopCommands: mainWindow.loopCommands(beginIndex, endIndex, loopNumber)
            onAddDelay: mainWindow.addDelay(delay)
            onRunSelection: mainWindow.runSelection(beginIndex, endIndex)
            onKeepSequences: mainWindow.keepSequences(macros)
            onRestorePreviousSequences: mainWindow.restorePreviousSequences()
            onCloseAccepted: mainWindow.closeAccepted()
            // Through the home page's run control, so both tabs show the same Pause/Resume.
            onPausePYX: homePage.pause()
            onResumePYX: homePage.resume()
            onTerminatePYX: homePage.stop()
        }

        SettingsPage {
            id: settingsPage
            consoleHeight: consolePanel.height
            state: mainWindow.state
            noPlungerMode: mainWindow.noPlungerMode
            selected_port: mainWindow.selectedPort
            serial_number: mainWindow.serialNumber
            forceTextHome: homePage.forceText

            onAskAvailablePorts: mainWindow.askAvailablePorts()
            onSelectPort: mainWindow.selectPort(port)
            onChangePlungerForce: mainWindow.setPlungerForce(force)
            onChangeValvePortCount: {
                mainWindow.setValvePortCount(portCount)
                mainWindow.logMessage("Initialize the device by clicking the \"INITIALIZATION\" button!")
            }
            onChangeSyringeVolume: mainWindow.setSyringeSize(syringeVolume)
            onUpdateFW: {
                mainWindow.firmwareUpdating = true
                mainWindow.updateFW(FW)
            }

            // The saved syringe size, the device's and the home page's choice show here too.
            Component.onCompleted: {
                if (mainWindow.syringeSize !== 0)
                    updateSyringeSize(mainWindow.syringeSize)
            }
            Connections {
                target: mainWindow
                function onSyringeSizeChanged() { settingsPage.updateSyringeSize(mainWindow.syringeSize) }
            }
        }
    }

    ConsolePanel {
        id: consolePanel
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 20
        anchors.bottomMargin: 20
        anchors.left: parent.horizontalCenter
        anchors.leftMargin: mainWindow.consoleMargin
        height: Math.max(150, mainWindow.screenHeight / mainWindow.consoleRatio)

        onSaveLog: mainWindow.saveLog(url)
        onOpenLogFolder: mainWindow.openLogFolder()
    }

    }
}
