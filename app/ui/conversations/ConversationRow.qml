import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// One conversation of the list: avatar, title, how long ago the last message came, the unread
// mark and two lines of the last message. A swipe archives or unarchives it; the context menu
// is the list's.
SwipeDelegate {
    id: row
    objectName: "conversationRow:" + conversationID
    // The conversation, as the list model's roles give it.
    required property string conversationID
    required property string title
    required property string avatarHexColor
    required property var lastMessageTimestamp
    required property bool unread
    required property int status
    required property string snippet
    required property var latestFromMe

    property bool selected: false
    // The keyboard's current row while the list has the focus.
    property bool focusMarked: false
    // Changes once a minute, so that the time texts are drawn again.
    property int minuteTick: 0
    // {label, archive} for the swipe action and the menu.
    readonly property var archiveOffer: ConversationRules.archiveOffer(status)
    readonly property string timeText: {
        minuteTick
        return ConversationRules.relativeTimeForTimestamp(lastMessageTimestamp)
    }
    // What the row's texts are drawn on: the list, or its wash when selected or under the pointer.
    readonly property color washColor: selected
        ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g, AppStyle.accentColor.b, 0.22)
        : hovered ? Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.05) : "transparent"
    readonly property color rowFill: Qt.tint(palette.base, washColor)
    // The softened text colours, each as dark (or light) as reading on the row's fill needs.
    readonly property color secondaryText: AppStyle.textOn(
        Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62), rowFill)
    readonly property color grayText: AppStyle.textOn(
        Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.48), rowFill)

    signal archiveRequested(string conversationID, bool archive)
    signal menuRequested(var row, point position)
    // A primary click: the list opens the conversation.
    signal openRequested()

    topPadding: 8
    bottomPadding: 8
    leftPadding: 14
    rightPadding: 14
    hoverEnabled: true

    background: Rectangle {
        color: palette.base
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            anchors.topMargin: 1
            anchors.bottomMargin: 1
            radius: 8
            color: row.washColor
            FocusMark {
                control: row
                shown: row.focusMarked
                outset: 0
                radius: parent.radius
                around: [palette.base, Qt.tint(palette.base, parent.color)]
            }
        }
    }

    contentItem: RowLayout {
        spacing: 12

        AvatarView {
            objectName: "rowAvatar"
            Layout.alignment: Qt.AlignVCenter
            title: row.title
            hexColor: row.avatarHexColor
            size: 44
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "rowTitle"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBaseline
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pointSize: TextStyles.rowTitle
                    font.weight: row.unread ? Font.Bold : Font.DemiBold
                    color: palette.text
                }
                Label {
                    objectName: "rowTime"
                    Layout.alignment: Qt.AlignBaseline
                    text: row.timeText
                    textFormat: Text.PlainText
                    font.pointSize: TextStyles.caption
                    color: row.secondaryText
                }
                Rectangle {
                    objectName: "rowUnreadDot"
                    Layout.alignment: Qt.AlignVCenter
                    visible: row.unread
                    Layout.preferredWidth: 10
                    Layout.preferredHeight: 10
                    radius: 5
                    color: "#34c759"
                }
            }

            Label {
                id: preview
                objectName: "rowPreview"
                Layout.fillWidth: true
                // Styled text draws emoji in the text font (a joined one split, without colour):
                // a preview with emoji is rich text, drawing them in the colour font as the
                // bubbles do, and comes cut to its lines since rich text does not elide.
                readonly property bool isRich: ConversationRules.previewHasEmoji(row.snippet)
                text: isRich ? ConversationRules.previewRichText(row.snippet, row.latestFromMe,
                                                                 row.secondaryText, row.grayText,
                                                                 font, width, maximumLineCount)
                             : ConversationRules.previewStyledText(row.snippet, row.latestFromMe,
                                                                   row.secondaryText, row.grayText)
                textFormat: isRich ? Text.RichText : Text.StyledText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                font.pointSize: TextStyles.rowPreview
            }
        }
    }

    // Dragging the row towards its leading edge uncovers the archive offer at the trailing edge;
    // letting go past half the row performs it.
    swipe.right: Rectangle {
        objectName: "rowSwipeAction"
        width: row.width
        height: row.height
        anchors.right: parent.right
        color: row.archiveOffer.archive ? "#ff9500" : "#007aff"
        Label {
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: row.archiveOffer.label
            textFormat: Text.PlainText
            color: "white"
            font.weight: Font.DemiBold
        }
    }
    swipe.onCompleted: {
        row.archiveRequested(row.conversationID, row.archiveOffer.archive)
        swipe.close()
    }

    // Only the primary button opens the conversation; the secondary one opens the menu and
    // nothing else. The delegate reports a click of any button, so the handler notes which one
    // pressed (handlers see a press before the delegate does).
    property bool pressedBySecondaryButton: false
    onClicked: {
        if (!pressedBySecondaryButton)
            row.openRequested()
        pressedBySecondaryButton = false
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressedChanged: {
            if (pressed)
                row.pressedBySecondaryButton = (point.pressedButtons & Qt.RightButton) !== 0
        }
        onTapped: function (eventPoint, button) {
            if (button === Qt.RightButton)
                row.menuRequested(row, eventPoint.position)
        }
    }
}
