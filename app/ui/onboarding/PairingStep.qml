import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// One numbered instruction of the pairing screen; words in double asterisks are bold.
RowLayout {
    id: root
    property int number: 1
    property string text: ""
    spacing: 12

    Rectangle {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
        radius: 14
        // The green's shade under which the white number reads.
        color: AppStyle.fillUnderWhiteText(OnboardingRules.systemGreen)
        Label {
            anchors.centerIn: parent
            text: root.number
            color: "white"
            font.pixelSize: 14
            font.bold: true
        }
    }
    Label {
        objectName: "pairingStepText"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        text: OnboardingRules.styledText(root.text)
        textFormat: Text.StyledText
        wrapMode: Text.WordWrap
        font.pointSize: TextStyles.body
    }
}
