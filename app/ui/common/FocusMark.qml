import QtQuick
import Palomet.Rules

// Where the keyboard stands: a ring in the desktop's highlight colour around a control, shown
// while the control has the focus from the keyboard (Tab, Shift+Tab). The ring keeps clear of the
// control's own fill, so that it shows on a tinted button as on a plain one, and its colour is
// the highlight's shade that stands 3:1 apart from the colours around it, light or dark.
Rectangle {
    id: mark
    objectName: "focusMark"
    // The control whose focus is shown; a control shows it while it has visual (keyboard)
    // focus, any other item (a list) while it has the active focus.
    property Item control: parent
    property bool shown: control !== null && (control.visualFocus !== undefined
                                              ? control.visualFocus
                                                || (control.activeFocus && keptThroughWindowChange)
                                              : control.activeFocus)
    // The keys leave with the window (another window takes them) or for a popup and come back
    // "from the window" or "from the popup", which Qt does not count as the keyboard's focus: a
    // control marked before keeps its mark. Any other move of the focus ends that.
    property bool keptThroughWindowChange: false
    Connections {
        target: mark.control
        ignoreUnknownSignals: true
        function onVisualFocusChanged() {
            if (mark.control.visualFocus)
                mark.keptThroughWindowChange = true
        }
        function onActiveFocusChanged() {
            if (!mark.control.visualFocus
                    && mark.control.focusReason !== Qt.ActiveWindowFocusReason
                    && mark.control.focusReason !== Qt.PopupFocusReason)
                mark.keptThroughWindowChange = false
        }
    }
    // How far outside the control the ring lies (a negative value draws it inside).
    property real outset: 3
    // The ring's colour before it is shaded, and the colours it must stand apart from: the
    // window's and the fields' unless the ring lies on something else (a bubble, a selected row).
    property color ink: palette.highlight
    property var around: [palette.window, palette.base]

    anchors.fill: parent
    anchors.margins: -outset
    visible: shown
    z: 100
    color: "transparent"
    radius: 6
    border.width: 2
    border.color: AppStyle.markOn(ink, around)
}
