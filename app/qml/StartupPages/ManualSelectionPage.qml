import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtQuick.Controls.Material 2.15

// Lists the usable ports; the user picks one and presses "Select".
Item {
    id: manualPage
    objectName: "manualSelectionPage"

    property string selectedPort: ""
    property alias portModel: portModel

    signal selectClicked()

    // Rebuilt only when the number of ports changes, so polling does not reset the list. Whether
    // another program holds a port (`inUse`, optional) is followed on every poll.
    function updatePorts(ports, serialNumbers, inUse) {
        var held = function (i) { return inUse !== undefined && i < inUse.length && inUse[i] === true }
        if (ports.length === portModel.count) {
            for (var row = 0; row < portModel.count; ++row) {
                if (portModel.get(row).port === ports[row] && portModel.get(row).inUse !== held(row))
                    portModel.setProperty(row, "inUse", held(row))
            }
            return
        }
        portModel.clear()
        var stillPresent = false
        for (var i = 0; i < ports.length; ++i) {
            var checked = ports[i] === selectedPort
            stillPresent = stillPresent || checked
            portModel.append({
                                 "port": ports[i],
                                 "serialNumber": i < serialNumbers.length ? serialNumbers[i] : "",
                                 "isChecked": checked,
                                 "inUse": held(i)
                             })
        }
        if (!stillPresent)
            selectedPort = ""
    }

    ListModel {
        id: portModel
    }

    Image {
        anchors.centerIn: parent
        width: parent.width
        height: parent.height * 0.75
        fillMode: Image.PreserveAspectFit
        opacity: 1 / 3
        source: StyleUI.logo_big
        // Decoded once, near the size shown and off the interface thread: the picture is large,
        // and every frame of the busy indicator composes the part behind it again.
        asynchronous: true
        sourceSize.height: Screen.height * 0.3
    }

    GroupBox {
        id: portsBox
        title: "Available ports"
        width: parent.width * 0.8
        height: Math.min(parent.height * 0.8, parent.height - selectButton.height)
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter

        ListView {
            objectName: "portList"
            anchors.fill: parent
            clip: true
            model: portModel
            ScrollBar.vertical: ScrollBar {}

            delegate: RadioButton {
                objectName: "port_" + model.port
                text: model.port + " (" + model.serialNumber + ")" + (model.inUse ? " in use" : "")
                checked: model.isChecked
                onClicked: manualPage.selectedPort = model.port
            }
        }
    }

    Button {
        id: selectButton
        objectName: "selectButton"
        anchors.top: portsBox.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Select"
        highlighted: true
        Material.background: StyleUI.accentColour
        enabled: manualPage.selectedPort !== ""
        onClicked: manualPage.selectClicked()
    }
}
