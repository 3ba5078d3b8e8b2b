import QtQuick 2.15
import "valvegeometry.js" as Geo

// The rotary valve seen from the front. The user aims at a port by pressing or dragging; the
// rotor follows the reported position, or animates to the aim (moveValve). Nothing is sent from
// here: the owner turns clicked() into a valve move.
Item {
    id: valve
    objectName: "valveSelector"

    // Current port as reported by the device; 0 or less: not initialised.
    property int position: 0
    // Set from position once the view is complete, then by the pointer.
    property int position_aim: -1
    property int position_highlight: -1
    property int direction: Geo.clockwise
    property int size: 200
    property int valvePace: 2000
    property int labelInset: Geo.labelInset(size)
    property var valveParams: ({
                                   "count": 6,
                                   "hasTwoStages": false,
                                   "positionOffset": 0,
                                   "angleOffset": 0
                               })
    property bool inverted: false
    property bool clickAndMove: false
    property bool waitForPositionUpdate: false
    property bool hasBeenClicked: false
    readonly property bool isInitialized: position > 0

    readonly property var params: Geo.params(valveParams)
    readonly property real rotorAngle: rotorRotation.angle
    readonly property bool rotorMoving: rotorAnimation.running
    readonly property real turn: Geo.viewTurn(params, inverted)
    readonly property int channelWidth: Geo.channelWidth(size)
    readonly property bool pointerInside: pointer.containsMouse

    signal clicked()

    implicitWidth: Geo.viewSide(size)
    implicitHeight: implicitWidth
    width: implicitWidth
    height: implicitHeight

    function getPortPosition(x, y, hover) {
        if (hover || pointer.containsMouse)
            return Geo.portAt(x, y, drawing.width / 2, drawing.height / 2, params, inverted)
        return position
    }

    function moveValve() {
        var from = rotorRotation.angle
        var move = Geo.rotorMove(from, position_aim, params, inverted, direction, valvePace)
        rotorAnimation.stop()
        if (move.special)
            rotorAnimation.direction = inverted ? RotationAnimation.Counterclockwise : RotationAnimation.Clockwise
        else if (direction === Geo.clockwise)
            rotorAnimation.direction = RotationAnimation.Clockwise
        else if (direction === Geo.counterClockwise)
            rotorAnimation.direction = RotationAnimation.Counterclockwise
        else
            rotorAnimation.direction = RotationAnimation.Shortest
        rotorAnimation.from = from
        rotorAnimation.to = move.angle
        rotorAnimation.duration = Math.round(move.duration)
        rotorAnimation.start()
        waitForPositionUpdate = !move.same
    }

    // A report that differs from the aim means the device is elsewhere: the rotor jumps there.
    function followPosition() {
        if (position !== position_aim) {
            position_aim = position
            rotorAnimation.stop()
            rotorRotation.angle = Geo.portAngle(position, params, inverted)
        }
        waitForPositionUpdate = false
    }

    function redrawAtPosition() {
        position_aim = -1
        followPosition()
    }

    // Bindings still settle while the view is created; the rotor is placed once they have.
    property bool complete: false
    onPositionChanged: if (complete) followPosition()
    onInvertedChanged: if (complete) redrawAtPosition()
    onParamsChanged: if (complete) redrawAtPosition()
    Component.onCompleted: {
        complete = true
        followPosition()
    }

    Item {
        id: drawing
        anchors.fill: parent
        rotation: valve.turn

        readonly property real cx: width / 2
        readonly property real cy: height / 2

        // Turned back, so its light always comes from below.
        Rectangle {
            objectName: "valveShadow"
            width: valve.size + valve.labelInset / 2
            height: width
            radius: width / 2
            anchors.centerIn: parent
            rotation: -valve.turn
            gradient: Gradient {
                GradientStop { position: 0.0; color: "dimgrey" }
                GradientStop { position: 0.5; color: "lightgrey" }
                GradientStop { position: 1.0; color: "white" }
            }
        }

        Rectangle {
            objectName: "valveDisc"
            width: valve.size
            height: width
            radius: width / 2
            anchors.centerIn: parent
            border.color: "grey"
            border.width: 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: StyleUI.discColour }
                GradientStop { position: 1.0; color: "darkgrey" }
            }
        }

        Rectangle {
            objectName: "valvePlug"
            width: valve.size / 4
            height: width
            radius: width / 2
            anchors.centerIn: parent
            color: "white"
            border.color: "grey"
            border.width: 2
        }

        Repeater {
            id: ports
            model: valve.params.count

            Item {
                id: port
                objectName: "port" + index
                anchors.fill: parent

                readonly property int number: Geo.labelText(index, valve.params)
                readonly property real angle: Geo.labelAngle(index, valve.params, valve.inverted)
                readonly property real labelRadius: valve.size / 2 + valve.labelInset
                readonly property bool current: number === valve.position && !valve.rotorMoving
                                                 && !valve.waitForPositionUpdate

                Rectangle {
                    objectName: "portChannel" + index
                    width: valve.channelWidth
                    height: valve.size / 2 - valve.size / 8 + 10
                    x: drawing.cx - width / 2
                    y: drawing.cy - valve.size / 2
                    color: port.current ? StyleUI.accentColour : "whitesmoke"
                    border.width: 1
                    border.color: valve.params.hasTwoStages && index % 2 === 1 ? "black" : "grey"
                    transform: Rotation {
                        origin.x: valve.channelWidth / 2
                        origin.y: valve.size / 2
                        angle: port.angle
                    }
                    Behavior on color {
                        ColorAnimation { duration: 200 }
                    }
                }

                Item {
                    objectName: "portLabel" + index
                    width: 41
                    height: 41
                    x: drawing.cx + port.labelRadius * Math.sin(port.angle * Math.PI / 180) - width / 2
                    y: drawing.cy - port.labelRadius * Math.cos(port.angle * Math.PI / 180) - height / 2
                    // Upright whatever the drawing's turn.
                    rotation: -valve.turn

                    Rectangle {
                        objectName: "portHighlight" + index
                        width: label.width + 2
                        height: width
                        radius: width / 2
                        anchors.centerIn: parent
                        color: StyleUI.accentColour
                        opacity: 0.5
                        visible: port.number === valve.position_highlight && valve.pointerInside
                    }

                    Text {
                        id: label
                        objectName: "portText" + index
                        anchors.fill: parent
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: port.number
                        font.pointSize: Math.max(7, Math.min(28, valve.labelInset))
                        font.bold: port.number === valve.position
                        color: valve.enabled ? "black" : "grey"
                    }
                }
            }
        }

        // The first-stage rotor channel; for a two-stage valve the second one, two pitches behind,
        // reaches the even ports. The blue one is drawn on top.
        Rectangle {
            id: rotor
            objectName: "rotorChannel"
            readonly property bool blue: !valve.params.hasTwoStages || valve.position % 2 !== 0
            width: valve.channelWidth
            height: valve.size / 8
            x: drawing.cx - width / 2
            y: drawing.cy - height
            z: blue ? 2 : 1
            visible: valve.isInitialized
            color: blue ? StyleUI.accentColour : "whitesmoke"
            border.width: 1
            border.color: "grey"
            transform: Rotation {
                id: rotorRotation
                origin.x: rotor.width / 2
                origin.y: rotor.height
            }
        }

        Rectangle {
            id: secondRotor
            objectName: "secondRotorChannel"
            width: rotor.width
            height: rotor.height
            x: rotor.x
            y: rotor.y
            z: rotor.blue ? 1 : 2
            visible: valve.isInitialized && valve.params.hasTwoStages
            color: rotor.blue ? "whitesmoke" : StyleUI.accentColour
            border.width: 1
            border.color: "black"
            transform: Rotation {
                origin.x: rotor.width / 2
                origin.y: rotor.height
                angle: Geo.secondStageAngle(rotorRotation.angle, valve.params, valve.inverted)
            }
        }

        Rectangle {
            id: aim
            objectName: "aimChannel"
            width: rotor.width
            height: rotor.height
            x: rotor.x
            y: rotor.y
            z: 3
            visible: valve.isInitialized && (valve.pointerInside || valve.hasBeenClicked)
            color: StyleUI.accentColour
            opacity: 0.5
            transform: Rotation {
                origin.x: rotor.width / 2
                origin.y: rotor.height
                angle: Geo.aimAngle(valve.position_aim, valve.params, valve.inverted)
            }
        }

        Rectangle {
            objectName: "centreDot"
            width: valve.channelWidth
            height: width
            radius: width / 2
            anchors.centerIn: parent
            z: 4
            visible: valve.isInitialized
            color: StyleUI.accentColour
        }

        MouseArea {
            id: pointer
            objectName: "valvePointer"
            anchors.fill: parent
            z: 5
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton

            onPressed: {
                valve.position_aim = valve.getPortPosition(mouse.x, mouse.y, false)
                valve.hasBeenClicked = false
            }
            onEntered: valve.position_highlight = valve.getPortPosition(mouseX, mouseY, true)
            onPositionChanged: {
                if (mouse.buttons & Qt.LeftButton) {
                    var aimed = valve.getPortPosition(mouse.x, mouse.y, false)
                    valve.position_aim = aimed
                    valve.position_highlight = aimed
                } else {
                    valve.position_highlight = valve.getPortPosition(mouse.x, mouse.y, true)
                }
            }
            onClicked: {
                valve.hasBeenClicked = true
                if (valve.clickAndMove)
                    valve.moveValve()
                valve.clicked()
            }
        }
    }

    RotationAnimation {
        id: rotorAnimation
        target: rotorRotation
        property: "angle"
        // Only a move that ends by itself counts as done; a jump or a new move stops it.
        onFinished: {
            if (valve.clickAndMove)
                valve.position = valve.position_aim
            rotorRotation.angle = Geo.settledAngle(rotorRotation.angle)
        }
    }
}
