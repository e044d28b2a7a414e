import QtQuick
import QtQuick.Controls
import Palomet.Common

// The answer of "Check for Updates...": a title and a text, with OK.
AppDialog {
    id: updateDialog
    objectName: "updateDialog"
    property string text: ""
    implicitWidth: 460
    footer: DialogButtonBox {
        padding: 12
        background: null
        Button {
            objectName: "updateOkButton"
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            FocusMark {
                radius: 6
            }
        }
    }
    Label {
        objectName: "updateText"
        width: updateDialog.availableWidth
        text: updateDialog.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
}
