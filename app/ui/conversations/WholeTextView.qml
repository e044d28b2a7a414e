import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The whole text of a long message, opened by its bubble's "Show more": a scrollable view that
// lays out only the pieces on screen, so that even a megabyte of text opens and scrolls at once.
// Each piece can be selected; "Copy Text" copies the message as stored.
Dialog {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    readonly property color primaryTextColor: palette.text
    property string text: ""
    readonly property var pieces: text !== "" ? ConversationRules.textPieces(text) : []

    function show(messageText) {
        text = messageText
        pieceList.positionViewAtBeginning()
        open()
    }

    objectName: "wholeTextView"
    title: "Message"
    modal: true
    anchors.centerIn: parent
    width: Math.max(360, Math.min(parent ? parent.width - 60 : 640, 680))
    height: Math.max(320, parent ? parent.height - 60 : 560)
    padding: 0
    // The text and its scroll bar stop short of the sheet's lower edge, as at its sides.
    bottomPadding: 14
    onClosed: text = ""

    header: RowLayout {
        spacing: 8
        Label {
            Layout.leftMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            Layout.fillWidth: true
            text: root.title
            color: root.primaryTextColor
            font.weight: Font.DemiBold
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.2)
        }
        Button {
            objectName: "wholeTextCopyButton"
            Layout.topMargin: 8
            flat: true
            text: "Copy Text"
            onClicked: ConversationRules.copyToClipboard(root.text)
        }
        Button {
            objectName: "wholeTextDoneButton"
            Layout.topMargin: 8
            Layout.rightMargin: 12
            text: "Done"
            onClicked: root.close()
            FocusMark {
                radius: 6
            }
        }
    }

    ListView {
        id: pieceList
        objectName: "wholeTextPieces"
        anchors.fill: parent
        clip: true
        model: root.pieces
        spacing: 0
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        header: Item { width: 1; height: 8 }
        footer: Item { width: 1; height: 16 }
        delegate: TextEdit {
            required property string modelData
            // A piece with emoji draws them in the colour font, as the bubbles do: rich text of
            // the escaped piece, never markup of the message's own.
            readonly property bool isRich: ConversationRules.containsEmoji(modelData)
            objectName: "wholeTextPiece"
            x: 16
            width: pieceList.width - 32
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: isRich ? TextEdit.RichText : TextEdit.PlainText
            text: isRich ? ConversationRules.emojiRichText(modelData) : modelData
            color: root.primaryTextColor
            selectionColor: palette.highlight
            selectedTextColor: palette.highlightedText
            font: Qt.application.font
        }
    }
}
