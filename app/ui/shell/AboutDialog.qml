import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common

// "About Palomet": the application, its version and what it is for.
AppDialog {
    id: dialog
    objectName: "aboutDialog"
    property string version: ""

    title: "About Palomet"
    implicitWidth: 400
    footer: DialogButtonBox {
        padding: 12
        background: null
        Button {
            objectName: "aboutCloseButton"
            text: "Close"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            FocusMark {
                radius: 6
            }
        }
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 10

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            source: "qrc:/palomet/icons/com.corvane.Palomet.svg"
            sourceSize: Qt.size(88, 88)
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Palomet"
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.6)
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "aboutVersion"
            Layout.alignment: Qt.AlignHCenter
            text: "Version " + (dialog.version === "" ? "?" : dialog.version)
            opacity: 0.7
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Your phone's text messages on your computer."
        }
    }
}
