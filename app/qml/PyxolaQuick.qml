import QtQuick 2.15
import QtQuick.Controls 2.15
import com.orviklabs.qmlcomponents 1.0

ApplicationWindow {
    id: root
    objectName: "rootWindow"
    visible: true
    width: 960
    height: 640
    title: "PyxolaQuick"

    SerialController {
        id: serialController
        objectName: "serialController"
    }

    Component.onCompleted: console.debug("PyxolaQuick: root document loaded")
}
