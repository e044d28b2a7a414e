import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common
import Palomet.Rules

// The pairing screen, for both the "needs pairing" and the "pairing" states: how to pair, the
// two ways to start (QR code, Google account), their progress (QR code, emoji, spinner, status
// line, error line) and the way to the demo. Every choice here is remade from the model's
// published pairing state; the screen's own state is which of its two sheets is open.
GradientBackground {
    id: root
    required property PMAppModel appModel
    property bool showDemo: false
    property bool showGoogleSignIn: false

    // "emoji", "qrCode", "connecting", "working" or "steps".
    readonly property string card: OnboardingRules.pairingCard(
        appModel.hasGaiaPairingEmoji ? appModel.gaiaPairingEmoji : null,
        appModel.hasPairingQRCodeURL ? appModel.pairingQRCodeURL : null,
        appModel.isGaiaPairing,
        appModel.screen === PMAppModel.Pairing && !appModel.hasErrorMessage)
    // The screen's red line says what went wrong: the window shows no alert for it as well.
    readonly property bool showsErrorMessage: true
    readonly property bool isPairingInProgress: OnboardingRules.isPairingInProgress(
        appModel.hasGaiaPairingEmoji ? appModel.gaiaPairingEmoji : null,
        appModel.hasPairingQRCodeURL ? appModel.pairingQRCodeURL : null,
        appModel.isGaiaPairing)
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.68)
    readonly property color errorText: palette.window.hslLightness < 0.5 ? "#ff6b60" : "#d70015"

    // The buttons start a model operation and never wait for it.
    function pairWithQRCode() {
        appModel.requestStartPairing()
    }
    function signInWithGoogle() {
        showGoogleSignIn = true
    }
    function signInReported(cookies) {
        showGoogleSignIn = false
        appModel.requestStartGaiaPairing(cookies)
    }
    function cancelPairing() {
        appModel.requestCancelPairing()
    }
    function openHelp() {
        const address = OnboardingRules.pairingHelpURL()
        if (address.toString() !== "")
            Qt.openUrlExternally(address)
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        // The content's own height, not the page's: the page fills the view when the content is
        // short, and the view's size feeding back into its content height made a binding loop.
        contentHeight: column.implicitHeight + 2 * 24
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        // Short content sits in the vertical middle, with equal room above and below; long
        // content scrolls. (Two filling spacers in the column shared the room unevenly.)
        Item {
            id: page
            width: scroller.availableWidth
            height: Math.max(scroller.contentHeight, scroller.availableHeight)

            ColumnLayout {
                id: column
                objectName: "pairingColumn"
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 24

                // Header.
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.leftMargin: 28
                    Layout.rightMargin: 28
                    spacing: 8
                    SymbolIcon {
                        Layout.alignment: Qt.AlignHCenter
                        symbol: "message.fill"
                        size: 48
                        color: OnboardingRules.systemGreen
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Palomet"
                        textFormat: Text.PlainText
                        font.pointSize: TextStyles.largeTitle
                        font.weight: Font.Bold
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: scroller.availableWidth - 56
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: "Pair Google Messages to get started."
                        textFormat: Text.PlainText
                        font.pointSize: TextStyles.title3
                        color: root.secondaryText
                    }
                }

                // The card: the first whose condition holds.
                Loader {
                    id: cardLoader
                    objectName: "pairingCard"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.leftMargin: 28
                    Layout.rightMargin: 28
                    Layout.maximumWidth: scroller.availableWidth - 56
                    readonly property string card: root.card
                    sourceComponent: {
                        switch (root.card) {
                        case "emoji":
                            return emojiCard
                        case "qrCode":
                            return qrCard
                        case "connecting":
                            return connectingCard
                        case "working":
                            return workingCard
                        default:
                            return stepsCard
                        }
                    }
                }

                LinkButton {
                    objectName: "cancelPairingButton"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.isPairingInProgress
                    text: "Cancel"
                    color: root.secondaryText
                    onClicked: root.cancelPairing()
                }

                Label {
                    objectName: "pairingStatusText"
                    Layout.fillWidth: true
                    Layout.leftMargin: 28 + 24
                    Layout.rightMargin: 28 + 24
                    // The emoji card says what to do with the emoji itself.
                    visible: root.appModel.pairingStatusText !== "" && root.card !== "emoji"
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.appModel.pairingStatusText
                    textFormat: Text.PlainText
                    font.pointSize: TextStyles.subheadline
                    color: root.secondaryText
                }

                Label {
                    objectName: "pairingErrorText"
                    Layout.fillWidth: true
                    Layout.leftMargin: 28 + 24
                    Layout.rightMargin: 28 + 24
                    visible: root.appModel.hasErrorMessage
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.appModel.errorMessage
                    textFormat: Text.PlainText
                    font.pointSize: TextStyles.subheadline
                    color: root.errorText
                }

                LinkButton {
                    id: tryDemoButton
                    objectName: "tryDemoButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: OnboardingRules.styledText("Don't have Google Messages? **Try Demo**")
                    textFormat: Text.StyledText
                    pointSize: TextStyles.footnote
                    color: root.secondaryText
                    onClicked: root.showDemo = true
                }
            }
        }
    }

    Component {
        id: stepsCard
        ColumnLayout {
            objectName: "stepsCard"
            readonly property Item signInButton: signInWithGoogleButton
            spacing: 20
            // The screen's first step takes the keys, so Return after "Get Started", or after a
            // pairing was cancelled, goes on with pairing rather than to whatever Tab finds first;
            // its ring shows that it has them.
            Component.onCompleted: pairWithQRCodeButton.forceActiveFocus(Qt.TabFocusReason)
            // Both ways to pair are as wide as each other: a label of up to 280 px and the wider
            // of the two buttons' paddings.
            readonly property real buttonWidth: 280 + 2 * 28
            ColumnLayout {
                Layout.topMargin: 8
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 400
                Layout.preferredWidth: 400
                spacing: 14
                PairingStep {
                    Layout.fillWidth: true
                    number: 1
                    text: "Open **Google Messages** on your phone"
                }
                PairingStep {
                    Layout.fillWidth: true
                    number: 2
                    text: "Tap your profile icon, then **Device pairing**"
                }
                PairingStep {
                    Layout.fillWidth: true
                    number: 3
                    text: "Pair using a **QR code** or your **Google Account**"
                }
            }
            AccentButton {
                id: pairWithQRCodeButton
                objectName: "pairWithQRCodeButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: parent.buttonWidth
                text: "Pair with QR Code"
                symbol: "qrcode"
                tint: OnboardingRules.systemGreen
                onClicked: root.pairWithQRCode()
            }
            BorderedButton {
                id: signInWithGoogleButton
                objectName: "signInWithGoogleButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: parent.buttonWidth
                text: "Sign in with Google"
                symbol: "person.crop.circle"
                onClicked: root.signInWithGoogle()
            }
        }
    }

    Component {
        id: qrCard
        ColumnLayout {
            objectName: "qrCard"
            spacing: 16
            Panel {
                Layout.alignment: Qt.AlignHCenter
                padding: 14
                QRCodeView {
                    objectName: "pairingQRCode"
                    implicitWidth: 240
                    implicitHeight: 240
                    text: root.appModel.pairingQRCodeURL
                }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Scan this code with Google Messages"
                textFormat: Text.PlainText
                font.pointSize: TextStyles.subheadline
                color: root.secondaryText
            }
            LinkButton {
                objectName: "pairingHelpButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Need help pairing?"
                pointSize: TextStyles.caption
                color: AppStyle.textOn(AppStyle.accentColor, palette.window)
                onClicked: root.openHelp()
            }
        }
    }

    Component {
        id: emojiCard
        ColumnLayout {
            objectName: "emojiCard"
            spacing: 16
            Panel {
                Layout.alignment: Qt.AlignHCenter
                padding: 24
                Label {
                    objectName: "pairingEmoji"
                    text: root.appModel.gaiaPairingEmoji
                    textFormat: Text.PlainText
                    font.pixelSize: 80
                }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 400
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Tap this emoji in Google Messages on your phone"
                textFormat: Text.PlainText
                font.pointSize: TextStyles.subheadline
                color: root.secondaryText
            }
        }
    }

    Component {
        id: connectingCard
        ColumnLayout {
            objectName: "connectingCard"
            spacing: 16
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                running: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Connecting to your phone..."
                textFormat: Text.PlainText
                font.pointSize: TextStyles.subheadline
                color: root.secondaryText
            }
        }
    }

    // The status line under it says what is being done.
    Component {
        id: workingCard
        BusyIndicator {
            objectName: "workingCard"
            implicitWidth: 48
            implicitHeight: 48
            running: true
        }
    }

    // The sheets, made while shown.
    Loader {
        id: signInLoader
        objectName: "signInLoader"
        active: root.showGoogleSignIn
        sourceComponent: GoogleSignInSheet {
            onCookiesExtracted: function (cookies) {
                root.signInReported(cookies)
            }
            onCancelled: root.showGoogleSignIn = false
            // Escape closes the sheet without reporting anything.
            onClosed: root.showGoogleSignIn = false
        }
        onLoaded: item.open()
        // Closed, the sheet hands the keys back to the button that opened it.
        onActiveChanged: {
            if (!active && cardLoader.item && cardLoader.item.signInButton)
                cardLoader.item.signInButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    Loader {
        id: demoLoader
        active: root.showDemo
        sourceComponent: DemoSheet {
            menuBarHeight: root.ApplicationWindow.menuBar ? root.ApplicationWindow.menuBar.height : 0
            onDismissed: root.showDemo = false
        }
        onLoaded: item.open()
        onActiveChanged: {
            if (!active)
                tryDemoButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }
}
