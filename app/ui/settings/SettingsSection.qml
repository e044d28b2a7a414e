import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One group of the settings form: a title above a rounded card of rows (separated by thin
// lines), and an optional footer in small secondary text under the card.
ColumnLayout {
    id: section
    property string title: ""
    property string footer: ""
    // The rows; a row that is not visible takes no room and no separator.
    default property alias rows: card.rows

    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.62)

    spacing: 6
    Layout.fillWidth: true

    Label {
        visible: section.title !== ""
        text: section.title
        textFormat: Text.PlainText
        font.weight: Font.DemiBold
        leftPadding: 4
        Accessible.role: Accessible.Heading
    }

    Rectangle {
        id: frame
        Layout.fillWidth: true
        visible: card.visibleChildren.length > 0
        implicitHeight: card.implicitHeight + 8
        radius: 8
        color: section.dark ? Qt.lighter(palette.window, 1.35) : Qt.lighter(palette.window, 1.06)
        border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b,
                              0.14)
        border.width: 1

        ColumnLayout {
            id: card
            property alias rows: card.data
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 4
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 0
        }
    }

    Label {
        visible: section.footer !== ""
        Layout.fillWidth: true
        text: section.footer
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pointSize: Qt.application.font.pointSize * 0.88
        color: section.secondaryText
        leftPadding: 4
        rightPadding: 4
    }
}
