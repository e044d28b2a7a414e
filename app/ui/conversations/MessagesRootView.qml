import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common
import Palomet.Rules

// The two-pane conversation screen: the conversation list and the open conversation.
SplitView {
    id: root
    required property PMAppModel appModel
    orientation: Qt.Horizontal

    Pane {
        SplitView.preferredWidth: 320
        SplitView.minimumWidth: 260
        SplitView.maximumWidth: 480
        padding: 0
        background: Rectangle {
            color: palette.base
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Label {
                Layout.fillWidth: true
                Layout.margins: 16
                Layout.bottomMargin: 8
                text: "Messages"
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.5)
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "connectionStatus"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.bottomMargin: 8
                text: root.appModel.connectionStatusText
                textFormat: Text.PlainText
                color: palette.placeholderText
                visible: text !== ""
            }

            ListView {
                id: list
                objectName: "conversationList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: root.appModel.conversations
                reuseItems: true
                currentIndex: -1
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property string conversationID
                    required property string title
                    required property string snippet
                    required property bool unread
                    width: ListView.view.width
                    highlighted: conversationID === root.appModel.selectedConversationID
                    padding: 10
                    leftPadding: 16
                    rightPadding: 16

                    background: Rectangle {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        radius: 8
                        color: row.highlighted
                               ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g, AppStyle.accentColor.b, 0.18)
                               : row.hovered ? Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.05)
                                             : "transparent"
                    }

                    contentItem: RowLayout {
                        spacing: 12
                        Rectangle {
                            Layout.preferredWidth: 40
                            Layout.preferredHeight: 40
                            radius: 20
                            color: AppStyle.accentColor
                            Label {
                                anchors.centerIn: parent
                                text: row.title.length > 0 ? row.title.charAt(0).toUpperCase() : "?"
                                color: "white"
                                font.weight: Font.DemiBold
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: row.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: palette.text
                                font.weight: row.unread ? Font.Bold : Font.DemiBold
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.snippet
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: palette.placeholderText
                            }
                        }
                    }
                }
            }
        }
    }

    PlaceholderView {
        SplitView.fillWidth: true
        title: root.appModel.conversations.count > 0 ? "Select a conversation" : "No conversations"
        text: root.appModel.conversations.count > 0
              ? "Conversations open here in a later version."
              : "Your conversations appear here once your phone is connected."
    }
}
