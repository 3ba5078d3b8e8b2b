import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "speed.js" as Speed

// "Custom command": a raw device command typed or taken from this run's history, which lists
// the commands sent, most used first.
GroupBox {
    id: commandPanel
    objectName: "commandGroup"
    title: "Custom command"
    padding: StyleUI.smallPadding

    property alias field: commandField

    signal sendCommand(string data, string log)
    // A command went out; the page resets Pause/Resume and refreshes.
    signal sent()

    function send() {
        var text = commandField.text
        if (text === "") {
            commandField.tip.show("Unable to parse command")
            return
        }
        sendCommand(text, "Sending custom command : " + text)
        addToHistory(text)
        sent()
    }

    function addToHistory(text) {
        var counts = []
        var found = -1
        for (var i = 0; i < historyModel.count; ++i) {
            var row = historyModel.get(i)
            counts.push(row.count)
            if (found === -1 && row.cmd === text)
                found = i
        }
        if (found === -1) {
            historyModel.append({ "cmd": text, "count": 1 })
            return
        }
        counts[found] += 1
        historyModel.setProperty(found, "count", counts[found])
        var place = Speed.historyPlace(counts, found)
        if (place !== found)
            historyModel.move(found, place, 1)
    }

    function walkHistory(step) {
        if (historyModel.count === 0)
            return
        var index = Math.min(historyModel.count - 1, Math.max(0, historyBox.currentIndex + step))
        historyBox.currentIndex = index
        commandField.text = historyModel.get(index).cmd
    }

    ListModel {
        id: historyModel
        objectName: "historyModel"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: StyleUI.smallSpacing

        EditField {
            id: commandField
            objectName: "commandField"
            Layout.fillWidth: true
            placeholderText: "Command"
            // Sent exactly as typed.
            dropsCommas: false
            // Return sends; the keypad Enter is left alone here.
            Keys.onReturnPressed: commandPanel.send()
            Keys.onUpPressed: commandPanel.walkHistory(-1)
            Keys.onDownPressed: commandPanel.walkHistory(1)
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: StyleUI.smallSpacing
            ComboBox {
                id: historyBox
                objectName: "historyBox"
                Layout.preferredWidth: Math.max(50, commandField.width - 10 - sendButton.width)
                model: historyModel
                textRole: "cmd"
                displayText: "Command log"
                currentIndex: -1
                onActivated: commandField.text = historyModel.get(index).cmd
            }
            Button {
                id: sendButton
                objectName: "sendButton"
                text: "Send"
                highlighted: true
                Material.background: StyleUI.accentColour
                onClicked: commandPanel.send()
            }
        }
    }
}
