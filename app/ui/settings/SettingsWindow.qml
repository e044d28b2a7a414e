import QtQuick
import QtQuick.Controls
import Palomet.App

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

    function showSettings() {
        show()
        raise()
        requestActivate()
    }

    // Each time the window shows, the permission and the device identifier are read again.
    onVisibleChanged: if (visible) settingsView.refresh()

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
