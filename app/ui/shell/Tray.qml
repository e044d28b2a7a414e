import QtQuick
import Qt.labs.platform as Platform
import Palomet.App

// The tray entry: Qt speaks the desktop's StatusNotifierItem protocol for it. Made only where a
// tray host runs (TrayEntry).
Platform.SystemTrayIcon {
    id: tray
    required property PalometApp application
    required property TrayEntry entry

    visible: true
    icon.name: "com.corvane.Palomet"
    icon.source: "qrc:/palomet/icons/com.corvane.Palomet.svg"
    tooltip: entry.toolTip

    onActivated: (reason) => {
        if (reason === Platform.SystemTrayIcon.Trigger)
            tray.application.toggleWindow()
    }

    menu: Platform.Menu {
        objectName: "trayMenu"
        Platform.MenuItem {
            objectName: "trayOpenItem"
            text: "Open Palomet"
            onTriggered: tray.application.showWindow("")
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            objectName: "trayQuitItem"
            text: "Quit"
            onTriggered: tray.application.quit()
        }
    }
}
