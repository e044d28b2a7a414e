import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common
import Palomet.Rules

// The window of a paired session: the conversation list with its search field and toolbar on
// the left, and on the right the open conversation or, while the user composes one, the new
// conversation. The selection lives in the model: the list writes it only through the model's
// selectConversation and shows whatever the model holds.
SplitView {
    id: root
    required property PMAppModel appModel
    property string searchText: ""
    property bool isComposingNewMessage: false
    // Changes once a minute, so that the rows' time texts are drawn again.
    property int minuteTick: 0

    orientation: Qt.Horizontal

    // Every action starts one model operation and returns at once.
    function selectConversation(conversationID) {
        isComposingNewMessage = false
        appModel.requestSelectConversation(conversationID)
    }
    function startNewMessage() {
        isComposingNewMessage = true
        appModel.requestSelectConversation("")
    }
    function setArchived(conversationID, archived) {
        appModel.requestSetConversationArchived(conversationID, archived)
    }
    function refresh() {
        appModel.requestRefreshConversations()
    }

    // Any selection of a conversation (a click, a notification, a refresh, a new conversation)
    // ends composing; a change to none leaves it as it is.
    Connections {
        target: root.appModel
        function onSelectedConversationIDChanged() {
            if (root.appModel.selectedConversationID !== "")
                root.isComposingNewMessage = false
        }
    }

    function focusSearch() {
        searchField.forceActiveFocus()
    }

    // New Message (Ctrl+N), Find (Ctrl+F) and Refresh (Ctrl+R) are the window's menu items, which
    // show their keys; F5 refreshes too.
    Shortcut {
        sequences: ["F5"]
        onActivated: root.refresh()
    }
    // Escape leaves a new message unsent, as its Cancel does.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: root.isComposingNewMessage
        onActivated: root.isComposingNewMessage = false
    }

    Timer {
        interval: 60000
        repeat: true
        running: true
        onTriggered: root.minuteTick++
    }

    Pane {
        id: sidebar
        objectName: "conversationSidebar"
        SplitView.preferredWidth: 340
        SplitView.minimumWidth: 300
        SplitView.maximumWidth: 500
        padding: 0
        background: Rectangle {
            color: palette.base
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Toolbar: the title, the connection status and "New Message".
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 8
                Layout.topMargin: 10
                Layout.bottomMargin: 6
                spacing: 12

                Label {
                    text: "Messages"
                    textFormat: Text.PlainText
                    font.pointSize: TextStyles.title3
                    font.weight: Font.Bold
                }
                ConnectionStatusIndicator {
                    objectName: "connectionStatus"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    status: root.appModel.connectionStatusText
                }
                Item {
                    Layout.fillWidth: true
                    visible: root.appModel.connectionStatusText === ""
                }
                ToolButton {
                    id: newMessageButton
                    objectName: "newMessageButton"
                    readonly property string symbol: "square.and.pencil"
                    icon.name: AppStyle.iconName(symbol)
                    icon.color: palette.buttonText
                    display: AbstractButton.IconOnly
                    text: "New Message"
                    ToolTip.visible: hovered
                    ToolTip.text: text
                    ToolTip.delay: 600
                    onClicked: root.startNewMessage()
                }
            }

            TextField {
                id: searchField
                objectName: "conversationSearchField"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: 8
                placeholderText: "Search"
                // Fusion's frame disappears on a dark base: a rounded field of our own.
                background: Rectangle {
                    implicitHeight: 30
                    radius: 7
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.06)
                    border.width: 1
                    border.color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.16)
                    FocusMark {
                        control: searchField
                        shown: searchField.activeFocus
                        outset: 1
                        radius: parent.radius + 1
                    }
                }
                text: root.searchText
                onTextChanged: root.searchText = text
                Keys.onDownPressed: {
                    list.forceActiveFocus()
                    list.selectNext(1)
                }
                Keys.onEscapePressed: text = ""
                // Return opens the first conversation found.
                onAccepted: {
                    if (list.count === 0)
                        return
                    list.forceActiveFocus()
                    list.positionViewAtBeginning()
                    root.selectConversation(filtered.conversationIDAt(0))
                }
            }

            ListView {
                id: list
                objectName: "conversationList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                reuseItems: true
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                model: ConversationFilterModel {
                    id: filtered
                    objectName: "conversationFilter"
                    sourceModel: root.appModel.conversations
                    searchText: root.searchText
                    nameRole: "name"
                    idRole: "conversationID"
                    previewRole: "snippet"
                }

                // Up and down move the selection through the listed rows.
                function selectNext(step) {
                    if (count === 0)
                        return
                    const current = filtered.rowOf(root.appModel.selectedConversationID)
                    const next = current < 0 ? 0 : Math.max(0, Math.min(count - 1, current + step))
                    positionViewAtIndex(next, ListView.Contain)
                    const conversationID = filtered.conversationIDAt(next)
                    if (conversationID !== root.appModel.selectedConversationID)
                        root.selectConversation(conversationID)
                }
                Keys.onUpPressed: selectNext(-1)
                Keys.onDownPressed: selectNext(1)

                delegate: ConversationRow {
                    width: ListView.view.width
                    selected: conversationID === root.appModel.selectedConversationID
                    minuteTick: root.minuteTick
                    onOpenRequested: {
                        list.forceActiveFocus()
                        root.selectConversation(conversationID)
                    }
                    onArchiveRequested: function (conversationID, archive) {
                        root.setArchived(conversationID, archive)
                    }
                    onMenuRequested: function (row, position) {
                        rowMenuLoader.active = true
                        rowMenuLoader.item.openFor(row, position)
                    }
                }

                Label {
                    objectName: "conversationListEmpty"
                    anchors.centerIn: parent
                    width: parent.width - 48
                    visible: list.count === 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.appModel.conversations.count === 0 ? "No conversations" : "No results"
                    textFormat: Text.PlainText
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.5)
                }
            }
        }
    }

    // The detail column: the open conversation or, while the user composes one, the new
    // conversation; a composer that opened a conversation ends composing. Each is loaded by its
    // file, so that the window's first frame waits only for the one it shows.
    Loader {
        id: detail
        objectName: "conversationDetail"
        SplitView.fillWidth: true
        SplitView.minimumWidth: 400
        readonly property url view: root.isComposingNewMessage ? "NewConversationView.qml"
                                                               : "ConversationDetailView.qml"
        onViewChanged: setSource(view, {appModel: root.appModel})
        Component.onCompleted: setSource(view, {appModel: root.appModel})
        Connections {
            target: detail.item
            ignoreUnknownSignals: true
            function onIsComposingChanged() {
                if (!detail.item.isComposing)
                    root.isComposingNewMessage = false
            }
        }
    }

    // One context menu for every row, made on first use.
    Loader {
        id: rowMenuLoader
        active: false
        sourceComponent: FittedMenu {
            id: rowMenu
            objectName: "conversationRowMenu"
            property string conversationID: ""
            property var offer: ({label: "Archive", archive: true})

            function openFor(row, position) {
                conversationID = row.conversationID
                offer = row.archiveOffer
                popup(row, position)
            }

            MenuItem {
                objectName: "copyConversationIDItem"
                text: "Copy Conversation ID"
                onTriggered: Clipboard.setText(rowMenu.conversationID)
            }
            MenuSeparator {}
            MenuItem {
                objectName: "archiveItem"
                text: rowMenu.offer.label
                onTriggered: root.setArchived(rowMenu.conversationID, rowMenu.offer.archive)
            }
        }
    }
}
