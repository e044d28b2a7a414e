import QtQuick
import QtQuick.Controls
import Palomet.Rules

// One reaction under a bubble: the emoji, and the count from two people on.
Rectangle {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    required property string emoji
    required property int count

    implicitWidth: row.implicitWidth + 12
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    color: Qt.rgba(palette.window.r, palette.window.g, palette.window.b, 0.92)
    border.width: 1
    border.color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.15)

    // The shadow: black at 8 %, one point down.
    Rectangle {
        z: -1
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: parent.radius
        color: Qt.rgba(0, 0, 0, 0.08)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Text {
            objectName: "reactionEmoji"
            anchors.verticalCenter: parent.verticalCenter
            // One colour glyph per emoji, joined sequences included.
            text: AppStyle.emojiText(root.emoji)
            textFormat: Text.PlainText
            font.family: AppStyle.emojiFontFamily
            font.pixelSize: 14
            color: palette.text
        }
        Text {
            objectName: "reactionCount"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.count >= 2
            text: ConversationRules.reactionCountText(root.count)
            font.pixelSize: 11
            font.weight: Font.Medium
            color: root.secondaryTextColor
        }
    }
}
