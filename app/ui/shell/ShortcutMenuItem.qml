import QtQuick
import QtQuick.Controls
import Palomet.Common
import Palomet.Rules

// An item of the window's menus: its text, and at the right its action's shortcut as the desktop
// writes it ("Ctrl+Q"), so the keys can be learnt from the menu. The item is as wide as both; an
// icon is drawn in the label's colour.
TintedMenuItem {
    id: control
    readonly property string shortcutText: action ? AppStyle.shortcutText(action.shortcut) : ""

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding
                            + (shortcutText !== "" ? shortcutLabel.implicitWidth + 32 : 0))

    Label {
        id: shortcutLabel
        objectName: "shortcutText"
        anchors.right: parent.right
        anchors.rightMargin: control.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: text !== ""
        text: control.shortcutText
        textFormat: Text.PlainText
        font: control.font
        color: control.highlighted ? control.palette.highlightedText : control.palette.text
        opacity: control.enabled ? 0.7 : 0.4
    }
}
