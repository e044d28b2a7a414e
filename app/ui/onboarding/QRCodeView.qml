import QtQuick
import QtQuick.Controls
import Palomet.Common
import Palomet.Rules

// A text as a sharp QR code stretched to the item; when the text makes no code, the text itself,
// selectable, so that it can still be copied.
Item {
    id: root
    property string text: ""
    readonly property bool hasImage: code.hasImage

    QrCodeItem {
        id: code
        objectName: "qrCodeImage"
        anchors.fill: parent
        text: root.text
        visible: hasImage
    }

    TextEdit {
        objectName: "qrCodeText"
        anchors.fill: parent
        visible: !code.hasImage
        text: root.text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        verticalAlignment: TextEdit.AlignVCenter
        font.family: "monospace"
        font.pointSize: TextStyles.footnote
        color: palette.text
        selectionColor: palette.highlight
        selectedTextColor: palette.highlightedText
    }
}
