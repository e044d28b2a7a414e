import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Rules

// One message of the open conversation as a chat bubble: outgoing on the right in the accent
// colour, incoming on the left; text (never markup) with clickable web addresses, the first
// address's preview, the attachments, the reactions hanging from the bubble, the sender line in
// group chats, the status line under the user's last message and, after a click, the send time.
Item {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    // Roles of ConversationMessagesModel.
    required property int index
    required property string messageID
    required property bool isOutgoing
    required property bool isLastOutgoing
    required property string primaryText
    required property string senderLabel
    required property string statusText
    required property string timeText
    required property string firstWebURL
    required property var mediaItems
    required property var reactions
    // From the conversation view.
    property var appModel
    property ConversationMessagesModel messagesModel
    property bool isGroupChat: false
    property bool linkPreviewsEnabled: true
    property bool autoLoadLinkPreviews: true
    property bool autoLoadImagePreviews: true

    property bool isShowingDetails: false
    // A recycled delegate shows another message: its own state starts over.
    onMessageIDChanged: isShowingDetails = false

    readonly property int maxBubbleWidth: 520
    readonly property color bubbleColor: isOutgoing ? AppStyle.accentColor : palette.alternateBase
    readonly property color textColor: isOutgoing ? "white" : palette.text
    readonly property bool showsSender: isGroupChat && !isOutgoing && senderLabel !== ""
    readonly property bool showsStatus: isLastOutgoing && statusText !== ""
    readonly property bool hasReactions: reactions.length > 0

    objectName: "messageRow:" + messageID
    width: ListView.view ? ListView.view.width - 28 : 400
    x: 14
    implicitHeight: column.implicitHeight

    // The conversation view shows one shared menu for whichever row asks.
    signal menuRequested(var row)

    function toggleDetails() {
        isShowingDetails = !isShowingDetails
    }

    Column {
        id: column
        objectName: "bubbleColumn"
        width: Math.min(root.width - 60, root.maxBubbleWidth)
        anchors.right: root.isOutgoing ? parent.right : undefined
        anchors.left: root.isOutgoing ? undefined : parent.left
        spacing: 4

        Label {
            objectName: "senderLine"
            visible: root.showsSender
            x: 10
            width: parent.width - 20
            text: root.senderLabel
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
            color: root.secondaryTextColor
        }

        Item {
            id: bubbleArea
            width: parent.width
            height: bubble.height + (root.hasReactions ? 14 : 0)

            MessageBubbleShape {
                id: bubble
                objectName: "bubble"
                isOutgoing: root.isOutgoing
                fillColor: root.bubbleColor
                strokeColor: root.isOutgoing ? "transparent"
                             : Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.12)
                strokeWidth: 1
                width: Math.max(44, content.width + 24 + 4)
                height: content.implicitHeight + 18
                x: root.isOutgoing ? parent.width - width : 0

                Column {
                    id: content
                    x: root.isOutgoing ? 12 : 16
                    y: 9
                    spacing: 7
                    width: Math.min(Math.max(textItem.visible ? Math.min(textItem.implicitWidth, bubbleArea.width - 28) : 0,
                                             attachments.implicitWidth,
                                             preview.visible ? Math.min(320, bubbleArea.width - 28) : 0),
                                    bubbleArea.width - 28)

                    // The text. A Text lays out several times faster than a TextEdit (which
                    // keeps a whole text document), and scrolling a long conversation lays out
                    // the text of every row it passes: the row shows a Text, and puts the
                    // selectable TextEdit in its place only while the pointer is over it or a
                    // selection is held.
                    Item {
                        id: textItem
                        objectName: "messageTextArea"
                        visible: root.primaryText !== ""
                        width: parent.width
                        implicitWidth: staticText.implicitWidth
                        implicitHeight: staticText.implicitHeight
                        readonly property bool isRich: root.firstWebURL !== ""
                        readonly property string shownText: !visible ? ""
                              : !isRich ? ConversationRules.stripHTMLTags(root.primaryText)
                              : ConversationRules.linkifiedRichText(
                                  root.primaryText, root.isOutgoing ? Qt.rgba(1, 1, 1, 0.95) : AppStyle.accentColor)
                        readonly property bool isSelectable: selectableText.status === Loader.Ready

                        Text {
                            id: staticText
                            objectName: "messageText"
                            width: parent.width
                            visible: !textItem.isSelectable
                            wrapMode: Text.Wrap
                            textFormat: textItem.isRich ? Text.RichText : Text.PlainText
                            text: textItem.shownText
                            color: root.textColor
                            font: Qt.application.font
                            onLinkActivated: link => Qt.openUrlExternally(link)
                        }
                        Loader {
                            id: selectableText
                            objectName: "selectableMessageText"
                            width: parent.width
                            active: textHover.hovered || (item !== null && item.selectedText !== "")
                            sourceComponent: TextEdit {
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                textFormat: textItem.isRich ? TextEdit.RichText : TextEdit.PlainText
                                text: textItem.shownText
                                color: root.textColor
                                selectionColor: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.35) : palette.highlight
                                selectedTextColor: root.isOutgoing ? "white" : palette.highlightedText
                                font: Qt.application.font
                                onLinkActivated: link => Qt.openUrlExternally(link)
                            }
                        }
                        HoverHandler {
                            id: textHover
                            cursorShape: selectableText.item && selectableText.item.hoveredLink !== ""
                                         ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                    }

                    Loader {
                        id: preview
                        active: root.linkPreviewsEnabled && root.firstWebURL !== ""
                        visible: active
                        width: Math.min(320, bubbleArea.width - 28)
                        sourceComponent: InlineLinkPreview {
                            appModel: root.appModel
                            url: root.firstWebURL
                            isOutgoing: root.isOutgoing
                            autoLoad: root.autoLoadLinkPreviews
                        }
                    }

                    Column {
                        id: attachments
                        spacing: 7
                        visible: root.mediaItems.length > 0
                        Repeater {
                            model: root.mediaItems
                            delegate: Loader {
                                id: attachment
                                required property var modelData
                                sourceComponent: modelData.isImage ? imageComponent : cardComponent
                                Component {
                                    id: imageComponent
                                    InlineImageAttachment {
                                        appModel: root.appModel
                                        messages: root.messagesModel
                                        messageID: root.messageID
                                        item: attachment.modelData
                                        isOutgoing: root.isOutgoing
                                        autoLoad: root.autoLoadImagePreviews
                                    }
                                }
                                Component {
                                    id: cardComponent
                                    AttachmentCard {
                                        appModel: root.appModel
                                        messageID: root.messageID
                                        item: attachment.modelData
                                        isOutgoing: root.isOutgoing
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Row {
                objectName: "reactionStrip"
                visible: root.hasReactions
                spacing: 2
                y: bubble.height - height / 2 + 2
                x: root.isOutgoing ? bubble.x + 4 + 8 : bubble.x + bubble.width - width - 4 - 8
                Repeater {
                    model: root.reactions
                    delegate: ReactionBadge {
                        required property var modelData
                        emoji: modelData.emoji
                        count: modelData.count
                    }
                }
            }

            TapHandler {
                objectName: "bubbleTap"
                onTapped: root.toggleDetails()
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.menuRequested(root)
            }
        }

        Label {
            objectName: "statusLine"
            visible: root.showsStatus
            width: parent.width - 16
            x: 8
            horizontalAlignment: Text.AlignRight
            text: root.statusText
            textFormat: Text.PlainText
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
            color: root.secondaryTextColor
        }

        Label {
            objectName: "timeLine"
            visible: root.isShowingDetails
            opacity: visible ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
            width: parent.width - 16
            x: 8
            horizontalAlignment: root.isOutgoing ? Text.AlignRight : Text.AlignLeft
            text: root.timeText
            textFormat: Text.PlainText
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
            color: root.secondaryTextColor
        }
    }
}
