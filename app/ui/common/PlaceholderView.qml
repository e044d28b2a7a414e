import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A calm, centred stand-in for a screen: an icon, a title and one line of text.
Item {
    id: root
    property string iconSource: ""
    property string title: ""
    property string text: ""
    default property alias extra: actions.data

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * 24, 440)
        spacing: 12

        Image {
            Layout.alignment: Qt.AlignHCenter
            visible: root.iconSource !== ""
            source: root.iconSource
            sourceSize: Qt.size(96, 96)
            Layout.preferredWidth: 96
            Layout.preferredHeight: 96
        }
        Label {
            objectName: "placeholderTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            textFormat: Text.PlainText
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.8)
            font.weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "placeholderText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            opacity: 0.7
            visible: text !== ""
        }
        RowLayout {
            id: actions
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            spacing: 12
        }
    }
}
