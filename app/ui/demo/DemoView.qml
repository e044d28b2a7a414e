import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// Demo mode: a banner that says the data is sample data, the sample conversations and, for the
// selected one, its scripted thread with a working composer. Nothing here reaches the model or
// the network. The presenter shows it (at least 600 x 500) and hides it again on `dismissed`
// ("Exit Demo"); when the view goes, a running voice note stops.
Rectangle {
    id: root
    objectName: "demoView"
    readonly property DemoSession session: demoSession
    signal dismissed()

    implicitWidth: 900
    implicitHeight: 640
    color: palette.window

    // Qt 6.4's Fusion gives controls a light palette of its own whatever the desktop uses, while
    // plain items follow the desktop: the demo takes the desktop's colours for both.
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
    // Texts take the window's colours explicitly: list delegates otherwise draw with the item
    // views' own palette.
    readonly property color primaryText: palette.windowText
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.62)

    DemoSession {
        id: demoSession
        objectName: "demoSession"
    }
    // The microphone and the timer end with the demo, however it closes.
    Component.onDestruction: demoSession.end()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The banner.
        Rectangle {
            objectName: "demoBanner"
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 16
            // From the accent's shade under white text down to a darker one: no part of it is
            // lighter than the white text can bear.
            gradient: Gradient {
                GradientStop { position: 0.0; color: AppStyle.accentFillColor }
                GradientStop { position: 1.0; color: Qt.darker(AppStyle.accentFillColor, 1.15) }
            }
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 6
                IconImage {
                    name: AppStyle.iconName("eye.fill")
                    sourceSize: Qt.size(14, 14)
                    color: "white"
                }
                Label {
                    Layout.fillWidth: true
                    text: "Demo Mode — this is sample data"
                    textFormat: Text.PlainText
                    color: "white"
                    font.pointSize: Qt.application.font.pointSize * 0.88
                    font.weight: Font.DemiBold
                }
            }
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            // The sidebar.
            Rectangle {
                id: sidebar
                SplitView.minimumWidth: 240
                SplitView.preferredWidth: 280
                SplitView.maximumWidth: 400
                color: root.dark ? Qt.darker(palette.window, 1.15) : Qt.darker(palette.window, 1.03)

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 10
                        Layout.topMargin: 10
                        Layout.bottomMargin: 8
                        Label {
                            Layout.fillWidth: true
                            text: "Messages"
                            color: root.primaryText
                            font.pointSize: Qt.application.font.pointSize * 1.35
                            font.weight: Font.Bold
                        }
                        Button {
                            objectName: "exitDemoButton"
                            text: "Exit Demo"
                            FocusMark {
                                radius: 6
                            }
                            onClicked: {
                                demoSession.end()
                                root.dismissed()
                            }
                        }
                    }

                    ListView {
                        id: conversationList
                        objectName: "demoConversationList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: demoSession.conversations
                        currentIndex: {
                            for (let i = 0; i < demoSession.conversations.length; ++i) {
                                if (demoSession.conversations[i].name === demoSession.selectedContact)
                                    return i
                            }
                            return -1
                        }
                        ScrollBar.vertical: ScrollBar {}

                        delegate: ItemDelegate {
                            id: row
                            required property var modelData
                            required property int index
                            readonly property bool selected: ListView.isCurrentItem
                            objectName: "demoConversation " + modelData.name
                            width: ListView.view.width
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 8
                            bottomPadding: 8
                            highlighted: selected
                            onClicked: demoSession.selectedContact = modelData.name

                            readonly property color washColor: row.selected
                                ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g,
                                          AppStyle.accentColor.b, root.dark ? 0.38 : 0.22)
                                : row.hovered ? Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                        palette.windowText.b, 0.06)
                                              : "transparent"
                            // The softened text, as dark (or light) as reading on the row needs.
                            readonly property color secondaryText: AppStyle.textOn(
                                root.secondaryText, Qt.tint(sidebar.color, washColor))

                            background: Rectangle {
                                anchors.fill: parent
                                anchors.leftMargin: 6
                                anchors.rightMargin: 6
                                radius: 8
                                color: row.washColor
                            }

                            contentItem: RowLayout {
                                spacing: 12
                                Rectangle {
                                    width: 44
                                    height: 44
                                    radius: 22
                                    color: AppStyle.avatarColor(row.modelData.name, "")
                                    Label {
                                        anchors.centerIn: parent
                                        text: AppStyle.avatarInitials(row.modelData.name)
                                        color: "white"
                                        font.pixelSize: AppStyle.avatarFontSize(44)
                                        font.weight: Font.DemiBold
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 3
                                    RowLayout {
                                        Layout.fillWidth: true
                                        Label {
                                            Layout.fillWidth: true
                                            text: row.modelData.name
                                            textFormat: Text.PlainText
                                            color: root.primaryText
                                            font.weight: Font.DemiBold
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                        }
                                        Label {
                                            text: row.modelData.time
                                            textFormat: Text.PlainText
                                            color: row.secondaryText
                                            font.pointSize: Qt.application.font.pointSize * 0.86
                                        }
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: row.modelData.lastMessage
                                        textFormat: Text.PlainText
                                        color: row.secondaryText
                                        font.pointSize: Qt.application.font.pointSize * 0.94
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                    }
                                }
                                Rectangle {
                                    objectName: "unreadDot"
                                    visible: row.modelData.unread
                                    width: 10
                                    height: 10
                                    radius: 5
                                    color: root.dark ? "#34c759" : "#28a745"
                                }
                            }
                        }
                    }
                }
            }

            // The detail pane.
            Item {
                SplitView.fillWidth: true
                SplitView.minimumWidth: 300

                DemoMessageDetailView {
                    id: detail
                    objectName: "demoDetail"
                    anchors.fill: parent
                    visible: demoSession.selectedContact !== ""
                    session: demoSession
                    contactName: demoSession.selectedContact
                    primaryText: root.primaryText
                }
                Label {
                    objectName: "demoNoSelection"
                    anchors.centerIn: parent
                    visible: demoSession.selectedContact === ""
                    text: "Select a conversation"
                    color: root.secondaryText
                }
            }
        }
    }
}
