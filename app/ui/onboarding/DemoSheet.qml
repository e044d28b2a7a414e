import QtQuick
import QtQuick.Controls
import Palomet.Demo

// The demo, opened from the pairing screen's "Try Demo", over the whole window. The pairing
// screen closes it through `dismissed`; closing leaves the pairing state as it was.
Popup {
    id: sheet
    objectName: "demoSheet"
    signal dismissed()
    // The height of the window's menu bar: the sheet covers the content, never the menus.
    property real menuBarHeight: 0

    parent: Overlay.overlay
    modal: true
    padding: 0
    x: 16
    y: 16 + menuBarHeight
    width: Math.max(600, (parent ? parent.width : 632) - 32)
    height: Math.max(500, (parent ? parent.height : 532) - 32 - menuBarHeight)
    closePolicy: Popup.CloseOnEscape
    // The sheet takes the keys as it opens: Escape leaves it at once, and Tab goes on into it
    // rather than through the pairing screen under it.
    focus: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.28) }
    background: Rectangle {
        color: palette.window
        radius: 10
        clip: true
    }
    onClosed: sheet.dismissed()

    DemoView {
        anchors.fill: parent
        onDismissed: sheet.close()
    }
}
