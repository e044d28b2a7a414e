import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtWebEngine
import Palomet.Common
import Palomet.Rules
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
    // A page that has not loaded within this time is given up, with a way to try again.
    property int loadTimeoutMs: GoogleSignInHosts.loadTimeoutMs
    property bool timedOut: false
    property url startAddress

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
                FocusMark {
                    radius: 6
                }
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
                if (loadRequest.status === WebEngineView.LoadStartedStatus) {
                    sheet.timedOut = false
                    loadTimer.restart()
                    return
                }
                loadTimer.stop()
                if (loadRequest.status === WebEngineView.LoadSucceededStatus) {
                    shownOnce = true
                    session.pageFinished(view.url)
                }
            }
            // Until the first page has drawn, the view is blank: a spinner says it is coming.
            property bool shownOnce: false
        }

        // Every load after the first shows as a thin bar over the page.
        ProgressBar {
            objectName: "signInProgressBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            visible: view.loading && view.shownOnce && !sheet.timedOut
            from: 0
            to: 100
            value: view.loadProgress
        }

        // The spinner on the sheet's own colour: the browser's empty page is white, and a light
        // spinner of a dark desktop vanished on it.
        Rectangle {
            objectName: "signInLoadingCover"
            anchors.fill: parent
            visible: busyIndicator.visible
            color: palette.window
        }
        BusyIndicator {
            id: busyIndicator
            objectName: "signInBusyIndicator"
            anchors.centerIn: parent
            width: 48
            height: 48
            running: visible
            visible: view.loading && !view.shownOnce && !sheet.timedOut
            palette.text: palette.windowText
        }

        Rectangle {
            objectName: "signInTimedOut"
            anchors.fill: parent
            visible: sheet.timedOut
            color: palette.window
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 400)
                spacing: 12
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "The sign-in page did not load within 60 seconds."
                    textFormat: Text.PlainText
                    font.weight: Font.DemiBold
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "Check your internet connection, then try again."
                    textFormat: Text.PlainText
                    opacity: 0.7
                }
                Button {
                    objectName: "signInTryAgainButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Try Again"
                    FocusMark {
                        radius: 6
                    }
                    onClicked: {
                        sheet.timedOut = false
                        const shown = view.url.toString()
                        if (shown === "" || shown === "about:blank")
                            view.url = sheet.startAddress
                        else
                            view.reload()
                    }
                }
            }
        }
    }

    // Escape leaves the sheet, also while the page has the keys and keeps Escape for itself.
    EscapeKeyWatcher {
        window: sheet.contentItem ? sheet.contentItem.Window.window : null
        enabled: sheet.opened
        onPressed: sheet.close()
    }

    Timer {
        id: loadTimer
        interval: sheet.loadTimeoutMs
        onTriggered: {
            view.stop()
            sheet.timedOut = true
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
        startAddress = address
        if (address.toString() !== "")
            view.url = address
    }
}
