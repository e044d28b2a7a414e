import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// A switch row: its text at the leading edge and the switch at the trailing edge; a click
// anywhere on the row flips it. A disabled row stays visible, greyed, with its value kept.
Control {
    id: row
    property string text: ""
    property bool checked: false
    // The user flipped the switch (not a change of `checked` from outside).
    signal toggled(bool checked)

    Layout.fillWidth: true
    leftPadding: 0
    rightPadding: 0
    topPadding: 7
    bottomPadding: 7

    TapHandler {
        enabled: row.enabled
        onTapped: row.toggled(!row.checked)
    }

    contentItem: RowLayout {
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: row.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            opacity: row.enabled ? 1 : 0.45
        }
        Switch {
            id: toggle
            objectName: row.objectName + "Switch"
            checked: row.checked
            enabled: row.enabled
            padding: 0
            Accessible.name: row.text
            // A rounded track in the accent colour when on, as desktop switches draw it.
            indicator: Rectangle {
                implicitWidth: 38
                implicitHeight: 22
                x: parent.leftPadding
                y: (parent.height - height) / 2
                radius: height / 2
                color: parent.checked ? AppStyle.accentColor
                                      : Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                palette.windowText.b, 0.22)
                opacity: parent.enabled ? 1 : 0.45
                Behavior on color { ColorAnimation { duration: 120 } }
                FocusMark {
                    control: toggle
                    radius: height / 2
                }
                Rectangle {
                    width: 18
                    height: 18
                    radius: 9
                    y: 2
                    x: parent.parent.checked ? parent.width - width - 2 : 2
                    color: "white"
                    border.color: Qt.rgba(0, 0, 0, 0.12)
                    Behavior on x { NumberAnimation { duration: 120 } }
                }
            }
            // The switch shows `checked` only; what the user wants goes out through the row.
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => row.checked)
                row.toggled(wanted)
            }
        }
    }
}
