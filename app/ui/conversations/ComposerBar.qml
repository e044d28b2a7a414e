import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The floating composer: the media-picker button and a capsule with the growing text field and
// one action button, which sends while there is text and records or stops a voice message
// otherwise. Above them, while the open conversation has voice messages whose send failed, a
// line offers to send them again or to delete them. It holds no state of its own beyond the
// field: the conversation view owns the draft.
ColumnLayout {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    property alias text: field.text
    property bool isRecordingVoice: false
    property bool isMediaPickerExpanded: false
    // The history's keys (HistoryKeys): PageUp and PageDown, and Home and End while empty.
    property var historyKeys: null
    // Voice messages of the open conversation that were not sent.
    property int unsentVoiceCount: 0
    readonly property bool canSend: ConversationRules.hasText(field.text)
    // A change the user made (typing, pasting, cutting), not one the view made.
    signal edited(string text)
    signal sendRequested()
    signal voiceActionRequested()
    signal mediaPickerToggled()
    signal resendVoiceRequested()
    signal discardVoiceRequested()

    function setTextQuietly(value) {
        quiet = true
        field.text = value
        field.cursorPosition = field.length
        quiet = false
    }
    property bool quiet: false
    function focusField() { field.forceActiveFocus() }

    spacing: 8

    Rectangle {
        id: unsentVoice
        objectName: "unsentVoiceBar"
        visible: root.unsentVoiceCount > 0
        Layout.fillWidth: true
        Layout.preferredHeight: 36
        radius: 18
        color: palette.base
        border.width: 1
        border.color: Qt.rgba(0.88, 0.2, 0.18, 0.45)
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 4
            spacing: 6
            SymbolImage {
                symbol: "exclamationmark.triangle.fill"
                size: 16
                color: "#e0332d"
            }
            Label {
                objectName: "unsentVoiceText"
                Layout.fillWidth: true
                elide: Text.ElideRight
                color: palette.text
                text: root.unsentVoiceCount === 1 ? "Voice message not sent"
                                                  : root.unsentVoiceCount + " voice messages not sent"
            }
            Button {
                objectName: "discardVoiceButton"
                flat: true
                text: "Delete"
                onClicked: root.discardVoiceRequested()
            }
            Button {
                objectName: "resendVoiceButton"
                flat: true
                text: "Send Again"
                contentItem: Label {
                    text: parent.text
                    color: AppStyle.textOn(AppStyle.accentColor, palette.base)
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.resendVoiceRequested()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        RoundButton {
            id: pickerButton
            objectName: "mediaPickerButton"
            Layout.alignment: Qt.AlignBottom
            Layout.preferredWidth: 42
            Layout.preferredHeight: 42
            Accessible.name: root.isMediaPickerExpanded ? "Close media picker" : "Open media picker"
            icon.name: AppStyle.iconName(root.isMediaPickerExpanded ? "xmark" : "plus")
            icon.width: 16
            icon.height: 16
            icon.color: root.isMediaPickerExpanded ? palette.buttonText : "white"
            readonly property string symbol: root.isMediaPickerExpanded ? "xmark" : "plus"
            background: Rectangle {
                radius: height / 2
                color: root.isMediaPickerExpanded ? Qt.rgba(0.5, 0.5, 0.5, pickerButton.down ? 0.45 : 0.3)
                                                  : Qt.darker(AppStyle.accentFillColor, pickerButton.down ? 1.15 : 1.0)
                FocusMark {
                    control: pickerButton
                    radius: height / 2
                }
            }
            onClicked: root.mediaPickerToggled()
        }

        Rectangle {
            id: capsule
            objectName: "composerCapsule"
            Layout.fillWidth: true
            Layout.minimumHeight: 42
            Layout.preferredHeight: Math.max(42, scroller.implicitHeight)
            radius: 21
            // Opaque: nothing shows through the field.
            color: palette.base
            border.width: 1
            border.color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, field.activeFocus ? 0.22 : 0.12)
            // The field's focus, from the keyboard or a click, rings the whole capsule.
            FocusMark {
                control: field
                shown: field.activeFocus
                outset: 2
                radius: parent.radius + 2
            }

            // A soft shadow under the floating bar.
            Rectangle {
                z: -1
                anchors.fill: parent
                anchors.topMargin: 2
                anchors.bottomMargin: -2
                radius: parent.radius
                color: Qt.rgba(0, 0, 0, 0.08)
            }

            RowLayout {
                anchors.fill: parent
                anchors.rightMargin: 4
                spacing: 6

                ScrollView {
                    id: scroller
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // One to six lines, then the field scrolls.
                    implicitHeight: Math.min(field.implicitHeight, field.topPadding + field.bottomPadding
                                             + 6 * fontMetrics.lineSpacing)
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    TextArea {
                        id: field
                        objectName: "composerField"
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
                        onTextChanged: if (!root.quiet) root.edited(text)
                        Keys.onPressed: event => {
                            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                    && event.modifiers === Qt.NoModifier && root.canSend) {
                                event.accepted = true
                                root.sendRequested()
                            } else if (event.key === Qt.Key_Tab && event.modifiers === Qt.NoModifier) {
                                // Tab moves on, as in every other field; a message has no tabs.
                                event.accepted = true
                                field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            } else if (root.historyKeys) {
                                event.accepted = root.historyKeys.handle(event, false, field.length === 0)
                            }
                        }
                    }
                }
                FontMetrics {
                    id: fontMetrics
                    font: field.font
                }

                RoundButton {
                    id: actionButton
                    objectName: "composerActionButton"
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 6
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    readonly property string symbol: root.canSend ? "arrow.up"
                                                     : root.isRecordingVoice ? "stop.fill" : "mic.fill"
                    Accessible.name: root.canSend ? "Send message"
                                     : root.isRecordingVoice ? "Stop recording" : "Record voice message"
                    icon.name: AppStyle.iconName(symbol)
                    icon.width: root.canSend ? 15 : 16
                    icon.height: root.canSend ? 15 : 16
                    icon.color: root.canSend ? "white" : root.isRecordingVoice ? "#e0332d" : root.secondaryTextColor
                    background: Rectangle {
                        radius: height / 2
                        color: root.canSend ? Qt.darker(AppStyle.accentFillColor, actionButton.down ? 1.15 : 1.0)
                                            : Qt.rgba(palette.text.r, palette.text.g, palette.text.b,
                                                      actionButton.down ? 0.16 : actionButton.hovered ? 0.08 : 0)
                        FocusMark {
                            control: actionButton
                            outset: 2
                            radius: height / 2 + 2
                        }
                    }
                    onClicked: root.canSend ? root.sendRequested() : root.voiceActionRequested()
                }
            }
        }
    }
}
