// The device plug-in first: loading it starts the listing of the serial ports, which the
// detection window needs, while the other modules load.
import com.orviklabs.qmlcomponents 1.0
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Window 2.15

// The only place where the interface meets the controller: controller reports become window
// states, window requests become controller calls.
ApplicationWindow {
    id: root
    objectName: "rootWindow"
    visible: true
    title: "PyxolaQuick"

    Material.accent: StyleUI.accentColour
    Material.background: StyleUI.backgroundColour

    // The detection window is small and fixed; switchToMain frees the geometry.
    minimumWidth: Screen.width / 2.5
    maximumWidth: Screen.width / 2.5
    width: Screen.width / 2.5
    minimumHeight: Screen.height / 2.5
    maximumHeight: Screen.height / 2.5
    height: Screen.height / 2.5

    property string selectedPort: ""
    readonly property string detectionWindowUrl: "qrc:/DetectionWindowForm"
    readonly property string mainWindowUrl: "qrc:/MainWindowForm"
    readonly property bool mainWindowShown: formLoader.item !== null
                                            && formLoader.item.objectName === "mainWindow"

    // --- a port named on the command line ---
    // Tried before any detection window shows; a failure brings that window up with its reason.
    property string startPort: ""
    property bool startAttempt: false
    property string startFailure: ""

    function openStartPort() {
        startAttempt = true
        serialController.selectPort(startPort)
        startAttempt = false
        if (mainWindowShown)
            return
        var text = startFailure !== "" ? startFailure
                                       : "Failed to open port " + startPort + ": there is no usable port of that name."
        serialController.logMessage(text)
        // Why it did not open (in use, not ours to open), as the controller has judged it.
        var reason = startFailure !== "" ? serialController.openFailureText() : ""
        startFailure = reason !== "" ? text + "\n" + reason : text
        formLoader.source = detectionWindowUrl
    }
    // --- end of the command-line port ---

    // Set once the user has answered the question about unexported sequences.
    property bool closeAnswered: false

    onClosing: function (close) {
        var main = mainWindow()
        if (!closeAnswered && main && !main.confirmClose())
            close.accepted = false
    }

    // The same question as the window's close button, when sequences are unexported.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.close()
    }

    property SerialController serialController: SerialController {
        objectName: "serialController"
    }

    Loader {
        id: formLoader
        objectName: "formLoader"
        anchors.fill: parent
        source: root.startPort === "" ? root.detectionWindowUrl : ""

        onLoaded: {
            if (source.toString() === root.detectionWindowUrl) {
                item.firstIsManual = serialController.availablePorts().length === 1
                item.failureText = root.startFailure
            }
        }
    }

    function mainWindow() {
        return mainWindowShown ? formLoader.item : null
    }

    function switchToMain() {
        if (!mainWindowShown) {
            formLoader.source = mainWindowUrl
            // Maximum first, so the current and minimum sizes are not clamped by the old one.
            maximumWidth = Qt.binding(function () { return Screen.width })
            maximumHeight = Qt.binding(function () { return Screen.height })
            width = Qt.binding(function () { return 0.8 * maximumWidth })
            height = Qt.binding(function () { return 0.8 * maximumHeight })
            minimumWidth = Qt.binding(function () { return 0.5 * maximumWidth })
            minimumHeight = Qt.binding(function () { return 0.5 * maximumHeight })
            flags = flags | Qt.CustomizeWindowHint
            showMaximized()
            formLoader.item.selectedPort = Qt.binding(function () { return root.selectedPort })
            formLoader.item.screenHeight = Qt.binding(function () { return Screen.height })
            formLoader.item.previousSequenceCount = serialController.previousSequenceCount()
            formLoader.item.estimator = {
                "estimate": function (sequence, syringe) { return serialController.estimateSequence(sequence, syringe) }
            }
            // Keys reach the main window (Esc stops the device) before the user clicks into it.
            formLoader.item.forceActiveFocus()
        }
        var ports = serialController.availablePorts()
        var serialNumbers = serialController.portsSerialNumber()
        // The connected port may have joined since the settings page's list was read.
        formLoader.item.updatePorts(ports, serialNumbers)
        for (var i = 0; i < ports.length; ++i) {
            if (ports[i] === selectedPort) {
                formLoader.item.serialNumber = serialNumbers[i]
                break
            }
        }
    }

    // Plunger mode and valve pace by device type; unknown types keep the plunger mode.
    function applyDeviceType(main, deviceType) {
        main.valvePace = 2000
        if (deviceType === "Pyxola") {
            main.noPlungerMode = false
        } else if (deviceType === "TARXU") {
            main.valvePace = 3000
            main.noPlungerMode = true
        } else if (deviceType === "TARQE") {
            main.noPlungerMode = true
        } else {
            console.debug("Error occured should, wrong deviceType received: " + deviceType)
        }
    }

    function showDisconnected() {
        var main = formLoader.item
        main.state = "DISCONNECTED"
        main.serialNumber = "-"
        selectedPort = ""
    }

    Connections {
        target: serialController

        function onConnected(portName, deviceType) {
            selectedPort = portName
            switchToMain()
            var main = formLoader.item
            main.state = "CONNECTED"
            main.statusMsg = "Connected"
            applyDeviceType(main, deviceType)
            // The data refresh makes the plunger speed show correctly while the device homes.
            serialController.refreshInfo()
            serialController.refreshData()
        }

        function onConnectedBF(portName) {
            if (portName !== "")
                selectedPort = portName
            switchToMain()
            var main = formLoader.item
            main.state = "CONNECTED_BF"
            main.statusMsg = "Broken firmware"
            serialController.logMessage("Broken firmware (error during previous update) has been detected on this device. Make sure the connected device is an Orvik Product and Go to \"Settings > Update Firmware\".")
        }

        function onConnectedOF(portName, version, target, deviceType) {
            selectedPort = portName
            switchToMain()
            var main = formLoader.item
            main.state = "CONNECTED_OF"
            main.statusMsg = "Old firmware"
            main.valvePace = 2000
            serialController.refreshInfo()
            if (deviceType === "TARXU") {
                main.blockUpdateFirmware = true
                main.valvePace = 3000
                main.noPlungerMode = true
                serialController.logMessage("OLD FIRMWARE detected:\n" + "Minimum version: " + target
                                            + "\nCurrent version: " + version + "\n"
                                            + "Please contact Orvik in order to update your product.")
                return
            }
            applyDeviceType(main, deviceType)
            serialController.logMessage("OLD FIRMWARE detected:\n" + "Minimum version: " + target
                                        + "\nCurrent version: " + version
                                        + "\nGo to \"Settings > Update Firmware\".")
        }

        function onConnectedOEM(portName, deviceType) {
            selectedPort = portName
            switchToMain()
            var main = formLoader.item
            main.state = "CONNECTED_OEM"
            main.statusMsg = "OEM device"
            applyDeviceType(main, deviceType)
            serialController.refreshInfo()
            serialController.logMessage("OEM devices cannot have access to the PyxolaQuick application.")
        }

        function onDisconnected() {
            var main = mainWindow()
            if (!main)
                return
            showDisconnected()
            main.statusMsg = "Disconnected"
        }

        function onDataReceived(valvePosition, plungerPosition, resolution, speed, rscomm_address,
                                plunger_force, portCount) {
            var main = mainWindow()
            if (main)
                main.updateData(valvePosition, plungerPosition, resolution, speed, rscomm_address,
                                plunger_force, portCount)
        }

        function onLiveReading(plungerPosition, valvePort, lastKnown) {
            var main = mainWindow()
            if (main)
                main.showLive(plungerPosition, valvePort, lastKnown)
        }

        function onInfoReceived(pump_ID, pump_config, firmware_version, firmware_checksum,
                                pump_reduction_ratio, syringe_volume_eeprom) {
            var main = mainWindow()
            if (main)
                main.updateInformation(pump_ID, pump_config, firmware_version, firmware_checksum,
                                       pump_reduction_ratio, syringe_volume_eeprom)
        }

        function onFailToOpen(portName) {
            if (startAttempt) {
                startFailure = "Failed to open port " + portName + ". Device is either already connected to another interface or is not an Orvik product."
                return
            }
            switchToMain()
            serialController.logMessage("Failed to open port " + portName + ". Device is either already connected to another interface or is not an Orvik product.")
            showDisconnected()
        }

        // Lines logged while the detection window is shown reach no console.
        function onLog_received(log) {
            var main = mainWindow()
            if (main)
                main.printConsole(log)
        }

        // The command list shows the log text, not the raw command.
        function onAddMacroCommands(data, logSent) {
            var main = mainWindow()
            if (main)
                main.addMacroCommands(logSent)
        }

        function onAvailable() {
            var main = mainWindow()
            if (!main)
                return
            main.state = "AVAILABLE"
            main.statusMsg = "Ready"
            serialController.refreshData()
        }

        function onBusy() {
            var main = mainWindow()
            if (!main)
                return
            main.state = "BUSY"
            main.statusMsg = "Busy"
        }

        function onAvailableError(error) {
            var main = mainWindow()
            if (!main)
                return
            if (main.state !== "ERROR_AVAILABLE")
                serialController.refreshData()
            main.state = "ERROR_AVAILABLE"
            main.statusMsg = error
        }

        function onNotHomedError(error) {
            var main = mainWindow()
            if (!main)
                return
            main.state = "ERROR_NOT_HOMED"
            main.statusMsg = error
        }

        function onBusyError(error) {
            var main = mainWindow()
            if (!main)
                return
            main.state = "ERROR_BUSY"
            main.statusMsg = error
        }

        function onUpdateProgress(progress, firmwareSize) {
            var main = mainWindow()
            if (main)
                main.updateProgress(progress, firmwareSize)
        }

        function onFirmwareUpdatedSignal() {
            var main = mainWindow()
            if (main)
                main.closeProgressDialog()
        }

        function onPreviousSequenceCountChanged() {
            var main = mainWindow()
            if (main)
                main.previousSequenceCount = serialController.previousSequenceCount()
        }

        function onSequencesExported(ok) {
            var main = mainWindow()
            if (main)
                main.sequencesExported(ok)
        }
    }

    // Requests of whichever window is loaded; each window declares only some of them.
    Connections {
        target: formLoader.item
        ignoreUnknownSignals: true

        function onSelectPort(port) { serialController.selectPort(port) }
        function onAskAvailablePorts() {
            if (mainWindowShown) {
                formLoader.item.updatePorts(serialController.availablePorts(),
                                            serialController.portsSerialNumber())
                return
            }
            // The detection window's list marks the ports another program holds.
            formLoader.item.updatePorts(serialController.availablePorts(),
                                        serialController.portsSerialNumber(),
                                        serialController.portsInUse())
        }
        function onDetectionCancelled() {
            switchToMain()
            showDisconnected()
        }
        function onToggleDetection(toggle) { serialController.toggleDetection(toggle) }

        function onResetPYX() { serialController.resetPYX() }
        function onPausePYX() { serialController.pausePYX() }
        function onResumePYX() { serialController.resumePYX() }
        function onTerminatePYX() { serialController.terminatePYX() }
        function onPickup(volume, speed, syringe, reducer) {
            serialController.pickup(volume, speed, syringe, reducer)
        }
        function onDispense(volume, speed, syringe, reducer) {
            serialController.dispense(volume, speed, syringe, reducer)
        }
        function onSendCommand(command, log) {
            console.debug("command sent: " + command)
            serialController.sendCommand(command, log)
        }
        function onPosition(value, speed, syringe, reducer) {
            serialController.positionSyringe(value, speed, syringe, reducer)
        }
        function onSelectValve(number, mode) { serialController.selectValve(number, mode) }
        function onSetResolution(resolution) {
            if (serialController.setResolution(resolution))
                formLoader.item.resolution = resolution
            serialController.refreshData()
        }
        function onSetSpeed(speed, syringe, reducer) { serialController.setSpeed(speed, syringe, reducer) }
        function onSetPlungerForce(force) { serialController.setPlungerForce(force) }
        function onSetValvePortCount(portCount) { serialController.setValvePortCount(portCount) }
        function onSetSyringeEEPROM(syringeVolume) { serialController.setSyringeEEPROM(syringeVolume) }
        function onRefresh() { serialController.refreshData() }
        function onLogMessage(message) { serialController.logMessage(message) }
        function onAddDelay(delay) { serialController.addDelay(delay) }
        function onRemoveCommand(ourIndex) {
            var command = serialController.recordedCommand(ourIndex)
            serialController.removeCommand(ourIndex)
            formLoader.item.commandRemoved(command)
        }
        function onInsertCommand(ourIndex, command) { serialController.insertCommand(ourIndex, command) }
        function onLoopCommands(beginIndex, endIndex, loopNumber) {
            formLoader.item.setLoopText(serialController.loopCommands(beginIndex, endIndex, loopNumber),
                                        beginIndex, endIndex, loopNumber)
        }
        function onCreateMacro() { formLoader.item.doMacro(serialController.createMacro()) }
        function onRunSelection(beginIndex, endIndex) {
            formLoader.item.run(serialController.createMacro(beginIndex, endIndex))
        }
        function onSaveLog(url) { serialController.saveFileTo(url) }
        function onOpenLogFolder() { Qt.openUrlExternally(serialController.logFolder()) }
        function onProcessFile(url, existing, macros) {
            formLoader.item.setMacros(serialController.processFile(url, existing, macros), existing)
        }
        function onUpdateFW(FW) { serialController.updateFirmware(FW) }
        function onKeepSequences(macros) { serialController.keepSequences(macros) }
        function onRestorePreviousSequences() {
            formLoader.item.setMacros(serialController.restorePreviousSequences(), true)
        }
        function onCloseAccepted() {
            closeAnswered = true
            root.close()
        }
    }

    Component.onCompleted: {
        console.debug("PyxolaQuick: root document loaded")
        if (startPort !== "")
            openStartPort()
    }
}
