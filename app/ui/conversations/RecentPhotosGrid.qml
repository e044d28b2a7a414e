import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The media picker under the composer: the newest photos and videos of the Pictures folder in
// five columns, and a bar whose "Files" tile opens the file chooser. A picked item is copied
// unchanged and its copy handed to onSelectAsset.
Rectangle {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    signal selectAsset(var value)
    signal openFilePicker()
    // A pick that was refused or could not be copied, with the text for the user.
    signal pickFailed(string text)
    property alias photos: photosModel

    objectName: "recentPhotosGrid"
    color: palette.window

    RecentPhotosModel {
        id: photosModel
        onPicked: fileUrl => root.selectAsset(fileUrl)
        onPickFailed: text => root.pickFailed(text)
        onUnreadablePicked: (path, fileName) => {
            unreadableDialog.path = path
            unreadableDialog.fileName = fileName
            unreadableDialog.open()
        }
    }

    // A picture that does not decode never goes out as a file card without a word: it may be
    // damaged (the other side gets nothing to see either), or a kind of picture the phone shows
    // and this computer does not.
    AppDialog {
        id: unreadableDialog
        objectName: "unreadablePictureDialog"
        property string path: ""
        property string fileName: ""
        title: "This picture cannot be shown"
        implicitWidth: 440
        footer: DialogButtonBox {
            padding: 12
            background: null
            Button {
                objectName: "sendUnreadableAsFile"
                text: "Send as File"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                FocusMark {
                    radius: 6
                }
            }
            Button {
                objectName: "cancelUnreadable"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                FocusMark {
                    radius: 6
                }
            }
        }
        onAccepted: photosModel.pickAnyway(path)
        Label {
            objectName: "unreadablePictureText"
            width: unreadableDialog.availableWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: "\u201C" + unreadableDialog.fileName + "\u201D could not be read as a picture: "
                  + "it may be damaged, or of a kind this computer cannot show. Sent anyway, it "
                  + "goes out as a file."
        }
    }
    Component.onCompleted: photosModel.refresh()

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.12)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0
        visible: photosModel.status === RecentPhotosModel.Authorized

        GridView {
            id: grid
            objectName: "photoGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: photosModel
            cellWidth: Math.floor((width - 2) / 5)
            cellHeight: cellWidth
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}

            // An empty folder says so, and where the pictures are looked for.
            ColumnLayout {
                objectName: "noPhotosHint"
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 8
                visible: photosModel.count === 0
                SymbolImage {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "photo.on.rectangle.angled"
                    size: 28
                    color: root.secondaryTextColor
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No photos or videos yet"
                    color: root.secondaryTextColor
                }
                Label {
                    objectName: "noPhotosDetail"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    text: "The newest pictures and videos of " + photosModel.folderDisplayName
                          + " show here. Use Files to send something from another folder."
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.75)
                    font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                }
            }

            delegate: AbstractButton {
                id: cell
                required property int index
                required property url fileUrl
                required property bool isVideo
                required property string durationText
                required property string fileName
                // A picture that does not decode (damaged, or of a kind this computer cannot
                // show) says so in its tile, rather than leaving it blank.
                readonly property bool unreadable: !isVideo && thumbnail.status === Image.Error
                objectName: "photoCell:" + index
                Accessible.name: unreadable ? fileName + ", cannot be shown" : fileName
                width: grid.cellWidth
                height: grid.cellHeight
                // With the keys, the picture steps back from the cell's edge, so that the ring
                // lies on the panel's own colour: over a photo of the same hue (a sky, for a blue
                // highlight) it would not show.
                padding: visualFocus ? 5 : 1
                contentItem: Item {
                    clip: true
                    Rectangle {
                        anchors.fill: parent
                        color: palette.alternateBase
                        visible: thumbnail.status !== Image.Ready
                        SymbolImage {
                            anchors.centerIn: parent
                            visible: cell.isVideo
                            symbol: "video"
                            size: 22
                            color: root.secondaryTextColor
                        }
                        Column {
                            objectName: "unreadablePicture"
                            visible: cell.unreadable
                            anchors.centerIn: parent
                            width: parent.width - 8
                            spacing: 4
                            SymbolImage {
                                anchors.horizontalCenter: parent.horizontalCenter
                                symbol: "exclamationmark.triangle.fill"
                                size: 18
                                color: root.secondaryTextColor
                            }
                            Label {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: cell.fileName
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                                color: root.secondaryTextColor
                            }
                            Label {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: "Cannot be shown"
                                wrapMode: Text.WordWrap
                                font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                                color: root.secondaryTextColor
                            }
                        }
                    }
                    Image {
                        id: thumbnail
                        anchors.fill: parent
                        // Decoded off the event-loop thread at thumbnail size.
                        source: cell.isVideo ? "" : cell.fileUrl
                        asynchronous: true
                        cache: false
                        fillMode: Image.PreserveAspectCrop
                        sourceSize: Qt.size(200, 200)
                    }
                    Label {
                        objectName: "durationBadge"
                        visible: cell.isVideo && cell.durationText !== ""
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 4
                        leftPadding: 4
                        rightPadding: 4
                        topPadding: 2
                        bottomPadding: 2
                        text: cell.durationText
                        color: "white"
                        font.weight: Font.DemiBold
                        font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                        background: Rectangle { radius: 4; color: Qt.rgba(0, 0, 0, 0.6) }
                    }
                    Rectangle {
                        anchors.fill: parent
                        color: Qt.rgba(1, 1, 1, cell.down ? 0.25 : cell.hovered ? 0.1 : 0)
                    }
                }
                hoverEnabled: true
                onClicked: photosModel.pick(index)
                FocusMark {
                    outset: -2
                    radius: 4
                    around: [palette.window, palette.alternateBase]
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 0
            Column {
                Layout.fillWidth: true
                spacing: 4
                SymbolImage {
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: "photo.fill"
                    size: 18
                    color: AppStyle.textOn(AppStyle.accentColor, palette.window)
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Gallery"
                    color: AppStyle.textOn(AppStyle.accentColor, palette.window)
                    font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                }
            }
            AbstractButton {
                objectName: "filesTile"
                Layout.fillWidth: true
                implicitHeight: filesColumn.implicitHeight
                contentItem: Column {
                    id: filesColumn
                    spacing: 4
                    SymbolImage {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: "doc.fill"
                        size: 18
                        color: root.secondaryTextColor
                    }
                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Files"
                        color: root.secondaryTextColor
                        font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.8)
                    }
                }
                onClicked: root.openFilePicker()
                FocusMark {
                    outset: 0
                    radius: 6
                }
            }
        }
    }

    ColumnLayout {
        objectName: "photoAccessNeeded"
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 12
        visible: photosModel.status === RecentPhotosModel.Denied
        SymbolImage {
            Layout.alignment: Qt.AlignHCenter
            symbol: "photo.on.rectangle.angled"
            size: 28
            color: root.secondaryTextColor
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Photo access is needed to send images"
            color: root.secondaryTextColor
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Make sure your Pictures folder exists and can be read"
            color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.75)
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
        }
        Button {
            objectName: "chooseFileInstead"
            Layout.alignment: Qt.AlignHCenter
            text: "Choose File Instead"
            icon.name: AppStyle.iconName("doc")
            onClicked: root.openFilePicker()
            FocusMark {
                radius: 6
            }
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        visible: photosModel.status === RecentPhotosModel.Requesting
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
        Label {
            text: "Requesting photo access..."
            color: root.secondaryTextColor
        }
    }
}
