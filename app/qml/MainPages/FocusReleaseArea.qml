import QtQuick 2.15

// Presses on backgrounds take the focus from the fields; a press on a field or control leaves
// the focus alone (it takes it itself when it wants it). Every press still reaches the item
// under it.
MouseArea {
    id: focusArea
    objectName: "passThroughArea"

    // The home page whose fields lose the focus.
    property var page
    // Presses inside it keep its own focus.
    property Item positionGroup

    // The control under a point of the page, if any: a press there is the control's own business.
    function controlAt(item, x, y) {
        for (var i = item.children.length - 1; i >= 0; --i) {
            var child = item.children[i]
            if (!child.visible || child === focusArea)
                continue
            var p = item.mapToItem(child, x, y)
            if (p.x < 0 || p.y < 0 || p.x >= child.width || p.y >= child.height)
                continue
            // Controls take the focus on a press by their focus policy, text fields by their flag.
            if ((child.focusPolicy !== undefined && child.focusPolicy !== Qt.NoFocus)
                    || child.activeFocusOnPress === true)
                return child
            var inner = controlAt(child, p.x, p.y)
            if (inner)
                return inner
        }
        return null
    }

    onPressed: {
        mouse.accepted = false
        if (controlAt(page, mouse.x, mouse.y))
            return
        var inGroup = positionGroup.visible && positionGroup.contains(mapToItem(positionGroup, mouse.x, mouse.y))
        page.unselectAll(!inGroup)
    }
}
