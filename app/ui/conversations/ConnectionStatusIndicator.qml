import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The connection status in the list's toolbar: a green dot for exactly "Connected", an orange one
// for any other status, then the status itself; nothing while there is no status.
RowLayout {
    id: root
    property string status: ""
    // "", "green" or "orange".
    readonly property string dot: ConversationRules.connectionDot(status)

    visible: dot !== ""
    spacing: 4

    Rectangle {
        objectName: "connectionDot"
        Layout.alignment: Qt.AlignVCenter
        Layout.preferredWidth: 7
        Layout.preferredHeight: 7
        radius: 3.5
        color: root.dot === "green" ? "#34c759" : "#ff9500"
    }
    Label {
        objectName: "connectionStatusText"
        Layout.fillWidth: true
        text: root.status
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pointSize: TextStyles.caption
        color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.68)
    }
}
