import QtQuick 2.15
import QtTest 1.15
import com.orviklabs.qmlcomponents 1.0

TestCase {
    name: "Controller"

    SerialController { id: controller }

    SignalSpy { id: logSpy; target: controller; signalName: "log_received" }

    function test_logMessageReachesTheConsoleTwice() {
        logSpy.clear()
        controller.logMessage("Hello from QML")
        controller.logMessage("Hello from QML")
        compare(logSpy.count, 2)
        verify(/^\d\d:\d\d:\d\d:\d\d\d ---- Hello from QML$/.test(logSpy.signalArguments[1][0]))
    }
}
