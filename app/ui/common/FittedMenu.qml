import QtQuick
import QtQuick.Controls
import Palomet.Rules

// A menu as wide as its widest item, so that no label is cut, and never wider than its window.
// The style's menus keep a fixed width and cut every longer label short; items made later (by a
// Repeater) or shown later count as they appear. Submenus are FittedMenus too. Its edge stands
// out from the menu (the style's edge, the window's colour darkened, vanishes on a dark desktop).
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
    // Room after the widest label: the style's items end 6 px after their text, which then
    // seemed to touch the menu's edge.
    readonly property real trailingRoom: 14

    width: Math.min(Math.max(implicitWidth, widestItem + trailingRoom + leftPadding + rightPadding),
                    windowWidth - Math.max(0, leftMargin) - Math.max(0, rightMargin))

    background: Rectangle {
        objectName: "menuBackground"
        implicitWidth: 200
        implicitHeight: 20
        color: menu.palette.base
        border.color: AppStyle.edgeOf(menu.palette.base, menu.palette.windowText, menu.palette.window)
        Rectangle {
            z: -1
            x: 1
            y: 1
            width: parent.width
            height: parent.height
            color: menu.palette.shadow
            opacity: 0.2
        }
    }
}
