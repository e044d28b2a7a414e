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
    // Moves the text by `delta` (back towards its beginning when negative). Its height is an
    // estimate until every piece has been laid out: near either end the view's own way there is
    // taken, which never stops short of it.
    function scrollBy(delta) {
        pieceList.cancelFlick()
        const target = pieceList.contentY + delta
        if (delta > 0 && target >= pieceList.originY + pieceList.contentHeight - pieceList.height)
            pieceList.positionViewAtEnd()
        else if (delta < 0 && target <= pieceList.originY)
            pieceList.positionViewAtBeginning()
        else
            pieceList.contentY = target
    }
    readonly property real page: Math.max(40, pieceList.height - 40)

    objectName: "wholeTextView"
    title: "Message"
    modal: true
    // The sheet takes the keys as it opens: Escape closes it and the reader's keys below move
    // the text, whatever had the focus in the window.
    focus: true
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

    // The reader's keys, wherever the focus is in the sheet: PageUp and PageDown a screen, a line
    // of it kept; Home and End, with or without Ctrl, the beginning and the end of the message.
    // A piece of text with the focus (after a click to select some of it) takes some of them as
    // a field does: it hands them on (readerKey).
    function readerKey(event) {
        const ctrl = event.modifiers === Qt.ControlModifier
        if (!ctrl && event.modifiers !== Qt.NoModifier && event.modifiers !== Qt.KeypadModifier)
            return false
        switch (event.key) {
        case Qt.Key_Home:
            toBeginning()
            return true
        case Qt.Key_End:
            toEnd()
            return true
        case Qt.Key_PageUp:
        case Qt.Key_PageDown:
            if (ctrl)
                return false
            scrollBy(event.key === Qt.Key_PageUp ? -page : page)
            return true
        }
        return false
    }
    function toBeginning() {
        pieceList.cancelFlick()
        pieceList.positionViewAtBeginning()
    }
    function toEnd() {
        pieceList.cancelFlick()
        pieceList.positionViewAtEnd()
    }
    Shortcut {
        sequences: ["Ctrl+Home", "Home"]
        enabled: root.opened
        onActivated: root.toBeginning()
    }
    Shortcut {
        sequences: ["Ctrl+End", "End"]
        enabled: root.opened
        onActivated: root.toEnd()
    }
    Shortcut {
        sequences: ["PgUp"]
        enabled: root.opened
        onActivated: root.scrollBy(-root.page)
    }
    Shortcut {
        sequences: ["PgDown"]
        enabled: root.opened
        onActivated: root.scrollBy(root.page)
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
            Keys.onPressed: event => event.accepted = root.readerKey(event)
        }
    }
}
