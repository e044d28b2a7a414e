import QtQuick
import QtQuick.Controls

// The look of every dialog of the application: a titled card with room around its content,
// centred over the window, dimming what is behind it.
Dialog {
    id: dialog
    modal: true
    // Over the whole window whatever item made it: a dialog made by a Loader would otherwise take
    // the Loader's empty size as its room and lay out at a negative width.
    parent: Overlay.overlay
    anchors.centerIn: parent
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

    // The buttons sit on the card: the style's own square strip hid its rounded bottom corners.
    footer: DialogButtonBox {
        visible: count > 0
        padding: 12
        background: null
    }

    // Return presses the dialog's button, as Escape closes the dialog: the first button takes the
    // keys as the dialog opens, marked as the one Return presses, unless something inside took
    // them already.
    onOpened: {
        const first = footer && footer.count > 0 ? footer.itemAt(0) : null
        if (first && !contentItem.activeFocus)
            first.forceActiveFocus(Qt.TabFocusReason)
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
