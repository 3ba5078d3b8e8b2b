import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The home page's small titled groups, 75 high.
GroupBox {
    padding: 8
    topPadding: 8 + implicitLabelHeight + 2
    bottomPadding: 4
    Layout.preferredHeight: 75
    height: 75
}
