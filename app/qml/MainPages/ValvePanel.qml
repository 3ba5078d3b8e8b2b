import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import Qt.labs.settings 1.0
import "../Views"
import "../Views/valvegeometry.js" as Geo
import "stategroups.js" as States

// Valve-selection group of the home page's right column: the drawn valve, the rotation modes and
// "Move". The home page binds the inputs below and forwards selectValve. It sizes itself from the
// width and height its parent gives it.
GroupBox {
    id: valvePanel
    objectName: "valvePanel"
    title: valveInverted ? "Valve selection (Inverted)" : "Valve selection"
    padding: 10
    // Natural size when the parent gives none: the smallest view and its controls.
    contentWidth: Geo.viewSide(101)
    contentHeight: Geo.viewSide(101) + 100

    property var valveParams
    property bool valveInverted: false
    property bool clickAndMoveOn: false
    property int valvePace: 2000
    property int valvePosition: -1
    // The home page's interface state.
    property string pageState: "DISCONNECTED"

    // Rotation mode as drawn, and as the mirrored valve turns on the device.
    property int valveMode: Geo.shortestWay
    property int invertedValveMode: Geo.shortestWay
    readonly property int sentMode: valveInverted ? invertedValveMode : valveMode

    signal selectValve(int number, int mode)

    // Height the rotation modes and "Move" take below the view.
    readonly property real controlsHeight: column.spacing + modes.height
                                           + (moveButton.visible ? column.spacing + moveButton.height : 0)
    // The least height the panel needs at a given width: the smallest view and its controls.
    // Worked out from the width alone, so the page's height may depend on it.
    function minimumHeightAt(panelWidth) {
        var room = Math.min(500, panelWidth - leftPadding - rightPadding)
        var rows = 4 - Geo.gridColumns(room, clockwiseButton.implicitWidth + counterClockwiseButton.implicitWidth
                                       + shortestWayButton.implicitWidth)
        return topPadding + bottomPadding + Geo.viewSide(Geo.smallestViewSize) + column.spacing
                + rows * clockwiseButton.implicitHeight
                + (moveButton.visible ? column.spacing + moveButton.height : 0)
    }

    enabled: States.isReadyLike(pageState)

    function chooseMode(mode) {
        valveMode = mode
        invertedValveMode = Geo.deviceMode(mode, true)
    }

    function move() {
        selectValve(valveView.position_aim, sentMode)
        valveView.moveValve()
    }

    // The view animates on its own and may take a move as done, so reports are passed on rather
    // than bound.
    onValvePositionChanged: valveView.position = valvePosition
    onPageStateChanged: {
        if (pageState === "AVAILABLE")
            valveView.position_highlight = -1
    }

    Settings {
        id: settings
        property alias valveDirection: valvePanel.valveMode
        property alias valveDirectionInverted: valvePanel.invertedValveMode
    }

    Component.onCompleted: {
        // A hand-edited settings file must not leave the buttons without a choice.
        if (!Geo.validMode(valveMode) || !Geo.validMode(invertedValveMode)) {
            console.debug("Unknown valve rotation mode in the settings: " + valveMode + ", " + invertedValveMode)
            chooseMode(Geo.shortestWay)
        }
        valveView.position = valvePosition
    }

    // A click on the background takes the focus from the page's fields.
    MouseArea {
        anchors.fill: parent
        anchors.leftMargin: -valvePanel.leftPadding
        anchors.rightMargin: -valvePanel.rightPadding
        anchors.topMargin: -valvePanel.topPadding
        anchors.bottomMargin: -valvePanel.bottomPadding
        onPressed: {
            valvePanel.forceActiveFocus()
            mouse.accepted = false
        }
    }

    Column {
        id: column
        width: valvePanel.availableWidth
        spacing: 10

        ValveSelector {
            id: valveView
            anchors.horizontalCenter: parent.horizontalCenter
            // The view gives way first, so the modes and "Move" stay inside the group.
            size: Geo.fittedViewSize(Geo.panelViewSize(valvePanel.availableWidth, valvePanel.availableHeight,
                                                       valvePanel.padding),
                                     valvePanel.availableHeight - valvePanel.controlsHeight)
            valveParams: Geo.params(valvePanel.valveParams)
            clickAndMove: valvePanel.clickAndMoveOn
            direction: valvePanel.valveMode
            valvePace: valvePanel.valvePace
            inverted: valvePanel.valveInverted
            onClicked: {
                if (valvePanel.clickAndMoveOn)
                    valvePanel.selectValve(position_aim, valvePanel.sentMode)
            }
        }

        Grid {
            id: modes
            objectName: "rotationModes"
            anchors.horizontalCenter: parent.horizontalCenter
            readonly property real room: Math.min(500, column.width)
            readonly property bool narrow: room < 390
            columns: Geo.gridColumns(room, clockwiseButton.implicitWidth + counterClockwiseButton.implicitWidth
                                     + shortestWayButton.implicitWidth)
            rows: 4 - columns

            RadioButton {
                id: clockwiseButton
                objectName: "clockwiseButton"
                text: modes.narrow ? "CW" : "Clockwise"
                checked: valvePanel.valveMode === Geo.clockwise
                onToggled: valvePanel.chooseMode(Geo.clockwise)
            }
            RadioButton {
                id: counterClockwiseButton
                objectName: "counterClockwiseButton"
                text: modes.narrow ? "C-CW" : "Counter-Clockwise"
                checked: valvePanel.valveMode === Geo.counterClockwise
                onToggled: valvePanel.chooseMode(Geo.counterClockwise)
            }
            RadioButton {
                id: shortestWayButton
                objectName: "shortestWayButton"
                text: modes.narrow ? "S W" : "Shortest Way"
                checked: valvePanel.valveMode === Geo.shortestWay
                onToggled: valvePanel.chooseMode(Geo.shortestWay)
            }
        }

        Button {
            id: moveButton
            objectName: "moveButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !valvePanel.clickAndMoveOn
            text: "Move"
            highlighted: true
            Material.background: StyleUI.accentColour
            width: Math.max(80, implicitWidth)
            height: Math.max(30, implicitHeight)
            onClicked: valvePanel.move()
        }
    }
}
