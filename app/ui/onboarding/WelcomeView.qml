import QtQuick
import QtQuick.Controls
import Palomet.App
import Palomet.Common
import Palomet.Rules

// The welcome screen of a first launch.
Rectangle {
    id: root
    required property PMAppModel appModel

    gradient: Gradient {
        GradientStop { position: 0.0; color: Qt.tint(palette.base, Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g, AppStyle.accentColor.b, 0.08)) }
        GradientStop { position: 1.0; color: palette.base }
    }

    PlaceholderView {
        anchors.fill: parent
        iconSource: "qrc:/palomet/icons/com.corvane.Palomet.svg"
        title: "Welcome to Palomet"
        text: "Read and answer the text messages of your Android phone on this computer."

        AccentButton {
            objectName: "getStartedButton"
            text: "Get Started"
            onClicked: {
                root.appModel.screen = PMAppModel.Loading
                root.appModel.requestStart(true)
            }
        }
    }
}
