import QtQuick
import QtQuick.Controls
import Palomet.Rules

// An image attachment inside a bubble: the picture once its bytes are there (decoded off the
// event-loop thread at display size), otherwise a placeholder that loads on a click. A click on
// the picture opens the file.
Item {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    required property var appModel
    required property ConversationMessagesModel messages
    required property string messageID
    required property var item // a mediaItems entry
    required property bool isOutgoing
    property bool autoLoad: true

    readonly property bool showsPicture: loader.hasImageData && picture.status === Image.Ready
    readonly property int maxWidth: 320
    readonly property int maxHeight: 260

    objectName: "inlineImage"
    implicitWidth: showsPicture ? picture.paintedWidth : maxWidth
    implicitHeight: showsPicture ? picture.paintedHeight : placeholder.implicitHeight

    AttachmentImage {
        id: loader
        appModel: root.appModel
        messages: root.messages
        messageID: root.messageID
        itemID: root.item.id
        taskKey: root.item.taskKey
        autoLoad: root.autoLoad
    }

    Image {
        id: picture
        objectName: "inlinePicture"
        width: root.maxWidth
        height: root.maxHeight
        visible: root.showsPicture
        source: loader.source
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: root.isOutgoing ? Image.AlignRight : Image.AlignLeft
        verticalAlignment: Image.AlignTop
        sourceSize: Qt.size(root.maxWidth * Screen.devicePixelRatio,
                            root.maxHeight * Screen.devicePixelRatio)
    }
    // The picture's rounded frame: the corners masked in the bubble's own colour would depend on
    // what lies behind, so an outline marks the edge instead.
    Rectangle {
        visible: root.showsPicture
        x: picture.x + (root.isOutgoing ? picture.width - picture.paintedWidth : 0)
        width: picture.paintedWidth
        height: picture.paintedHeight
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.18)
                                      : Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.14)
    }

    Rectangle {
        id: placeholder
        objectName: "inlineImagePlaceholder"
        visible: !root.showsPicture
        width: root.maxWidth
        implicitHeight: Math.min(root.maxHeight, Math.max(160, column.implicitHeight + 36))
        height: implicitHeight
        radius: 14
        color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0, 0, 0, 0.06)

        Column {
            id: column
            anchors.centerIn: parent
            width: Math.min(260, parent.width - 28)
            spacing: 8
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: loader.isLoading
                running: visible
                width: 28
                height: 28
            }
            SymbolImage {
                objectName: "inlineImageSymbol"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !loader.isLoading
                symbol: loader.errorText !== "" ? "exclamationmark.triangle.fill" : "arrow.down.circle.fill"
                size: 22
                color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.9) : root.secondaryTextColor
            }
            Label {
                objectName: "inlineImageText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: loader.errorText !== "" ? loader.errorText : "Loading attachment..."
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.9) : root.secondaryTextColor
            }
        }
    }

    TapHandler {
        onTapped: {
            if (!loader.hasImageData)
                loader.load()
            else
                root.appModel.requestOpenAttachment(root.messageID, root.item.id)
        }
    }
}
