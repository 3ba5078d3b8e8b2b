import QtQuick 2.15
import QtQuick.Controls 2.15

// A field of the home page that shows a value not yet sent in italics; commas never stay in a
// number.
TextField {
    property bool markable
    property bool dropsCommas: true
    readonly property ToolTip tip: fieldTip
    signal focusedEdit()
    signal focusLost()

    selectByMouse: true
    onTextChanged: {
        if (dropsCommas && text.indexOf(",") !== -1) {
            text = text.replace(/,/g, "")
            return
        }
        if (!markable)
            return
        font.italic = true
        if (activeFocus)
            focusedEdit()
    }
    onActiveFocusChanged: {
        if (!activeFocus)
            focusLost()
    }

    PageToolTip {
        id: fieldTip
        timeout: 3000
    }
}
