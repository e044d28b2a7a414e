import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common

// The "Error" alert over every screen: shown while the model holds an error message; its "OK"
// clears the message, so the alert stays away until the next error.
AppDialog {
    id: dialog
    objectName: "errorAlert"
    required property PMAppModel appModel

    title: "Error"
    implicitWidth: 440
    closePolicy: Popup.CloseOnEscape
    visible: appModel.hasErrorMessage

    Label {
        objectName: "errorMessage"
        width: dialog.availableWidth
        text: dialog.appModel.errorMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        padding: 16
        topPadding: 4
        Button {
            objectName: "errorOkButton"
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            FocusMark {
                radius: 6
            }
        }
    }

    // Any way out (OK, Escape) dismisses the error itself.
    onClosed: appModel.clearErrorMessage()
}
