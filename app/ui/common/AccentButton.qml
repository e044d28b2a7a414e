import QtQuick
import QtQuick.Controls
import Palomet.Rules

// The prominent action of a screen, in the application's accent colour.
Button {
    id: control
    font.weight: Font.DemiBold
    leftPadding: 28
    rightPadding: 28
    topPadding: 10
    bottomPadding: 10

    contentItem: Label {
        text: control.text
        font: control.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 36
        radius: 8
        color: control.down ? Qt.darker(AppStyle.accentColor, 1.15)
                            : control.hovered ? Qt.lighter(AppStyle.accentColor, 1.06) : AppStyle.accentColor
        border.width: control.visualFocus ? 2 : 0
        border.color: Qt.lighter(AppStyle.accentColor, 1.5)
    }
}
