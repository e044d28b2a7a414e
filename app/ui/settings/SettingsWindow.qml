import QtQuick
import QtQuick.Controls
import Palomet.App
import Palomet.Rules

// The separate settings window, opened from the menu. The feedback form opens over it as a
// window of its own that keeps the settings window waiting while it is open.
ApplicationWindow {
    id: window
    objectName: "settingsWindow"
    required property PMAppModel appModel
    readonly property alias view: settingsView

    title: "Palomet Settings"
    width: 680
    height: 760
    minimumWidth: 620
    minimumHeight: 560
    visible: false

    // Qt 6.4's Fusion gives controls a light palette of its own whatever the desktop uses, while
    // plain items follow the desktop: the window takes the desktop's colours for both, so a dark
    // desktop gets one dark window instead of dark cards with unreadable text on a light one.
    SystemPalette { id: desktopColours; colorGroup: SystemPalette.Active }
    SystemPalette { id: desktopDisabledColours; colorGroup: SystemPalette.Disabled }
    palette.window: desktopColours.window
    palette.windowText: desktopColours.windowText
    palette.base: desktopColours.base
    palette.alternateBase: desktopColours.alternateBase
    palette.text: desktopColours.text
    palette.button: desktopColours.button
    palette.buttonText: desktopColours.buttonText
    palette.highlight: desktopColours.highlight
    palette.highlightedText: desktopColours.highlightedText
    palette.placeholderText: desktopColours.placeholderText
    palette.light: desktopColours.light
    palette.midlight: desktopColours.midlight
    palette.mid: desktopColours.mid
    palette.dark: desktopColours.dark
    palette.shadow: desktopColours.shadow
    palette.disabled.windowText: desktopDisabledColours.windowText
    palette.disabled.text: desktopDisabledColours.text
    palette.disabled.buttonText: desktopDisabledColours.buttonText

    // Made for a usual screen, fitted to a smaller one (or to one under Wayland's panels) before
    // it first shows; the form scrolls to its last row at any height.
    Component.onCompleted: ScreenFit.fit(window)

    function showSettings() {
        show()
        raise()
        requestActivate()
    }

    // Each time the window shows, the notification permission is read again.
    onVisibleChanged: if (visible) settingsView.refresh()

    // Escape and Ctrl+W close the window, as its title bar's close button does.
    Shortcut {
        sequences: [StandardKey.Cancel, StandardKey.Close]
        onActivated: window.close()
    }

    SettingsView {
        id: settingsView
        anchors.fill: parent
        appModel: window.appModel
    }

    // A fresh form each time it opens; closing it in any way clears showFeedback.
    Loader {
        id: feedbackLoader
        active: settingsView.showFeedback
        sourceComponent: FeedbackView {
            transientParent: window
            onDismissed: settingsView.showFeedback = false
        }
        onLoaded: item.showForm()
    }
    readonly property FeedbackView feedbackView: feedbackLoader.item
}
