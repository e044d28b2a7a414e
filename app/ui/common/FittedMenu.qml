import QtQuick
import QtQuick.Controls

// A menu as wide as its widest item, so that no label is cut, and never wider than its window.
// The style's menus keep a fixed width and cut every longer label short; items made later (by a
// Repeater) or shown later count as they appear. Submenus are FittedMenus too.
Menu {
    id: menu

    readonly property real widestItem: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry && entry.visible)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }
    readonly property real windowWidth: Overlay.overlay ? Overlay.overlay.width : Infinity

    width: Math.min(Math.max(implicitWidth, widestItem + leftPadding + rightPadding),
                    windowWidth - Math.max(0, leftMargin) - Math.max(0, rightMargin))
}
