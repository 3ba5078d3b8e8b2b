import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// "Sequence name": asks the name under which the recorded commands become a sequence.
Dialog {
    id: nameDialog
    objectName: "nameDialog"
    title: "Sequence name"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    contentWidth: 300
    contentHeight: 160

    // The sequence page, which makes the sequence.
    property var page
    property alias name: nameField.text

    onOpened: nameField.forceActiveFocus()

    function confirm() {
        if (nameField.text.length === 0)
            return
        page.createMacro()
        close()
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        spacing: StyleUI.bigSpacing

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            font.pointSize: StyleUI.smallTextSize
            text: "Please enter a sequence name"
        }
        TextField {
            id: nameField
            objectName: "nameField"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            placeholderText: "Sequence name"
            selectByMouse: true
            Material.accent: nameDialog.page.accent
            onAccepted: nameDialog.confirm()
        }
    }

    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: StyleUI.smallSpacing

        Button {
            objectName: "nameOkButton"
            text: "OK"
            highlighted: true
            Material.background: nameDialog.page.accent
            enabled: nameField.text.length > 0
            onClicked: nameDialog.confirm()
        }
        Button {
            objectName: "nameCancelButton"
            text: "Cancel"
            highlighted: true
            Material.background: nameDialog.page.accent
            onClicked: nameDialog.close()
        }
    }
}
