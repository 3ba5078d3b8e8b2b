import QtQuick 2.15
import QtQuick.Controls 2.15

// "Home" tab. For now it holds only what the main window reads and writes.
Page {
    id: homePage
    objectName: "homePage"

    property bool isSelected
    property real consoleHeight
    property bool noPlungerMode: false
    property int valvePace: 2000
    property int valvePosition: -1
    property int resolution: 0
    property string statusText: "Status"
    property real pumpReductionRatio: 1
    property string forceText: "Medium"
    property string forceTextSettings
    property var valveParams
    property bool valveInverted
    property bool clickAndMoveOn

    signal selectValve(int number, int mode)

    ValvePanel {
        anchors.left: parent.horizontalCenter
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 10
        anchors.topMargin: 20
        height: parent.height - homePage.consoleHeight - 60
        valveParams: homePage.valveParams
        valveInverted: homePage.valveInverted
        clickAndMoveOn: homePage.clickAndMoveOn
        valvePace: homePage.valvePace
        valvePosition: homePage.valvePosition
        pageState: homePage.state
        onSelectValve: homePage.selectValve(number, mode)
    }
}
