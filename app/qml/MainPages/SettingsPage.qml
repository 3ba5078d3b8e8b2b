import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import Qt.labs.settings 1.0
import "settingschoices.js" as Choices
import "files.js" as Files

// "Settings" tab: port, syringe, force and valve type on the left, what the device reported,
// the firmware update and the about dialog on the right. Requests leave as signals.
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
    readonly property int syringe: Choices.syringes[syringeBox.currentIndex].value
    readonly property string forceText: forceBox.currentText
    property string forceTextHome
    readonly property var valveParams: Choices.valveParams(valveTypeBox.currentIndex)
    readonly property bool valveInverted: invertBox.checked
    readonly property bool clickAndMoveOn: clickAndGoBox.checked
    property alias portsModel: portsModel
    property alias progressBar: progressDialog.progressBar
    property alias progressText: progressDialog.progressText
    property alias progressDialog: progressDialog

    readonly property bool deviceSettingsEnabled: Choices.deviceSettingsEnabled(state)

    // The height the page needs so that no control leaves its group; the main window scrolls
    // the page when the window is lower.
    readonly property real neededHeight: Math.max(
        configuration.topPadding + configuration.bottomPadding + flow.height + 15 + valveGroup.implicitHeight
        + 15 + 100,
        informationColumn.implicitHeight + information.topPadding + information.bottomPadding + consoleHeight + 40)

    signal selectPort(string port)
    signal askAvailablePorts()
    signal updateFW(string FW)
    signal changePlungerForce(int force)
    signal changeValvePortCount(int portCount)
    signal changeSyringeVolume(int syringeVolume)

    function updateSyringeSize(syringeSize) {
        syringeBox.currentIndex = Choices.syringeIndex(syringeSize)
    }

    function setPlungerForce(force) {
        if (force >= 0 && force < Choices.forces.length)
            forceBox.currentIndex = force
    }

    function setValvePortCount(portCount) {
        valveTypeBox.currentIndex = Choices.valveTypeIndexForCount(valveTypeBox.currentIndex, portCount)
    }

    function portIndex() {
        for (var i = 0; i < portsModel.count; ++i) {
            if (portsModel.get(i).port === selected_port)
                return i
        }
        return -1
    }

    function showSelectedPort() {
        portBox.currentIndex = portIndex()
    }

    onSelected_portChanged: showSelectedPort()
    onForceTextHomeChanged: forceBox.currentIndex = Choices.forceIndexOfText(forceTextHome)
    // Checked for valve-only devices until the user decides otherwise.
    onNoPlungerModeChanged: invertBox.checked = Qt.binding(function () { return settingsPage.noPlungerMode })

    ListModel {
        id: portsModel
        onCountChanged: settingsPage.showSelectedPort()
    }

    Settings {
        property alias clickAndGoChecked: clickAndGoBox.checked
        property alias valveTypeIndex: valveTypeBox.currentIndex
    }

    Settings {
        id: fileFolder
        property string firmwareFolder: ""
    }

    FontMetrics {
        id: listMetrics
        font: valveTypeBox.font
    }

    component InfoText: Text {
        font.pointSize: 10.5
    }

    RowLayout {
        anchors.fill: parent
        spacing: StyleUI.bigSpacing

        GroupBox {
            id: configuration
            objectName: "configurationGroup"
            title: "Configuration"
            padding: StyleUI.smallPadding
            Layout.preferredWidth: (parent.width - parent.spacing) / 2
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                spacing: StyleUI.mediumSpacing

                Flow {
                    id: flow
                    Layout.fillWidth: true
                    spacing: StyleUI.mediumSpacing

                    GroupBox {
                        title: "USB Port"

                        ComboBox {
                            id: portBox
                            objectName: "portBox"
                            implicitWidth: 290
                            model: portsModel
                            textRole: "text"
                            currentIndex: -1
                            delegate: ItemDelegate {
                                objectName: "portItem_" + model.port
                                width: portBox.width
                                text: model.text
                                highlighted: portBox.highlightedIndex === index
                            }
                            popup.onAboutToShow: settingsPage.askAvailablePorts()
                            onActivated: {
                                var port = portsModel.get(index).port
                                if (port !== settingsPage.selected_port)
                                    settingsPage.selectPort(port)
                            }
                        }
                    }

                    GroupBox {
                        title: "Syringe volume"
                        visible: !settingsPage.noPlungerMode
                        enabled: settingsPage.deviceSettingsEnabled

                        ComboBox {
                            id: syringeBox
                            objectName: "syringeBox"
                            model: Choices.syringes
                            textRole: "text"
                            currentIndex: Choices.defaultSyringeIndex
                            delegate: ItemDelegate {
                                objectName: "syringeItem_" + index
                                width: syringeBox.width
                                text: modelData.text
                                highlighted: syringeBox.highlightedIndex === index
                            }
                            onActivated: {
                                var entry = Choices.syringes[index]
                                settingsPage.changeSyringeVolume(entry.value)
                                forceBox.currentIndex = entry.defaultForcesIndex
                                settingsPage.changePlungerForce(Choices.forces[entry.defaultForcesIndex].value)
                            }
                        }
                    }

                    GroupBox {
                        title: "Plunger force"
                        visible: !settingsPage.noPlungerMode
                        enabled: settingsPage.deviceSettingsEnabled

                        ComboBox {
                            id: forceBox
                            objectName: "forceBox"
                            model: Choices.forces
                            textRole: "text"
                            currentIndex: Choices.defaultForceIndex
                            delegate: ItemDelegate {
                                objectName: "forceItem_" + index
                                width: forceBox.width
                                text: modelData.text
                                highlighted: forceBox.highlightedIndex === index
                            }
                            onActivated: settingsPage.changePlungerForce(Choices.forces[index].value)
                        }
                    }
                }

                GroupBox {
                    id: valveGroup
                    title: "Valve"
                    Layout.fillWidth: true

                    ColumnLayout {
                        RowLayout {
                            ComboBox {
                                id: valveTypeBox
                                objectName: "valveTypeBox"
                                enabled: settingsPage.deviceSettingsEnabled
                                implicitWidth: {
                                    // Measured again once the control's own font is known.
                                    var font = listMetrics.font
                                    return Choices.widest(Choices.valveTypes.map(function (entry) {
                                        return listMetrics.advanceWidth(entry.text)
                                    })) + 60
                                }
                                model: Choices.valveTypes
                                textRole: "text"
                                currentIndex: 0
                                delegate: ItemDelegate {
                                    objectName: "valveTypeItem_" + index
                                    width: valveTypeBox.width
                                    text: modelData.text
                                    highlighted: valveTypeBox.highlightedIndex === index
                                }
                                onActivated: settingsPage.changeValvePortCount(Choices.valveTypes[index].count)
                            }
                            HelpButton {
                                objectName: "valveTypeHelp"
                                help: Choices.valveHelpText(StyleUI.valveKA1_4, StyleUI.valveKB1_6,
                                                            StyleUI.valveKB2_6)
                            }
                        }

                        RowLayout {
                            visible: settingsPage.noPlungerMode

                            CheckBox {
                                id: invertBox
                                objectName: "invertBox"
                                text: "Invert valve display and direction"
                                checked: settingsPage.noPlungerMode
                            }
                            HelpButton {
                                objectName: "invertHelp"
                                help: "If activated valve display and rotation direction "
                                      + "will be inverted to match device representation."
                            }
                        }

                        RowLayout {
                            CheckBox {
                                id: clickAndGoBox
                                objectName: "clickAndGoBox"
                                text: "Click & Go"
                            }
                            HelpButton {
                                objectName: "clickAndGoHelp"
                                help: "If activated valve will start moving as soon as a new port is selected.\nOtherwise a \"MOVE\" button will be available to start the rotation of the valve."
                            }
                        }
                    }
                }

                Image {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 100
                    Layout.maximumHeight: 250
                    fillMode: Image.PreserveAspectFit
                    opacity: 2 / 3
                    source: StyleUI.logo_big
                }
            }
        }

        GroupBox {
            id: information
            objectName: "deviceInformationGroup"
            title: "Device Information"
            Layout.preferredWidth: (parent.width - parent.spacing) / 2
            Layout.alignment: Qt.AlignTop
            // The console panel sits below, in the same half of the window.
            Layout.preferredHeight: Math.max(0, parent.height - settingsPage.consoleHeight - 40)

            ColumnLayout {
                id: informationColumn
                anchors.fill: parent
                spacing: StyleUI.smallSpacing

                InfoText {
                    objectName: "deviceIdText"
                    text: "Device ID:\t\t %1".arg(Choices.deviceFieldText(settingsPage.state, settingsPage.pump_ID))
                }
                RowLayout {
                    InfoText {
                        objectName: "firmwareVersionText"
                        text: "Firmware version:\t %1".arg(Choices.deviceFieldText(settingsPage.state,
                                                                                   settingsPage.firmware_version))
                    }
                    HelpButton {
                        objectName: "checksumHelp"
                        help: "Checksum: %1".arg(Choices.deviceFieldText(settingsPage.state,
                                                                         settingsPage.firmware_checksum))
                    }
                }
                InfoText {
                    objectName: "deviceConfigText"
                    text: "Device configuration:\t %1".arg(Choices.deviceFieldText(settingsPage.state,
                                                                                   settingsPage.pump_config))
                }
                InfoText {
                    objectName: "serialNumberText"
                    text: "Serial Number:\t %1".arg(settingsPage.serial_number)
                }
                InfoText {
                    objectName: "rscommAddressText"
                    text: "RsComm Address:\t %1".arg(Choices.deviceFieldText(settingsPage.state,
                                                                             settingsPage.rscomm_address))
                }

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: StyleUI.bigSpacing

                    Button {
                        objectName: "updateFirmwareButton"
                        text: "Update firmware"
                        highlighted: true
                        Material.background: StyleUI.accentColour
                        enabled: Choices.updateFirmwareEnabled(settingsPage.state, settingsPage.blockUpdateFirmware)
                        onClicked: {
                            firmwareDialog.open()
                            // After opening: the widget dialog takes no folder given before it exists.
                            firmwareDialog.folder = Files.startFolder(fileFolder.firmwareFolder,
                                                                      firmwareDialog.shortcuts.documents)
                        }
                    }
                    Button {
                        objectName: "aboutButton"
                        text: "About"
                        highlighted: true
                        Material.background: StyleUI.accentColour
                        onClicked: aboutDialog.open()
                    }
                }

                Item {
                    Layout.fillHeight: true
                }
            }
        }
    }

    FileDialog {
        id: firmwareDialog
        objectName: "firmwareDialog"
        title: "Please select a firmware"
        selectExisting: true
        selectMultiple: false
        nameFilters: ["Binary files (*.bin)"]
        onAccepted: {
            fileFolder.firmwareFolder = Files.folderOf(fileUrl.toString())
            close()
            progressDialog.start()
            settingsPage.updateFW(fileUrl.toString())
        }
    }

    ProgressDialog {
        id: progressDialog
    }

    AboutDialog {
        id: aboutDialog
    }
}
