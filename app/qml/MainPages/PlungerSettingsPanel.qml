import QtQuick 2.15
import QtQuick.Controls 2.15
import "settingschoices.js" as Choices

// The home page's plunger settings: syringe volume, plunger force, resolution and the speed in
// the device's units (V, U, u). Choices leave as signals; the page sends them.
Flow {
    id: settingsRow
    objectName: "settingsRow"
    spacing: StyleUI.mediumSpacing

    // The device's resolution (0 standard, 1 high); the buttons follow it.
    property int resolution: 0
    // Whether typed speeds show in italics until they are sent.
    property bool markable: false
    property alias syringeBox: syringeBox
    property alias forceBox: forceBox
    property alias vField: vField
    property alias uField: uField
    property alias fineField: fineField

    signal syringeChosen(int index)
    signal forceChosen(int index)
    signal resolutionChosen(int mode)
    // A typed speed: its editing started (the page stops its refresh), its focus left, Return.
    signal speedEditStarted()
    signal speedFocusLost()
    signal speedEntered(string kind, var field)

    FontMetrics {
        id: digits
        font.pointSize: 12
    }

    component SpeedField: EditField {
        font.pointSize: 12
        horizontalAlignment: TextInput.AlignHCenter
        validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
        markable: settingsRow.markable
        onFocusedEdit: {
            settingsRow.speedEditStarted()
            tip.show("Press Enter key to save your speed selection")
        }
        onFocusLost: settingsRow.speedFocusLost()
    }

    SmallGroup {
        title: "Syringe volume"
        ComboBox {
            id: syringeBox
            objectName: "syringeBox"
            anchors.fill: parent
            implicitWidth: 120
            topInset: 0
            bottomInset: 0
            model: Choices.syringes
            textRole: "text"
            currentIndex: Choices.defaultSyringeIndex
            onActivated: settingsRow.syringeChosen(index)
        }
    }

    SmallGroup {
        title: "Plunger force"
        ComboBox {
            id: forceBox
            objectName: "forceBox"
            anchors.fill: parent
            implicitWidth: 130
            topInset: 0
            bottomInset: 0
            model: Choices.forces
            textRole: "text"
            currentIndex: Choices.defaultForceIndex
            onActivated: settingsRow.forceChosen(index)
        }
    }

    SmallGroup {
        title: "Resolution"
        Row {
            anchors.verticalCenter: parent.verticalCenter
            // The buttons follow the device: a click only asks for the change.
            RadioButton {
                objectName: "standardResolution"
                text: "Standard"
                checkable: false
                checked: settingsRow.resolution === 0
                height: 30
                onClicked: settingsRow.resolutionChosen(0)
            }
            RadioButton {
                objectName: "highResolution"
                text: "High"
                checkable: false
                checked: settingsRow.resolution === 1
                height: 30
                onClicked: settingsRow.resolutionChosen(1)
            }
        }
    }

    SmallGroup {
        title: "Speed Command Equivalent"
        Row {
            anchors.verticalCenter: parent.verticalCenter
            Label { text: "V: "; font.pointSize: 12; anchors.baseline: vField.baseline }
            SpeedField {
                id: vField
                objectName: "vField"
                width: 6 * digits.advanceWidth("0")
                Keys.onReturnPressed: settingsRow.speedEntered("V", vField)
                Keys.onEnterPressed: settingsRow.speedEntered("V", vField)
            }
            Label { text: "     U: "; font.pointSize: 12; anchors.baseline: vField.baseline }
            SpeedField {
                id: uField
                objectName: "uField"
                width: 7.5 * digits.advanceWidth("0")
                Keys.onReturnPressed: settingsRow.speedEntered("U", uField)
                Keys.onEnterPressed: settingsRow.speedEntered("U", uField)
            }
            Label { text: "     u: "; font.pointSize: 12; anchors.baseline: vField.baseline }
            SpeedField {
                id: fineField
                objectName: "fineField"
                width: 9 * digits.advanceWidth("0")
                Keys.onReturnPressed: settingsRow.speedEntered("u", fineField)
                Keys.onEnterPressed: settingsRow.speedEntered("u", fineField)
            }
        }
    }
}
