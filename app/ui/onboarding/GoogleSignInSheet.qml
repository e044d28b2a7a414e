import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtWebEngine
import Palomet.Common
import Palomet.Onboarding

// "Sign in with Google": the accounts host's account chooser in a web view with a browser
// profile of its own that keeps nothing on disk, so every presentation starts signed out. Once
// the sign-in reaches the Messages web host with the sign-in cookies set, `cookiesExtracted`
// reports them (once). Only https pages load.
AppDialog {
    id: sheet
    objectName: "googleSignInSheet"
    signal cookiesExtracted(var cookies)
    signal cancelled()
    property alias accountsHost: session.accountsHost
    property alias messagesWebHost: session.messagesWebHost
    readonly property alias webView: view
    readonly property alias session: session

    title: "Sign in with Google"
    padding: 0
    topPadding: 0
    closePolicy: Popup.CloseOnEscape
    // Sized and placed over the whole window, wherever the sheet is declared.
    parent: Overlay.overlay
    width: Math.max(500, Math.min((parent ? parent.width : 500) - 48, 620))
    height: Math.min(Math.max(600, (parent ? parent.height : 600) * 0.85),
                     (parent ? parent.height : 600) - 16)

    header: Item {
        implicitHeight: bar.implicitHeight + 20
        RowLayout {
            id: bar
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            Button {
                objectName: "signInCancelButton"
                text: "Cancel"
                onClicked: sheet.cancelled()
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pointSize: TextStyles.body * 1.1
                font.weight: Font.DemiBold
            }
            // Balances the Cancel button so that the title sits in the middle.
            Item {
                Layout.preferredWidth: 72
            }
        }
    }

    contentItem: Item {
        clip: true
        WebEngineView {
            id: view
            objectName: "signInWebView"
            anchors.fill: parent
            // A profile of this presentation alone: off the record, cookies in memory only.
            profile: WebEngineProfile {
                offTheRecord: true
            }
            onNavigationRequested: function (request) {
                if (!session.isAllowedPage(request.url))
                    request.action = WebEngineNavigationRequest.IgnoreRequest
            }
            onLoadingChanged: function (loadRequest) {
                if (loadRequest.status === WebEngineView.LoadSucceededStatus)
                    session.pageFinished(view.url)
            }
        }
    }

    GoogleSignInSession {
        id: session
        profile: view.profile
        accountsHost: GoogleSignInHosts.accountsHost
        messagesWebHost: GoogleSignInHosts.messagesWebHost
        onCookiesExtracted: function (cookies) {
            sheet.cookiesExtracted(cookies)
        }
    }

    // The cookie store is listened to before the first page loads.
    Component.onCompleted: {
        const address = session.start()
        if (address.toString() !== "")
            view.url = address
    }
}
