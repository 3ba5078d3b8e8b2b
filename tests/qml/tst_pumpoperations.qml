import QtQuick 2.15
import QtTest 1.15
import com.orviklabs.qmlcomponents 1.0

// The operations as the documents call them: JavaScript values in, console lines out. No device
// is connected, so only the argument checks answer.
TestCase {
    name: "PumpOperations"

    SerialController { id: controller }

    SignalSpy { id: logSpy; target: controller; signalName: "log_received" }
    SignalSpy { id: recordSpy; target: controller; signalName: "addMacroCommands" }

    function lastLine() {
        return logSpy.signalArguments[logSpy.count - 1][0].substring(18)
    }

    function test_argumentErrors_data() {
        return [
            { tag: "pickup", call: function() { controller.pickup("0", 1007, 1000, 1.0) },
              line: "no pickup: volume = 0 syringe = 1000" },
            { tag: "dispense", call: function() { controller.dispense("2.5", 1007, 0, 1.0) },
              line: "no dispense: volume = 2.5 syringe = 0" },
            { tag: "speed", call: function() { controller.setSpeed(0, 1000, 1.0) },
              line: "Wrong speed requested:0" },
            { tag: "port count", call: function() { controller.setValvePortCount(7) },
              line: "Wrong valve port count requested:7" },
            { tag: "force", call: function() { controller.setPlungerForce(5) },
              line: "Wrong initialization force selected: 5" }
        ]
    }

    function test_argumentErrors(data) {
        logSpy.clear()
        data.call()
        compare(logSpy.count, 1)
        compare(lastLine(), data.line)
    }

    function test_resolutionResult() {
        logSpy.clear()
        compare(controller.setResolution(2), false)
        compare(lastLine(), "Wrong resolution requested:2")
    }

    function test_delayIsRecorded() {
        recordSpy.clear()
        controller.addDelay("250")
        compare(recordSpy.count, 1)
        compare(recordSpy.signalArguments[0][0], "/_M250R")
        compare(recordSpy.signalArguments[0][1], "250 millisecond(s) delay")
    }
}
