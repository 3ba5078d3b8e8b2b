import QtQuick 2.15
import QtQuick.Controls 2.15

// "Settings" tab. For now it holds only what the main window reads and writes.
Page {
    id: settingsPage
    objectName: "settingsPage"

    property string pump_ID: "-"
    property string pump_config: "-"
    property string firmware_version: "-"
    property string firmware_checksum: "-"
    property string rscomm_address: "-"
    property string serial_number: "-"
    property string selected_port
    property real consoleHeight
    property bool noPlungerMode: false
    property bool blockUpdateFirmware: false
    property string forceText: "Medium"
    property string forceTextHome
    property var valveParams
    property bool valveInverted
    property bool clickAndMoveOn
    property alias portsModel: portsModel

    ListModel {
        id: portsModel
    }
}
