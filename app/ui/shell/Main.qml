import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common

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

    // Qt 6.4's Fusion gives controls a light palette of its own whatever the desktop uses, while
    // plain items follow the desktop: the window takes the desktop's colours for both, so that on
    // a dark desktop the fields, buttons, menus and dialogs are as dark as the window around them
    // (and their texts readable).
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

    // The conversation list, when it is the screen shown.
    readonly property Item messagesView: content.currentView
        && content.currentView.objectName === "messagesRootView" ? content.currentView : null

    menuBar: MenuBar {
        FittedMenu {
            title: "&File"
            delegate: ShortcutMenuItem {}
            Action {
                objectName: "newMessageAction"
                text: "&New Message"
                shortcut: StandardKey.New
                enabled: window.messagesView !== null
                onTriggered: window.messagesView.startNewMessage()
            }
            Action {
                objectName: "findAction"
                text: "&Find Conversation"
                shortcut: StandardKey.Find
                enabled: window.messagesView !== null
                onTriggered: window.messagesView.focusSearch()
            }
            Action {
                objectName: "refreshAction"
                text: "&Refresh Conversations"
                shortcut: "Ctrl+R"
                enabled: window.messagesView !== null
                onTriggered: window.messagesView.refresh()
            }
            MenuSeparator {}
            Action {
                objectName: "settingsAction"
                text: "&Settings..."
                shortcut: "Ctrl+,"
                onTriggered: window.openSettings()
            }
            MenuSeparator {}
            Action {
                objectName: "closeWindowAction"
                text: "&Close Window"
                shortcut: "Ctrl+W"
                onTriggered: window.close()
            }
            Action {
                objectName: "quitAction"
                text: "&Quit"
                shortcut: "Ctrl+Q"
                onTriggered: window.application.quit()
            }
        }
        FittedMenu {
            title: "&Help"
            delegate: ShortcutMenuItem {}
            Action {
                objectName: "aboutAction"
                text: "&About Palomet"
                onTriggered: window.openAbout()
            }
            Action {
                objectName: "checkForUpdatesAction"
                text: "Check for Updates..."
                onTriggered: window.checkForUpdates()
            }
        }
    }

    // With a paired session the window only hides: the session, its notifications and quick
    // replies go on in the background until File > Quit.
    onClosing: (close) => {
        if (window.application.closeToBackground())
            close.accepted = false
    }

    ContentView {
        id: content
        objectName: "contentView"
        anchors.fill: parent
        appModel: window.appModel
    }

    // Everything below is made on first use and loaded by its file: a type named in this file
    // loads with the window, and the window's first frame waits for nothing it does not show.

    // The alert exists only while there is an error to show.
    // A screen that shows the error itself (the pairing screen's red line) gets no alert.
    readonly property bool showsError: appModel.hasErrorMessage
        && !(content.currentView && content.currentView.showsErrorMessage === true)
    onShowsErrorChanged: showError()
    Component.onCompleted: showError()
    function showError() {
        if (showsError)
            errorLoader.setSource("ErrorAlert.qml", {appModel: window.appModel})
        else
            errorLoader.source = ""
    }
    Loader {
        id: errorLoader
    }

    function openAbout() {
        if (!aboutLoader.item)
            aboutLoader.setSource("AboutDialog.qml", {version: window.application.version})
        aboutLoader.item.open()
    }
    function checkForUpdates() {
        const result = window.application.checkForUpdates()
        if (!updateLoader.item)
            updateLoader.setSource("UpdateDialog.qml")
        updateLoader.item.title = result.title
        updateLoader.item.text = result.text
        updateLoader.item.open()
    }
    function openSettings() {
        if (!settingsLoader.item)
            settingsLoader.setSource("../Settings/SettingsWindow.qml", {appModel: window.appModel})
        settingsLoader.item.showSettings()
    }

    Loader {
        id: aboutLoader
    }
    Loader {
        id: updateLoader
    }
    Loader {
        id: settingsLoader
    }
}
