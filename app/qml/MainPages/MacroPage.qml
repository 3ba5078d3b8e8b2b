import QtQuick 2.15
import QtQuick.Controls 2.15

// "Sequence recording" tab. For now it holds only the lists the main window fills.
Page {
    id: macroPage
    objectName: "macroPage"

    property real consoleHeight
    property alias cmdModel: cmdModel
    property alias macroModel: macroModel
    property string macroName: ""

    ListModel {
        id: cmdModel
    }

    ListModel {
        id: macroModel
    }
}
