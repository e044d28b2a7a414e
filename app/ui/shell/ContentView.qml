import QtQuick
import Palomet.App
import Palomet.Conversations
import Palomet.Onboarding

// The window's root view: the screen the model asks for. The pairing screen is one view for
// both of its states, so its own state survives a change between them.
Item {
    id: root
    required property PMAppModel appModel

    readonly property Item currentView: loader.item

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: {
            switch (root.appModel.screen) {
            case PMAppModel.Welcome:
                return welcome
            case PMAppModel.NeedsPairing:
            case PMAppModel.Pairing:
                return pairing
            case PMAppModel.Ready:
                return messages
            default:
                return loading
            }
        }
    }

    Component {
        id: welcome
        WelcomeView {
            objectName: "welcomeView"
            appModel: root.appModel
        }
    }
    Component {
        id: loading
        LoadingView {
            objectName: "loadingView"
            status: root.appModel.connectionStatusText
        }
    }
    Component {
        id: pairing
        PairingRootView {
            objectName: "pairingRootView"
            appModel: root.appModel
        }
    }
    Component {
        id: messages
        MessagesRootView {
            objectName: "messagesRootView"
            appModel: root.appModel
        }
    }
}
