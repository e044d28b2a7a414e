import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown while the model starts: a spinner and the connection status.
Item {
    id: root
    property string status: ""

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        BusyIndicator {
            objectName: "loadingIndicator"
            Layout.alignment: Qt.AlignHCenter
            running: root.visible
        }
        Label {
            objectName: "loadingStatus"
            Layout.alignment: Qt.AlignHCenter
            text: root.status === "" ? "Loading..." : root.status
            textFormat: Text.PlainText
            color: palette.placeholderText
        }
    }
}
