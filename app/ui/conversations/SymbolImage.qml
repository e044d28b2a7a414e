import QtQuick
import QtQuick.Controls.impl
import Palomet.Rules

// A symbol of the screens by its name ("arrow.up", "doc", ...), drawn from the icon theme in one
// colour at a square size.
IconImage {
    property string symbol
    property int size: 16
    name: AppStyle.iconName(symbol)
    sourceSize: Qt.size(size, size)
    width: size
    height: size
}
