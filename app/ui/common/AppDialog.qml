import QtQuick
import QtQuick.Controls

// The look of every dialog of the application: a titled card with room around its content,
// centred over the window, dimming what is behind it.
Dialog {
    id: dialog
    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 20
    topPadding: 8
    width: Math.min(implicitWidth, (parent ? parent.width : 480) - 48)

    header: Label {
        text: dialog.title
        visible: text !== ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
        bottomPadding: 4
        font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.15)
        font.weight: Font.DemiBold
    }

    background: Rectangle {
        color: palette.window
        radius: 10
        border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.18)
        border.width: 1
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.28)
    }
}
