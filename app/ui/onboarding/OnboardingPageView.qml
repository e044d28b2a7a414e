import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// One introduction page of the welcome screen: symbol, title, subtitle and detail, centred.
Item {
    id: root
    // {symbol, iconColor, title, subtitle, detail}
    property var page: ({})
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.68)
    // Softer than the subtitle, and still reading at 4.5:1 on a light or a dark window.
    readonly property color tertiaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                  palette.windowText.b, 0.6)

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        spacing: 16

        Item { Layout.fillHeight: true }

        SymbolIcon {
            objectName: "pageIcon"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 6
            symbol: root.page.symbol || ""
            size: 56
            color: root.page.iconColor || palette.windowText
        }
        Label {
            objectName: "pageTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.page.title || ""
            textFormat: Text.PlainText
            font.pointSize: TextStyles.largeTitle
            font.weight: Font.Bold
        }
        Label {
            objectName: "pageSubtitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.page.subtitle || ""
            textFormat: Text.PlainText
            font.pointSize: TextStyles.title3
            color: root.secondaryText
        }
        Label {
            objectName: "pageDetail"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.preferredWidth: Math.min(480, root.width - 64)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.page.detail || ""
            textFormat: Text.PlainText
            font.pointSize: TextStyles.body
            color: root.tertiaryText
        }

        Item { Layout.fillHeight: true }
    }
}
