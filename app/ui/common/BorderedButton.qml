import QtQuick
import QtQuick.Controls
import Palomet.Rules

// A secondary action of a screen: the desktop's own button, large, with an optional symbol.
Button {
    id: control
    property string symbol: ""

    font.pointSize: TextStyles.body
    leftPadding: 24
    rightPadding: 24
    topPadding: 9
    bottomPadding: 9
    icon.name: symbol === "" ? "" : AppStyle.iconName(symbol)
    icon.width: 18
    icon.height: 18
    icon.color: palette.buttonText

    FocusMark {
        radius: 6
    }
}
