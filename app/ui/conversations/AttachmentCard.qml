import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// Any other attachment inside a bubble: its kind's symbol, name and detail line; a click opens it.
AbstractButton {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    required property var appModel
    required property string messageID
    required property var item // a mediaItems entry
    required property bool isOutgoing

    objectName: "attachmentCard"
    implicitWidth: Math.min(320, content.implicitWidth + 20)
    implicitHeight: content.implicitHeight + 20
    padding: 10
    hoverEnabled: true

    background: Rectangle {
        radius: 14
        objectName: "attachmentCardBackground"
        // In a sent bubble a shade darker than the bubble: a lighter one would leave its white
        // texts short of reading.
        color: root.isOutgoing ? (root.hovered ? Qt.darker(AppStyle.accentCardColor, 1.1)
                                               : AppStyle.accentCardColor)
                               : Qt.rgba(0, 0, 0, root.hovered ? 0.09 : 0.06)
        FocusMark {
            control: root
            ink: root.isOutgoing ? "white" : palette.highlight
            around: [root.isOutgoing ? AppStyle.accentCardColor : palette.alternateBase]
            radius: parent.radius + 3
        }
    }

    contentItem: RowLayout {
        id: content
        spacing: 10
        SymbolImage {
            objectName: "attachmentIcon"
            Layout.preferredWidth: 26
            symbol: root.item.icon
            size: 16
            color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.95) : root.secondaryTextColor
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                objectName: "attachmentTitle"
                Layout.fillWidth: true
                Layout.maximumWidth: 220
                text: root.item.title
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.isOutgoing ? "white" : palette.text
            }
            Label {
                objectName: "attachmentDetail"
                Layout.fillWidth: true
                Layout.maximumWidth: 220
                visible: text !== ""
                text: root.item.detail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.85) : root.secondaryTextColor
            }
        }
        Item { Layout.minimumWidth: 8; Layout.fillWidth: true }
        SymbolImage {
            symbol: "arrow.down.circle.fill"
            size: 18
            color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.95) : root.secondaryTextColor
        }
    }

    onClicked: root.appModel.requestOpenAttachment(root.messageID, root.item.id)
}
