import QtQuick
import Palomet.App

// The window's root view: the screen the model asks for. The pairing screen is one view for
// both of its states, so its own state survives a change between them.
//
// Each screen is loaded by its file, not named as a type here: a type named in this file would
// be loaded with the window, and with it every screen's files and modules (the sign-in sheet's
// web engine among them). A launch then waits only for the screen it shows.
Item {
    id: root
    required property PMAppModel appModel

    readonly property Item currentView: loader.item

    // [file, objectName, the view's properties]
    readonly property var screen: {
        switch (root.appModel.screen) {
        case PMAppModel.Welcome:
            return ["../Onboarding/WelcomeView.qml", "welcomeView", {appModel: root.appModel}]
        case PMAppModel.NeedsPairing:
        case PMAppModel.Pairing:
            return ["../Onboarding/PairingRootView.qml", "pairingRootView", {appModel: root.appModel}]
        case PMAppModel.Ready:
            return ["../Conversations/MessagesRootView.qml", "messagesRootView", {appModel: root.appModel}]
        default:
            return ["LoadingView.qml", "loadingView",
                    {status: Qt.binding(() => root.appModel.connectionStatusText)}]
        }
    }
    onScreenChanged: show()
    Component.onCompleted: show()

    function show() {
        const url = Qt.resolvedUrl(screen[0])
        if (loader.source === url)
            return
        const properties = screen[2]
        properties.objectName = screen[1]
        loader.setSource(url, properties)
    }

    Loader {
        id: loader
        anchors.fill: parent
    }
}
