import QtQuick
import QtQuick.Controls

// A menu item whose icon is drawn in its label's colour. The style draws menu icons in the
// theme's own colours, which are made for one background: a dark glyph all but vanishes in a
// dark menu. Tinted, the icon follows the palette as the text does (highlighted too).
MenuItem {
    id: control
    icon.color: control.down || control.highlighted ? control.palette.highlightedText
                                                    : control.palette.text
}
