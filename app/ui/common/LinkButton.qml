import QtQuick
import QtQuick.Controls

// A plain button that is only its text: "Cancel", "Need help pairing?", "Try Demo".
AbstractButton {
    id: control
    property color color: palette.windowText
    property int textFormat: Text.PlainText
    property real pointSize: TextStyles.subheadline

    padding: 4
    font.pointSize: pointSize
    font.underline: hovered || visualFocus
    opacity: enabled ? (down ? 0.6 : 1.0) : 0.4

    contentItem: Label {
        text: control.text
        textFormat: control.textFormat
        font: control.font
        color: control.color
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }

    FocusMark {
        outset: 1
        radius: 4
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
