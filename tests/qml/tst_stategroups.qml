import QtQuick 2.15
import QtTest 1.15
import "qrc:/MainPages/stategroups.js" as States

// Each of the interface's states falls in the groups the pages treat alike.
TestCase {
    name: "StateGroups"

    function test_groups_data() {
        return [
            { tag: "DISCONNECTED", disconnected: true, busy: false, notHomed: false, ready: false },
            { tag: "CONNECTED_BF", disconnected: true, busy: false, notHomed: false, ready: false },
            { tag: "CONNECTED_OF", disconnected: true, busy: false, notHomed: false, ready: false },
            { tag: "CONNECTED_OEM", disconnected: true, busy: false, notHomed: false, ready: false },
            { tag: "BUSY", disconnected: false, busy: true, notHomed: false, ready: false },
            { tag: "ERROR_BUSY", disconnected: false, busy: true, notHomed: false, ready: false },
            { tag: "VALVE_NOT_INITIALIZED", disconnected: false, busy: false, notHomed: true, ready: false },
            { tag: "ERROR_NOT_HOMED", disconnected: false, busy: false, notHomed: true, ready: false },
            { tag: "CONNECTED", disconnected: false, busy: false, notHomed: false, ready: true },
            { tag: "AVAILABLE", disconnected: false, busy: false, notHomed: false, ready: true },
            { tag: "ERROR_AVAILABLE", disconnected: false, busy: false, notHomed: false, ready: true }
        ]
    }

    function test_groups(data) {
        compare(States.isDisconnectedLike(data.tag), data.disconnected)
        compare(States.isBusyLike(data.tag), data.busy)
        compare(States.isNotHomedLike(data.tag), data.notHomed)
        compare(States.isReadyLike(data.tag), data.ready)
    }
}
