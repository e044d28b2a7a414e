import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// Starting a conversation: a "To:" field with suggestions from the address book, a hint on the
// number forms, and the first message with its send button. The list window shows it in place
// of the conversation view while it composes.
//
// A create that fails, or that opens no conversation, keeps the view open with both texts, so
// the first message is never lost; one that opens a conversation closes it.
Rectangle {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    // Primary text read here too: a label's own palette keeps the style's colours for labels.
    readonly property color primaryTextColor: palette.text
    required property var appModel
    // The list window's composing flag; set to false to close.
    property bool isComposing: true

    property bool isSending: false
    // Why the last Send did nothing, shown under the "To:" field until the field changes.
    property string recipientProblem: ""
    readonly property bool hasRecipient: ConversationRules.hasText(toField.text)
    readonly property bool hasText: ConversationRules.hasText(messageField.text)
    readonly property alias phoneNumber: toField.text
    readonly property alias messageText: messageField.text
    readonly property alias suggestionSearch: search

    objectName: "newConversationView"
    color: palette.base

    ContactSuggestionSearch {
        id: search
        provider: root.appModel ? root.appModel.contactsProvider : null
    }
    Component.onCompleted: {
        toField.forceActiveFocus()
        search.checkAccess()
    }

    function selectSuggestion(phone) {
        toField.text = phone
        search.clear()
    }
    function createConversation() {
        if (isSending)
            return
        recipientProblem = ConversationRules.recipientProblem(toField.text, search.authorized)
        if (recipientProblem !== "")
            return
        isSending = true
        appModel.requestStartConversation(toField.text, messageField.text)
    }
    Connections {
        target: root.appModel
        function onStartConversationFinished(started) {
            if (!root.isSending)
                return
            root.isSending = false
            if (started)
                root.isComposing = false
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            color: palette.window
            Label {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                text: "New Message"
                color: root.primaryTextColor
                font.weight: Font.DemiBold
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.1)
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.1)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8
            Label {
                text: "To:"
                color: root.secondaryTextColor
            }
            TextField {
                id: toField
                objectName: "toField"
                Layout.fillWidth: true
                placeholderText: "Name or phone number"
                placeholderTextColor: root.secondaryTextColor
                background: null
                onTextChanged: {
                    root.recipientProblem = ""
                    search.update(text)
                }
                FocusMark {
                    shown: toField.activeFocus
                    outset: 2
                    radius: 4
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.1)
        }
        Label {
            objectName: "recipientProblem"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            visible: root.recipientProblem !== ""
            text: root.recipientProblem
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#e0443e"
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
        }

        ListView {
            id: suggestions
            objectName: "contactSuggestions"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(200, contentHeight)
            visible: search.suggestions.length > 0
            clip: true
            model: search.suggestions
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: suggestion
                required property var modelData
                required property int index
                objectName: "suggestion:" + index
                width: ListView.view.width
                leftPadding: 16
                rightPadding: 16
                topPadding: 8
                bottomPadding: 8
                contentItem: RowLayout {
                    spacing: 10
                    SymbolImage {
                        symbol: "person.circle.fill"
                        size: 24
                        color: root.secondaryTextColor
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: suggestion.modelData.name
                            color: root.primaryTextColor
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        Label {
                            Layout.fillWidth: true
                            text: suggestion.modelData.phone
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: root.secondaryTextColor
                        }
                    }
                }
                onClicked: root.selectSuggestion(modelData.phone)
                FocusMark {
                    outset: -2
                    radius: 6
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    x: 50
                    width: parent.width - 50
                    height: 1
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.08)
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            visible: search.suggestions.length === 0 && toField.text === ""
            Label {
                objectName: "numberHint"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                wrapMode: Text.WordWrap
                text: "Enter a 10-digit US number or a full +E.164 number (e.g. +14155551234)"
                color: root.secondaryTextColor
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.1)
            }
        }

        Item { Layout.fillHeight: true }
    }

    ColumnLayout {
        objectName: "creatingIndicator"
        anchors.centerIn: parent
        visible: root.isSending
        spacing: 8
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
        Label {
            text: "Creating conversation..."
            color: root.secondaryTextColor
        }
    }

    // The composer at the bottom.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.bottomMargin: 4 + 10
        height: Math.max(42, messageScroller.implicitHeight)
        radius: 21
        color: Qt.rgba(palette.base.r, palette.base.g, palette.base.b, 0.96)
        border.width: 1
        border.color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, messageField.activeFocus ? 0.22 : 0.12)
        FocusMark {
            control: messageField
            shown: messageField.activeFocus
            outset: 2
            radius: parent.radius + 2
        }

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 4
            spacing: 6
            ScrollView {
                id: messageScroller
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitHeight: Math.min(messageField.implicitHeight, messageField.topPadding
                                         + messageField.bottomPadding + 6 * metrics.lineSpacing)
                TextArea {
                    id: messageField
                    objectName: "firstMessageField"
                    placeholderText: "Message"
                    placeholderTextColor: root.secondaryTextColor
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 16
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    bottomPadding: 8
                    background: null
                    Keys.onPressed: event => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && event.modifiers === Qt.NoModifier && sendButton.visible) {
                            event.accepted = true
                            if (sendButton.enabled)
                                root.createConversation()
                        } else if (event.key === Qt.Key_Tab && event.modifiers === Qt.NoModifier) {
                            // Tab moves on, as in every other field; a message has no tabs.
                            event.accepted = true
                            messageField.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        }
                    }
                }
            }
            FontMetrics { id: metrics; font: messageField.font }
            RoundButton {
                id: sendButton
                objectName: "newConversationSend"
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: 6
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                visible: root.hasRecipient && root.hasText
                enabled: !root.isSending
                Accessible.name: "Send message"
                icon.name: AppStyle.iconName("arrow.up")
                icon.width: 15
                icon.height: 15
                icon.color: "white"
                background: Rectangle {
                    radius: height / 2
                    color: Qt.darker(AppStyle.accentFillColor, sendButton.down ? 1.15 : 1.0)
                    opacity: sendButton.enabled ? 1 : 0.5
                    FocusMark {
                        control: sendButton
                        outset: 2
                        radius: height / 2 + 2
                    }
                }
                onClicked: root.createConversation()
            }
        }
    }
}
