import QtQuick
import QtQuick.Controls

// The raised card that holds the QR code or the emoji: a rounded panel with a hairline border
// and a soft shadow below it.
Pane {
    id: root
    padding: 14
    readonly property real cornerRadius: 20

    background: Item {
        // A soft shadow: a few widening, nearly transparent layers, 4 px down.
        Repeater {
            model: 6
            Rectangle {
                required property int index
                x: -index
                y: 4 - index
                width: root.width + 2 * index
                height: root.height + 2 * index
                radius: root.cornerRadius + index
                color: Qt.rgba(0, 0, 0, 0.012 * (6 - index))
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: root.cornerRadius
            color: palette.base
            border.width: 1
            border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.15)
        }
    }
}
