import QtQuick 2.15

// Stands in for the plug-in's controller in tests of the documents: same signals and
// invokables, every call recorded, answers taken from the properties below.
QtObject {
    signal send(string data, int timeout, string sendLog, bool logAnswer, bool expectSignal)
    signal busy()
    signal available()
    signal availableError(string error)
    signal notHomedError(string error)
    signal busyError(string error)
    signal connected(string portName, string deviceType)
    signal connectedBF(string portName)
    signal connectedOF(string portName, string version, string target, string deviceType)
    signal connectedOEM(string portName, string deviceType)
    signal failToOpen(string portName)
    signal log_received(string log)
    signal disconnected()
    signal dataReceived(int valvePosition, int plungerPosition, int resolution, int speed,
                        var rscomm_address, int plunger_force, int portCount)
    signal liveReading(int plungerPosition, int valvePort, bool lastKnown)
    signal infoReceived(string pump_ID, string pump_config, string firmware_version,
                        string firmware_checksum, int pump_reduction_ratio,
                        int syringe_volume_eeprom)
    signal addMacroCommands(string data, string logSent)
    signal updateProgress(double progress, int firmwareSize)
    signal firmwareUpdatedSignal()
    signal previousSequenceCountChanged()
    signal sequencesExported(bool ok)

    property var ports: StandinSetup.initialPorts
    property var serialNumbers: StandinSetup.initialSerialNumbers
    property bool resolutionAccepted: true
    property int loopResult: 0
    property string macroResult: ""
    property var fileResult: []
    property bool exportWritten: true
    // Sequence lines an earlier run kept, offered until restored.
    property var previousSequences: StandinSetup.initialPreviousSequences

    // [name, [arguments]] per call, oldest first.
    property var calls: []

    function record(name, args) {
        var list = calls
        list.push([name, Array.prototype.slice.call(args)])
        calls = list
    }
    function callsOf(name) {
        return calls.filter(function (c) { return c[0] === name }).map(function (c) { return c[1] })
    }
    function names() {
        return calls.map(function (c) { return c[0] })
    }
    function reset() {
        calls = []
    }

    function resetPYX() { record("resetPYX", arguments) }
    function pausePYX() { record("pausePYX", arguments) }
    function resumePYX() { record("resumePYX", arguments) }
    function terminatePYX() { record("terminatePYX", arguments) }
    function pickup(volume, speed, syringe, reducer) { record("pickup", arguments) }
    function dispense(volume, speed, syringe, reducer) { record("dispense", arguments) }
    function addDelay(delay) { record("addDelay", arguments) }
    function sendCommand(command, log) { record("sendCommand", arguments) }
    function positionSyringe(value, speed, syringe, reducer) { record("positionSyringe", arguments) }
    function selectValve(number, mode) { record("selectValve", arguments) }
    function setResolution(resolution) { record("setResolution", arguments); return resolutionAccepted }
    function setSpeed(speed, syringe, reducer) { record("setSpeed", arguments) }
    function setPlungerForce(force) { record("setPlungerForce", arguments) }
    function setValvePortCount(portCount) { record("setValvePortCount", arguments) }
    function setSyringeEEPROM(volume) { record("setSyringeEEPROM", arguments) }
    function refreshData() { record("refreshData", arguments) }
    function refreshInfo() { record("refreshInfo", arguments) }
    // Estimates by sequence string; any other string takes `defaultEstimate`. A query: not
    // recorded as a call.
    property var estimates: ({})
    property var defaultEstimate: ({ "durationMs": 0, "pickedUpUl": 0, "dispensedUl": 0, "commands": 0, "loops": 0,
                                     "endless": false, "refusal": "", "lowerBound": false, "stepEndsMs": [] })
    function estimateSequence(sequence, syringe) {
        return estimates[sequence] !== undefined ? estimates[sequence] : defaultEstimate
    }
    function removeCommand(index) { record("removeCommand", arguments) }
    // A query: not recorded as a call.
    function recordedCommand(index) {
        return { "data": "/_X" + index + "R", "sentLog": "entry", "color": index, "loopNumber": 0 }
    }
    function insertCommand(index, command) { record("insertCommand", arguments); return true }
    function loopCommands(beginIndex, endIndex, loopNumber) { record("loopCommands", arguments); return loopResult }
    function createMacro(beginIndex, endIndex) { record("createMacro", arguments); return macroResult }
    function saveFileTo(url) { record("saveFileTo", arguments) }
    // No folder, so that nothing is opened outside the test.
    function logFolder() { record("logFolder", arguments); return "" }
    function processFile(url, existing, macros) {
        record("processFile", arguments)
        if (!existing)
            sequencesExported(exportWritten)
        return fileResult
    }
    function keepSequences(macros) { record("keepSequences", arguments) }
    function previousSequenceCount() { return previousSequences.length }
    function restorePreviousSequences() {
        record("restorePreviousSequences", arguments)
        var lines = previousSequences
        previousSequences = []
        previousSequenceCountChanged()
        return lines
    }
    function updateFirmware(url) { record("updateFirmware", arguments) }
    function toggleDetection(toggle) { record("toggleDetection", arguments) }
    function availablePorts() { record("availablePorts", arguments); return ports }
    function portsSerialNumber() { record("portsSerialNumber", arguments); return serialNumbers }
    function selectPort(port) { record("selectPort", arguments) }
    // Ports another program holds, index-aligned with availablePorts.
    property var inUse: []
    function portsInUse() { record("portsInUse", arguments); return inUse }
    property string failureReason: ""
    function openFailureText() { record("openFailureText", arguments); return failureReason }
    // The real controller echoes display-mode lines back as log_received.
    function logMessage(message) { record("logMessage", arguments); log_received(message) }
}
