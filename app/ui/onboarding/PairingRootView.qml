import QtQuick
import QtQuick.Controls
import Palomet.App
import Palomet.Common
import Palomet.Demo
import Palomet.Rules

// The pairing screen, for both the "needs pairing" and the "pairing" states.
Rectangle {
    id: root
    required property PMAppModel appModel
    property bool showDemo: false

    gradient: Gradient {
        GradientStop { position: 0.0; color: Qt.tint(palette.base, Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g, AppStyle.accentColor.b, 0.08)) }
        GradientStop { position: 1.0; color: palette.base }
    }

    PlaceholderView {
        anchors.fill: parent
        iconSource: "qrc:/palomet/icons/com.corvane.Palomet.svg"
        title: "Pair your phone"
        text: root.appModel.pairingStatusText !== ""
              ? root.appModel.pairingStatusText
              : "Pairing with your phone is not available in this version yet."

        Button {
            objectName: "tryDemoButton"
            flat: true
            text: "Don't have Google Messages? <b>Try Demo</b>"
            contentItem: Label {
                text: parent.text
                textFormat: Text.StyledText
                opacity: 0.75
            }
            onClicked: root.showDemo = true
        }
    }

    // The demo, over the whole window; closing it leaves the pairing state as it was.
    Loader {
        active: root.showDemo
        sourceComponent: Popup {
            objectName: "demoSheet"
            parent: Overlay.overlay
            modal: true
            padding: 0
            x: 16
            y: 16
            width: Math.max(600, parent.width - 32)
            height: Math.max(500, parent.height - 32)
            closePolicy: Popup.CloseOnEscape
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.28) }
            background: Rectangle {
                color: palette.window
                radius: 10
                clip: true
            }
            onClosed: root.showDemo = false
            Component.onCompleted: open()

            DemoView {
                anchors.fill: parent
                onDismissed: root.showDemo = false
            }
        }
    }
}
