import QtQuick 2.15
import QtQuick.Controls 2.15

// Valve-selection group of the home page's right column: the drawn valve, the rotation modes and
// "Move". The home page binds the inputs below and forwards selectValve.
GroupBox {
    id: valvePanel
    objectName: "valvePanel"
    title: valveInverted ? "Valve selection (Inverted)" : "Valve selection"
    padding: 10

    property var valveParams
    property bool valveInverted: false
    property bool clickAndMoveOn: false
    property int valvePace: 2000
    property int valvePosition: -1
    // The home page's interface state.
    property string pageState: "DISCONNECTED"

    signal selectValve(int number, int mode)
}
