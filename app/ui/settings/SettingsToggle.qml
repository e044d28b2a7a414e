import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A switch row: its text at the leading edge and the switch at the trailing edge. A disabled
// row stays visible, greyed, with its value kept.
ItemDelegate {
    id: row
    property bool checked: false
    // The user flipped the switch (not a change of `checked` from outside).
    signal toggled(bool checked)

    Layout.fillWidth: true
    leftPadding: 0
    rightPadding: 0
    topPadding: 7
    bottomPadding: 7
    hoverEnabled: false
    background: null
    onClicked: row.toggled(!row.checked)

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: row.checked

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
            objectName: row.objectName + "Switch"
            checked: row.checked
            enabled: row.enabled
            padding: 0
            focusPolicy: Qt.NoFocus
            // The switch follows `checked` only; a click is the row's.
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => row.checked)
                row.toggled(wanted)
            }
        }
    }
}
