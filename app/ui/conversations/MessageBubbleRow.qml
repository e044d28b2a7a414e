import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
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
    required property string bubbleText
    required property bool isTextTruncated
    required property var mediaItems
    required property string moreMediaText
    required property var reactions
    required property bool canSendAgain
    // From the conversation view.
    property var appModel
    property ConversationMessagesModel messagesModel
    property bool isGroupChat: false
    property bool linkPreviewsEnabled: true
    property bool autoLoadLinkPreviews: true
    property bool autoLoadImagePreviews: true

    property bool isShowingDetails: false
    // A recycled delegate shows another message: its own state starts over.
    onMessageIDChanged: {
        isShowingDetails = false
        textItem.holdsSelection = false
    }

    readonly property int maxBubbleWidth: 520
    readonly property color bubbleColor: isOutgoing ? AppStyle.accentFillColor : palette.alternateBase
    // Links and "Show more" in an incoming bubble: the accent, as dark (or light) as reading needs.
    // In a sent bubble they are white as its text is, underlined: softened, they fell short.
    readonly property color accentTextColor: AppStyle.textOn(AppStyle.accentColor, palette.alternateBase)
    readonly property color textColor: isOutgoing ? "white" : palette.text
    readonly property bool showsSender: isGroupChat && !isOutgoing && senderLabel !== ""
    readonly property bool showsStatus: isLastOutgoing && statusText !== "" && !canSendAgain
    readonly property bool hasReactions: reactions.length > 0

    // A row the list keeps aside for reuse is off screen: its link preview waits for nothing.
    property bool isPooled: false
    ListView.onPooled: {
        isPooled = true
        if (preview.item)
            preview.item.leaveScreen()
    }
    ListView.onReused: {
        isPooled = false
        if (preview.item)
            preview.item.returnToScreen()
    }

    objectName: "messageRow:" + messageID
    width: ListView.view ? ListView.view.width - 28 : 400
    x: 14
    implicitHeight: column.implicitHeight

    // The conversation view shows one shared menu for whichever row asks.
    signal menuRequested(var row)
    // "Show more" under a long text: the conversation view shows the whole text.
    signal wholeTextRequested(var row)
    // "Send Again" under a text that was not sent.
    signal sendAgainRequested(var row)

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

        // The parts most rows never show are made only for the rows that do: a burst of
        // arrivals makes a screenful of rows in one frame, and each part left out of a row is
        // time that frame keeps.
        Loader {
            active: root.showsSender
            visible: active
            x: 10
            width: parent.width - 20
            sourceComponent: Label {
                objectName: "senderLine"
                text: root.senderLabel
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                color: root.secondaryTextColor
            }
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
                                             root.isTextTruncated ? 120 : 0,
                                             attachments.implicitWidth,
                                             preview.active ? Math.min(320, bubbleArea.width - 28) : 0),
                                    bubbleArea.width - 28)

                    // The text. A Text lays out several times faster than a TextEdit (which
                    // keeps a whole text document), and scrolling a long conversation lays out
                    // the text of every row it passes: the row shows a Text, and puts the
                    // selectable TextEdit in its place only while the pointer is over it or a
                    // selection is held. A long text is laid out only as far as the bubble shows
                    // it (bubbleText); "Show more" opens the whole of it.
                    Item {
                        id: textItem
                        objectName: "messageTextArea"
                        visible: root.primaryText !== ""
                        width: parent.width
                        implicitWidth: staticText.implicitWidth
                        implicitHeight: staticText.implicitHeight
                        // Rich text links addresses and draws emoji in the colour emoji font.
                        readonly property bool isRich: root.firstWebURL !== ""
                                                       || ConversationRules.containsEmoji(root.bubbleText)
                        readonly property string shownText: !visible ? ""
                              : (!isRich ? root.bubbleText
                                 : ConversationRules.linkifiedStrippedRichText(
                                     root.bubbleText, root.isOutgoing ? "white" : root.accentTextColor))
                                + (root.isTextTruncated ? "\u2026" : "")
                        readonly property bool isSelectable: selectableText.status === Loader.Ready
                        // Set by the selectable text itself: reading it through the loader's
                        // item would make the loader's activity depend on its own item.
                        property bool holdsSelection: false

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
                            active: textHover.hovered || textItem.holdsSelection
                            sourceComponent: TextEdit {
                                id: editor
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
                                onSelectedTextChanged: textItem.holdsSelection = selectedText !== ""
                                // The editor takes the press (to select), so the bubble's own
                                // click never sees it: a click here that neither selected nor
                                // hit a link toggles the time as a click on the bubble does. A
                                // drag past the threshold is no click.
                                TapHandler {
                                    objectName: "textTap"
                                    onTapped: eventPoint => {
                                        const p = eventPoint.position
                                        if (editor.selectedText === "" && editor.linkAt(p.x, p.y) === "")
                                            root.toggleDetails()
                                    }
                                }
                            }
                        }
                        HoverHandler {
                            id: textHover
                            cursorShape: selectableText.item && selectableText.item.hoveredLink !== ""
                                         ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                    }

                    Loader {
                        active: root.isTextTruncated
                        visible: active
                        sourceComponent: Button {
                            objectName: "showMoreButton"
                            flat: true
                            padding: 0
                            topPadding: 0
                            bottomPadding: 0
                            text: "Show more"
                            font.weight: Font.DemiBold
                            contentItem: Label {
                                text: parent.text
                                font: parent.font
                                color: root.isOutgoing ? "white" : root.accentTextColor
                            }
                            background: null
                            onClicked: root.wholeTextRequested(root)
                            FocusMark {
                                ink: root.isOutgoing ? "white" : palette.highlight
                                around: [root.bubbleColor]
                                outset: 2
                                radius: 4
                            }
                        }
                    }

                    Loader {
                        id: preview
                        active: root.linkPreviewsEnabled && root.firstWebURL !== ""
                        // A card whose preview is still to come is made over the next frames: a
                        // burst of arrivals brings a screenful of them at once. One whose preview
                        // is known shows with its row, at its full size.
                        asynchronous: !(root.appModel && root.appModel.hasKnownLinkMetadata
                                        && root.appModel.hasKnownLinkMetadata(root.firstWebURL))
                        visible: status === Loader.Ready
                        width: Math.min(320, bubbleArea.width - 28)
                        // Made after its row was set aside: it waits for nothing until the row
                        // is back on screen.
                        onLoaded: if (root.isPooled) item.leaveScreen()
                        sourceComponent: InlineLinkPreview {
                            appModel: root.appModel
                            url: root.firstWebURL
                            isOutgoing: root.isOutgoing
                            autoLoad: root.autoLoadLinkPreviews
                        }
                    }

                    // The card's place while it is being made, at about the size of a card
                    // still waiting for its preview: the list lays the row out near its size,
                    // and makes no more rows than the screen holds.
                    Item {
                        visible: preview.active && preview.status !== Loader.Ready
                        width: 1
                        height: 60
                    }

                    Column {
                        id: attachments
                        spacing: 7
                        visible: root.mediaItems.length > 0
                        // The first attachments of a message that has very many; a line counts
                        // the rest.
                        Repeater {
                            model: root.mediaItems
                            delegate: Loader {
                                id: attachment
                                required property var modelData
                                required property int index
                                // The first few are made with the row; the rest of a message
                                // with very many come over the next frames, a few at a time,
                                // so that the row does not hold the window up.
                                asynchronous: index >= 4
                                sourceComponent: modelData.isImage ? imageComponent : cardComponent
                                Component {
                                    id: imageComponent
                                    InlineImageAttachment {
                                        availableWidth: bubbleArea.width - 28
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
                        Label {
                            objectName: "moreAttachments"
                            visible: root.moreMediaText !== ""
                            text: root.moreMediaText
                            color: root.isOutgoing ? "white" : root.secondaryTextColor
                            leftPadding: 14
                            rightPadding: 14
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

        // A text that did not go out says so under its bubble, wherever it is in the
        // conversation, with the way to send it again.
        Loader {
            active: root.canSendAgain
            visible: active
            anchors.right: parent.right
            anchors.rightMargin: 8
            sourceComponent: Row {
                objectName: "notSentLine"
                spacing: 8
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Not sent"
                    textFormat: Text.PlainText
                    font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                    color: palette.window.hslLightness < 0.5 ? "#ff6f66" : "#c9281e"
                }
                Button {
                    objectName: "sendAgainButton"
                    anchors.verticalCenter: parent.verticalCenter
                    flat: true
                    padding: 0
                    topPadding: 0
                    bottomPadding: 0
                    text: "Send Again"
                    font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                    font.weight: Font.DemiBold
                    contentItem: Label {
                        text: parent.text
                        font: parent.font
                        color: AppStyle.textOn(AppStyle.accentColor, palette.base)
                    }
                    background: null
                    FocusMark {
                        outset: 3
                        radius: 4
                    }
                    onClicked: root.sendAgainRequested(root)
                }
            }
        }

        Loader {
            active: root.showsStatus
            visible: active
            width: parent.width - 16
            x: 8
            sourceComponent: Label {
                objectName: "statusLine"
                horizontalAlignment: Text.AlignRight
                text: root.statusText
                textFormat: Text.PlainText
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                color: root.secondaryTextColor
            }
        }

        Loader {
            active: root.isShowingDetails
            visible: active
            width: parent.width - 16
            x: 8
            sourceComponent: Label {
                objectName: "timeLine"
                NumberAnimation on opacity { from: 0; to: 1; duration: 150; easing.type: Easing.OutQuad }
                horizontalAlignment: root.isOutgoing ? Text.AlignRight : Text.AlignLeft
                text: root.timeText
                textFormat: Text.PlainText
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                color: root.secondaryTextColor
            }
        }
    }
}
