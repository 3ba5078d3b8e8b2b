pragma Singleton
import QtQuick 2.15

// What the next stand-in controller answers from the start, before a test can reach it.
QtObject {
    property var initialPorts: []
    property var initialSerialNumbers: []
    property var initialPreviousSequences: []
}
