import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Rules

// The prominent action of a screen: white text on a filled, tinted button (the accent colour
// unless the screen names another), with an optional symbol before the text. The fill is the
// tint's shade that white text reads on; hover and press only darken it.
Button {
    id: control
    property color tint: AppStyle.accentColor
    property string symbol: ""
    readonly property color fillColor: AppStyle.fillUnderWhiteText(tint)

    font.weight: Font.DemiBold
    font.pointSize: TextStyles.body
    leftPadding: 28
    rightPadding: 28
    topPadding: 10
    bottomPadding: 10

    contentItem: RowLayout {
        spacing: 8
        SymbolIcon {
            visible: control.symbol !== ""
            symbol: control.symbol
            size: 18
            color: "white"
        }
        Label {
            Layout.fillWidth: true
            text: control.text
            font: control.font
            color: "white"
            horizontalAlignment: control.symbol === "" ? Text.AlignHCenter : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 36
        radius: 8
        color: control.down ? Qt.darker(control.fillColor, 1.2)
                            : control.hovered ? Qt.darker(control.fillColor, 1.08) : control.fillColor
        FocusMark {
            control: control
            radius: parent.radius
        }
    }
}
