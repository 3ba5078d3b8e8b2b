import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// "Software Info": who made the program, its version and its licence.
Dialog {
    id: aboutDialog
    objectName: "aboutDialog"
    title: "Software Info"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    contentWidth: 640
    contentHeight: 350
    closePolicy: Popup.CloseOnEscape

    Item {
        anchors.fill: parent

        Image {
            id: logo
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 10
            width: 225
            height: 99
            fillMode: Image.PreserveAspectFit
            source: StyleUI.logo_small
        }

        Text {
            id: infoLeft
            objectName: "infoTextLeft"
            anchors.left: logo.right
            anchors.leftMargin: 10
            anchors.top: logo.top
            font.pointSize: StyleUI.smallTextSize
            text: StyleUI.infoTextLeft
        }

        Text {
            objectName: "infoTextRight"
            anchors.left: infoLeft.right
            anchors.leftMargin: 10
            anchors.top: infoLeft.top
            font.pointSize: StyleUI.smallTextSize
            text: StyleUI.infoTextRight
        }

        Text {
            anchors.left: infoLeft.left
            anchors.top: infoLeft.bottom
            font.pointSize: StyleUI.smallTextSize
            text: StyleUI.infoTextBottom
        }

        GroupBox {
            title: "License"
            width: parent.width - 40
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: logo.bottom
            anchors.bottom: closeButton.top

            Flickable {
                anchors.fill: parent
                clip: true
                flickableDirection: Flickable.VerticalFlick
                ScrollBar.vertical: ScrollBar {}

                TextArea.flickable: TextArea {
                    objectName: "licenseArea"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextArea.Wrap
                    verticalAlignment: TextEdit.AlignTop
                    textFormat: TextEdit.PlainText
                    text: StyleUI.licenseText
                }
            }
        }

        Button {
            id: closeButton
            objectName: "aboutCloseButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 10
            text: "Close"
            highlighted: true
            Material.background: StyleUI.accentColour
            onClicked: aboutDialog.close()
        }
    }
}
