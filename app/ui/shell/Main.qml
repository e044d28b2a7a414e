import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common
import Palomet.Settings

// The main window: the model's screen, the error alert, and the menus.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    required property PMAppModel appModel
    required property PalometApp application

    title: "Palomet"
    width: 1120
    height: 740
    minimumWidth: 980
    minimumHeight: 640
    visible: true

    menuBar: MenuBar {
        Menu {
            title: "&File"
            Action {
                text: "&Settings..."
                shortcut: "Ctrl+,"
                onTriggered: settingsWindow.showSettings()
            }
            MenuSeparator {}
            Action {
                text: "&Quit"
                shortcut: StandardKey.Quit
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: "&Help"
            Action {
                objectName: "aboutAction"
                text: "&About Palomet"
                onTriggered: aboutDialog.open()
            }
            Action {
                objectName: "checkForUpdatesAction"
                text: "Check for Updates..."
                onTriggered: {
                    const result = window.application.checkForUpdates()
                    updateDialog.title = result.title
                    updateDialog.text = result.text
                    updateDialog.open()
                }
            }
        }
    }

    ContentView {
        id: content
        objectName: "contentView"
        anchors.fill: parent
        appModel: window.appModel
    }

    ErrorAlert {
        appModel: window.appModel
    }

    AboutDialog {
        id: aboutDialog
        version: window.application.version
    }

    AppDialog {
        id: updateDialog
        objectName: "updateDialog"
        property string text: ""
        implicitWidth: 460
        standardButtons: Dialog.Ok
        Label {
            objectName: "updateText"
            width: updateDialog.availableWidth
            text: updateDialog.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }

    SettingsWindow {
        id: settingsWindow
        appModel: window.appModel
    }
}
