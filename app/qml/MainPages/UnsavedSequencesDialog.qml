import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// "Unsaved sequences": the question on closing while sequences have not been exported.
Dialog {
    id: closeQuestion
    objectName: "closeQuestion"
    title: "Unsaved sequences"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent

    // The sequence page, which exports or lets the program close.
    property var page
    property int unsaved: 0

    Label {
        objectName: "closeQuestionText"
        text: closeQuestion.unsaved + " sequence(s) have not been exported. Export them before closing?\n"
              + "A copy is kept either way and offered at the next start."
    }

    footer: DialogButtonBox {
        Button {
            objectName: "closeExportButton"
            text: "Export"
            highlighted: true
            Material.background: closeQuestion.page.accent
            onClicked: {
                closeQuestion.close()
                closeQuestion.page.closePending = true
                closeQuestion.page.openFileDialog(false)
            }
        }
        Button {
            objectName: "closeAnywayButton"
            text: "Close anyway"
            highlighted: true
            Material.background: closeQuestion.page.accent
            onClicked: {
                closeQuestion.close()
                closeQuestion.page.closeAccepted()
            }
        }
        Button {
            objectName: "closeCancelButton"
            text: "Cancel"
            highlighted: true
            Material.background: closeQuestion.page.accent
            onClicked: closeQuestion.close()
        }
    }
}
