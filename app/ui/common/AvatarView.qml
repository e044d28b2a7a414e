import QtQuick
import QtQuick.Controls
import Palomet.Rules

// The round badge of a person or a conversation: the title's initials on the phone's colour for
// it, or on a colour of the title's own.
Rectangle {
    id: root
    property string title: ""
    property string hexColor: ""
    property real size: 44

    width: size
    height: size
    radius: size / 2
    color: AppStyle.avatarColor(title, hexColor)

    Accessible.role: Accessible.Graphic
    Accessible.name: title

    Label {
        objectName: "avatarInitials"
        anchors.centerIn: parent
        text: AppStyle.avatarInitials(root.title)
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: AppStyle.avatarFontSize(root.size)
        font.weight: Font.DemiBold
    }
}
