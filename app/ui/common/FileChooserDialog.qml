import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Palomet.Rules

// Palomet's own file chooser, for desktops whose portal offers none: the usual places at the
// side, the folder's subfolders and files (those of the chosen kind), and the keyboard of a
// desktop chooser: arrows move, Return opens the highlighted folder or picks the highlighted
// file, Backspace or Alt+Up goes to the folder above, Escape cancels. It starts in the folder of
// the last file chosen, else in the home folder.
AppDialog {
    id: dialog
    objectName: "fileChooserDialog"
    required property FileChooser chooser
    property url folder: chooser.startFolder
    property int filterIndex: 0
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.68)

    title: chooser.title
    width: Math.min(860, (parent ? parent.width : 900) - 48)
    height: Math.min(580, (parent ? parent.height : 620) - 48)
    padding: 0
    topPadding: 0
    closePolicy: Popup.CloseOnEscape
    // The keys go to the popup's items only while it has the focus.
    focus: true

    onAboutToShow: {
        folder = chooser.startFolder
        places.model = chooser.places()
    }
    onOpened: files.forceActiveFocus()
    onRejected: chooser.cancel()

    function openFolder(url) {
        folder = url
        files.currentIndex = -1
    }
    function goUp() {
        if (folderModel.parentFolder.toString() !== "")
            openFolder(folderModel.parentFolder)
    }
    // Return or a double click: a folder opens, a file is chosen.
    function activate(index) {
        if (index < 0 || index >= folderModel.count)
            return
        if (folderModel.get(index, "fileIsDir")) {
            openFolder(folderModel.get(index, "fileUrl"))
        } else {
            const file = folderModel.get(index, "fileUrl")
            dialog.close()
            chooser.choose(file)
        }
    }

    FolderListModel {
        id: folderModel
        folder: dialog.folder
        showDirsFirst: true
        showHidden: false
        showDotAndDotDot: false
        sortCaseSensitive: false
        caseSensitive: false
        nameFilters: dialog.chooser.nameFilters.length > 0
                     ? dialog.chooser.patternsOf(dialog.chooser.nameFilters[dialog.filterIndex])
                     : ["*"]
        onStatusChanged: {
            if (status === FolderListModel.Ready && files.currentIndex < 0 && count > 0)
                files.currentIndex = 0
        }
        onCountChanged: {
            if (status === FolderListModel.Ready && files.currentIndex < 0 && count > 0)
                files.currentIndex = 0
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        // Where the chooser is, and the way up.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 16
            Layout.topMargin: 4
            Layout.bottomMargin: 8
            spacing: 8
            ToolButton {
                objectName: "fileChooserUp"
                icon.name: "go-up"
                enabled: folderModel.parentFolder.toString() !== ""
                onClicked: dialog.goUp()
                ToolTip.visible: hovered
                ToolTip.text: "Enclosing folder"
                Accessible.name: "Enclosing folder"
            }
            Label {
                objectName: "fileChooserFolder"
                Layout.fillWidth: true
                text: decodeURIComponent(dialog.folder.toString().replace(/^file:\/\//, ""))
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: dialog.secondaryText
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.12)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The usual places.
            ListView {
                id: places
                objectName: "fileChooserPlaces"
                Layout.preferredWidth: 190
                Layout.fillHeight: true
                Layout.topMargin: 6
                clip: true
                keyNavigationEnabled: true
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    objectName: "fileChooserPlace:" + modelData.name
                    width: ListView.view.width
                    text: modelData.name
                    icon.name: modelData.iconName
                    icon.width: 18
                    icon.height: 18
                    highlighted: dialog.folder.toString() === ("file://" + encodeURI(modelData.path))
                                 || (places.activeFocus && ListView.isCurrentItem)
                    onClicked: dialog.openFolder("file://" + encodeURI(modelData.path))
                }
                Keys.onShortcutOverride: event => {
                    event.accepted = [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Escape].includes(event.key)
                }
                Keys.onEscapePressed: dialog.reject()
                Keys.onReturnPressed: {
                    if (currentItem)
                        currentItem.clicked()
                }
                Keys.onEnterPressed: {
                    if (currentItem)
                        currentItem.clicked()
                }
            }

            Rectangle {
                Layout.fillHeight: true
                implicitWidth: 1
                color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.12)
            }

            // The folder's subfolders and files.
            ListView {
                id: files
                objectName: "fileChooserFiles"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                focus: true
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightMoveDuration: 0
                boundsBehavior: Flickable.StopAtBounds
                model: folderModel
                ScrollBar.vertical: ScrollBar {}
                // No button: the list keeps the keys (a focused button would take Return as a
                // click).
                delegate: Rectangle {
                    id: entry
                    required property int index
                    required property string fileName
                    required property bool fileIsDir
                    required property var fileSize
                    required property var fileModified
                    readonly property bool highlighted: ListView.isCurrentItem
                    objectName: "fileChooserEntry:" + fileName
                    width: ListView.view.width
                    implicitHeight: row.implicitHeight + 12
                    color: highlighted ? palette.highlight
                         : hover.hovered ? Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.06)
                         : "transparent"
                    RowLayout {
                        id: row
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 10
                        IconImage {
                            name: entry.fileIsDir ? "folder" : "text-x-generic"
                            sourceSize: Qt.size(20, 20)
                            color: "transparent"
                        }
                        Label {
                            Layout.fillWidth: true
                            text: entry.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: entry.highlighted ? palette.highlightedText : palette.windowText
                        }
                        Label {
                            visible: !entry.fileIsDir
                            text: entry.fileIsDir ? "" : ConversationRules.attachmentDetail("", entry.fileSize)
                            color: entry.highlighted ? palette.highlightedText : dialog.secondaryText
                        }
                        Label {
                            Layout.preferredWidth: 150
                            horizontalAlignment: Text.AlignRight
                            text: entry.fileModified.toLocaleString(Qt.locale(), Locale.ShortFormat)
                            color: entry.highlighted ? palette.highlightedText : dialog.secondaryText
                        }
                    }
                    HoverHandler {
                        id: hover
                    }
                    TapHandler {
                        onTapped: {
                            files.currentIndex = entry.index
                            files.forceActiveFocus()
                        }
                        onDoubleTapped: dialog.activate(entry.index)
                    }
                }
                // The window's shortcuts (the composer sends with Return, Escape closes its
                // panel) must not take the chooser's keys.
                Keys.onShortcutOverride: event => {
                    event.accepted = [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Escape,
                                      Qt.Key_Backspace].includes(event.key)
                }
                Keys.onReturnPressed: dialog.activate(files.currentIndex)
                Keys.onEnterPressed: dialog.activate(files.currentIndex)
                Keys.onEscapePressed: dialog.reject()
                // Every other key goes on to the list (arrows) and the handlers above.
                Keys.onPressed: event => {
                    const up = event.key === Qt.Key_Backspace
                        || (event.key === Qt.Key_Up && (event.modifiers & Qt.AltModifier))
                    if (up)
                        dialog.goUp()
                    event.accepted = up
                }

                Label {
                    objectName: "fileChooserEmpty"
                    anchors.centerIn: parent
                    visible: folderModel.status === FolderListModel.Ready && folderModel.count === 0
                    text: "No files of this kind here"
                    color: dialog.secondaryText
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        ComboBox {
            id: filterBox
            objectName: "fileChooserFilter"
            Layout.leftMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 12
            Layout.preferredWidth: 260
            visible: dialog.chooser.nameFilters.length > 1
            model: dialog.chooser.nameFilters.map(filter => dialog.chooser.labelOf(filter))
            currentIndex: dialog.filterIndex
            onActivated: index => {
                dialog.filterIndex = index
                files.currentIndex = -1
            }
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "fileChooserCancel"
            Layout.topMargin: 10
            Layout.bottomMargin: 12
            text: "Cancel"
            onClicked: dialog.reject()
        }
        Button {
            objectName: "fileChooserOpen"
            Layout.topMargin: 10
            Layout.bottomMargin: 12
            Layout.rightMargin: 16
            text: "Open"
            highlighted: true
            enabled: files.currentIndex >= 0 && files.currentIndex < folderModel.count
            onClicked: dialog.activate(files.currentIndex)
        }
    }
}
