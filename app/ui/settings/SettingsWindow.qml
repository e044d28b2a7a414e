import QtQuick
import QtQuick.Controls
import Palomet.App

// The separate settings window, opened from the menu.
ApplicationWindow {
    id: window
    objectName: "settingsWindow"
    required property PMAppModel appModel

    title: "Palomet Settings"
    width: 560
    height: 520
    minimumWidth: 480
    minimumHeight: 400
    visible: false

    function showSettings() {
        show()
        raise()
        requestActivate()
    }

    SettingsView {
        anchors.fill: parent
        appModel: window.appModel
    }
}
