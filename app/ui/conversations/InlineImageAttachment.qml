import QtQuick
import QtQuick.Controls
import Palomet.Rules

// An image attachment inside a bubble: the picture once its bytes are there (decoded off the
// event-loop thread at display size, drawn at its own proportions within the bubble and rounded
// like the bubble's cards), otherwise a placeholder that loads on a click. A click on the picture
// opens the file. Bytes Qt cannot show as a picture (not an image, or over its allocation limit)
// give the attachment card instead, which opens the file too.
Item {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    required property var appModel
    required property ConversationMessagesModel messages
    required property string messageID
    required property var item // a mediaItems entry
    required property bool isOutgoing
    property bool autoLoad: true
    // The widest the bubble lets the picture be.
    property real availableWidth: maxWidth

    readonly property bool showsPicture: loader.hasImageData && picture.status === RoundedImage.Ready
    readonly property bool showsCard: loader.hasImageData && !loader.isLoading
                                      && picture.status === RoundedImage.Error
    readonly property int maxWidth: 320
    readonly property int maxHeight: 260
    readonly property size pictureSize: ConversationRules.fittedPictureSize(
        Qt.size(picture.implicitWidth, picture.implicitHeight),
        Qt.size(Math.min(maxWidth, availableWidth), maxHeight))
    // A small picture shows at its own size, on a frame that is still a tap target.
    readonly property int minimumFrame: 48
    readonly property size frameSize: Qt.size(
        Math.min(Math.max(pictureSize.width, minimumFrame), Math.min(maxWidth, availableWidth)),
        Math.max(pictureSize.height, minimumFrame))
    readonly property bool framed: frameSize.width > pictureSize.width
                                   || frameSize.height > pictureSize.height

    objectName: "inlineImage"
    implicitWidth: showsPicture ? frameSize.width
                 : showsCard ? cardLoader.implicitWidth : Math.min(maxWidth, availableWidth)
    implicitHeight: showsPicture ? frameSize.height
                  : showsCard ? cardLoader.implicitHeight : placeholder.implicitHeight

    AttachmentImage {
        id: loader
        appModel: root.appModel
        messages: root.messages
        messageID: root.messageID
        itemID: root.item.id
        taskKey: root.item.taskKey
        autoLoad: root.autoLoad
    }

    // Takes the click, so that the bubble under it does not also show its time.
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (!loader.hasImageData)
                loader.load()
            else
                root.appModel.requestOpenAttachment(root.messageID, root.item.id)
        }
    }

    Rectangle {
        objectName: "inlinePictureFrame"
        visible: root.showsPicture && root.framed
        width: root.frameSize.width
        height: root.frameSize.height
        radius: 14
        color: root.isOutgoing ? AppStyle.accentCardColor : Qt.rgba(0, 0, 0, 0.06)
    }
    RoundedImage {
        id: picture
        objectName: "inlinePicture"
        // Centred on its frame, on whole pixels (a picture drawn pixel for pixel stays sharp):
        // rounded like the cards where it reaches the frame's edges (a thin strip ends round),
        // square where it floats inside.
        readonly property real gapX: Math.round((root.frameSize.width - width) / 2)
        readonly property real gapY: Math.round((root.frameSize.height - height) / 2)
        readonly property real radius: gapX > 0 && gapY > 0 ? 0 : 14
        x: gapX
        y: gapY
        width: root.pictureSize.width
        height: root.pictureSize.height
        visible: root.showsPicture
        source: loader.source
        topRadius: radius
        bottomRadius: radius
        // Decoded from the original for what is shown, at the screen's pixel density: a very
        // thin picture is cropped to a strip at least 48 wide or high, which stays sharp.
        sourceSize: Qt.size(root.maxWidth * Screen.devicePixelRatio,
                            root.maxHeight * Screen.devicePixelRatio)
        minimumSide: Math.ceil(48 * Screen.devicePixelRatio)
        // Back from the background, the bytes it was drawn from may have been let go.
        onPictureLost: loader.reread()
    }
    // A faint edge, so that a picture as light as the bubble still shows where it ends.
    Rectangle {
        visible: root.showsPicture
        x: root.framed ? 0 : picture.x
        y: root.framed ? 0 : picture.y
        width: root.framed ? root.frameSize.width : picture.width
        height: root.framed ? root.frameSize.height : picture.height
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.18)
                                      : Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.14)
    }

    Loader {
        id: cardLoader
        active: root.showsCard
        visible: active
        sourceComponent: AttachmentCard {
            appModel: root.appModel
            messageID: root.messageID
            item: root.item
            isOutgoing: root.isOutgoing
        }
    }

    Rectangle {
        id: placeholder
        objectName: "inlineImagePlaceholder"
        visible: !root.showsPicture && !root.showsCard
        width: Math.min(root.maxWidth, root.availableWidth)
        implicitHeight: Math.min(root.maxHeight, Math.max(160, column.implicitHeight + 36))
        height: implicitHeight
        radius: 14
        color: root.isOutgoing ? AppStyle.accentCardColor : Qt.rgba(0, 0, 0, 0.06)

        Column {
            id: column
            anchors.centerIn: parent
            width: Math.min(260, parent.width - 28)
            spacing: 8
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: loader.isLoading
                running: visible
                width: 28
                height: 28
            }
            SymbolImage {
                objectName: "inlineImageSymbol"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !loader.isLoading
                symbol: loader.errorText !== "" ? "exclamationmark.triangle.fill" : "arrow.down.circle.fill"
                size: 22
                color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.9) : root.secondaryTextColor
            }
            Label {
                objectName: "inlineImageText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: loader.errorText !== "" ? loader.errorText : "Loading attachment..."
                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                color: root.isOutgoing ? Qt.rgba(1, 1, 1, 0.9) : root.secondaryTextColor
            }
        }
    }
}
