import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The feedback form: its kind, an optional name and e-mail address and the text, posted to the
// maker's feedback webhook. It keeps the settings window waiting while it is open; the whole
// form, Cancel included, rests while a post is under way.
ApplicationWindow {
    id: window
    objectName: "feedbackWindow"
    readonly property FeedbackForm form: feedbackForm
    // The form has closed itself (Cancel, Done, or the window's close button).
    signal dismissed()

    title: "Submit Feedback"
    flags: Qt.Dialog
    modality: Qt.WindowModal
    width: 540
    height: 680
    minimumWidth: 500
    minimumHeight: 560

    // Qt 6.4's Fusion gives controls a light palette of its own whatever the desktop uses, while
    // plain items follow the desktop: the window takes the desktop's colours for both, so a dark
    // desktop gets one dark window instead of dark cards with unreadable text on a light one.
    SystemPalette { id: desktopColours; colorGroup: SystemPalette.Active }
    SystemPalette { id: desktopDisabledColours; colorGroup: SystemPalette.Disabled }
    palette.window: desktopColours.window
    palette.windowText: desktopColours.windowText
    palette.base: desktopColours.base
    palette.alternateBase: desktopColours.alternateBase
    palette.text: desktopColours.text
    palette.button: desktopColours.button
    palette.buttonText: desktopColours.buttonText
    palette.highlight: desktopColours.highlight
    palette.highlightedText: desktopColours.highlightedText
    palette.placeholderText: desktopColours.placeholderText
    palette.light: desktopColours.light
    palette.midlight: desktopColours.midlight
    palette.mid: desktopColours.mid
    palette.dark: desktopColours.dark
    palette.shadow: desktopColours.shadow
    palette.disabled.windowText: desktopDisabledColours.windowText
    palette.disabled.text: desktopDisabledColours.text
    palette.disabled.buttonText: desktopDisabledColours.buttonText

    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.62)
    readonly property color red: dark ? "#ff6f66" : "#c9281e"

    Component.onCompleted: ScreenFit.fit(window)

    function showForm() {
        show()
        raise()
        requestActivate()
        feedbackEditor.forceActiveFocus()
    }
    function dismiss() {
        close()
    }

    // The user's own close waits for a post under way; Palomet's quit waits for the post itself
    // (for a few seconds at most) and then closes every window, this one too.
    onClosing: (close) => {
        if (feedbackForm.keepsItsWindowOpen()) {
            close.accepted = false
            return
        }
        window.dismissed()
    }

    // Escape is Cancel (and, like Cancel, waits while a post is under way).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: !feedbackForm.isSubmitting
        onActivated: window.dismiss()
    }

    FeedbackForm {
        id: feedbackForm
        objectName: "feedbackForm"
    }

    component Symbol: IconImage {
        property string symbol: ""
        property real size: 16
        name: AppStyle.iconName(symbol)
        sourceSize: Qt.size(size, size)
        Layout.preferredWidth: size
        Layout.preferredHeight: size
        color: window.secondaryText
    }
    component SectionTitle: Label {
        Layout.leftMargin: 4
        font.weight: Font.DemiBold
        textFormat: Text.PlainText
    }
    component Card: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 20
        radius: 8
        color: window.dark ? Qt.lighter(palette.window, 1.35) : Qt.lighter(palette.window, 1.06)
        border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.14)
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 10
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 8
        }
    }

    header: ToolBar {
        enabled: !feedbackForm.isSubmitting
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            ToolButton {
                objectName: "feedbackCancelButton"
                text: "Cancel"
                onClicked: window.dismiss()
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: window.title
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            // Balances the Cancel button so that the title stays centred.
            Item { Layout.preferredWidth: 64 }
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        enabled: !feedbackForm.isSubmitting

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 10

            Item { implicitHeight: 6 }

            // Rows of an icon and wrapping text fill the width, so that the text's height is
            // known before the row is placed: left at its one-line width, the row came out too
            // short and its icon sat over the next row's.
            RowLayout {
                objectName: "feedbackNotConfigured"
                visible: !feedbackForm.isConfigured
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 8
                Symbol {
                    objectName: "feedbackNotConfiguredIcon"
                    symbol: "exclamationmark.triangle.fill"
                    color: window.red
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 2
                }
                Label {
                    objectName: "feedbackNotConfiguredText"
                    Layout.fillWidth: true
                    text: "Feedback is not configured in this build, so it cannot be sent."
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: window.red
                }
            }

            // 1. Why the contact fields matter.
            RowLayout {
                objectName: "feedbackContactNote"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 8
                Symbol { symbol: "info.circle.fill"; Layout.alignment: Qt.AlignTop; Layout.topMargin: 2 }
                Label {
                    Layout.fillWidth: true
                    text: "Your name and email are optional. However, if you don't provide them, "
                          + "we won't be able to respond to your feedback."
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: window.secondaryText
                    font.pointSize: Qt.application.font.pointSize * 0.94
                }
            }

            // 2. The kind of feedback.
            SectionTitle { text: "Feedback Type"; Layout.leftMargin: 24; Layout.topMargin: 6 }
            Card {
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                ButtonGroup { id: typeGroup }
                Repeater {
                    model: feedbackForm.feedbackTypes
                    RadioButton {
                        required property string modelData
                        objectName: "feedbackType " + modelData
                        Layout.fillWidth: true
                        text: modelData
                        ButtonGroup.group: typeGroup
                        checked: feedbackForm.feedbackType === modelData
                        onClicked: feedbackForm.feedbackType = modelData
                        contentItem: RowLayout {
                            spacing: 8
                            // Leaves room for the radio indicator.
                            Item { Layout.preferredWidth: 22 }
                            Symbol {
                                symbol: feedbackForm.symbolOfType(modelData)
                                color: AppStyle.accentColor
                            }
                            Label {
                                Layout.fillWidth: true
                                text: modelData
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }
            }

            // 3. Who sends it.
            SectionTitle { text: "Contact Information"; Layout.leftMargin: 24; Layout.topMargin: 6 }
            Card {
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                RowLayout {
                    spacing: 8
                    Symbol { symbol: "person.fill"; Layout.preferredWidth: 20 }
                    TextField {
                        objectName: "feedbackNameField"
                        Layout.fillWidth: true
                        placeholderText: "Name (optional)"
                        text: feedbackForm.name
                        onTextEdited: feedbackForm.name = text
                        inputMethodHints: Qt.ImhNoPredictiveText
                    }
                }
                RowLayout {
                    spacing: 8
                    Symbol { symbol: "envelope.fill"; Layout.preferredWidth: 20 }
                    TextField {
                        objectName: "feedbackEmailField"
                        Layout.fillWidth: true
                        placeholderText: "Email (optional)"
                        text: feedbackForm.email
                        onTextEdited: feedbackForm.email = text
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                    }
                }
            }

            // 4. The feedback itself.
            RowLayout {
                Layout.leftMargin: 24
                Layout.topMargin: 6
                spacing: 2
                SectionTitle { text: "Your Feedback"; Layout.leftMargin: 0 }
                Label { text: "*"; color: window.red; font.weight: Font.DemiBold }
            }
            Card {
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                TextArea {
                    id: feedbackEditor
                    objectName: "feedbackEditor"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 120
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: feedbackForm.feedback
                    onTextChanged: if (text !== feedbackForm.feedback) feedbackForm.feedback = text
                    // Framed like the fields above, so that the place to type is plain to see.
                    background: Rectangle {
                        radius: 3
                        color: palette.base
                        border.width: feedbackEditor.activeFocus ? 2 : 1
                        border.color: feedbackEditor.activeFocus
                                      ? palette.highlight
                                      : Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                palette.windowText.b, 0.28)
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "Tell us about bugs, feature requests, or anything else."
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: window.secondaryText
                    font.pointSize: Qt.application.font.pointSize * 0.86
                }
            }

            // 5. Send.
            AccentButton {
                id: submitButton
                objectName: "feedbackSubmitButton"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 8
                Layout.bottomMargin: 20
                enabled: feedbackForm.canSubmit
                text: feedbackForm.isSubmitting ? "Submitting..." : "Submit Feedback"
                onClicked: feedbackForm.submit()
                opacity: enabled || feedbackForm.isSubmitting ? 1 : 0.5
                contentItem: RowLayout {
                    spacing: 6
                    Item { Layout.fillWidth: true }
                    BusyIndicator {
                        visible: feedbackForm.isSubmitting
                        running: visible
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        padding: 0
                    }
                    IconImage {
                        visible: !feedbackForm.isSubmitting
                        name: AppStyle.iconName("paperplane.fill")
                        sourceSize: Qt.size(16, 16)
                        color: "white"
                    }
                    Label {
                        text: submitButton.text
                        color: "white"
                        font.weight: Font.DemiBold
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }

    // The outcome: the error keeps every field; the thank-you closes the form.
    Connections {
        target: feedbackForm
        function onStateChanged() {
            if (feedbackForm.hasErrorMessage && !errorAlert.visible)
                errorAlert.open()
            if (feedbackForm.showSuccess && !thankYouAlert.visible)
                thankYouAlert.open()
        }
    }
    AppDialog {
        id: errorAlert
        objectName: "feedbackErrorAlert"
        title: "Error"
        implicitWidth: 420
        closePolicy: Popup.CloseOnEscape
        Label {
            objectName: "feedbackErrorText"
            width: errorAlert.implicitWidth - errorAlert.leftPadding - errorAlert.rightPadding
            text: feedbackForm.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            padding: 16
            topPadding: 4
            Button {
                objectName: "feedbackErrorOkButton"
                text: "OK"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onClosed: feedbackForm.clearErrorMessage()
    }

    AppDialog {
        id: thankYouAlert
        objectName: "feedbackThankYouAlert"
        title: "Thank You!"
        implicitWidth: 420
        closePolicy: Popup.NoAutoClose
        Label {
            objectName: "feedbackThankYouText"
            width: thankYouAlert.implicitWidth - thankYouAlert.leftPadding
                   - thankYouAlert.rightPadding
            text: feedbackForm.thankYouText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            padding: 16
            topPadding: 4
            Button {
                objectName: "feedbackDoneButton"
                text: "Done"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: window.dismiss()
    }
}
