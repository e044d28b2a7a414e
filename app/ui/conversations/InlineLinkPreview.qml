import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The preview of a bubble's first web address: a card with the host and the address until the
// page's preview is there, then its title, picture and site. A click opens the address.
AbstractButton {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    required property var appModel
    required property string url
    required property bool isOutgoing
    property bool autoLoad: true

    property var metadata: null
    property bool isLoading: false
    property string loadingURL: ""
    // The model's number of the load this card waits for; 0 when none.
    property int request: 0

    objectName: "linkPreview"
    implicitWidth: 320
    implicitHeight: (metadata ? rich.implicitHeight : card.implicitHeight)
    hoverEnabled: true

    function loadMetadata() {
        if (isLoading)
            return
        const known = knownMetadata(url)
        if (known) {
            show(known)
            return
        }
        isLoading = true
        loadingURL = url
        const asked = appModel.requestLinkMetadata(url, root)
        // A model may answer within the call: that request is done.
        request = isLoading && typeof asked === "number" ? asked : 0
    }

    // The model's answer to this card's request, and to no other card's.
    function linkMetadataReady(readyURL, data) {
        if (!isLoading || readyURL !== loadingURL)
            return
        isLoading = false
        request = 0
        show(data)
    }
    function linkMetadataUnavailable(readyURL) {
        if (isLoading && readyURL === loadingURL) {
            isLoading = false
            request = 0
        }
    }

    // Stops waiting for the model's answer: a card that goes (or shows another address) gives up
    // its place in the model's queue, so that only what is on screen is fetched.
    function withdraw() {
        if (request !== 0 && appModel && appModel.withdrawLinkMetadataRequest)
            appModel.withdrawLinkMetadataRequest(request)
        request = 0
        isLoading = false
    }

    // The list keeps a row that scrolled away for reuse: it waits for nothing meanwhile, and
    // starts again when it shows a message again.
    function leaveScreen() {
        withdraw()
        startedURL = ""
    }
    function returnToScreen() {
        restart()
    }

    // Each preview the model gives holds its pictures in the model for this card: the card
    // hands it back when it shows another or goes. A row set aside for reuse keeps its hold, so
    // that a picture still being decoded for it is there when it comes back.
    property var heldMetadata: null
    function show(next) {
        const previous = heldMetadata
        heldMetadata = next
        metadata = next
        if (previous && appModel && appModel.letGoOfLinkMetadata)
            appModel.letGoOfLinkMetadata(previous)
    }
    function letGo() {
        const previous = heldMetadata
        heldMetadata = null
        if (previous && appModel && appModel.letGoOfLinkMetadata)
            appModel.letGoOfLinkMetadata(previous)
    }

    // What the model already holds for the address (a preview seen before), so that a card made
    // again, as when coming back to a conversation, shows it at once at its full size.
    function knownMetadata(address) {
        const known = appModel && appModel.knownLinkMetadata ? appModel.knownLinkMetadata(address) : null
        return known && Object.keys(known).length > 0 ? known : null
    }

    // The start task: keyed by the address, so a recycled row starts again. It starts once the
    // card is complete, when the model's answer can no longer pass it by.
    property string startedURL: ""
    property bool completed: false
    onUrlChanged: if (completed) restart()
    Component.onCompleted: {
        completed = true
        restart()
    }
    Component.onDestruction: {
        withdraw()
        letGo()
    }
    function restart() {
        if (url === startedURL)
            return
        withdraw()
        startedURL = url
        show(knownMetadata(url))
        if (!metadata && autoLoad && url !== "")
            loadMetadata()
    }

    readonly property color cardText: isOutgoing ? "white" : palette.text
    readonly property color cardSecondary: isOutgoing ? Qt.rgba(1, 1, 1, 0.85) : root.secondaryTextColor

    background: Rectangle {
        id: cardBackground
        radius: 14
        // In a sent bubble a shade darker than the bubble, under its white texts. Opaque, so
        // that the texts' colours are measured against what is drawn.
        color: root.isOutgoing ? AppStyle.accentCardColor
                               : Qt.tint(palette.alternateBase, Qt.rgba(0, 0, 0, 0.05))
        border.width: 1
        border.color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.16)
                                      : Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.12)
        FocusMark {
            control: root
            ink: root.markInk
            around: root.markAround
            radius: parent.radius + 3
        }
    }
    readonly property color markInk: isOutgoing ? "white" : palette.highlight
    readonly property var markAround: [isOutgoing ? AppStyle.accentCardColor : palette.alternateBase]

    contentItem: Item {
        implicitHeight: root.metadata ? rich.implicitHeight : card.implicitHeight

        ColumnLayout {
            id: card
            objectName: "linkPreviewCard"
            visible: !root.metadata
            width: parent.width
            spacing: 6
            RowLayout {
                Layout.topMargin: 10
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                spacing: 8
                SymbolImage {
                    symbol: "link"
                    size: 14
                    color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.9) : root.secondaryTextColor
                }
                Label {
                    objectName: "linkPreviewHost"
                    Layout.fillWidth: true
                    text: ConversationRules.linkPreviewHost(root.url)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: root.cardText
                }
                BusyIndicator {
                    objectName: "linkPreviewSpinner"
                    visible: root.isLoading
                    running: visible
                    // The style's padding would leave a dot of a spinner at this size.
                    padding: 0
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.bottomMargin: loadButton.visible ? 0 : 10
                text: root.url
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                color: root.cardSecondary
            }
            Button {
                id: loadButton
                objectName: "loadPreviewButton"
                Layout.leftMargin: 4
                Layout.bottomMargin: 4
                visible: !root.autoLoad
                flat: true
                text: "Load Preview"
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                contentItem: Label {
                    text: loadButton.text
                    font: loadButton.font
                    // On the card, itself a shade over the bubble.
                    color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.9)
                                           : AppStyle.textOn(AppStyle.accentColor,
                                                             cardBackground.color)
                }
                onClicked: root.loadMetadata()
                FocusMark {
                    ink: root.markInk
                    around: root.markAround
                    outset: 1
                    radius: 4
                }
            }
        }

        ColumnLayout {
            id: rich
            objectName: "linkPreviewRich"
            visible: !!root.metadata
            width: parent.width
            spacing: 0
            // The page's picture across the card's top, its corners rounded with the card's.
            RoundedImage {
                objectName: "linkPreviewImage"
                Layout.fillWidth: true
                Layout.preferredHeight: status === RoundedImage.Ready ? Math.min(170, width * implicitHeight / Math.max(1, implicitWidth)) : 0
                visible: status === RoundedImage.Ready
                source: root.metadata && root.metadata.imageSource ? root.metadata.imageSource : ""
                sourceSize: Qt.size(320 * Screen.devicePixelRatio, 0)
                topRadius: cardBackground.radius
            }
            RowLayout {
                Layout.margins: 10
                spacing: 8
                // Decoded off the event loop at twice its size, and held by the card alone: no
                // copy in Qt's image cache outlives the conversation.
                RoundedImage {
                    objectName: "linkPreviewIcon"
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    visible: status === RoundedImage.Ready
                    source: root.metadata && root.metadata.iconSource ? root.metadata.iconSource : ""
                    sourceSize: Qt.size(40, 40)
                    topRadius: 4
                    bottomRadius: 4
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "linkPreviewTitle"
                        Layout.fillWidth: true
                        text: root.metadata ? (root.metadata.title || root.metadata.host || "") : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: root.cardText
                    }
                    Label {
                        Layout.fillWidth: true
                        text: root.metadata ? (root.metadata.host || ConversationRules.linkPreviewHost(root.url)) : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                        color: root.cardSecondary
                    }
                }
            }
        }
    }

    onClicked: Qt.openUrlExternally(url)

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: {
            // Made on first use: most previews never show their menu.
            const menu = menuComponent.createObject(root)
            menu.closed.connect(menu.destroy)
            menu.popup()
        }
    }
    Component {
        id: menuComponent
        FittedMenu {
            MenuItem {
                objectName: "copyURL"
                text: "Copy URL"
                onTriggered: ConversationRules.copyToClipboard(root.url)
            }
            MenuItem {
                text: "Open in Browser"
                onTriggered: Qt.openUrlExternally(root.url)
            }
        }
    }
}
