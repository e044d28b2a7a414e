import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// One sample thread with its composer: the scripted messages, then what the user added; a photo
// button, the message field, and the send button (while the field holds text) or the
// microphone, which records a voice note and adds "Voice message (m:ss)" when stopped.
Item {
    id: root
    required property DemoSession session
    property string contactName: ""
    property color primaryText: palette.windowText

    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color secondaryText: Qt.rgba(primaryText.r, primaryText.g, primaryText.b,
                                                   0.62)
    readonly property color red: dark ? "#ff6f66" : "#d93025"
    readonly property color incomingColor: dark ? Qt.lighter(palette.window, 1.6)
                                                : Qt.darker(palette.base, 1.07)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The thread's title.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 48
            color: palette.window
            Label {
                objectName: "demoContactName"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 16
                text: root.contactName
                textFormat: Text.PlainText
                color: root.primaryText
                font.weight: Font.DemiBold
                font.pointSize: Qt.application.font.pointSize * 1.1
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.12)
            }
        }

        // The messages.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: palette.base

            ListView {
                id: messageList
                objectName: "demoMessageList"
                anchors.fill: parent
                clip: true
                spacing: 6
                topMargin: 12
                bottomMargin: 12
                model: root.session.messages
                ScrollBar.vertical: ScrollBar {}
                boundsBehavior: Flickable.StopAtBounds

                property int shownCount: 0
                // The newest message in view: at once when a thread shows, smoothly when one
                // is added.
                onCountChanged: {
                    if (count > shownCount && shownCount > 0)
                        Qt.callLater(() => scrollAnimation.restartToEnd())
                    else
                        Qt.callLater(() => messageList.scrollToEnd())
                    shownCount = count
                }
                Component.onCompleted: Qt.callLater(() => messageList.scrollToEnd())
                // positionViewAtEnd() leaves the bottom margin out: the last time would touch
                // the composer.
                function scrollToEnd() {
                    positionViewAtEnd()
                    contentY = Math.max(originY - topMargin,
                                        originY + contentHeight + bottomMargin - height)
                }
                NumberAnimation {
                    id: scrollAnimation
                    target: messageList
                    property: "contentY"
                    duration: 250
                    easing.type: Easing.OutCubic
                    function restartToEnd() {
                        stop()
                        from = messageList.contentY
                        messageList.scrollToEnd()
                        to = messageList.contentY
                        messageList.contentY = from
                        start()
                    }
                }

                delegate: Item {
                    id: messageRow
                    required property string text
                    required property bool isOutgoing
                    required property string time
                    required property var image
                    required property bool hasImage
                    required property int index
                    objectName: "demoMessage " + index
                    width: ListView.view.width
                    implicitHeight: column.implicitHeight

                    ColumnLayout {
                        id: column
                        spacing: 2
                        x: messageRow.isOutgoing ? messageRow.width - width - 12 : 12
                        width: Math.min(Math.max(bubble.implicitWidth, timeLabel.implicitWidth),
                                        messageRow.width - 24 - 60)

                        Item {
                            id: bubble
                            Layout.alignment: messageRow.isOutgoing ? Qt.AlignRight : Qt.AlignLeft
                            implicitWidth: messageRow.hasImage ? photo.width : textBubble.implicitWidth
                            implicitHeight: messageRow.hasImage ? photo.height : textBubble.implicitHeight
                            Layout.preferredWidth: Math.min(implicitWidth, column.width)
                            Layout.preferredHeight: messageRow.hasImage
                                                    ? implicitHeight : textBubble.height

                            DemoRoundedImage {
                                id: photo
                                objectName: "demoPhoto"
                                visible: messageRow.hasImage
                                image: messageRow.image
                                radius: 14
                                // Fits within 200 x 200, keeping its shape.
                                readonly property real scale: imageSize.width > 0
                                    ? Math.min(200 / imageSize.width, 200 / imageSize.height) : 0
                                width: messageRow.hasImage ? imageSize.width * scale : 0
                                height: messageRow.hasImage ? imageSize.height * scale : 0
                            }
                            Rectangle {
                                id: textBubble
                                visible: !messageRow.hasImage
                                width: Math.min(implicitWidth, column.width)
                                implicitWidth: bubbleText.implicitWidth + 28
                                implicitHeight: bubbleText.implicitHeight + 18
                                height: bubbleText.height + 18
                                radius: 18
                                color: messageRow.isOutgoing ? AppStyle.accentFillColor : root.incomingColor
                                Label {
                                    id: bubbleText
                                    x: 14
                                    y: 9
                                    width: textBubble.width - 28
                                    text: messageRow.text
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: messageRow.isOutgoing ? "white" : root.primaryText
                                }
                            }
                        }
                        Label {
                            id: timeLabel
                            Layout.alignment: messageRow.isOutgoing ? Qt.AlignRight : Qt.AlignLeft
                            text: messageRow.time
                            textFormat: Text.PlainText
                            color: root.secondaryText
                            font.pointSize: Qt.application.font.pointSize * 0.8
                        }
                    }
                }
            }
        }

        // The recording bar.
        Rectangle {
            objectName: "demoRecordingBar"
            visible: root.session.isRecordingVoice
            Layout.fillWidth: true
            implicitHeight: recordingRow.implicitHeight + 12
            color: palette.window
            RowLayout {
                id: recordingRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 8
                Rectangle { width: 8; height: 8; radius: 4; color: root.red }
                Label {
                    objectName: "demoRecordingText"
                    Layout.fillWidth: true
                    text: "Recording " + root.session.recordingDurationText + "..."
                    color: root.secondaryText
                    font.pointSize: Qt.application.font.pointSize * 0.88
                }
            }
        }

        // Why the microphone recorded nothing.
        Rectangle {
            objectName: "demoMicrophoneProblem"
            visible: root.session.microphoneProblem !== "" && !root.session.isRecordingVoice
            Layout.fillWidth: true
            implicitHeight: problemRow.implicitHeight + 12
            color: palette.window
            RowLayout {
                id: problemRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 8
                IconImage {
                    name: AppStyle.iconName("exclamationmark.triangle.fill")
                    sourceSize: Qt.size(14, 14)
                    color: root.secondaryText
                }
                Label {
                    objectName: "demoMicrophoneProblemText"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: root.session.microphoneProblem
                    textFormat: Text.PlainText
                    color: root.secondaryText
                    font.pointSize: Qt.application.font.pointSize * 0.88
                }
            }
        }

        // The composer.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: composerRow.implicitHeight + 20
            color: palette.window
            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.12)
            }
            RowLayout {
                id: composerRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                spacing: 10

                ToolButton {
                    id: photoButton
                    objectName: "demoPhotoButton"
                    icon.name: AppStyle.iconName("camera.fill")
                    icon.color: root.secondaryText
                    flat: true
                    // The tip shows under the pointer, whatever the platform's hover hint.
                    hoverEnabled: true
                    // The chooser takes the pointer without the button seeing it leave: the
                    // tip goes with the click and comes back only once the pointer has left
                    // and returned.
                    property bool tipDismissed: false
                    onHoveredChanged: if (!hovered) tipDismissed = false
                    onClicked: {
                        tipDismissed = true
                        photoChooser.open(root.Window.window)
                    }
                    Accessible.name: "Photo"
                    ToolTip.visible: hovered && !tipDismissed
                    ToolTip.text: "Add a photo"
                }
                TextField {
                    id: messageField
                    objectName: "demoMessageField"
                    Layout.fillWidth: true
                    placeholderText: "Message"
                    placeholderTextColor: AppStyle.textOn(palette.placeholderText, palette.base)
                    text: root.session.composerText
                    onTextEdited: root.session.composerText = text
                    onAccepted: root.session.sendDemoMessage()
                    background: Rectangle {
                        implicitHeight: 34
                        radius: 17
                        color: palette.base
                        border.color: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                              palette.windowText.b, 0.2)
                        FocusMark {
                            control: messageField
                            shown: messageField.activeFocus
                            outset: 1
                            radius: parent.radius + 1
                        }
                    }
                    leftPadding: 14
                    rightPadding: 14
                }
                ToolButton {
                    objectName: "demoSendButton"
                    visible: root.session.composerText !== ""
                    icon.name: AppStyle.iconName("arrow.up.circle.fill")
                    icon.color: AppStyle.accentColor
                    icon.width: 28
                    icon.height: 28
                    flat: true
                    onClicked: root.session.sendDemoMessage()
                    Accessible.name: "Send"
                }
                ToolButton {
                    objectName: "demoMicrophoneButton"
                    visible: root.session.composerText === ""
                    icon.name: AppStyle.iconName(root.session.isRecordingVoice ? "stop.fill"
                                                                               : "mic.fill")
                    icon.color: root.session.isRecordingVoice ? root.red : root.secondaryText
                    flat: true
                    onClicked: root.session.toggleDemoVoiceRecording()
                    Accessible.name: root.session.isRecordingVoice ? "Stop recording"
                                                                   : "Record a voice message"
                }
            }
        }
    }

    // The desktop's own chooser where its portal or its Qt platform theme offers one, else
    // Palomet's.
    FileChooser {
        id: photoChooser
        objectName: "demoPhotoChooser"
        title: "Choose a Photo"
        nameFilters: ["Images and videos (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic *.mp4 *.mov *.webm *.mkv)",
                      "All files (*)"]
        onChosen: file => root.session.pickPhoto(file)
        onOwnChooserNeeded: {
            ownPhotoChooser.active = true
            ownPhotoChooser.item.open()
        }
    }
    Loader {
        id: ownPhotoChooser
        active: false
        sourceComponent: FileChooserDialog {
            chooser: photoChooser
        }
    }
}
