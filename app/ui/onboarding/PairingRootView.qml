import QtQuick
import QtQuick.Controls
import Palomet.App
import Palomet.Common
import Palomet.Rules

// The pairing screen, for both the "needs pairing" and the "pairing" states.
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
        title: "Pair your phone"
        text: root.appModel.pairingStatusText !== ""
              ? root.appModel.pairingStatusText
              : "Pairing with your phone is not available in this version yet."
    }
}
