import QtQuick
import QtQuick.Controls.impl
import Palomet.Rules

// An icon named by the design's symbol ("qrcode"), drawn from the icon theme or our own SVGs
// and tinted in `color` like a symbol. The symbol name stays on the item.
IconImage {
    id: root
    property string symbol: ""
    property real size: 16

    name: AppStyle.iconName(symbol)
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    fillMode: Image.PreserveAspectFit
}
